// Penalty response of particle contacts: a spring force proportional to the depth.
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
    const Vector3 f = applyPenaltyForce(a, b, penaltyStiffness(a, b), contact);
    recordContactLines(debug.recordPenalty, debug.penaltyLines, a.position, b.position, f);
}

} // namespace

void resolveParticlePenalty(ParticleState& state, const ContactPoint& contact)
{
    respond(state, contact, debugInfo());
}

void resolveParticlePenaltyContacts(ParticleState& state, const std::vector<ContactPoint>& contacts)
{
    respondToEach(state, contacts, &respond);
}

} // namespace tvk
