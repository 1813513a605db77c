// Impulse response of particle contacts: a restitution impulse along the normal.
#include "response/ContactDebugLines.h"
#include "response/ParticleContact.h"
#include "response/Responses.h"

namespace tvk {
namespace {

// One contact. Inline, so that the compiler builds it into respondToEach's loop.
inline void respond(ParticleState& state, const ContactPoint& contact, PhysicsDebug::Info& debug)
{
    Particle& a = contactParticle(state, contact.bodyA);
    Particle& b = contactParticle(state, contact.bodyB);
    const float j = applyImpulse(a, b, contact.normal);

    // The lines show the impulse each particle received, not its velocity change.
    recordContactLines(debug.recordPenalty, debug.penaltyLines, a.position, b.position,
                       -j * contact.normal);
}

} // namespace

void resolveParticleImpulse(ParticleState& state, const ContactPoint& contact)
{
    respond(state, contact, debugInfo());
}

void resolveParticleImpulseContacts(ParticleState& state, const std::vector<ContactPoint>& contacts)
{
    respondToEach(state, contacts, &respond);
}

} // namespace tvk
