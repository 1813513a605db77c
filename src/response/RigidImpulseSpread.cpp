// Impulse response of one rigid-body contact that also records the contact's opening
// angle in both bodies' spreadAngle.
#include "response/ContactDebugLines.h"
#include "response/Responses.h"
#include "response/RigidContact.h"

namespace tvk {

void resolveRigidImpulseSpread(RigidBodyState& state, const ContactPoint& contact)
{
    const RigidContact c(state, contact);
    const float vn = c.normalSpeed();
    if (vn > 0.0f) {
        return; // the contact points already separate
    }
    const float j = c.restitutionImpulse(vn);
    c.applyImpulse(j);
    const float theta = c.openingAngle();
    c.a.spreadAngle += theta;
    c.b.spreadAngle += theta;

    PhysicsDebug::Info& debug = debugInfo();
    recordContactLines(debug.recordRigidSpread, debug.rigidSpreadLines, c.a.position, c.b.position,
                       -j * contact.normal);
}

} // namespace tvk
