#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveRigidImpulseSpread(RigidBodyState&, const ContactPoint&) {}

} // namespace tvk
