#include "response/RigidContact.h"

namespace tvk {

void RigidBodyState::applyAngularImpulse(unsigned body, const Vector3& angularImpulse)
{
    RigidBody& target = contactBody(*this, body);
    target.angularVelocity += target.inverseInertiaWorld * angularImpulse;
}

} // namespace tvk
