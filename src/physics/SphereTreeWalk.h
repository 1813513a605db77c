#pragma once

// The plane check of a rigid body, which walks its sphere tree against a plane with lanes
// (physics/Lanes.h): one body, whose mask is a bool, or a batch of bodies, one per lane, each
// with the walk it would take alone.
#include "physics/PlaneContact.h"
#include "physics/RigidMotion.h"

#include <tvk/tolvek/SphereTree.h>

#include <utility>
#include <vector>

namespace tvk {
namespace physics {

/// The nodes a walk has still to visit, each with the lanes that reach it; the walk is the
/// collision library's (walkSphereTreeLanes).
template <typename M>
using PendingNodes = SphereTreeLaneStack<M>;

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
    walkSphereTreeLanes(root, lanes, pending, [&](const SphereNode& node, const MaskOf<S>& mask) {
        const PosedSphere<S> sphere = posedSphere(body.position, body.orientation, scale, node);
        const S s = signedDistance(sphere.centre, point, normal);
        const MaskOf<S> near = mask & (s < sphere.radius);
        if (node.isLeaf() && any(near)) {
            body.position = select(near, pushedOut(body.position, normal, sphere.radius, s), body.position);
            applyPlaneImpulse(body, inverseMass, restitution, normal, sphere.centre - normal * sphere.radius, near);
        }
        return near;
    });
}

} // namespace physics
} // namespace tvk
