#include "response/Responses.h"

namespace tvk {

// Not built yet.
void resolveRigidImpulseLinearizedContacts(RigidBodyState&, const std::vector<ContactPoint>&) {}

} // namespace tvk
