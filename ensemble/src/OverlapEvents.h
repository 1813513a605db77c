#pragma once

// Whether a body overlaps a target region, by the rules of EnsembleTarget: a sphere
// overlaps a box when its centre lies in the box grown by its radius, and a sphere when
// the centres are no farther apart than the sum of the radii; a rigid body when one of its
// leaf spheres does. Double precision on the single-precision state.
#include <tvk/Ensemble.h>

#include <tvk/tolvek/SphereTree.h>

namespace tvk {
namespace ensemble {

/// Whether the sphere of `centre` and `radius` (world frame, m) overlaps `target`.
bool sphereOverlaps(const Vector3& centre, float radius, const EnsembleTarget& target);

/// Whether a leaf sphere of `body`'s sphere tree below `root`, in the body's pose, overlaps
/// `target`. Subtrees whose sphere (widened a little against rounding) misses the target
/// are skipped. `pending` is the walk's stack, reused between calls.
bool rigidBodyOverlaps(const RigidBody& body, const SphereNode* root, const EnsembleTarget& target,
                       SphereTreeStack& pending);

} // namespace ensemble
} // namespace tvk
