// The rigid-body impulse response and its variant that records the opening angle.
#include "response/ResponseTestSupport.h"

#include "response/Responses.h"
#include "response/RigidContact.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvk::test {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

// Two bodies with full inverse inertias meeting at an off-centre point P of both.
class RigidImpulseTest : public DebugStoreTest {
protected:
    void SetUp() override
    {
        DebugStoreTest::SetUp();
        // Two bodies are needed so that the indices 0 and 1 passed to makeContact below exist.
        state.bodies.resize(2);
        a().position = Vector3(-1.0f, 0.2f, 0.0f);
        b().position = Vector3(1.0f, -0.1f, 0.3f);
        a().velocity = Vector3(1.0f, 0.1f, 0.0f);
        b().velocity = Vector3(-1.0f, 0.2f, 0.1f);
        a().angularVelocity = Vector3(0.1f, -0.3f, 0.2f);
        b().angularVelocity = Vector3(-0.2f, 0.1f, 0.4f);
        // These inverse masses reappear as the literal 0.5 + 2.0 in the effective mass k of the
        // closed-form test, so changing one means changing both.
        a().inverseMass = 0.5f;
        b().inverseMass = 2.0f;
        // The scales 1.0 and 3.0 are recomputed in double in the test rather than read back from
        // the bodies, so they must stay in step with these lines.
        a().inverseInertiaWorld = fromEigen(skewedInverseInertia(1.0));
        b().inverseInertiaWorld = fromEigen(skewedInverseInertia(3.0));
        const Point3 point(0.1f, 0.3f, 0.2f);
        // The normal points roughly along +x from A towards B, and pointA equals pointB, so both
        // impulses act at one world point; the angular-momentum check depends on that.
        contact = makeContact(0, 1, Vectormath::Aos::normalize(Vector3(0.9f, 0.1f, 0.05f)), 0.01f,
                              point, point);
    }

    RigidBody& a() { return state.bodies[0]; }
    RigidBody& b() { return state.bodies[1]; }

    // Linear and angular momentum about the origin, and twice the kinetic energy, of both
    // bodies, in double precision.
    struct Totals {
        Vector3d momentum;
        Vector3d angularMomentum;
        double energy;
    };
    // Mass comes from 1 / inverseMass and inertia from inverting the inverse inertia, so this only
    // works for bodies with finite mass and invertible inertia. The energy is m v² + ωᵀIω without
    // the factor ½, which is enough for before/after comparisons.
    Totals totals()
    {
        Totals t{Vector3d::Zero(), Vector3d::Zero(), 0.0};
        for (const RigidBody& body : state.bodies) {
            const double mass = 1.0 / body.inverseMass;
            const Matrix3d inertia = toEigen(body.inverseInertiaWorld).inverse();
            const Vector3d v = toEigen(body.velocity);
            const Vector3d w = toEigen(body.angularVelocity);
            t.momentum += mass * v;
            // Angular momentum about the world origin is the orbital term r × m v plus the spin
            // term I ω.
            t.angularMomentum += toEigen(body.position).cross(mass * v) + inertia * w;
            t.energy += mass * v.squaredNorm() + w.dot(inertia * w);
        }
        return t;
    }

    RigidBodyState state;
    ContactPoint contact;
};

class RigidImpulseRestitution : public RigidImpulseTest,
                                public testing::WithParamInterface<float> {};

// Parametrised over restitution e. Only A's restitution is set, and the closed form below uses e
// itself as the effective restitution.
TEST_P(RigidImpulseRestitution, OffCentreImpulseFollowsTheClosedForm)
{
    const float e = GetParam();
    a().restitution = e;
    // These copies hold the pre-impulse state, which the expected values are built from after
    // resolveRigidImpulse has changed the bodies.
    const RigidBody beforeA = a();
    const RigidBody beforeB = b();
    const Totals before = totals();

    // Independent computation in double precision.
    const Vector3d n = toEigen(contact.normal);
    // Lever arms run from each body's position to its contact point. Positions do not change in
    // the response, so the same arms serve before and after.
    const Vector3d rA = toEigen(Vector3(contact.pointA)) - toEigen(beforeA.position);
    const Vector3d rB = toEigen(Vector3(contact.pointB)) - toEigen(beforeB.position);
    const Matrix3d inverseInertiaA = skewedInverseInertia(1.0);
    const Matrix3d inverseInertiaB = skewedInverseInertia(3.0);
    // Relative velocity of the contact points, B's minus A's, projected on n. A negative value
    // means the points approach.
    const auto normalSpeed = [&](const RigidBody& bodyA, const RigidBody& bodyB) {
        const Vector3d uA = toEigen(bodyA.velocity) + toEigen(bodyA.angularVelocity).cross(rA);
        const Vector3d uB = toEigen(bodyB.velocity) + toEigen(bodyB.angularVelocity).cross(rB);
        return (uB - uA).dot(n);
    };
    const double vn = normalSpeed(beforeA, beforeB);
    ASSERT_LT(vn, 0.0) << "the bodies must approach";
    // Effective inverse mass along n: 1/mA + 1/mB plus, for each body, (r × n)·I⁻¹(r × n).
    const double k = 0.5 + 2.0 + rA.cross(n).dot(inverseInertiaA * rA.cross(n)) +
                     rB.cross(n).dot(inverseInertiaB * rB.cross(n));
    // j is positive because vn < 0. With e = 0 it is just large enough to cancel the normal speed;
    // with e = 1 it is twice that.
    const double j = -(1.0 + e) * vn / k;

    resolveRigidImpulse(state, contact);

    // A receives −j n and B +j n, scaled by their inverse masses 0.5 and 2.0.
    EXPECT_PRED_FORMAT3(MatrixNear, toEigen(a().velocity), toEigen(beforeA.velocity) - 0.5 * j * n, 1e-5);
    EXPECT_PRED_FORMAT3(MatrixNear, toEigen(b().velocity), toEigen(beforeB.velocity) + 2.0 * j * n, 1e-5);
    // Δω = I⁻¹ (r × J n), with J = −j on A and +j on B.
    EXPECT_PRED_FORMAT3(MatrixNear, toEigen(a().angularVelocity),
                        toEigen(beforeA.angularVelocity) + inverseInertiaA * rA.cross(-j * n), 1e-5);
    EXPECT_PRED_FORMAT3(MatrixNear, toEigen(b().angularVelocity),
                        toEigen(beforeB.angularVelocity) + inverseInertiaB * rB.cross(j * n), 1e-5);

    // Invariants: the normal speed is reversed and scaled by e; momentum and angular
    // momentum are conserved (A and B touch at the same point); with e = 1 the energy too.
    EXPECT_NEAR(normalSpeed(a(), b()), -e * vn, 1e-5);
    // Momentum is conserved because the two impulses are equal and opposite. Angular momentum is
    // conserved because they act at the same world point, so their torques about the origin
    // cancel.
    const Totals after = totals();
    EXPECT_PRED_FORMAT3(MatrixNear, after.momentum, before.momentum, 1e-5);
    EXPECT_PRED_FORMAT3(MatrixNear, after.angularMomentum, before.angularMomentum, 1e-5);
    // Exact comparison is sound here because the parameter values are literal floats.
    if (e == 1.0f) {
        EXPECT_NEAR(after.energy, before.energy, 1e-5 * before.energy);
    } else {
        // Any e below 1 must lose energy strictly.
        EXPECT_LT(after.energy, before.energy);
    }
}

// Elastic, half-elastic and plastic cases.
INSTANTIATE_TEST_SUITE_P(Cases, RigidImpulseRestitution, testing::Values(1.0f, 0.5f, 0.0f));

// Two equal spheres without rotation, touching at the midpoint of their centres.
class RigidSpheresTest : public RigidImpulseTest {
protected:
    void SetUp() override
    {
        // Runs the base setup and then overwrites every body with a default RigidBody, discarding
        // the skewed inertias, masses and spins set there. The expectations below rely on the two
        // bodies then being identical.
        RigidImpulseTest::SetUp();
        for (RigidBody& body : state.bodies) {
            body = RigidBody();
        }
        b().position = Vector3(2.0f, 0.0f, 0.0f);
        a().velocity = Vector3(1.0f, 0.5f, 0.0f);
        b().velocity = Vector3(-2.0f, 0.0f, 0.25f);
        // The normal along x passes through both centres (A at its default position, B at x = 2),
        // so the impulse has no lever arm and causes no spin.
        contact = makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f), 0.0f, Point3(1.0f, 0.0f, 0.0f),
                              Point3(1.0f, 0.0f, 0.0f));
    }
};

TEST_F(RigidSpheresTest, HeadOnElasticSpheresExchangeTheirNormalVelocities)
{
    resolveRigidImpulse(state, contact);
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(-2.0f, 0.5f, 0.0f), 1e-6);
    EXPECT_PRED_FORMAT3(VectorNear, b().velocity, Vector3(1.0f, 0.0f, 0.25f), 1e-6);
    EXPECT_PRED_FORMAT3(VectorNear, a().angularVelocity, Vector3(0.0f), 0.0);
}

// Lowering only A's restitution to 0 gives the plastic result, so the pair uses the smaller
// restitution. Both bodies then end with the mean normal velocity (1 + (−2)) / 2 = −0.5.
TEST_F(RigidSpheresTest, TheSmallerRestitutionCounts)
{
    a().restitution = 0.0f;
    resolveRigidImpulse(state, contact);
    // Plastic: both end with the mean normal velocity.
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(-0.5f, 0.5f, 0.0f), 1e-6);
    EXPECT_PRED_FORMAT3(VectorNear, b().velocity, Vector3(-0.5f, 0.0f, 0.25f), 1e-6);
}

// A moves at −3 and B at −2 along x, so the normal speed is (−2) − (−3) = +1 > 0: separating.
// Neither response changes anything, and none of the four debug lists gets a line, despite the
// flags and A's uncertainty.
TEST_F(RigidSpheresTest, SeparatingBodiesKeepTheirVelocitiesAndDrawNothing)
{
    debug().recordPenalty = true;
    debug().recordRigidSpread = true;
    a().velocity = Vector3(-3.0f, 0.0f, 0.0f);
    a().positionUncertainty = 0.1f;
    resolveRigidImpulse(state, contact);
    resolveRigidImpulseSpread(state, contact);
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(-3.0f, 0.0f, 0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, b().velocity, Vector3(-2.0f, 0.0f, 0.25f), 0.0);
    EXPECT_EQ(a().spreadAngle, 0.0f);
    EXPECT_EQ(lineCounts(), (std::array<std::size_t, 4>{0, 0, 0, 0}));
}

// A gets zero inverse mass and inertia, so k consists of B's terms alone. The off-centre point
// gives B a lever arm.
TEST_F(RigidSpheresTest, ImmovableBodyLeavesTheWholeImpulseToItsPartner)
{
    a().inverseMass = 0.0f;
    a().inverseInertiaWorld = Matrix3(0.0f);
    b().restitution = 0.5f;
    contact.pointA = contact.pointB = Point3(1.0f, 0.3f, 0.0f); // off-centre for B
    // c is read again after the response, and the check expects that second read to reflect the
    // updated velocities.
    const RigidContact c(state, contact);
    const float vn = c.normalSpeed();
    resolveRigidImpulse(state, contact);
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(1.0f, 0.5f, 0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, a().angularVelocity, Vector3(0.0f), 0.0);
    EXPECT_NEAR(c.normalSpeed(), -0.5f * vn, 1e-5);
}

// With both bodies immovable k is zero. The exact comparisons would fail on any non-finite result.
TEST_F(RigidSpheresTest, TwoImmovableBodiesGetNoImpulse)
{
    for (RigidBody& body : state.bodies) {
        body.inverseMass = 0.0f;
        body.inverseInertiaWorld = Matrix3(0.0f);
    }
    resolveRigidImpulse(state, contact);
    resolveRigidImpulseSpread(state, contact);
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(1.0f, 0.5f, 0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, b().velocity, Vector3(-2.0f, 0.0f, 0.25f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, b().angularVelocity, Vector3(0.0f), 0.0);
}

TEST_F(RigidSpheresTest, DebugLinesShowTheImpulseOnEachBody)
{
    // vn = −2 − 1 = −3, and k = 1 + 1 for the default unit inverse masses, so j = (1 + 1)·3 / 2 =
    // 3 and A receives −j n = (−3, 0, 0).
    const Vector3 impulseOnA(-3.0f, 0.0f, 0.0f); // j = 2 · 3 / 2
    debug().recordPenalty = true;
    debug().recordRigidPenalty = true; // not a flag of the impulse response
    resolveRigidImpulse(state, contact);
    // Only the penalty list receives lines, one per body; the rigid-penalty flag adds nothing
    // here.
    EXPECT_EQ(lineCounts(), (std::array<std::size_t, 4>{2, 0, 0, 0}));
    expectContactLines(debug().penaltyLines, a().position, b().position, impulseOnA);
}

// ----- Variant with the opening angle -----------------------------------------------------

TEST_F(RigidImpulseTest, SpreadVariantAppliesTheSameImpulseAndAddsTheOpeningAngle)
{
    // The uncertainties combine in quadrature: √(0.03² + 0.04²) = 0.05. Against the radius sum 1.0
    // this gives θ = asin(6·0.05 / 1.0) = asin(0.3).
    a().positionUncertainty = 0.03f;
    b().positionUncertainty = 0.04f;
    contact.radiusA = 0.5f;
    contact.radiusB = 0.5f;
    // A's existing spread angle is added to rather than replaced. B starts from zero.
    a().spreadAngle = 0.25f;
    // The copy is taken before either call, so both responses start from identical states. The
    // zero tolerance below demands bit-identical velocities.
    RigidBodyState plain = state;
    const Vector3 velocityBefore = a().velocity;
    debug().recordRigidSpread = true;
    resolveRigidImpulseSpread(state, contact);
    resolveRigidImpulse(plain, contact);

    for (int i = 0; i < 2; ++i) {
        EXPECT_PRED_FORMAT3(VectorNear, state.bodies[i].velocity, plain.bodies[i].velocity, 0.0);
        EXPECT_PRED_FORMAT3(VectorNear, state.bodies[i].angularVelocity,
                            plain.bodies[i].angularVelocity, 0.0);
    }
    const double theta = std::asin(6.0 * 0.05 / 1.0);
    EXPECT_NEAR(a().spreadAngle, 0.25 + theta, 1e-6);
    EXPECT_NEAR(b().spreadAngle, theta, 1e-6);
    // In this case the spread variant changes the spread angles but leaves the covariances at
    // zero.
    EXPECT_TRUE(a().covariance.isZero(0.0));
    EXPECT_TRUE(a().angularCovariance.isZero(0.0));

    // The lines show the impulse that each body received: A's velocity change over its
    // inverse mass.
    const Vector3 impulseOnA = (a().velocity - velocityBefore) / a().inverseMass;
    expectContactLines(debug().rigidSpreadLines, a().position, b().position, impulseOnA);
}

TEST_F(RigidSpheresTest, SpreadVariantAddsARightAngleForSmallOrMissingSpheres)
{
    // Triangle contacts have zero radii; small spheres of uncertain bodies likewise.
    resolveRigidImpulseSpread(state, contact);
    EXPECT_FLOAT_EQ(a().spreadAngle, 1.5707964f);
    EXPECT_FLOAT_EQ(b().spreadAngle, 1.5707964f);

    // SetUp is called again to restore the fixture before the second case.
    RigidSpheresTest::SetUp();
    a().positionUncertainty = 0.1f;
    // With uncertainty 0.1 and radius sum 0.5, 6·0.1 / 0.5 = 1.2 exceeds 1, outside the domain of
    // asin, and the right angle is added instead.
    contact.radiusA = contact.radiusB = 0.25f;
    resolveRigidImpulseSpread(state, contact);
    EXPECT_FLOAT_EQ(b().spreadAngle, 1.5707964f);
}

TEST_F(RigidSpheresTest, SpreadVariantOfExactlyKnownBodiesAddsNothing)
{
    // With zero uncertainties, asin(0) = 0 adds nothing, while the elastic exchange still happens
    // as in the plain response.
    contact.radiusA = contact.radiusB = 0.5f;
    resolveRigidImpulseSpread(state, contact);
    EXPECT_EQ(a().spreadAngle, 0.0f);
    EXPECT_EQ(b().spreadAngle, 0.0f);
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(-2.0f, 0.5f, 0.0f), 1e-6);
}

} // namespace
} // namespace tvk::test
