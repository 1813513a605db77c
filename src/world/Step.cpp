// The step that update() runs and the two clearing operations.
#include "debug/DebugRecording.h"

#include <tvk/Physics.h>

#include <cstdint>

namespace tvk {

void Physics::update(float dt)
{
    particleState.timeStep = dt;
    rigidBodyState.timeStep = dt;

    if (static_cast<std::uint32_t>(resolveMethod) > 9u) {
        return;
    }
    const DebugRecording recording;
    switch (resolveMethod) {
    case ResolveMethod::UnscentedPenalty:
    case ResolveMethod::UnscentedImpulse:
        updateUnscentedTransform(dt);
        return;
    case ResolveMethod::LinearizedGlobal:
        if (!particleState.particles.empty()) {
            updateParticleUncertainLinGlobal(dt);
            return;
        }
        // Without particles there is no joint covariance to carry: a plain step keeps the
        // rigid bodies moving (their contacts resolve as Penalty).
        break;
    default:
        break;
    }

    clearContacts();
    checkCollision();
    resolveCollision();
    integrate(dt);
    clearForces();
}

void Physics::clearForces()
{
    for (Particle& particle : particleState.particles) {
        particle.force = Vector3(0.0f);
    }
    for (RigidBody& body : rigidBodyState.bodies) {
        body.force = Vector3(0.0f);
        body.torque = Vector3(0.0f);
        body.spreadAngle = 0.0f;
    }
}

void Physics::clearContacts()
{
    particleContacts.clear();
    rigidBodyContacts.clear();
}

} // namespace tvk
