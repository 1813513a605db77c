#include <tvk/Physics.h>

namespace tvk {

// Not built yet.
float Physics::particleCollisionProbabilityAABB(unsigned, const Vector3&, const Vector3&) { return 0.0f; }
float Physics::particleCollisionProbabilitySphere(unsigned, const Vector3&, float) { return 0.0f; }
float Physics::rigidBodyCollisionProbabilityAABB(unsigned, const Vector3&, const Vector3&) { return 0.0f; }
float Physics::rigidBodyCollisionProbabilitySphere(unsigned, const Vector3&, float) { return 0.0f; }

} // namespace tvk
