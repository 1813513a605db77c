#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveParticlePenaltyLinearized(ParticleState&, const ContactPoint&) {}

} // namespace tvk
