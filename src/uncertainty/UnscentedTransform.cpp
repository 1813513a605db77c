#include <tvk/Physics.h>

namespace tvk {

// Not built yet.
void Physics::updateUnscentedTransform(float) {}

} // namespace tvk
