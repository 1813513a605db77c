// The particle impulse response and its spread variant.
#include "response/ResponseTestSupport.h"

#include "response/Responses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tvk::test {
namespace {

using Vectormath::Aos::dot;
using Vectormath::Aos::lengthSqr;
using Vectormath::Aos::normalize;

using ParticleImpulseTest = ParticleResponseTest;

struct CollisionCase {
    float inverseMassA;
    float inverseMassB;
    Vector3 velocityA;
    Vector3 velocityB;
    Vector3 normal; // normalised by the test
    float restitution;
};

class ParticleImpulseConservation : public ParticleImpulseTest,
                                    public testing::WithParamInterface<CollisionCase> {};

// Momentum is conserved, the tangential velocities stay, the normal relative velocity is
// reversed and scaled by e, and with e = 1 the kinetic energy is conserved.
TEST_P(ParticleImpulseConservation, ObeysTheLawsOfACollision)
{
    const CollisionCase c = GetParam();
    // Some case normals, such as (0.1, 0.9, 0.3) and (1, 1, 0), are not unit length, and the laws
    // checked below need a unit n.
    const Vector3 n = normalize(c.normal);
    a().inverseMass = c.inverseMassA;
    b().inverseMass = c.inverseMassB;
    a().velocity = c.velocityA;
    b().velocity = c.velocityB;
    a().restitution = c.restitution;
    // Setting b to 1 makes a's restitution the smaller one in every case, since none is above 1,
    // so c.restitution is the value the response applies.
    b().restitution = 1.0f;
    // Particle 0 is a and particle 1 is b; the contact normal points from a towards b, so a
    // negative (vb − va) · n means the pair approaches.
    resolveParticleImpulse(state, makeContact(0, 1, n));

    // Every case has nonzero inverse masses, so these divisions are finite; the sums are done in
    // double so that only the response's own float rounding is measured.
    const double massA = 1.0 / c.inverseMassA;
    const double massB = 1.0 / c.inverseMassB;
    const Eigen::Vector3d momentumBefore = massA * toEigen(c.velocityA) + massB * toEigen(c.velocityB);
    const Eigen::Vector3d momentumAfter = massA * toEigen(a().velocity) + massB * toEigen(b().velocity);
    EXPECT_PRED_FORMAT3(MatrixNear, momentumAfter, momentumBefore, 1e-5);

    // This guards the case itself: a separating case would be left alone by the response and the
    // restitution check would fail for the wrong reason.
    const float normalBefore = dot(c.velocityB - c.velocityA, n);
    ASSERT_LT(normalBefore, 0.0f) << "the case must approach";
    // Newton's law of restitution: afterwards (vb − va) · n = −e times its value before, so e = 0
    // leaves no normal relative velocity.
    EXPECT_NEAR(dot(b().velocity - a().velocity, n), -c.restitution * normalBefore, 1e-5);
    // Only a's tangential part is checked; with momentum conserved and a's tangent unchanged, b's
    // tangent cannot have changed either.
    const Vector3 tangentA = c.velocityA - dot(c.velocityA, n) * n;
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity - dot(a().velocity, n) * n, tangentA, 1e-5);

    // An exact comparison is enough because the case literals are exactly 1.0f or well below it.
    if (c.restitution == 1.0f) {
        // The factor ½ of kinetic energy is dropped on both sides, and the tolerance is relative
        // to the energy before.
        const double energyBefore =
            massA * lengthSqr(c.velocityA) + massB * lengthSqr(c.velocityB);
        const double energyAfter = massA * lengthSqr(a().velocity) + massB * lengthSqr(b().velocity);
        EXPECT_NEAR(energyAfter, energyBefore, 1e-5 * energyBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParticleImpulseConservation,
    testing::Values(
        // Head-on, equal masses.
        CollisionCase{1.0f, 1.0f, Vector3(0.0f), Vector3(-2.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), 1.0f},
        // Glancing, unequal masses, both moving.
        CollisionCase{0.25f, 2.0f, Vector3(1.0f, 0.5f, -0.2f), Vector3(-0.3f, 1.0f, 0.4f), Vector3(0.6f, 0.0f, 0.8f), 1.0f},
        CollisionCase{1.5f, 0.1f, Vector3(0.2f, 3.0f, 0.0f), Vector3(0.0f, -1.0f, 2.0f), Vector3(0.1f, 0.9f, 0.3f), 1.0f},
        // Inelastic: the pair moves on together along n.
        CollisionCase{0.25f, 2.0f, Vector3(1.0f, 0.5f, -0.2f), Vector3(-0.3f, 1.0f, 0.4f), Vector3(0.6f, 0.0f, 0.8f), 0.0f},
        CollisionCase{1.0f, 1.0f, Vector3(0.5f, 0.0f, 0.0f), Vector3(-0.5f, 0.0f, 0.0f), Vector3(1.0f, 1.0f, 0.0f), 0.5f}));

// With unit inverse masses and restitution 1, j = (1 + 1) · 2 / (1 + 1) = 2, so a takes −2n and b
// stops; every step is exact in float, hence tolerance 0.
TEST_F(ParticleImpulseTest, HeadOnWithEqualMassesExchangesTheVelocities)
{
    const Vector3 n(0.0f, 0.0f, 1.0f);
    b().velocity = -2.0f * n;
    resolveParticleImpulse(state, makeContact(0, 1, n));
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, -2.0f * n, 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, b().velocity, Vector3(0.0f), 0.0);
}

// Effective e = min(1, 0) = 0: j = (1 + 0) · 2 / 2 = 1, so a gets −n and b goes from −2n to −n,
// and both move on together.
TEST_F(ParticleImpulseTest, TheSmallerRestitutionCounts)
{
    const Vector3 n(0.0f, 0.0f, 1.0f);
    b().velocity = -2.0f * n;
    b().restitution = 0.0f;
    resolveParticleImpulse(state, makeContact(0, 1, n));
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, -n, 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, b().velocity, -n, 0.0);
}

// (vb − va) · n = 2 > 0, so the pair separates; a's tangential 0.5 along y is irrelevant. Lines
// are still recorded, but with zero-length impulse vectors.
TEST_F(ParticleImpulseTest, SeparatingPairIsLeftAloneAndDrawsZeroLengthLines)
{
    debug().recordPenalty = true;
    const Vector3 n(1.0f, 0.0f, 0.0f);
    a().velocity = Vector3(-1.0f, 0.5f, 0.0f);
    b().velocity = Vector3(1.0f, 0.0f, 0.0f);
    resolveParticleImpulse(state, makeContact(0, 1, n));
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(-1.0f, 0.5f, 0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, b().velocity, Vector3(1.0f, 0.0f, 0.0f), 0.0);
    expectContactLines(debug().penaltyLines, a().position, b().position, Vector3(0.0f), 0.0);
}

// j = (1 + 1) · 3 / (0 + 1) = 6: b's normal velocity flips from −3 to +3 and its tangential 1
// stays, while a, with inverse mass 0, cannot move.
TEST_F(ParticleImpulseTest, ImmovableParticleBouncesItsPartner)
{
    a().inverseMass = 0.0f;
    b().velocity = Vector3(-3.0f, 1.0f, 0.0f);
    resolveParticleImpulse(state, makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f)));
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, b().velocity, Vector3(3.0f, 1.0f, 0.0f), 1e-6);
}

TEST_F(ParticleImpulseTest, TwoImmovableParticlesGetNoImpulse)
{
    // The impulse would be (1 + e) vn / 0; the velocities must stay as they are.
    a().inverseMass = 0.0f;
    b().inverseMass = 0.0f;
    // One approaching and one resting b; both the plain and the spread response must leave the
    // velocities alone and produce no NaN or infinity in b's covariance.
    for (const Vector3& velocityB : {Vector3(-1.0f, 0.0f, 0.0f), Vector3(0.0f)}) {
        b().velocity = velocityB;
        resolveParticleImpulse(state, makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f)));
        resolveParticleImpulseSpread(state, makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f)));
        EXPECT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(0.0f), 0.0);
        EXPECT_PRED_FORMAT3(VectorNear, b().velocity, velocityB, 0.0);
        EXPECT_TRUE(b().covariance.allFinite());
    }
}

TEST_F(ParticleImpulseTest, DebugLinesShowTheImpulseOnEachParticle)
{
    const Vector3 n(1.0f, 0.0f, 0.0f);
    b().velocity = Vector3(-2.0f, 0.0f, 0.0f);
    // Relative normal velocity −2, e = 1, and inverse masses 1 + 0.5: j = 2 · 2 / 1.5 = 8/3,
    // applied as −j n to a and +j n to b.
    b().inverseMass = 0.5f; // j = 2 · 2 / 1.5
    debug().recordPenalty = true;
    resolveParticleImpulse(state, makeContact(0, 1, n));
    // The four counters are the recorded line lists; the plain impulse writes its two lines, one
    // per particle, only into the first, the penaltyLines.
    EXPECT_EQ(lineCounts(), (std::array<std::size_t, 4>{2, 0, 0, 0}));
    const float j = 4.0f / 1.5f;
    expectContactLines(debug().penaltyLines, a().position, b().position, -j * n);

    // Empties the recorded lines so that the next counts hold only the spread call's lines.
    PhysicsDebug::clear();
    debug().recordPenalty = false;
    debug().recordPenaltySpread = true;
    // The first resolve changed both velocities (a to −8/3 n, b to −2/3 n); they are reset so that
    // the spread call sees the same approach and the same j.
    b().velocity = Vector3(-2.0f, 0.0f, 0.0f);
    a().velocity = Vector3(0.0f);
    resolveParticleImpulseSpread(state, makeContact(0, 1, n));
    EXPECT_EQ(lineCounts(), (std::array<std::size_t, 4>{0, 2, 0, 0}));
    expectContactLines(debug().penaltySpreadLines, a().position, b().position, -j * n);
}

// ----- Spread variant ---------------------------------------------------------------------

TEST_F(ParticleImpulseTest, SpreadAppliesTheSameImpulseAsThePlainResponse)
{
    a().velocity = Vector3(0.5f, 0.2f, 0.0f);
    b().velocity = Vector3(-1.0f, 0.1f, 0.3f);
    a().positionUncertainty = 0.1f;
    // The copy is taken before either response runs, so both start from identical states.
    ParticleState plain = state;
    const ContactPoint contact = makeContact(0, 1, normalize(Vector3(1.0f, 0.2f, 0.0f)));
    // a's nonzero position uncertainty makes the spread path do real work, yet the velocities must
    // still match the plain response bit for bit.
    resolveParticleImpulseSpread(state, contact);
    resolveParticleImpulse(plain, contact);
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, plain.particles[0].velocity, 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, b().velocity, plain.particles[1].velocity, 0.0);
}

TEST_F(ParticleImpulseTest, SpreadWithoutPositionUncertaintyAddsNothing)
{
    b().velocity = Vector3(-2.0f, 0.0f, 0.0f);
    resolveParticleImpulseSpread(state, makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f)));
    EXPECT_TRUE(a().covariance.isZero(0.0));
    EXPECT_TRUE(b().covariance.isZero(0.0));

    // Coincident particles without uncertainty: atan2(0, 0) = 0.
    b().position = a().position;
    b().velocity = Vector3(-2.0f, 0.0f, 0.0f);
    resolveParticleImpulseSpread(state, makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f)));
    EXPECT_TRUE(b().covariance.isZero(0.0));
}

TEST_F(ParticleImpulseTest, SpreadIsIsotropicWhenAStops)
{
    // b at rest and a moving with 2 n: a stops, b leaves with 2 n, j = 2. With a's new
    // velocity zero, both particles get g · I, g = sin(θ / 2) · j / 3, tan θ = 3 (σa + σb) / r.
    const Vector3 n(1.0f, 0.0f, 0.0f);
    a().velocity = 2.0f * n;
    a().positionUncertainty = 0.25f;
    b().positionUncertainty = 0.5f;
    b().position = Vector3(1.5f, 0.0f, 0.0f);
    resolveParticleImpulseSpread(state, makeContact(0, 1, n));
    ASSERT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, b().velocity, 2.0f * n, 0.0);

    // σa + σb = 0.75 and r = 1.5 give tan θ = 1.5, so θ ≈ 0.983 rad and g = sin(θ / 2) · 2 / 3 ≈
    // 0.315.
    const double theta = std::atan(3.0 * 0.75 / 1.5);
    const double g = std::sin(theta / 2.0) * 2.0 / 3.0;
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(a().covariance), g * Eigen::Matrix3d::Identity(), 1e-6);
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(b().covariance), g * Eigen::Matrix3d::Identity(), 1e-6);
    // The top three rows, the position block and its cross terms with velocity, must be left
    // exactly as they were.
    EXPECT_TRUE(b().covariance.topRows<3>().isZero(0.0));
}

TEST_F(ParticleImpulseTest, SpreadOfCoincidentParticlesIsAcrossTheNewMotionOfA)
{
    // Same position and positive uncertainty: θ = π/2. a keeps moving along y after the
    // impulse along x, so nothing is added along y; the same matrix goes to both.
    b().position = a().position;
    a().positionUncertainty = 0.1f;
    a().velocity = Vector3(1.0f, 1.0f, 0.0f);
    b().velocity = Vector3(-1.0f, 0.0f, 0.0f);
    resolveParticleImpulseSpread(state, makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f)));
    // vn = −2 along x gives j = 2 · 2 / 2 = 2, so a goes from (1, 1, 0) to (−1, 1, 0) and keeps
    // its y motion.
    ASSERT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(-1.0f, 1.0f, 0.0f), 1e-6);

    const double g = std::sin(M_PI / 4.0) * 2.0 / 3.0;
    const Eigen::Vector3d w = Eigen::Vector3d(-1.0, 1.0, 0.0).normalized();
    // The spread lies across a's new velocity direction w: g times the projector I − w wᵀ, which
    // adds nothing along w.
    const Eigen::Matrix3d expected = g * (Eigen::Matrix3d::Identity() - w * w.transpose());
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(a().covariance), expected, 1e-6);
    // Exact equality: b receives the very same matrix as a.
    EXPECT_EQ(velocityBlockOf(b().covariance), velocityBlockOf(a().covariance));
}

} // namespace
} // namespace tvk::test
