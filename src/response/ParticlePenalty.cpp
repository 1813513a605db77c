#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveParticlePenalty(ParticleState&, const ContactPoint&) {}

} // namespace tvk
