// Semi-implicit Euler step of every body, with gravity and exponential velocity damping,
// followed by the propagation of the body's covariances.
#include "dynamics/CovariancePropagation.h"
#include "physics/LinearMotion.h"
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

// q′ = q + (h, 0) · q with h = ½ dt ω (world frame), renormalised by division.
Quat advanceOrientation(const Quat& q, const Vector3& angularVelocity, float dt)
{
    const Vector3 h = (0.5f * dt) * angularVelocity;
    const float hx = h.getX();
    const float hy = h.getY();
    const float hz = h.getZ();
    const float x = q.getX();
    const float y = q.getY();
    const float z = q.getZ();
    const float w = q.getW();
    const float x1 = x + (hx * w + hy * z - hz * y);
    const float y1 = y + (hy * w + hz * x - hx * z);
    const float z1 = z + (hz * w + hx * y - hy * x);
    const float w1 = w - (hx * x + hy * y + hz * z);
    const float length = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1 + w1 * w1);
    return Quat(x1 / length, y1 / length, z1 / length, w1 / length);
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
        const Vector3 angularVelocity =
            body.angularVelocity + dt * (body.inverseInertiaWorld * body.torque);
        const Quat orientationBefore = body.orientation;
        body.orientation = advanceOrientation(orientationBefore, angularVelocity, dt);
        body.angularVelocity = step.a * angularVelocity;
        if (propagates) {
            propagateRigidBodyCovariance(body, resolveMethod, step, orientationBefore,
                                         angularVelocity);
        }
    }
}

} // namespace tvk
