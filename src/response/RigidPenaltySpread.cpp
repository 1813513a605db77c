#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveRigidPenaltySpread(RigidBodyState&, const ContactPoint&) {}

} // namespace tvk
