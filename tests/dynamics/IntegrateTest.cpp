// Motion of particles and rigid bodies over integrate(): semi-implicit Euler with gravity
// and damping, and the first-order quaternion step.
#include "support/Approx.h"
#include "support/TestGeometry.h"

#include <tvk/Physics.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

namespace tvk::test {
namespace {

// Step length for most tests. The tests that leave damping alone expect the per-step velocity
// factor 0.3^0.01, which is what a damping of 0.7 gives under the rule (1 - damping)^dt that the
// damping cases below check.
constexpr float Dt = 0.01f;

// A world with one particle and one rigid body, gravity off.
class IntegrateTest : public testing::Test {
protected:
    // geometry_ is built in the initialiser list, so it exists before the constructor body hands
    // its raw pointer to world_.
    IntegrateTest()
        : geometry_(makeBallGeometry(0.5f))
    {
        // As in the move tests, false leaves the particle without a collision pipeline object, so
        // only integrate() touches it.
        world_.addParticle(0.5f, false);
        world_.addRigidBody(geometry_.get(), InertiaTensor::BoundingBox, false, false);
        // Unit inverse mass lets gravity and forces act on the rigid body as they do on the
        // particle. Inverse mass 0 makes integrate() skip forces and gravity, as a later test
        // shows.
        rigid().inverseMass = 1.0f;
    }

    // Both accessors return references into the world's vectors. They hold only while no body is
    // added afterwards.
    Particle& particle() { return world_.getParticleState().particles[0]; }
    RigidBody& rigid() { return world_.getRigidBodySate().bodies[0]; }

    // Declared before world_, so it is destroyed after the world that holds its pointer.
    std::unique_ptr<TvkGeometry> geometry_;
    Physics world_;
};

// Semi-implicit Euler: v = g·dt = (0, -0.0981, 0) moves the position by -0.000981, and only then
// is v damped to -0.0981·0.98803 ≈ -0.09693.
TEST_F(IntegrateTest, OneStepOfFreeFallUsesTheUndampedVelocityForThePosition)
{
    world_.isGravityActive() = true;
    world_.integrate(Dt);
    const double a = std::pow(0.3, 0.01);
    EXPECT_NEAR(a, 0.98803, 1e-5);
    for (const Vector3* state : {&particle().velocity, &rigid().velocity}) {
        EXPECT_EQ(state->getX(), 0.0f);
        EXPECT_NEAR(state->getY(), -9.81 * 0.01 * a, 3e-8);
        EXPECT_EQ(state->getZ(), 0.0f);
    }
    for (const Vector3* state : {&particle().position, &rigid().position}) {
        EXPECT_EQ(state->getX(), 0.0f);
        EXPECT_NEAR(state->getY(), -9.81 * 0.01 * 0.01, 1e-10);
        EXPECT_EQ(state->getZ(), 0.0f);
    }
}

// Each case expects the factor (1 - damping)^dt. For example, 0.2 gives 0.8^0.01 ≈ 0.99777, and 1
// zeroes the velocity outright.
TEST_F(IntegrateTest, DampingScalesTheVelocityAfterThePositionMoved)
{
    struct Case {
        float damping;
        double factor; // velocity factor of one step
    };
    const Case cases[] = {{0.0f, 1.0}, {1.0f, 0.0}, {0.7f, std::pow(0.3, 0.01)}, {0.2f, std::pow(0.8, 0.01)}};
    const Vector3 start(1.0f, -2.0f, 3.0f);
    const Vector3 velocity(4.0f, 0.5f, -8.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damping);
        // Position and velocity are reset for every case because the previous case's integrate()
        // changed them.
        world_.getDamping() = c.damping;
        for (Vector3* state : {&particle().position, &rigid().position}) {
            *state = start;
        }
        particle().velocity = velocity;
        rigid().velocity = velocity;
        world_.integrate(Dt);
        for (const Vector3* state : {&particle().position, &rigid().position}) {
            // Even with damping 1, where the velocity ends at zero, the position moves by the full
            // velocity·Dt.
            EXPECT_PRED_FORMAT3(VectorNear, *state, start + velocity * Dt, 1e-6);
        }
        for (const Vector3* state : {&particle().velocity, &rigid().velocity}) {
            EXPECT_PRED_FORMAT3(VectorNear, *state, velocity * static_cast<float>(c.factor), 2e-6);
        }
    }
}

// Inverse mass 0 keeps forces and gravity out, but damping still scales the velocity on every
// step.
TEST_F(IntegrateTest, ZeroInverseMassIgnoresForcesAndGravity)
{
    world_.isGravityActive() = true;
    const Vector3 velocity(1.0f, 0.0f, 0.0f);
    particle().inverseMass = 0.0f;
    particle().velocity = velocity;
    particle().force = Vector3(0.0f, 100.0f, 5.0f);
    rigid().inverseMass = 0.0f;
    rigid().velocity = velocity;
    rigid().force = Vector3(0.0f, 100.0f, 5.0f);
    for (int i = 0; i < 3; ++i) {
        world_.integrate(Dt);
    }
    const float a = static_cast<float>(std::pow(0.3, 0.01));
    for (const Vector3* state : {&particle().velocity, &rigid().velocity}) {
        EXPECT_PRED_FORMAT3(VectorNear, *state, velocity * (a * a * a), 1e-6);
    }
    for (const Vector3* state : {&particle().position, &rigid().position}) {
        EXPECT_EQ(state->getY(), 0.0f);
        EXPECT_EQ(state->getZ(), 0.0f);
        // Each step moves x by 0.01 times the velocity from before that step's damping: 0.01·(1 +
        // 0.98803 + 0.97620) ≈ 0.029642.
        EXPECT_NEAR(state->getX(), 0.01 * (1.0 + a + a * a), 1e-7);
    }
}

// Gravity is off by default, and the zero tolerance demands that nothing at all drifts.
TEST_F(IntegrateTest, WithoutGravityOrForceABodyAtRestStaysAtRest)
{
    particle().position = Vector3(1.0f, 2.0f, 3.0f);
    rigid().position = Vector3(-1.0f, 0.5f, 2.0f);
    for (int i = 0; i < 10; ++i) {
        world_.integrate(Dt);
    }
    EXPECT_PRED_FORMAT3(VectorNear, particle().position, Vector3(1.0f, 2.0f, 3.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, rigid().position, Vector3(-1.0f, 0.5f, 2.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, particle().velocity, Vector3(0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, rigid().velocity, Vector3(0.0f), 0.0);
}

// Forces are scaled by the inverse mass but gravity is not. Particle: (2,0,-4)·0.5 + (0,-2,0) =
// (1,-2,-2). Rigid body: (8,0,0)·0.25 + (0,-2,0) = (2,-2,0). Damping 0 keeps both velocities
// unscaled.
TEST_F(IntegrateTest, ForcesAccelerateByTheInverseMassAndAreNotCleared)
{
    world_.getDamping() = 0.0f;
    world_.isGravityActive() = true;
    world_.getGravity() = Vector3(0.0f, -2.0f, 0.0f);
    particle().inverseMass = 0.5f;
    particle().force = Vector3(2.0f, 0.0f, -4.0f);
    rigid().inverseMass = 0.25f;
    rigid().force = Vector3(8.0f, 0.0f, 0.0f);

    world_.integrate(Dt);
    EXPECT_PRED_FORMAT3(VectorNear, particle().velocity, Vector3(1.0f, -2.0f, -2.0f) * Dt, 1e-9);
    EXPECT_PRED_FORMAT3(VectorNear, rigid().velocity, Vector3(2.0f, -2.0f, 0.0f) * Dt, 1e-9);
    // integrate() leaves the accumulators to clearForces(): a second call applies them again.
    world_.integrate(Dt);
    // The second step adds the same acceleration again, doubling the velocity, because the force
    // accumulator still holds (2,0,-4).
    EXPECT_PRED_FORMAT3(VectorNear, particle().velocity, Vector3(1.0f, -2.0f, -2.0f) * (2 * Dt), 1e-9);
    EXPECT_PRED_FORMAT3(VectorNear, particle().force, Vector3(2.0f, 0.0f, -4.0f), 0.0);
}

// EXPECT_EQ after 100 steps holds only if both paths do the same float operations in the same
// order.
TEST_F(IntegrateTest, ParticlesAndRigidBodiesShareTheLinearStepBitForBit)
{
    world_.isGravityActive() = true;
    world_.getDamping() = 0.35f;
    for (Vector3* state : {&particle().position, &rigid().position}) {
        *state = Vector3(0.3f, 7.1f, -2.2f);
    }
    for (Vector3* state : {&particle().velocity, &rigid().velocity}) {
        *state = Vector3(-1.7f, 0.9f, 3.3f);
    }
    for (Vector3* state : {&particle().force, &rigid().force}) {
        *state = Vector3(0.25f, -13.0f, 1.5f);
    }
    particle().inverseMass = 0.37f;
    rigid().inverseMass = 0.37f;
    for (int i = 0; i < 100; ++i) {
        world_.integrate(0.013f);
    }
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(particle().position.getElem(axis), rigid().position.getElem(axis));
        EXPECT_EQ(particle().velocity.getElem(axis), rigid().velocity.getElem(axis));
    }
}

// --- Orientation -----------------------------------------------------------------------------

Quat toQuat(const Eigen::Quaterniond& q)
{
    // Quat takes (x, y, z, w), while Eigen's four-value constructor used on the next line takes
    // (w, x, y, z).
    return Quat(static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z()),
                static_cast<float>(q.w()));
}

Eigen::Quaterniond toEigenQuat(const Quat& q) { return {q.getW(), q.getX(), q.getY(), q.getZ()}; }

TEST_F(IntegrateTest, WithoutAngularVelocityOrTorqueTheOrientationIsOnlyRenormalised)
{
    const Quat slightlyLong(0.2f, -0.4f, 0.5f, 0.8f); // |q| ≈ 1.0916
    rigid().orientation = slightlyLong;
    world_.integrate(Dt);
    const Eigen::Quaterniond expected = toEigenQuat(slightlyLong).normalized();
    // q and -q describe the same rotation, so the comparison ignores the sign.
    EXPECT_PRED_FORMAT3(QuatNearUpToSign, rigid().orientation, toQuat(expected), 1e-7);
}

// A renormalised first-order step (1, h) / |(1, h)| turns by exactly 2 atan|h| about h, so
// n steps at constant ω turn q0 by n · 2 atan(½ dt |ω|) about ω (world frame).
TEST_F(IntegrateTest, ConstantAngularVelocityTurnsByTheClosedFormAngle)
{
    // Zero damping keeps ω constant, which the closed form below needs.
    world_.getDamping() = 0.0f;
    const Vector3 omega(0.3f, -1.2f, 0.5f);
    const Quat start = normalize(Quat(0.1f, 0.7f, -0.2f, 0.6f));
    rigid().orientation = start;
    rigid().angularVelocity = omega;
    const Eigen::Vector3d w = toEigen(omega);
    // |ω| = √1.78 ≈ 1.33417, so one step turns by 2·atan(0.0066708) ≈ 0.0133414 rad.
    const double stepAngle = 2.0 * std::atan(0.5 * Dt * w.norm());
    for (int step = 1; step <= 2000; ++step) {
        world_.integrate(Dt);
        // ASSERT stops the loop at the first step whose norm drifts.
        ASSERT_NEAR(norm(rigid().orientation), 1.0f, 1e-6f) << "step " << step;
        if (step % 250 == 0) {
            // The turn is multiplied on the left, so it is about ω in the world frame.
            const Eigen::Quaterniond turn(Eigen::AngleAxisd(step * stepAngle, w.normalized()));
            const Eigen::Quaterniond expected = turn * toEigenQuat(start);
            EXPECT_PRED_FORMAT3(QuatNearUpToSign, rigid().orientation, toQuat(expected), 2e-5)
                << "step " << step;
        }
    }
    // The same turn as the exact exponential, to second order in dt.
    const Eigen::Quaterniond exact =
        Eigen::Quaterniond(Eigen::AngleAxisd(2000 * Dt * w.norm(), w.normalized())) *
        toEigenQuat(start);
    // Each step lags the exact angle by about 2x³/3 ≈ 2e-7 rad for x = 0.00667. Over 2000 steps
    // that is about 4e-4 rad, inside the 1e-3 tolerance.
    EXPECT_PRED_FORMAT3(QuatNearUpToSign, rigid().orientation, toQuat(exact), 1e-3);
}

TEST_F(IntegrateTest, TorqueActsThroughTheStoredWorldInverseInertia)
{
    // The inverse inertia is diagonal (2, 0.5, 1). Torque (1,2,3) then gives the angular
    // acceleration (2, 1, 3), and times Dt the change (0.02, 0.01, 0.03).
    const Matrix3 inverseInertia = Matrix3::scale(Vector3(2.0f, 0.5f, 1.0f));
    rigid().inverseInertiaWorld = inverseInertia;
    // The body is turned, yet the expected values ignore the turn: the stored world-frame matrix
    // is used as it is.
    rigid().orientation = normalize(Quat(0.3f, 0.1f, 0.0f, 0.9f));
    rigid().angularVelocity = Vector3(0.1f, 0.0f, 0.0f);
    rigid().torque = Vector3(1.0f, 2.0f, 3.0f);
    world_.integrate(Dt);

    const Vector3 undamped(0.1f + 0.02f, 0.01f, 0.03f);
    const float a = static_cast<float>(std::pow(0.3, 0.01));
    EXPECT_PRED_FORMAT3(VectorNear, rigid().angularVelocity, undamped * a, 2e-8);
    // The world-frame inverse inertia is refreshed by the collision resolution, not here.
    EXPECT_EQ(toEigen(rigid().inverseInertiaWorld), toEigen(inverseInertia));
}

TEST_F(IntegrateTest, TheOrientationTurnsWithTheUndampedAngularVelocity)
{
    // The orientation still turns, which shows the rotation uses ω from before damping.
    world_.getDamping() = 1.0f; // a = 0: the angular velocity is gone after the step
    const Vector3 omega(0.0f, 0.0f, 2.0f);
    rigid().angularVelocity = omega;
    world_.integrate(Dt);
    EXPECT_PRED_FORMAT3(VectorNear, rigid().angularVelocity, Vector3(0.0f), 0.0);
    // 2·atan(0.01) ≈ 0.0199993 rad about z. The expected Quat::rotationZ takes the starting
    // orientation as the identity.
    const double angle = 2.0 * std::atan(0.5 * Dt * 2.0);
    EXPECT_PRED_FORMAT3(QuatNearUpToSign, rigid().orientation,
                        Quat::rotationZ(static_cast<float>(angle)), 1e-7);
}

} // namespace
} // namespace tvk::test
