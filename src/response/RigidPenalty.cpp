#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveRigidPenalty(RigidBodyState&, const ContactPoint&) {}

} // namespace tvk
