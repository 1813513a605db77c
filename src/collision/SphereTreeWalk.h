#pragma once

// The depth-first walk over a rigid body's sphere tree that the plane check and the
// collision-probability queries share.
#include "dynamics/RigidBodyMotion.h"

#include <tvk/BodyRecords.h>
#include <tvk/tolvek/SphereTree.h>

#include <vector>

namespace tvk {

/// Walks the sphere tree below `root` of `body` in its current pose, depth first: a near
/// node's first child comes next, then its fourth, third and second subtrees; a node that
/// is not near prunes its subtree. For every node reached, `visit(centre, radius, node)`
/// gets the node's world centre, p + rotate(q, s · center), and scaled radius s · radius
/// (single precision), and returns whether the node is near. The pose is read afresh for
/// every node, so a visit may move the body. `pending` is the stack of nodes still to
/// visit: it is cleared first and may be reused across walks so that they do not allocate.
template <typename Visit>
void walkSphereTree(const RigidBody& body, const SphereNode* root,
                    std::vector<const SphereNode*>& pending, Visit visit)
{
    pending.clear();
    const SphereNode* node = root;
    for (;;) {
        if (node != nullptr) {
            const Vector3 centre = worldPoint(body, body.scale * Vector3(node->center));
            const float radius = body.scale * node->radius;
            if (visit(centre, radius, *node)) {
                for (int child = 1; child < 4; ++child) {
                    if (node->children[child] != nullptr) {
                        pending.push_back(node->children[child]);
                    }
                }
                node = node->children[0];
                continue;
            }
        }
        if (pending.empty()) {
            return;
        }
        node = pending.back();
        pending.pop_back();
    }
}

} // namespace tvk
