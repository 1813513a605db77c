// Semi-implicit Euler step of every body, with gravity and exponential velocity damping,
// followed by the propagation of the body's covariances.
#include "dynamics/CovariancePropagation.h"
#include "world/ArgumentChecks.h"

#include <tvk/Physics.h>

#include <cmath>

namespace tvk {
namespace {

// One body's linear motion over dt, single precision in this order: the velocity takes
// the acceleration, the position the new (undamped) velocity, then the velocity is damped.
// Gravity is an acceleration and only reaches bodies with a positive inverse mass.
// Written out component by component, each in the order of the vector expression it
// stands for: acceleration = force · m⁻¹ (+ gravity), v = v + acceleration · dt,
// p = p + v · dt, v = a · v.
struct LinearStep {
    float dt;
    float a;
    bool falls; // gravity reaches the body
    const Vector3& gravity;

    // One component: position p, velocity v, force f, gravity g.
    void operator()(float& p, float& v, float f, float g, float inverseMass) const
    {
        float acceleration = f * inverseMass;
        if (falls) {
            acceleration = acceleration + g;
        }
        v = v + acceleration * dt;
        p = p + v * dt;
        v = v * a;
    }
};

template <typename Body>
void integrateLinear(Body& body, float dt, float a, bool gravityActive, const Vector3& gravity)
{
    const LinearStep step{dt, a, gravityActive && body.inverseMass > 0.0f, gravity};
    float px = body.position.getX();
    float py = body.position.getY();
    float pz = body.position.getZ();
    float vx = body.velocity.getX();
    float vy = body.velocity.getY();
    float vz = body.velocity.getZ();
    step(px, vx, body.force.getX(), gravity.getX(), body.inverseMass);
    step(py, vy, body.force.getY(), gravity.getY(), body.inverseMass);
    step(pz, vz, body.force.getZ(), gravity.getZ(), body.inverseMass);
    body.position = Vector3(px, py, pz);
    body.velocity = Vector3(vx, vy, vz);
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
    const StepDamping step{dt, std::pow(1.0f - damping, dt)};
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
