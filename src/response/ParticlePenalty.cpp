// Penalty response of one particle contact: a spring force proportional to the depth.
#include "response/ContactDebugLines.h"
#include "response/ParticleContact.h"
#include "response/Responses.h"

namespace tvk {

void resolveParticlePenalty(ParticleState& state, const ContactPoint& contact)
{
    Particle& a = contactParticle(state, contact.bodyA);
    Particle& b = contactParticle(state, contact.bodyB);
    const Vector3 f = applyPenaltyForce(a, b, penaltyStiffness(a, b), contact);

    PhysicsDebug::Info& debug = PhysicsDebug::getInfo();
    recordContactLines(debug.recordPenalty, debug.penaltyLines, a.position, b.position, f);
}

} // namespace tvk
