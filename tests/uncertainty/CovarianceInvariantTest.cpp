// Covariances stay covariances under every method: after every step of a scene with
// contacts between particles and between rigid bodies of anisotropic inertia, every
// covariance record is symmetric and positive semi-definite within rounding, and
// validate() finds nothing.
#include "support/TestGeometry.h"

#include <tvk/Physics.h>

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tvk::test {
namespace {

// Builds an N×N symmetric positive semi-definite matrix from a fixed seed, so each call with the
// same seed gives the same matrix.
template <int N>
Eigen::Matrix<double, N, N> randomCovariance(unsigned seed, double scale)
{
    std::mt19937 engine(seed);
    Eigen::Matrix<double, N, N> m;
    for (int i = 0; i < N * N; ++i) {
        // Dividing by 2^32 maps each 32-bit draw into [0, 1), which is then stretched to [−1, 1).
        m(i) = 2.0 * (static_cast<double>(engine()) / 4294967296.0) - 1.0;
    }
    // Rank deficient on purpose: singular covariances are the common case.
    m.col(0).setZero();
    // m·mᵀ is symmetric and positive semi-definite, and with column 0 zeroed its rank is at most
    // N−1; scale then sets its size.
    return scale * (m * m.transpose());
}

/// Symmetric within 1e-12 of its largest entry, and no eigenvalue below −1e-12 times the
/// largest.
template <int N>
testing::AssertionResult IsCovariance(const char* text, const Eigen::Matrix<double, N, N>& m)
{
    const double scale = m.cwiseAbs().maxCoeff();
    const double asymmetry = (m - m.transpose()).cwiseAbs().maxCoeff();
    // allFinite rejects NaN and infinity, which would otherwise slip through, because every
    // comparison with NaN is false. An all-zero matrix passes, since its asymmetry of 0 is not
    // above 1e-12·0.
    if (!m.allFinite() || asymmetry > 1e-12 * scale) {
        return testing::AssertionFailure() << text << " is not symmetric (" << asymmetry << "):\n" << m;
    }
    // The solver reads only one triangle, so the matrix is averaged with its transpose first and
    // both halves count.
    const Eigen::Matrix<double, N, N> symmetric = 0.5 * (m + m.transpose());
    const auto eigenvalues = Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, N, N>>(symmetric).eigenvalues();
    // The solver returns eigenvalues in ascending order, so index 0 is the smallest and N−1 the
    // largest. Clamping the largest at 0 makes the bound 0 when every eigenvalue is negative.
    // Example: eigenvalues −1e-15 and 1 pass, because −1e-15 is not below −1e-12.
    if (eigenvalues(0) < -1e-12 * std::max(eigenvalues(N - 1), 0.0)) {
        return testing::AssertionFailure() << text << " has eigenvalue " << eigenvalues(0)
                                           << " against largest " << eigenvalues(N - 1) << ":\n" << m;
    }
    return testing::AssertionSuccess();
}

// Each instantiation builds the same scene, with three particles and two rods, and differs only in
// the resolve method.
class EveryMethod : public testing::TestWithParam<ResolveMethod> {
protected:
    EveryMethod()
        // A rod: two spheres along x, so that its box inertia is anisotropic.
        : rod_(makeSphereTreeGeometry({{Point3(-0.5f, 0.0f, 0.0f), 0.3f}, {Point3(0.5f, 0.0f, 0.0f), 0.3f}}))
    {
        // Keeps the linearised method from writing its printout during the steps.
        world.isLinearizedPrintActive() = false;
        const Vector3 particlePositions[] = {Vector3(0.0f, 0.0f, 0.0f), Vector3(0.8f, 0.1f, 0.0f),
                                            Vector3(1.6f, 0.3f, 0.1f)};
        // particles[i] is taken to be the particle just added, since the world starts empty.
        for (unsigned i = 0; i < 3; ++i) {
            world.addParticle(0.5f, true);
            Particle& p = world.getParticleState().particles[i];
            p.position = particlePositions[i];
            // Particle 0 moves along +x and the others along −x, so the row closes up and contacts
            // form.
            p.velocity = Vector3(i == 0 ? 1.0f : -0.5f, 0.2f, 0.0f);
            p.covariance = randomCovariance<6>(10 + i, 1e-3);
            p.positionUncertainty = 0.05f;
        }
        // Two tilted rods end to end, their end spheres overlapping by 0.1 m.
        const Quat tilt = normalize(Quat(0.2f, 0.3f, -0.2f, 0.9f));
        for (unsigned i = 0; i < 2; ++i) {
            world.addRigidBody(rod_.get(), InertiaTensor::BoundingBox, true, true);
            RigidBody& b = world.getRigidBodySate().bodies[i];
            // Each rod reaches 0.5 + 0.3 = 0.8 from its centre along its axis. With centres 1.5
            // apart, the facing sphere centres are 0.5 apart against a radius sum of 0.6, which is
            // the 0.1 m overlap. Offsetting by x = 10 keeps the rods away from the particles near
            // the origin.
            b.position = Vector3(10.0f, 0.0f, 0.0f) + rotate(tilt, Vector3(1.5f * i, 0.05f * i, 0.0f));
            b.orientation = tilt;
            // The rods move in opposite directions along the shared tilted axis, so they approach
            // each other.
            b.velocity = rotate(tilt, Vector3(i == 0 ? 0.5f : -0.5f, 0.0f, 0.1f));
            b.angularVelocity = Vector3(0.3f, -0.2f, 0.5f);
            b.positionUncertainty = 0.05f;
            b.covariance = randomCovariance<6>(20 + i, 1e-3);
            b.angularCovariance = randomCovariance<6>(30 + i, 1e-2);
            // The 12×12 state covariance gets its own seed and a smaller scale than the 6×6
            // blocks.
            b.stateCovariance = randomCovariance<12>(40 + i, 1e-4);
        }
        world.registerNew();
    }

    // Checks all particle covariances and all three covariance records of every body, then asks
    // the world to validate its state.
    void expectCovariances(const std::string& when)
    {
        SCOPED_TRACE(when);
        for (const Particle& p : world.getParticleState().particles) {
            EXPECT_PRED_FORMAT1(IsCovariance, p.covariance);
        }
        for (const RigidBody& b : world.getRigidBodySate().bodies) {
            EXPECT_PRED_FORMAT1(IsCovariance, b.covariance);
            EXPECT_PRED_FORMAT1(IsCovariance, b.angularCovariance);
            EXPECT_PRED_FORMAT1(IsCovariance, b.stateCovariance);
        }
        const std::optional<StateFault> fault = world.validate();
        // gtest evaluates the streamed message only when the expectation fails, and only then does
        // fault hold a value to dereference.
        EXPECT_FALSE(fault.has_value()) << fault->message;
    }

    // rod_ is declared before world, so it is built first and destroyed after it, and the geometry
    // outlives every body that points to it.
    std::unique_ptr<TvkGeometry> rod_;
    Physics world;
};

TEST_P(EveryMethod, KeepsEveryCovarianceSymmetricAndPositiveSemiDefinite)
{
    // The method is set before the start check and the first update, so every step uses it.
    world.getResolveMethod() = GetParam();
    expectCovariances("start");
    bool touched = false;
    for (int step = 0; step < 20; ++step) {
        world.update(0.01f);
        // Latches to true on the first step that has any rigid-body contact. The short circuit
        // skips the query once it is true.
        touched = touched || !world.getRigidBodyContacts().empty();
        expectCovariances("step " + std::to_string(step));
        // Stops after the first failing step, so one broken step does not repeat its failures over
        // the remaining steps.
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_TRUE(touched); // the rods met
}

INSTANTIATE_TEST_SUITE_P(
    Methods, EveryMethod,
    testing::Values(ResolveMethod::Penalty, ResolveMethod::PenaltySpread, ResolveMethod::PenaltyLinearized,
                    ResolveMethod::Impulse, ResolveMethod::ImpulseSpread, ResolveMethod::ImpulseLinearized,
                    ResolveMethod::PenaltySampled, ResolveMethod::UnscentedPenalty,
                    ResolveMethod::UnscentedImpulse, ResolveMethod::LinearizedGlobal),
    [](const testing::TestParamInfo<ResolveMethod>& method) {
        // Names each instance by the enum's integer value, for example Method0, so the names are
        // unique only while the values are distinct.
        return "Method" + std::to_string(static_cast<int>(method.param));
    });

} // namespace
} // namespace tvk::test
