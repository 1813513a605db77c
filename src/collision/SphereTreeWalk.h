#pragma once

// The depth-first walk over a rigid body's sphere tree that the plane check and the
// collision-probability queries share (physics/SphereTreeWalk.h for one body).
#include "physics/SphereTreeWalk.h"

#include <tvk/BodyRecords.h>
#include <tvk/tolvek/SphereTree.h>

namespace tvk {

/// The nodes a walk of one body has still to visit.
using PendingNodes = physics::PendingNodes<bool>;

/// Walks the sphere tree below `root` of `body` in its current pose, depth first: a near
/// node's first child comes next, then its fourth, third and second subtrees; a node that
/// is not near prunes its subtree. For every node reached, `visit(centre, radius, node)`
/// gets the node's world centre, p + rotate(q, s · center), and scaled radius s · radius
/// (single precision), and returns whether the node is near. The pose is read afresh for
/// every node, so a visit may move the body. `pending` is the stack of nodes still to
/// visit: it is cleared first and may be reused across walks so that they do not allocate.
template <typename Visit>
void walkSphereTree(const RigidBody& body, const SphereNode* root, PendingNodes& pending, Visit visit)
{
    physics::walkSphereTree(root, true, pending, [&](const SphereNode& node, bool) {
        const physics::PosedSphere<float> sphere = physics::posedSphere(
            physics::vec3(body.position), physics::quaternion(body.orientation), body.scale, node);
        return visit(physics::vector3(sphere.centre), sphere.radius, node);
    });
}

} // namespace tvk
