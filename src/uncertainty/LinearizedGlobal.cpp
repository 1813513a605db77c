#include <tvk/Physics.h>

namespace tvk {

// Not built yet.
void Physics::updateParticleUncertainLinGlobal(float) {}

} // namespace tvk
