#pragma once

#include "pipeline/WorldSphere.h"

#include <tvk/tolvek/CollisionReport.h>

#include <vector>

namespace tvk {
namespace pipeline {

/// Two nodes waiting to be compared during a descent, with their spheres in the world
/// (toWorld of each node in its tree's pose), so that a node is carried into the world
/// once however many nodes of the other tree it meets.
struct NodePair {
    const SphereNode* a;
    const SphereNode* b;
    WorldSphere aInWorld;
    WorldSphere bInWorld;
};

/// One posed sphere tree: its root, the root's sphere in the world (toWorld(pose, root),
/// kept by the caller) and the pose.
struct PosedTree {
    const SphereNode* root;
    const WorldSphere* rootInWorld;
    const Pose* pose;
};

/// Appends to `pairs` every pair of leaves, one of tree A and one of tree B, whose world
/// spheres overlap, with depth = rA + rB − distance of the centres (world). The trees are
/// descended depth first from the roots: where both nodes overlap and one is inner, the
/// inner one is opened (of two inner nodes the one with the larger world radius, A on a
/// tie) and its children are compared in child order. `stack` is scratch space.
void collectLeafPairs(const PosedTree& a, const PosedTree& b, std::vector<NodePair>& stack,
                      std::vector<SpherePair>& pairs);

} // namespace pipeline
} // namespace tvk
