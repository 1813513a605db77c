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
    // A pair that no impulse can move (K = 0: both bodies of infinite mass and inertia)
    // gets none, where the division would give an infinite or undefined one.
    const float inverseMass = c.effectiveInverseMass();
    const float j = inverseMass != 0.0f ? -(1.0f + c.restitution()) * vn / inverseMass : 0.0f;
    c.applyImpulse(j);

    PhysicsDebug::Info& debug = PhysicsDebug::getInfo();
    recordContactLines(debug.recordPenalty, debug.penaltyLines, c.a.position, c.b.position,
                       -j * contact.normal);
}

} // namespace tvk
