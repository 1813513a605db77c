#include <tvk/Physics.h>

namespace tvk {

// Not built yet.
void Physics::computeInertiaTensorSpherePacking(const TvkGeometry&, unsigned) {}

} // namespace tvk
