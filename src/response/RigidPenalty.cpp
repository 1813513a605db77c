// Penalty response of one rigid-body contact: a spring force at the contact points.
#include "response/ContactDebugLines.h"
#include "response/Responses.h"
#include "response/RigidContact.h"

namespace tvk {

void resolveRigidPenalty(RigidBodyState& state, const ContactPoint& contact)
{
    const RigidContact c(state, contact);
    // The harmonic mean of the two stiffnesses, 2 kA kB / (kA + kB).
    const float kA = c.a.stiffness;
    const float kB = c.b.stiffness;
    const float k = (kA + kA) * kB / (kB + kA);
    // No test of the depth's sign: a negative depth pulls the bodies together.
    const Vector3 forceOnA = -k * contact.depth * contact.normal;
    c.applyForce(forceOnA);

    PhysicsDebug::Info& debug = debugInfo();
    recordContactLines(debug.recordRigidPenalty, debug.rigidPenaltyLines, c.a.position,
                       c.b.position, forceOnA);
    recordContactLines(debug.recordPenalty, debug.penaltyLines, c.a.position, c.b.position,
                       forceOnA);
}

} // namespace tvk
