// The step that update() runs and the two clearing operations.
#include "debug/DebugRecording.h"
#include "world/ArgumentChecks.h"
#include "world/StateCheck.h"

#include <tvk/Assert.h>
#include <tvk/Physics.h>

#include <cstdint>
#include <string>

namespace tvk {
namespace {

bool isUnscented(ResolveMethod method)
{
    return method == ResolveMethod::UnscentedPenalty || method == ResolveMethod::UnscentedImpulse;
}

// Debug builds: a step must leave every body's motion state and covariances finite. The
// assertion names the first body and field that are not.
void assertFiniteState(const ParticleState& particles, const RigidBodyState& rigidBodies)
{
#ifndef NDEBUG
    if (const auto fault = findStateFault(particles, rigidBodies, StateCheck::Finiteness)) {
        const std::string text = "a finite state after the step: " + fault->message;
        assertFailed(text.c_str(), __FILE__, __LINE__);
    }
#else
    (void)particles;
    (void)rigidBodies;
#endif
}

} // namespace

void Physics::update(float dt)
{
    // Everything the step reads from its arguments and settings is checked before anything
    // changes.
    checkStepSettings("Physics::update", dt, damping, gravity);
    if (isUnscented(resolveMethod)) {
        checkUnscentedParameters("Physics::update", utParam);
    }

    const float particleStepBefore = particleState.timeStep;
    const float rigidStepBefore = rigidBodyState.timeStep;
    particleState.timeStep = dt;
    rigidBodyState.timeStep = dt;

    if (static_cast<std::uint32_t>(resolveMethod) > 9u) {
        return;
    }
    const DebugRecording recording;
    switch (resolveMethod) {
    case ResolveMethod::UnscentedPenalty:
    case ResolveMethod::UnscentedImpulse:
        try {
            updateUnscentedTransform(dt); // puts back all else it changed when it throws
        } catch (...) {
            particleState.timeStep = particleStepBefore;
            rigidBodyState.timeStep = rigidStepBefore;
            throw;
        }
        assertFiniteState(particleState, rigidBodyState);
        return;
    case ResolveMethod::LinearizedGlobal:
        if (!particleState.particles.empty()) {
            updateParticleUncertainLinGlobal(dt);
            assertFiniteState(particleState, rigidBodyState);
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
    assertFiniteState(particleState, rigidBodyState);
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
