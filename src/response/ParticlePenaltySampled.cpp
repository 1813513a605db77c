#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveParticlePenaltySampled(ParticleState&, const ContactPoint&) {}

} // namespace tvk
