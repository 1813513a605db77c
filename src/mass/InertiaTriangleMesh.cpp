#include <tvk/Physics.h>

namespace tvk {

// Not built yet.
void Physics::computeInertiaTensorTriangleMesh(const TvkGeometry&, unsigned) {}

} // namespace tvk
