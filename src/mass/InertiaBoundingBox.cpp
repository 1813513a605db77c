#include <tvk/Physics.h>

namespace tvk {

// Not built yet.
void Physics::computeInertiaTensorBoundingBox(const TvkGeometry&, unsigned) {}

} // namespace tvk
