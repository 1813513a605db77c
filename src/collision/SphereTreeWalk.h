#pragma once

// The collision library's sphere-tree walk over a rigid body in its current pose, which the
// plane check and the collision-probability queries share.
#include "dynamics/RigidBodyMotion.h"

#include <tvk/BodyRecords.h>
#include <tvk/tolvek/SphereTree.h>

namespace tvk {

/// Walks the sphere tree below `root` of `body` in its current pose (walkSphereTree's order:
/// a near node's first child comes next, then its fourth, third and second subtrees; a node
/// that is not near prunes its subtree). For every node reached, `visit(centre, radius,
/// node)` gets the node's world centre, p + rotate(q, s · center), and scaled radius
/// s · radius (single precision), and returns whether the node is near. The pose is read
/// afresh for every node, so a visit may move the body. `pending` is the walk's stack.
template <typename Visit>
void walkSphereTree(const RigidBody& body, const SphereNode* root, SphereTreeStack& pending, Visit visit)
{
    walkSphereTree(root, pending, [&](const SphereNode& node) {
        const Vector3 centre = worldPoint(body, body.scale * Vector3(node.center));
        const float radius = body.scale * node.radius;
        return static_cast<bool>(visit(centre, radius, node));
    });
}

} // namespace tvk
