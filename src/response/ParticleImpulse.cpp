#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveParticleImpulse(ParticleState&, const ContactPoint&) {}

} // namespace tvk
