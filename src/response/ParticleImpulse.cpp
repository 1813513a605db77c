// Impulse response of one particle contact: a restitution impulse along the normal.
#include "response/ContactDebugLines.h"
#include "response/ParticleContact.h"
#include "response/Responses.h"

namespace tvk {

void resolveParticleImpulse(ParticleState& state, const ContactPoint& contact)
{
    Particle& a = contactParticle(state, contact.bodyA);
    Particle& b = contactParticle(state, contact.bodyB);
    const float j = applyImpulse(a, b, contact.normal);

    // The lines show the impulse each particle received, not its velocity change.
    PhysicsDebug::Info& debug = PhysicsDebug::getInfo();
    recordContactLines(debug.recordPenalty, debug.penaltyLines, a.position, b.position,
                       -j * contact.normal);
}

} // namespace tvk
