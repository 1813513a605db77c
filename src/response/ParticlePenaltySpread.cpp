#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveParticlePenaltySpread(ParticleState&, const ContactPoint&) {}

} // namespace tvk
