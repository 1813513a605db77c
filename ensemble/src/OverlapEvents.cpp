/*
 * Tests spheres and rigid bodies against ensemble targets. sphereOverlaps handles one sphere
 * against a box or sphere target. rigidBodyOverlaps walks the body's sphere tree, placing each
 * node sphere in the body's pose and testing it with sphereOverlaps, and descends only into inner
 * spheres that reach the target. The two functions in tvk forward to these.
 */
#include "OverlapEvents.h"

#include <tvk/tolvek/SphereTree.h>

#include <cmath>

namespace tvk {
namespace ensemble {

bool sphereOverlaps(const Vector3& centre, float radius, const EnsembleTarget& target)
{
    // The float radius and bounds are widened to double before the box is grown or the reach
    // summed.
    const double r = radius;
    if (target.shape == EnsembleTarget::Shape::Box) {
        for (int axis = 0; axis < 3; ++axis) {
            const double c = centre.getElem(axis);
            // Written as a negated inside test, so a NaN coordinate fails the comparison and
            // counts as no overlap.
            if (!(c >= static_cast<double>(target.boxMin.getElem(axis)) - r &&
                  c <= static_cast<double>(target.boxMax.getElem(axis)) + r)) {
                return false;
            }
        }
        return true;
    }
    // Any shape other than Box is tested as a sphere target.
    double squaredDistance = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double d = static_cast<double>(centre.getElem(axis)) -
                         static_cast<double>(target.centre.getElem(axis));
        squaredDistance += d * d;
    }
    const double reach = static_cast<double>(target.radius) + r;
    // Squared distances are compared to avoid a square root; touching spheres count as
    // overlapping.
    return squaredDistance <= reach * reach;
}

bool rigidBodyOverlaps(const RigidBody& body, const SphereNode* root, const EnsembleTarget& target,
                       SphereTreeStack& pending)
{
    bool overlaps = false;
    walkSphereTree(root, pending, [&](const SphereNode& node) {
        const Vector3 centre =
            body.position + Vectormath::Aos::rotate(body.orientation, body.scale * Vector3(node.center));
        float radius = body.scale * node.radius;
        if (node.isLeaf()) {
            overlaps = sphereOverlaps(centre, radius, target);
            // The first overlapping leaf stops the walk, leaving overlaps true; missing leaves
            // leave it false and the walk goes on.
            return overlaps ? SphereVisit::Stop : SphereVisit::Skip;
        }
        // An inner sphere encloses its leaves in the geometry's frame; the margin keeps that
        // true after the rounding of the pose, so pruning never loses a leaf that overlaps.
        radius += 1e-5f * (std::fabs(radius) + std::fabs(centre.getX()) + std::fabs(centre.getY()) +
                           std::fabs(centre.getZ()));
        // Example: an inner sphere of radius 1 at (100, 0, 0) is widened by 1e-5 · 101, about
        // 0.001.
        return sphereOverlaps(centre, radius, target) ? SphereVisit::Descend : SphereVisit::Skip;
    });
    return overlaps;
}

} // namespace ensemble

bool particleOverlapsTarget(const Vector3& position, float radius, const EnsembleTarget& target)
{
    return ensemble::sphereOverlaps(position, radius, target);
}

bool rigidBodyOverlapsTarget(const RigidBody& body, const SphereNode* root, const EnsembleTarget& target,
                       std::vector<const SphereNode*>& pending)
{
    return ensemble::rigidBodyOverlaps(body, root, target, pending);
}

} // namespace tvk
