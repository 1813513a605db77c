// The quantities that the rigid-body responses share, against independent computations.
#include "response/ResponseTestSupport.h"

#include "response/RigidContact.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvk::test {
namespace {

// Two bodies with unequal masses and skewed world inverse inertias at scales 1 and 3. The contact
// points lie away from both centres, so the levers and angular terms are nonzero. The orientation
// is not used, because inverseInertiaWorld is set directly.
class RigidContactTest : public testing::Test {
protected:
    void SetUp() override
    {
        state.bodies.resize(2);
        RigidBody& a = state.bodies[0];
        RigidBody& b = state.bodies[1];
        a.position = Vector3(-0.5f, 0.2f, 0.1f);
        b.position = Vector3(1.2f, -0.3f, 0.4f);
        a.velocity = Vector3(1.0f, -0.2f, 0.3f);
        b.velocity = Vector3(-0.4f, 0.5f, 0.1f);
        a.angularVelocity = Vector3(0.3f, -1.0f, 0.7f);
        b.angularVelocity = Vector3(-0.2f, 0.4f, 1.1f);
        a.inverseMass = 0.5f;
        b.inverseMass = 2.0f;
        a.inverseInertiaWorld = fromEigen(skewedInverseInertia(1.0));
        b.inverseInertiaWorld = fromEigen(skewedInverseInertia(3.0));
        contact = makeContact(0, 1, Vectormath::Aos::normalize(Vector3(0.8f, 0.1f, -0.3f)), 0.01f,
                              Point3(0.3f, 0.05f, 0.2f), Point3(0.35f, 0.0f, 0.25f));
    }

    RigidBodyState state;
    ContactPoint contact;
};

TEST_F(RigidContactTest, SpeedAndInverseMassMatchTheTextbookForms)
{
    // The levers are the contact points minus the body positions.
    const RigidContact c(state, contact);
    const Eigen::Vector3d n = toEigen(contact.normal);
    const Eigen::Vector3d rA = toEigen(Vector3(contact.pointA)) - toEigen(c.a.position);
    const Eigen::Vector3d rB = toEigen(Vector3(contact.pointB)) - toEigen(c.b.position);
    EXPECT_PRED_FORMAT3(MatrixNear, toEigen(c.leverA), rA, 1e-6);
    EXPECT_PRED_FORMAT3(MatrixNear, toEigen(c.leverB), rB, 1e-6);

    const Eigen::Vector3d uA = toEigen(c.a.velocity) + toEigen(c.a.angularVelocity).cross(rA);
    const Eigen::Vector3d uB = toEigen(c.b.velocity) + toEigen(c.b.angularVelocity).cross(rB);
    // Normal speed is the velocity of B's contact point minus A's, projected on n, with each point
    // velocity v + ω × r.
    EXPECT_NEAR(c.normalSpeed(), (uB - uA).dot(n), 1e-5);

    // K = 1/mA + 1/mB + (rA × n)ᵀ IA⁻¹ (rA × n) + (rB × n)ᵀ IB⁻¹ (rB × n).
    const Eigen::Vector3d armA = rA.cross(n);
    const Eigen::Vector3d armB = rB.cross(n);
    const double expectedK = 0.5 + 2.0 + armA.dot(skewedInverseInertia(1.0) * armA) +
                             armB.dot(skewedInverseInertia(3.0) * armB);
    // The tolerance scales with K, because the float result carries a relative error.
    EXPECT_NEAR(c.effectiveInverseMass(), expectedK, 1e-5 * expectedK);
}

TEST_F(RigidContactTest, RestitutionIsTheSmallerOne)
{
    // Both orders are tried (0.4 vs 0.9, then 0.4 vs 0.1), so the result is the smaller value, not
    // simply A's.
    state.bodies[0].restitution = 0.4f;
    state.bodies[1].restitution = 0.9f;
    EXPECT_EQ(RigidContact(state, contact).restitution(), 0.4f);
    state.bodies[1].restitution = 0.1f;
    EXPECT_EQ(RigidContact(state, contact).restitution(), 0.1f);
}

TEST_F(RigidContactTest, AngularImpulseTurnsThroughTheWorldInverseInertia)
{
    const Vector3 before = state.bodies[1].angularVelocity;
    const Vector3 impulse(0.2f, -0.1f, 0.5f);
    state.applyAngularImpulse(1, impulse);
    const Eigen::Vector3d expected =
        toEigen(before) + skewedInverseInertia(3.0) * toEigen(impulse);
    EXPECT_PRED_FORMAT3(MatrixNear, toEigen(state.bodies[1].angularVelocity), expected, 1e-6);
    // The angular impulse must leave the linear velocity exactly as it was.
    EXPECT_PRED_FORMAT3(VectorNear, state.bodies[1].velocity, Vector3(-0.4f, 0.5f, 0.1f), 0.0);
}

struct OpeningCase {
    float sigmaA;
    float sigmaB;
    float radiusA;
    float radiusB;
    double expected; // rad
};

class OpeningAngle : public testing::TestWithParam<OpeningCase> {};

TEST_P(OpeningAngle, IsTheAngleWhoseSineIsSixSigmaOverTheRadii)
{
    const OpeningCase c = GetParam();
    // Here d = sqrt(σA² + σB²) and the sine is 6d / (rA + rB), clamped at 1. For example, 0.03 and
    // 0.04 give d = 0.05 and a sine of 0.3 / 1.0 = 0.3.
    EXPECT_NEAR(openingAngle(c.sigmaA, c.sigmaB, c.radiusA, c.radiusB), c.expected, 1e-6);
}

// Case three: d = 0.1 and 0.6 / 1.5 = 0.4. Case four: 0.75 / 0.75 = 1 gives π/2. Case five is
// clamped. With zero radii and zero sigmas the angle is π/2.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpeningAngle,
    testing::Values(OpeningCase{0.0f, 0.0f, 0.5f, 0.5f, 0.0},           // exactly known
                    OpeningCase{0.03f, 0.04f, 0.5f, 0.5f, std::asin(0.3)}, // d = 0.05
                    OpeningCase{0.0f, 0.1f, 1.0f, 0.5f, std::asin(0.4)},
                    OpeningCase{0.125f, 0.0f, 0.5f, 0.25f, M_PI / 2.0}, // radii = 6d
                    OpeningCase{0.5f, 0.5f, 0.2f, 0.2f, M_PI / 2.0},    // radii < 6d
                    OpeningCase{0.0f, 0.0f, 0.0f, 0.0f, M_PI / 2.0}));  // triangle contacts

} // namespace
} // namespace tvk::test
