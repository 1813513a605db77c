// Penalty response of one rigid-body contact: a spring force at the contact points.
#include "response/ContactDebugLines.h"
#include "response/Responses.h"
#include "physics/ParticleLaws.h"
#include "response/RigidContact.h"

namespace tvk {

void resolveRigidPenalty(RigidBodyState& state, const ContactPoint& contact)
{
    const RigidContact c(state, contact);
    const float k = physics::harmonicStiffness(c.a.stiffness, c.b.stiffness);
    // No test of the depth's sign: a negative depth pulls the bodies together.
    const Vector3 forceOnA = physics::vector3(physics::penaltyForce(k, contact.depth, physics::vec3(contact.normal)));
    c.applyForce(forceOnA);

    PhysicsDebug::Info& debug = debugInfo();
    recordContactLines(debug.recordRigidPenalty, debug.rigidPenaltyLines, c.a.position,
                       c.b.position, forceOnA);
    recordContactLines(debug.recordPenalty, debug.penaltyLines, c.a.position, c.b.position,
                       forceOnA);
}

} // namespace tvk
