/*
 * Routes an angular impulse to one body, the index checked by contactBody.
 */
#include "response/RigidContact.h"

namespace tvk {

void RigidBodyState::applyAngularImpulse(unsigned body, const Vector3& angularImpulse)
{
    addAngularImpulse(contactBody(*this, body), angularImpulse);
}

} // namespace tvk
