#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveRigidImpulse(RigidBodyState&, const ContactPoint&) {}

} // namespace tvk
