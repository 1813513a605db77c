// A tracked body without uncertainty is a single run of the world: the mixture's step model
// (the same contact laws, push-out, mirror and integrator as the world's plain step,
// instantiated on double precision) moves a component of zero covariance as the world's own
// step moves the body, particle and rigid, through every kind of contact and both laws.
// (The saltation propagator moves its means with the world's own step.) Rigid pairs too: a
// box against a fixed post.
#include "support/CaseWorld.h"

#include <tvk/Mixture.h>
#include <tvk/Tolvek.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace tvk {
namespace {

struct ZeroCovarianceCase {
    std::string name;
    ResolveMethod law;
    bool rigid;
    std::function<void(Physics&)> build; ///< body 0 of its kind is the tracked one
};

TvkGeometry* box()
{
    static const std::unique_ptr<TvkGeometry> geometry = makeBoxGeometry(Vector3(0.2f, 0.1f, 0.15f), 4, "box");
    return geometry.get();
}

void floor(Physics& world)
{
    world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
}

// A ball of radius 0.1 m dropped on the floor with a sideways speed.
void ballOnFloor(Physics& world)
{
    world.addParticle(0.1f, true);
    Particle& ball = world.getParticleState().particles[0];
    ball.inverseMass = 2.0f;
    ball.restitution = 0.7f;
    ball.position = Vector3(0.0f, 0.23f, 0.0f);
    ball.velocity = Vector3(0.4f, -1.5f, 0.2f);
    floor(world);
}

// A ball thrown at a heavier one that comes towards it off-centre, above the floor.
void twoBalls(Physics& world)
{
    world.addParticle(0.1f, true);
    world.addParticle(0.12f, true);
    Particle& ball = world.getParticleState().particles[0];
    ball.inverseMass = 2.0f;
    ball.restitution = 0.9f;
    ball.stiffness = 800.0f;
    ball.position = Vector3(-0.4f, 0.6f, 0.0f);
    ball.velocity = Vector3(2.0f, 0.5f, 0.1f);
    Particle& other = world.getParticleState().particles[1];
    other.inverseMass = 0.5f;
    other.restitution = 0.8f;
    other.stiffness = 1200.0f;
    other.position = Vector3(0.1f, 0.7f, 0.05f);
    other.velocity = Vector3(-0.5f, 0.5f, 0.0f);
}

// A box turned about a tilted axis and spinning, dropped on the floor.
void boxOnFloor(Physics& world)
{
    world.addRigidBody(box(), InertiaTensor::TriangleMesh, true, true);
    RigidBody& body = world.getRigidBodySate().bodies[0];
    body.restitution = 0.5f;
    body.position = Vector3(0.0f, 0.35f, 0.0f);
    body.velocity = Vector3(0.3f, -1.0f, 0.0f);
    body.orientation = Quat::rotation(0.5f, normalize(Vector3(1.0f, 0.3f, 0.6f)));
    body.angularVelocity = Vector3(0.5f, -1.0f, 2.0f);
    floor(world);
}

// The box thrown sideways at a fixed post, without gravity or plane.
void boxAtPost(Physics& world)
{
    static const std::unique_ptr<TvkGeometry> post = makeSphereGeometry(0.15f, 6, "post");
    world.addRigidBody(box(), InertiaTensor::TriangleMesh, true, true);
    world.addRigidBody(post.get(), InertiaTensor::TriangleMesh, true, true);
    RigidBody& body = world.getRigidBodySate().bodies[0];
    body.restitution = 0.6f;
    body.stiffness = 2000.0f;
    body.position = Vector3(-0.6f, 0.05f, 0.02f);
    body.velocity = Vector3(2.5f, 0.0f, 0.0f);
    body.orientation = Quat::rotation(0.3f, normalize(Vector3(0.2f, 1.0f, 0.4f)));
    body.angularVelocity = Vector3(0.0f, 1.0f, -0.5f);
    RigidBody& fixed = world.getRigidBodySate().bodies[1];
    fixed.inverseMass = 0.0f;
    fixed.inverseInertiaBody = Matrix3(0.0f);
    fixed.stiffness = 2000.0f;
    world.isGravityActive() = false;
}

std::unique_ptr<Physics> makeWorld(const ZeroCovarianceCase& c) { return testing::caseWorld(c.law, c.build); }

// The tolerance of one step: the model runs in double precision, the world in single, so the
// two differ by the world's rounding, a few single-precision units in the last place (6e-8
// relative) per operation, more where a penalty depth cancels; the largest difference of
// these cases is 1.2e-6 (1 + |x|). A law that differs (another inverse inertia, a missing
// push-out) moves them by 1e-3 and more.
void expectClose(const Vector3& model, const Vector3& world, const std::string& what, int step)
{
    for (int axis = 0; axis < 3; ++axis) {
        const double a = model[axis];
        const double b = world[axis];
        EXPECT_LE(std::abs(a - b), 1e-5 * (1.0 + std::abs(b))) << what << " axis " << axis << " step " << step;
    }
}

TEST(ZeroCovarianceStep, ComponentStepsAsTheWorldsPlainStep)
{
    const ZeroCovarianceCase cases[] = {
        {"particle-plane impulse", ResolveMethod::Impulse, false, ballOnFloor},
        {"particle-plane penalty", ResolveMethod::Penalty, false, ballOnFloor},
        {"particle-particle impulse", ResolveMethod::Impulse, false, twoBalls},
        {"particle-particle penalty", ResolveMethod::Penalty, false, twoBalls},
        {"rigid-plane impulse", ResolveMethod::Impulse, true, boxOnFloor},
        {"rigid-plane penalty", ResolveMethod::Penalty, true, boxOnFloor},
        {"rigid-rigid impulse", ResolveMethod::Impulse, true, boxAtPost},
        {"rigid-rigid penalty", ResolveMethod::Penalty, true, boxAtPost},
    };
    for (const ZeroCovarianceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Physics> tracked = makeWorld(c);
        const std::unique_ptr<Physics> plain = makeWorld(c);
        MixturePropagator mixture(*tracked);
        if (c.rigid) {
            mixture.trackRigidBody(0);
        } else {
            mixture.trackParticle(0);
        }
        int contactSteps = 0;
        for (int step = 0; step < 40; ++step) {
            // Both worlds start every step from the same records.
            plain->getParticleState().particles = tracked->getParticleState().particles;
            plain->getRigidBodySate().bodies = tracked->getRigidBodySate().bodies;
            const Vector3 velocityBefore = c.rigid ? tracked->getRigidBodySate().bodies[0].velocity
                                                   : tracked->getParticleState().particles[0].velocity;
            mixture.step(0.01f);
            plain->update(0.01f);
            if (c.rigid) {
                ASSERT_EQ(mixture.rigidBodyComponents(0).size(), 1u);
                const RigidBodyComponent& component = mixture.rigidBodyComponents(0)[0];
                const RigidBody& body = plain->getRigidBodySate().bodies[0];
                expectClose(component.position, body.position, "position", step);
                expectClose(component.velocity, body.velocity, "velocity", step);
                expectClose(component.angularVelocity, body.angularVelocity, "angular velocity", step);
                const Quat q = component.orientation;
                const Quat w = body.orientation;
                // Same rotation: |q · w| = 1 to single precision.
                EXPECT_NEAR(std::abs(dot(q, w)), 1.0, 1e-6) << "orientation step " << step;
                EXPECT_LE(length(Vector3(q.getX(), q.getY(), q.getZ()) - Vector3(w.getX(), w.getY(), w.getZ())),
                          1e-5f)
                    << "orientation step " << step;
            } else {
                ASSERT_EQ(mixture.particleComponents(0).size(), 1u);
                const ParticleComponent& component = mixture.particleComponents(0)[0];
                const Particle& particle = plain->getParticleState().particles[0];
                expectClose(component.position, particle.position, "position", step);
                expectClose(component.velocity, particle.velocity, "velocity", step);
            }
            const Vector3 velocityAfter = c.rigid ? plain->getRigidBodySate().bodies[0].velocity
                                                  : plain->getParticleState().particles[0].velocity;
            // A contact changed the velocity by more than gravity and damping can.
            if (length(velocityAfter - velocityBefore) > 0.2f) {
                ++contactSteps;
            }
        }
        EXPECT_GT(contactSteps, 0) << "the case must meet its contact";
        EXPECT_FALSE(c.rigid ? mixture.rigidBodyStatus(0).diverged : mixture.particleStatus(0).diverged);
    }
}

} // namespace
} // namespace tvk
