#pragma once

// The depth-first walk over a rigid body's sphere tree, with lanes (physics/Lanes.h): the
// walk of a single body, whose mask is a bool, and that of a batch of bodies, one per lane,
// each with the walk it would take alone. And the plane check of a rigid body, which walks
// its tree against a plane.
#include "physics/PlaneContact.h"
#include "physics/RigidMotion.h"

#include <tvk/tolvek/SphereTree.h>

#include <utility>
#include <vector>

namespace tvk {
namespace physics {

/// The nodes a walk has still to visit, each with the lanes that reach it.
template <typename M>
using PendingNodes = std::vector<std::pair<const SphereNode*, M>>;

/// Walks the tree below `root` depth first: a near node's first child comes next, then its
/// fourth, third and second subtrees; a node that is near in no lane prunes its subtree. Every
/// node is visited with the lanes in which all its ancestors were near (`lanes` at the root),
/// `visit(node, mask)`, which returns the lanes of `mask` in which the node is near. So each
/// lane sees the nodes, in the order, of its own walk. `pending` is cleared first and may be
/// reused across walks, so that they do not allocate.
template <typename M, typename Visit>
void walkSphereTree(const SphereNode* root, const M& lanes, PendingNodes<M>& pending, Visit visit)
{
    pending.clear();
    const SphereNode* node = root;
    M mask = lanes;
    for (;;) {
        if (node != nullptr) {
            const M near = visit(*node, mask);
            if (any(near)) {
                for (int child = 1; child < 4; ++child) {
                    if (node->children[child] != nullptr) {
                        pending.push_back({node->children[child], near});
                    }
                }
                node = node->children[0];
                mask = near;
                continue;
            }
        }
        if (pending.empty()) {
            return;
        }
        node = pending.back().first;
        mask = pending.back().second;
        pending.pop_back();
    }
}

/// A node's sphere in the world for a body in its current pose: centre p + rotate(q, s · c)
/// and radius s · r, s the body's scale (m).
template <typename S>
struct PosedSphere {
    Vec3<S> centre;
    S radius;
};

template <typename S>
TVK_BLOCK PosedSphere<S> posedSphere(const Vec3<S>& position, const Quaternion<S>& orientation, S scale,
                                     const SphereNode& node)
{
    const Vec3<S> centre = convert<S>(Vec3<float>{node.center.getX(), node.center.getY(), node.center.getZ()});
    return {worldPoint(position, orientation, centre * scale), scale * S(node.radius)};
}

/// The plane check of a rigid body (inverse mass m⁻¹ > 0) against the plane through `point`
/// with unit `normal`, in the lanes of `lanes`: its tree is walked, a subtree whose sphere
/// does not reach below the plane is skipped, and each leaf that does pushes the body out
/// along the normal and gets a plane impulse at its lowest point (applyPlaneImpulse), so
/// later nodes see the moved body.
template <typename S>
void collideRigidWithPlane(RigidMotion<S>& body, S inverseMass, S restitution, S scale, const SphereNode* root,
                           const Vec3<S>& point, const Vec3<S>& normal, const MaskOf<S>& lanes,
                           PendingNodes<MaskOf<S>>& pending)
{
    walkSphereTree(root, lanes, pending, [&](const SphereNode& node, const MaskOf<S>& mask) {
        const PosedSphere<S> sphere = posedSphere(body.position, body.orientation, scale, node);
        const S s = signedDistance(sphere.centre, point, normal);
        const MaskOf<S> near = mask & (s < sphere.radius);
        if (node.isLeaf() && any(near)) {
            body.position = select(near, body.position + normal * (sphere.radius - s), body.position);
            applyPlaneImpulse(body, inverseMass, restitution, normal, sphere.centre - normal * sphere.radius, near);
        }
        return near;
    });
}

} // namespace physics
} // namespace tvk
