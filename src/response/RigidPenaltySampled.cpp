#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveRigidPenaltySampled(RigidBodyState&, const std::vector<ContactPoint>&) {}

} // namespace tvk
