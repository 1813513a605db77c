// Semi-implicit Euler step of every body, with gravity and exponential velocity damping,
// followed by the propagation of the body's covariances.
#include "dynamics/CovariancePropagation.h"
#include "physics/LinearMotion.h"
#include "physics/RigidMotion.h"
#include "world/ArgumentChecks.h"

#include <tvk/Physics.h>

#include <cmath>

namespace tvk {
namespace {

// One body's linear motion over dt (physics::linearMotion).
template <typename Body>
void integrateLinear(Body& body, float dt, float a, bool gravityActive, const Vector3& gravity)
{
    physics::Vec3<float> position = physics::vec3(body.position);
    physics::Vec3<float> velocity = physics::vec3(body.velocity);
    physics::linearMotion(position, velocity, physics::vec3(body.force), physics::vec3(gravity),
                          body.inverseMass, physics::fallsUnderGravity(gravityActive, body.inverseMass),
                          dt, a);
    body.position = physics::vector3(position);
    body.velocity = physics::vector3(velocity);
}

} // namespace

// Particles first, then rigid bodies, each in index order; no body reads another. The
// damping factor is formed once for the call and serves every body and the covariances.
void Physics::integrate(float dt)
{
    checkStepSettings("Physics::integrate", dt, damping, gravity);
    const StepDamping step{dt, physics::dampingFactor(damping, dt)};
    const bool propagates = propagatesInIntegration(resolveMethod);

    for (Particle& particle : particleState.particles) {
        integrateLinear(particle, dt, step.a, gravityActive, gravity);
        if (propagates) {
            propagateParticleCovariance(particle, resolveMethod, step);
        }
    }

    for (RigidBody& body : rigidBodyState.bodies) {
        integrateLinear(body, dt, step.a, gravityActive, gravity);
        // inverseInertiaWorld is the one resolveCollision refreshed from the orientation
        // before this step; it is not refreshed here.
        const Quat orientationBefore = body.orientation;
        physics::Quaternion<float> orientation = physics::quaternion(body.orientation);
        physics::Vec3<float> spin = physics::vec3(body.angularVelocity);
        const Vector3 angularVelocity = physics::vector3(physics::angularStep(
            orientation, spin, physics::vec3(body.torque), physics::mat3(body.inverseInertiaWorld), dt, step.a));
        body.orientation = physics::quat(orientation);
        body.angularVelocity = physics::vector3(spin);
        if (propagates) {
            propagateRigidBodyCovariance(body, resolveMethod, step, orientationBefore,
                                         angularVelocity);
        }
    }
}

} // namespace tvk
