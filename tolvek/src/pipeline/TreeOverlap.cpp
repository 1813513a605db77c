#include "pipeline/TreeOverlap.h"

namespace tvk {
namespace pipeline {
namespace {

// Pushes the children of `parent` (posed by `parentPose`) paired with `other`, last child
// first, so that they are taken from the stack in child order.
void pushChildren(const SphereNode& parent, const Pose& parentPose, const SphereNode* other,
                  const WorldSphere& otherInWorld, bool parentIsA, std::vector<NodePair>& stack)
{
    for (int i = 3; i >= 0; --i) {
        const SphereNode* child = parent.children[i];
        if (child != nullptr) {
            const WorldSphere childInWorld = toWorld(parentPose, *child);
            stack.push_back(parentIsA ? NodePair{child, other, childInWorld, otherInWorld}
                                      : NodePair{other, child, otherInWorld, childInWorld});
        }
    }
}

// Compares two nodes: records them when both are overlapping leaves, opens one of them
// when they overlap otherwise.
void visit(const NodePair& nodes, const PosedTree& treeA, const PosedTree& treeB,
           std::vector<NodePair>& stack, std::vector<SpherePair>& pairs)
{
    const WorldSphere& a = nodes.aInWorld;
    const WorldSphere& b = nodes.bInWorld;
    const float distance = centerDistance(a, b);
    if (!(distance < a.radius + b.radius)) {
        return;
    }
    const bool aIsLeaf = nodes.a->isLeaf();
    const bool bIsLeaf = nodes.b->isLeaf();
    if (aIsLeaf && bIsLeaf) {
        pairs.push_back(SpherePair{nodes.a, nodes.b, a.radius + b.radius - distance});
    } else if (!aIsLeaf && (bIsLeaf || a.radius >= b.radius)) {
        pushChildren(*nodes.a, *treeA.pose, nodes.b, b, true, stack);
    } else {
        pushChildren(*nodes.b, *treeB.pose, nodes.a, a, false, stack);
    }
}

} // namespace

void collectLeafPairs(const PosedTree& a, const PosedTree& b, std::vector<NodePair>& stack,
                      std::vector<SpherePair>& pairs)
{
    stack.clear();
    // The roots' spheres are known; two single spheres need nothing more.
    visit(NodePair{a.root, b.root, *a.rootInWorld, *b.rootInWorld}, a, b, stack, pairs);
    while (!stack.empty()) {
        const NodePair nodes = stack.back();
        stack.pop_back();
        visit(nodes, a, b, stack, pairs);
    }
}

} // namespace pipeline
} // namespace tvk
