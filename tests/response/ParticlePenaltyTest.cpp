// The particle penalty response and its spread variant.
#include "response/ResponseTestSupport.h"

#include "response/Responses.h"

#include <gtest/gtest.h>

namespace tvk::test {
namespace {

using ParticlePenaltyTest = ParticleResponseTest;

// The response uses the larger of the two particles' stiffnesses, which each case states as
// expectedStiffness.
struct PenaltyCase {
    float stiffnessA;
    float stiffnessB;
    float depth;
    float expectedStiffness; // the larger of the two
};

class ParticlePenaltyMagnitude : public ParticlePenaltyTest,
                                 public testing::WithParamInterface<PenaltyCase> {};

TEST_P(ParticlePenaltyMagnitude, PushesBothParticlesApartWithTheLargerStiffness)
{
    const PenaltyCase c = GetParam();
    particle(0).stiffness = c.stiffnessA;
    particle(1).stiffness = c.stiffnessB;
    const Vector3 n(0.6f, 0.8f, 0.0f);
    // The force is stiffness · depth, −magnitude · n on particle 0 and +magnitude · n on particle
    // 1.
    resolveParticlePenalty(state, makeContact(0, 1, n, c.depth));

    const float magnitude = c.expectedStiffness * c.depth;
    EXPECT_PRED_FORMAT3(VectorNear, particle(0).force, -magnitude * n, 1e-4);
    EXPECT_PRED_FORMAT3(VectorNear, particle(1).force, magnitude * n, 1e-4);
    // A penalty response changes forces only.
    EXPECT_PRED_FORMAT3(VectorNear, particle(0).velocity, Vector3(0.0f), 0.0);
    EXPECT_TRUE(particle(0).covariance.isZero(0.0));
}

// Cases two and three swap the stiffnesses, so the larger one must win in either order (5000 ·
// 0.02 = 100 N); the last case, with zero depth, must give zero force.
INSTANTIATE_TEST_SUITE_P(Cases, ParticlePenaltyMagnitude,
                         // The defaults and a centimetre: 30 N.
                         testing::Values(PenaltyCase{3000.0f, 3000.0f, 0.01f, 3000.0f},
                                         PenaltyCase{1000.0f, 5000.0f, 0.02f, 5000.0f},
                                         PenaltyCase{5000.0f, 1000.0f, 0.02f, 5000.0f},
                                         PenaltyCase{3000.0f, 3000.0f, 0.0f, 3000.0f}));

TEST_F(ParticlePenaltyTest, ForcesAccumulateOverContacts)
{
    // 3000 · 0.01 = 30 N per call; two calls giving ±60 show that forces are added to, not
    // overwritten.
    const ContactPoint contact = makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f), 0.01f);
    resolveParticlePenalty(state, contact);
    resolveParticlePenalty(state, contact);
    EXPECT_NEAR(particle(0).force.getX(), -60.0f, 1e-4f);
    EXPECT_NEAR(particle(1).force.getX(), 60.0f, 1e-4f);
}

TEST_F(ParticlePenaltyTest, DebugLinesShowTheForceOnEachParticleOnlyWhileRecording)
{
    const ContactPoint contact = makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f), 0.01f);
    resolveParticlePenalty(state, contact);
    resolveParticlePenaltySpread(state, contact);
    // Without any record flag, neither variant records a line.
    EXPECT_EQ(lineCounts(), (std::array<std::size_t, 4>{0, 0, 0, 0}));

    debug().recordPenalty = true;
    resolveParticlePenalty(state, contact);
    expectContactLines(debug().penaltyLines, particle(0).position, particle(1).position,
                       Vector3(-30.0f, 0.0f, 0.0f));

    PhysicsDebug::clear();
    // recordPenalty is still on here, yet the spread call adds lines only to the second list, its
    // own.
    debug().recordPenaltySpread = true;
    resolveParticlePenaltySpread(state, contact);
    EXPECT_EQ(lineCounts(), (std::array<std::size_t, 4>{0, 2, 0, 0}));
    expectContactLines(debug().penaltySpreadLines, particle(0).position, particle(1).position,
                       Vector3(-30.0f, 0.0f, 0.0f));
}

// ----- Spread variant ---------------------------------------------------------------------

TEST_F(ParticlePenaltyTest, SpreadAppliesTheSameForceAsThePlainResponse)
{
    // The copy is taken before the stiffness change, so the stiffness has to be set on both
    // states.
    ParticleState plain = state;
    const ContactPoint contact = makeContact(0, 1, Vector3(0.6f, 0.0f, 0.8f), 0.03f);
    particle(0).stiffness = 1000.0f;
    plain.particles[0].stiffness = 1000.0f;
    resolveParticlePenaltySpread(state, contact);
    resolveParticlePenalty(plain, contact);
    EXPECT_PRED_FORMAT3(VectorNear, particle(0).force, plain.particles[0].force, 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, particle(1).force, plain.particles[1].force, 0.0);
}

TEST_F(ParticlePenaltyTest, SpreadWithoutPositionUncertaintyKeepsTheCovariancesAtZero)
{
    // New particles have all-zero covariances: the extents are 0, so is the spread, and
    // nothing may turn into a non-finite number on the way.
    for (const Vector3& normal : {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f)}) {
        // Both an x and a z normal are tried, so each normal direction must keep zero extents free
        // of NaN.
        resolveParticlePenaltySpread(state, makeContact(0, 1, normal, 0.02f));
        EXPECT_TRUE(particle(0).covariance.isZero(0.0)) << particle(0).covariance;
        EXPECT_TRUE(particle(1).covariance.isZero(0.0)) << particle(1).covariance;
    }
    // Coincident particles: atan2(0, 0) = 0.
    particle(1).position = particle(0).position;
    resolveParticlePenaltySpread(state, makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f), 0.02f));
    EXPECT_TRUE(particle(1).covariance.allFinite());
    EXPECT_TRUE(particle(1).covariance.isZero(0.0));
}

TEST_F(ParticlePenaltyTest, SpreadAcrossMotionAlongXLeavesTheXRowAndColumnAlone)
{
    const double sigmaA = 0.02;
    const double sigmaB = 0.03;
    particle(0).covariance.topLeftCorner<3, 3>() = sigmaA * Eigen::Matrix3d::Identity();
    particle(1).covariance.topLeftCorner<3, 3>() = sigmaB * Eigen::Matrix3d::Identity();
    // With a moving along −x and its contact force also along −x, a's predicted velocity lies
    // along x, so the spread lies across x and is diag(0, 1, 1) times g.
    particle(0).velocity = Vector3(-2.0f, 0.0f, 0.0f);
    particle(0).inverseMass = 0.5f;
    particle(1).inverseMass = 2.0f;
    const Matrix6d before = particle(1).covariance;
    const float depth = 0.01f;
    resolveParticlePenaltySpread(state, makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f), depth));

    // The position variances are summed: 0.02 + 0.03 = 0.05.
    const double g = penaltySpreadStrength(sigmaA + sigmaB, 1.0, 3000.0, depth);
    const Eigen::Matrix3d spread = g * Eigen::Vector3d(0.0, 1.0, 1.0).asDiagonal();
    const double dt = 0.01;
    // Each particle gets its inverse mass times dt (0.01) times the spread: 0.5 · 0.01 for
    // particle 0 and 2 · 0.01 for particle 1, linear rather than squared.
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(particle(0).covariance), 0.5 * dt * spread, 1e-6);
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(particle(1).covariance), 2.0 * dt * spread, 1e-6);
    // Only the velocity blocks change.
    EXPECT_TRUE((particle(1).covariance - before).topRows<3>().isZero(0.0));
    EXPECT_TRUE((particle(1).covariance - before).leftCols<3>().isZero(0.0));
}

TEST_F(ParticlePenaltyTest, SpreadIsIsotropicWhenThePredictedVelocityVanishes)
{
    // a at rest and an earlier force that this contact's force cancels exactly: the
    // predicted velocity is zero, so the spread is g · I.
    particle(0).covariance.topLeftCorner<3, 3>() = 0.05 * Eigen::Matrix3d::Identity();
    // The contact adds 3000 · 0.01 = 30 N along −x, cancelling this force exactly, so a's
    // predicted velocity is zero and the spread has no direction to exclude.
    particle(0).force = Vector3(30.0f, 0.0f, 0.0f);
    resolveParticlePenaltySpread(state, makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f), 0.01f));
    ASSERT_PRED_FORMAT3(VectorNear, particle(0).force, Vector3(0.0f), 0.0);

    // Only particle 0 has position variance, so the sum is 0.05.
    const double g = penaltySpreadStrength(0.05, 1.0, 3000.0, 0.01);
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(particle(1).covariance),
                        0.01 * g * Eigen::Matrix3d::Identity(), 1e-6);
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(particle(0).covariance),
                        velocityBlockOf(particle(1).covariance), 1e-12);
}

TEST_F(ParticlePenaltyTest, SpreadOfCoincidentUncertainParticlesUsesARightAngle)
{
    particle(0).covariance.topLeftCorner<3, 3>() = 0.01 * Eigen::Matrix3d::Identity();
    particle(1).position = particle(0).position;
    // Zero inverse mass gives particle 0 no predicted motion and scales its own velocity spread to
    // exactly zero.
    particle(0).inverseMass = 0.0f; // no predicted motion: the spread is g · I
    resolveParticlePenaltySpread(state, makeContact(0, 1, Vector3(0.0f, 1.0f, 0.0f), 0.02f));
    // Coincident uncertain particles give a right angle, so g = 3000 · 0.02 / 3 = 20, and particle
    // 1 gets 0.01 · 20 · I = 0.2 I.
    const double g = 3000.0 * 0.02 / 3.0; // sin(π/2) = 1
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(particle(1).covariance),
                        0.01 * g * Eigen::Matrix3d::Identity(), 1e-6);
    EXPECT_TRUE(velocityBlockOf(particle(0).covariance).isZero(0.0));
}

TEST_F(ParticlePenaltyTest, SecondSpreadContactSeesTheForceOfTheFirst)
{
    // Two contacts of particle 0, along x with 1 and along y with 2. The second one spreads
    // across 0's predicted velocity, which holds both contacts' forces.
    for (Particle& p : state.particles) {
        p.covariance.topLeftCorner<3, 3>() = 0.01 * Eigen::Matrix3d::Identity();
    }
    resolveParticlePenaltySpread(state, makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f), 0.01f));
    resolveParticlePenaltySpread(state, makeContact(0, 2, Vector3(0.0f, 1.0f, 0.0f), 0.02f));

    // After both contacts particle 0 carries −30 N along x and −60 N along y (3000 · 0.01 and 3000
    // · 0.02); at rest, its predicted velocity points along this force.
    const Eigen::Vector3d w = Eigen::Vector3d(-30.0, -60.0, 0.0).normalized();
    // Particles 0 and 2 each hold 0.01, so the summed variance is 0.02; the depth is the second
    // contact's, 0.02.
    const double g = penaltySpreadStrength(0.02, 1.0, 3000.0, 0.02);
    const Eigen::Matrix3d expected =
        double(particle(2).inverseMass) * 0.01 * g * (Eigen::Matrix3d::Identity() - w * w.transpose());
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(particle(2).covariance), expected, 1e-6);
}

} // namespace
} // namespace tvk::test
