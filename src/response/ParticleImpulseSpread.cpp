#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveParticleImpulseSpread(ParticleState&, const ContactPoint&) {}

} // namespace tvk
