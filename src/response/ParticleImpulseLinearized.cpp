#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveParticleImpulseLinearized(ParticleState&, const ContactPoint&) {}

} // namespace tvk
