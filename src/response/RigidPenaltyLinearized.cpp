#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveRigidPenaltyLinearizedContacts(RigidBodyState&, const std::vector<ContactPoint>&) {}

} // namespace tvk
