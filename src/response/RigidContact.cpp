#include <tvk/BodyRecords.h>

namespace tvk {

// Not built yet.
void RigidBodyState::applyAngularImpulse(unsigned, const Vector3&) {}

} // namespace tvk
