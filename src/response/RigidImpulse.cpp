// Impulse response of one rigid-body contact: a restitution impulse at the contact points.
#include "response/ContactDebugLines.h"
#include "response/Responses.h"
#include "response/RigidContact.h"

namespace tvk {

void resolveRigidImpulse(RigidBodyState& state, const ContactPoint& contact)
{
    const RigidContact c(state, contact);
    const float vn = c.normalSpeed();
    if (vn > 0.0f) {
        return; // the contact points already separate
    }
    const float j = c.restitutionImpulse(vn); // ≥ 0 for vn ≤ 0
    c.applyImpulse(j);

    PhysicsDebug::Info& debug = debugInfo();
    recordContactLines(debug.recordPenalty, debug.penaltyLines, c.a.position, c.b.position,
                       -j * contact.normal);
}

} // namespace tvk
