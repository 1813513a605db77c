#pragma once

// What the particle responses share for one contact between particles bodyA (a) and
// bodyB (b): the penalty force and the restitution impulse, single precision; and the
// loop of the responses that run over a whole list.
#include "debug/DebugRecording.h"
#include "physics/ParticleLaws.h"
#include "world/ParticlePrefetch.h"

#include <tvk/Assert.h>
#include <tvk/BodyRecords.h>
#include <tvk/PhysicsDebug.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tvk {

/// Particle `index` of the state; the index must be in range.
inline Particle& contactParticle(ParticleState& state, unsigned index)
{
    TVK_ASSERT(index < state.particles.size());
    return state.particles[index];
}

/// The penalty stiffness of a pair of particles: the larger of the two (N/m).
inline float penaltyStiffness(const Particle& a, const Particle& b)
{
    return physics::penaltyStiffness(a.stiffness, b.stiffness);
}

/// Adds the penalty force f = −k · depth · n to a and −f to b; returns f (N). A positive
/// depth pushes the particles apart; there is no damping term.
inline Vector3 applyPenaltyForce(Particle& a, Particle& b, float stiffness,
                                 const ContactPoint& contact)
{
    const Vector3 f =
        physics::vector3(physics::penaltyForce(stiffness, contact.depth, physics::vec3(contact.normal)));
    a.force += f;
    b.force -= f;
    return f;
}

/// The restitution impulse j along the unit normal n from a towards b: it stops the
/// approach and lets the pair separate with the smaller coefficient of restitution. Returns
/// j ≥ 0 (N·s), after applying −j n to a's velocity and +j n to b's. A separating pair,
/// and a pair of two particles of infinite mass (inverse masses summing to 0), get j = 0.
inline float applyImpulse(Particle& a, Particle& b, const Vector3& n)
{
    physics::Vec3<float> velocityA = physics::vec3(a.velocity);
    physics::Vec3<float> velocityB = physics::vec3(b.velocity);
    const float j = physics::applyRestitutionImpulse(
        velocityA, velocityB, physics::vec3(n), a.inverseMass, b.inverseMass,
        physics::pairRestitution(a.restitution, b.restitution), true);
    a.velocity = physics::vector3(velocityA);
    b.velocity = physics::vector3(velocityB);
    return j;
}

/// Applies `respond(state, contact, debug)` to every contact of the list, first to last,
/// with the debug info that the responses record into (debugInfo()) fetched once. For the
/// responses whose work per contact is a handful of operations: a response's source
/// instantiates this with its own per-contact function, which the compiler builds into the
/// loop (a call per contact costs as much as the work). In a large world the time goes into
/// waiting for the particles' records, so the particles of the contact `PrefetchAhead`
/// places further on are asked for before each contact is resolved.
template <typename Respond>
void respondToEach(ParticleState& state, const std::vector<ContactPoint>& contacts, Respond respond)
{
    constexpr std::size_t PrefetchAhead = 24;
    PhysicsDebug::Info& debug = debugInfo();
    for (std::size_t k = 0; k < contacts.size(); ++k) {
        if (k + PrefetchAhead < contacts.size()) {
            const ContactPoint& later = contacts[k + PrefetchAhead];
            prefetchParticle(state.particles, later.bodyA);
            prefetchParticle(state.particles, later.bodyB);
        }
        respond(state, contacts[k], debug);
    }
}

} // namespace tvk
