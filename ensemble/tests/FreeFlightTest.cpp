// Bodies that touch nothing move linearly in their start state, so their mean and
// covariance follow the exact propagation through the step: the ensemble must find them
// within sampling error, along the way and at the end.
#include "support/EnsembleScenes.h"
#include "support/SamplingBounds.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvk {
namespace {

using test::Vector6d;

constexpr float Dt = 0.01f;
constexpr std::uint32_t Steps = 40;
constexpr std::uint64_t Members = 4000;
// Rigid bodies cost more per step, most of all in the sanitizer stage's debug build.
constexpr std::uint32_t RigidSteps = 25;
constexpr std::uint64_t RigidMembers = 3000;

// The step as the world takes it, for the state (position, velocity):
// v′ = v + g dt, p′ = p + v′ dt, then v″ = a v′ with a = (1 − damping)^dt (single
// precision, as the world forms it). So x′ = F x + c with F = [[I, dt I], [0, a I]] and
// c = (dt² g, a dt g).
struct LinearStep {
    Matrix6d F = Matrix6d::Identity();
    Vector6d c = Vector6d::Zero();

    LinearStep(float damping, const Vector3& gravity)
    {
        const double a = std::pow(1.0f - damping, Dt);
        const double dt = Dt;
        F.topRightCorner<3, 3>().diagonal().setConstant(dt);
        F.bottomRightCorner<3, 3>().diagonal().setConstant(a);
        const Eigen::Vector3d g(gravity.getX(), gravity.getY(), gravity.getZ());
        c << dt * dt * g, a * dt * g;
    }
};

// A start covariance with correlations between every pair of components: L Lᵀ for a lower
// triangular L of entries of a few centimetres (m, m/s).
Matrix6d correlatedCovariance()
{
    Matrix6d L = Matrix6d::Zero();
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j <= i; ++j) {
            L(i, j) = i == j ? 0.02 + 0.01 * i : 0.004 * (1 + ((i + 2 * j) % 3)) * ((i + j) % 2 == 0 ? 1.0 : -1.0);
        }
    }
    return L * L.transpose();
}

TEST(FreeFlight, ParticleMeanAndCovarianceFollowTheExactPropagation)
{
    Physics world;
    world.isGravityActive() = true;
    const Vector3 p0(1.0f, 2.0f, -0.5f);
    const Vector3 v0(0.5f, 3.0f, -1.0f);
    const Matrix6d start = correlatedCovariance();
    test::addParticle(world, p0, v0, 0.1f, start);

    EnsembleRequest request;
    request.members = Members;
    request.steps = Steps;
    request.dt = Dt;
    request.trajectoryEvery = 20;
    const EnsembleResult result = runEnsemble(world, request);

    const LinearStep step(world.getDamping(), world.getGravity());
    Vector6d mean;
    mean << p0.getX(), p0.getY(), p0.getZ(), v0.getX(), v0.getY(), v0.getZ();
    Matrix6d covariance = start;
    ASSERT_EQ(result.trajectorySteps, (std::vector<std::uint32_t>{0, 20, 40}));
    for (std::uint32_t k = 0; k <= Steps; ++k) {
        if (k % 20 == 0) {
            const BodyStatistics& at = result.trajectoryAt(k / 20, 0);
            Vector6d sampled;
            sampled << at.meanPosition, at.meanVelocity;
            const std::string what = "step " + std::to_string(k);
            test::expectMeanWithinSamplingError(sampled, mean, covariance, Members, 1e-5, what);
            test::expectCovarianceWithinSamplingError(at.covariance, covariance, Members, 1e-9, what);
        }
        mean = step.F * mean + step.c;
        covariance = step.F * covariance * step.F.transpose();
    }
    const BodyStatistics& end = result.bodies[0];
    EXPECT_EQ(end.meanPosition, result.trajectory.back().meanPosition);
    EXPECT_EQ(end.covariance, result.trajectory.back().covariance);
}

// A rigid body that starts at the identity orientation, not turning on average, with an
// uncertain angular velocity ω0: every member turns about the fixed axis of its ω0, which
// decays by a per step, so after k steps it has turned by θ = dt (1 − aᵏ) / (1 − a) ω0
// (the world's update turns by 2 atan(dt |ω| / 2) per step: the same to 10⁻⁶ here) and
// spins at aᵏ ω0. Both are linear in ω0: Cov θ = c² Σω, Cov(θ, ω) = c aᵏ Σω, Cov ω = a²ᵏ Σω.
TEST(FreeFlight, RigidBodyOrientationAndSpinFollowTheExactPropagation)
{
    const std::unique_ptr<TvkGeometry> geometry = test::makeDumbbellGeometry();
    Physics world;
    world.isGravityActive() = true;
    const unsigned index = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    RigidBody& body = world.getRigidBodySate().bodies[index];
    const Vector3 v0(1.0f, 2.0f, 0.0f);
    body.position = Vector3(0.0f, 3.0f, 0.0f);
    body.velocity = v0;
    const Matrix6d linearStart = test::diagonalCovariance(1e-4, 4e-4, 9e-4, 1e-2, 4e-3, 1e-3);
    body.covariance = linearStart;
    Matrix6d angularStart = Matrix6d::Zero();
    angularStart.bottomRightCorner<3, 3>() << 0.09, 0.02, 0.0, 0.02, 0.04, -0.01, 0.0, -0.01, 0.16;
    body.angularCovariance = angularStart;

    EnsembleRequest request;
    request.members = RigidMembers;
    request.steps = RigidSteps;
    request.dt = Dt;
    const EnsembleResult result = runEnsemble(world, request);
    const BodyStatistics& end = result.bodies.at(0);

    const double a = std::pow(1.0f - world.getDamping(), Dt);
    const double ak = std::pow(a, static_cast<double>(RigidSteps));
    const double c = Dt * (1.0 - ak) / (1.0 - a);
    const Eigen::Matrix3d spin = angularStart.bottomRightCorner<3, 3>();
    Matrix6d angular = Matrix6d::Zero();
    angular.topLeftCorner<3, 3>() = c * c * spin;
    angular.topRightCorner<3, 3>() = c * ak * spin;
    angular.bottomLeftCorner<3, 3>() = c * ak * spin;
    angular.bottomRightCorner<3, 3>() = ak * ak * spin;
    Vector6d sampled;
    sampled << 2.0 * end.meanOrientation.vec(), end.meanAngularVelocity; // small mean turn: 2 · vec ≈ θ
    test::expectMeanWithinSamplingError(sampled, Vector6d::Zero(), angular, RigidMembers, 1e-6, "angular");
    test::expectCovarianceWithinSamplingError(end.angularCovariance, angular, RigidMembers, 1e-9, "angular");

    const LinearStep step(world.getDamping(), world.getGravity());
    Vector6d mean;
    mean << 0.0, 3.0, 0.0, v0.getX(), v0.getY(), v0.getZ();
    Matrix6d linear = linearStart;
    for (std::uint32_t k = 0; k < RigidSteps; ++k) {
        mean = step.F * mean + step.c;
        linear = step.F * linear * step.F.transpose();
    }
    sampled << end.meanPosition, end.meanVelocity;
    test::expectMeanWithinSamplingError(sampled, mean, linear, RigidMembers, 1e-5, "linear");
    test::expectCovarianceWithinSamplingError(end.covariance, linear, RigidMembers, 1e-9, "linear");
}

} // namespace
} // namespace tvk
