// Penalty response with the covariance carried through the Jacobian of the contact force.
#include "response/ContactLaws.h"
#include "response/ParticleTestPair.h"
#include "response/Responses.h"
#include "support/Approx.h"
#include "support/FiniteDifferences.h"

#include <gtest/gtest.h>

namespace tvk::test {
namespace {

using Vector6d = Eigen::Matrix<double, 6, 1>;

// One geometry for the penalty Jacobian: the two particle centres and a force magnitude held fixed
// while the positions vary.
struct PenaltyJacobianCase {
    const char* name;
    Vector3 positionA;
    Vector3 positionB;
    double magnitude;
};

TEST(ParticlePenaltyJacobian, MatchesClosedFormAndFiniteDifferences)
{
    const PenaltyJacobianCase cases[] = {
        {"general", Vector3(0.1f, -0.2f, 0.3f), Vector3(1.1f, 0.4f, -0.5f), 30.0},
        {"along x from the origin", Vector3(0.0f), Vector3(0.9f, 0.0f, 0.0f), 300.0},
        {"along -z", Vector3(0.0f, 0.0f, 2.0f), Vector3(0.0f), 1.0},
        {"in the yz plane", Vector3(0.0f), Vector3(0.0f, 0.6f, -0.8f), 12.5},
        {"zero magnitude", Vector3(1.0f, 2.0f, 3.0f), Vector3(1.5f, 2.0f, 3.0f), 0.0},
    };
    for (const PenaltyJacobianCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The 3×6 Jacobian of the contact force with respect to the stacked positions, a's three
        // coordinates first and then b's.
        const Eigen::Matrix<double, 3, 6> jacobian =
            particlePenaltyJacobian(c.positionA, c.positionB, c.magnitude);

        // (m / ℓ) (I − u uᵀ) [−I | I], u the unit vector from a to b.
        const Eigen::Vector3d delta = toEigen(c.positionB) - toEigen(c.positionA);
        const Eigen::Vector3d u = delta.normalized();
        Eigen::Matrix<double, 3, 6> closedForm;
        closedForm << -projectorAcross(u), projectorAcross(u);
        closedForm *= c.magnitude / delta.norm();
        // Closed form and code share the same algebra in double, so the tolerance is tight; the
        // finite-difference check below uses a looser one for its truncation and rounding.
        EXPECT_PRED_FORMAT3(MatrixNear, jacobian, closedForm, 1e-12);

        Vector6d x;
        x << toEigen(c.positionA), toEigen(c.positionB);
        const auto force = [&c](const Vector6d& p) {
            // The force is instantiated in double so that the differences are not limited by float
            // precision.
            return particlePenaltyForce<double>(p.head<3>(), p.tail<3>(), c.magnitude);
        };
        EXPECT_PRED_FORMAT3(MatrixNear, jacobian, centralDifferenceJacobian(force, x), 1e-7);
    }
}

class ParticlePenaltyLinearized : public testing::Test {
protected:
    // Centres 0.9 apart along (0.6, 0, 0.8): depth 0.1, force magnitude 3000 · 0.1.
    ParticlePair pair{Vector3(0.2f, 1.0f, -0.3f), Vector3(0.74f, 1.0f, 0.42f)};
    // The line of centres of the float positions, in double.
    const Eigen::Vector3d delta = toEigen(pair.b().position) - toEigen(pair.a().position);
    const Eigen::Vector3d u = delta.normalized();
    const double ell = delta.norm();

    void SetUp() override
    {
        // dt = 0.02 with inverse masses 2 and 0.5 gives velocity steps inverseMass · dt of 0.04
        // for a and 0.01 for b.
        pair.state.timeStep = 0.02f;
        pair.a().inverseMass = 2.0f;
        pair.b().inverseMass = 0.5f;
    }

    // (m/ℓ)² (I − u uᵀ) (Pa + Pb) (I − u uᵀ), the covariance of the contact force.
    Matrix3d forceCovariance(const Matrix3d& positionA, const Matrix3d& positionB) const
    {
        // 3000 · depth is formed in float first, as the force magnitude is, and only then widened,
        // so m equals the code's magnitude.
        const double m = double(3000.0f * pair.contact.depth);
        const Matrix3d p = projectorAcross(u);
        return (m / ell) * (m / ell) * p * (positionA + positionB) * p;
    }
};

TEST_F(ParticlePenaltyLinearized, AddsTheForceCovarianceOverOneStepToBothVelocityBlocks)
{
    Matrix3d positionA;
    positionA << 0.02, 0.005, -0.01, 0.005, 0.03, 0.0, -0.01, 0.0, 0.04;
    const Matrix3d positionB = Eigen::Vector3d(0.01, 0.02, 0.005).asDiagonal();
    pair.a().covariance.topLeftCorner<3, 3>() = positionA;
    pair.b().covariance.topLeftCorner<3, 3>() = positionB;
    // a's velocity variance is nonzero beforehand, so the check below measures only the added
    // part; b starts at zero and is compared directly.
    pair.a().covariance(3, 3) = 0.5; // an existing velocity variance is kept and added to
    const Particle beforeA = pair.a();

    resolveParticlePenaltyLinearized(pair.state, pair.contact);

    const Matrix3d q = forceCovariance(positionA, positionB);
    const double dt = pair.state.timeStep; // 0.02 in float
    // Δv = inverseMass · dt · F, so the force covariance enters the velocity block scaled by
    // (inverseMass · dt)²: 0.04² for a, 0.01² for b.
    const double stepA = dt * 2.0;
    const double stepB = dt * 0.5;
    const Matrix3d addedA = velocityBlockOf(pair.a().covariance) - velocityBlockOf(beforeA.covariance);
    EXPECT_PRED_FORMAT3(MatrixNear, addedA, stepA * stepA * q, 1e-12);
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(pair.b().covariance), stepB * stepB * q, 1e-12);
    // Only the velocity blocks change.
    Matrix6d outsideVelocityBlock = pair.a().covariance - beforeA.covariance;
    outsideVelocityBlock.bottomRightCorner<3, 3>().setZero();
    EXPECT_TRUE(outsideVelocityBlock.isZero(0.0));
    // The plain penalty force is applied as well: 300 N along −n on a.
    EXPECT_PRED_FORMAT3(VectorNear, pair.a().force, -300.0f * pair.contact.normal, 1e-3);
}

TEST_F(ParticlePenaltyLinearized, IsotropicCovariancesAddNothingAlongTheLineOfCentres)
{
    pair.a().covariance.topLeftCorner<3, 3>() = 0.01 * Matrix3d::Identity();
    pair.b().covariance.topLeftCorner<3, 3>() = 0.04 * Matrix3d::Identity();

    resolveParticlePenaltyLinearized(pair.state, pair.contact);

    const Matrix3d added = velocityBlockOf(pair.a().covariance);
    const double m = double(3000.0f * pair.contact.depth);
    const double step = double(pair.state.timeStep) * 2.0;
    const double scale = step * step * (m / ell) * (m / ell) * 0.05;
    EXPECT_PRED_FORMAT3(MatrixNear, added, scale * projectorAcross(u), 1e-12);
    // P u = 0, so nothing is added along the line of centres; the tolerance is relative to the
    // expected scale.
    EXPECT_NEAR((added * u).norm(), 0.0, 1e-12 * scale);
}

TEST_F(ParticlePenaltyLinearized, CovariancesStayUnchangedWhereNothingVaries)
{
    // Zero position covariances: the force direction is certain.
    resolveParticlePenaltyLinearized(pair.state, pair.contact);
    EXPECT_TRUE(pair.a().covariance.isZero(0.0));
    EXPECT_TRUE(pair.b().covariance.isZero(0.0));

    // A particle of infinite mass gets no velocity spread; its partner does.
    pair.a().covariance.topLeftCorner<3, 3>() = 0.01 * Matrix3d::Identity();
    // With inverse mass 0 b's velocity step is 0, so its block stays exactly zero, while a's
    // position covariance still gives it a positive trace.
    pair.b().inverseMass = 0.0f;
    resolveParticlePenaltyLinearized(pair.state, pair.contact);
    EXPECT_TRUE(velocityBlockOf(pair.b().covariance).isZero(0.0));
    EXPECT_GT(velocityBlockOf(pair.a().covariance).trace(), 0.0);
}

TEST(ParticlePenaltyLinearizedCoincident, AddsNoCovarianceButStillPushes)
{
    // Coincident centres leave the line of centres undefined; the response must keep a's
    // covariance exactly as it was and b's finite.
    ParticlePair pair(Vector3(1.0f, 2.0f, 3.0f), Vector3(1.0f, 2.0f, 3.0f));
    pair.a().covariance.topLeftCorner<3, 3>() = 0.01 * Matrix3d::Identity();
    pair.b().covariance.topLeftCorner<3, 3>() = 0.01 * Matrix3d::Identity();
    const Matrix6d before = pair.a().covariance;

    resolveParticlePenaltyLinearized(pair.state, pair.contact);

    EXPECT_EQ(pair.a().covariance, before);
    EXPECT_TRUE(pair.b().covariance.allFinite());
    // The push still happens: −3000 along x on a.
    EXPECT_PRED_FORMAT3(VectorNear, pair.a().force, Vector3(-3000.0f, 0.0f, 0.0f), 1e-3);
}

} // namespace
} // namespace tvk::test
