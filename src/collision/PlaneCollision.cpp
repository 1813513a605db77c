#include <tvk/Physics.h>

namespace tvk {

// Collision against infinite planes: not built yet.
void Physics::checkCollisionPlane() {}

void RigidBodyState::applyPlaneImpulse(unsigned, const Vector3&, const Point3&) {}

} // namespace tvk
