#include "pipeline/TreeOverlap.h"

namespace tvk {
namespace pipeline {
namespace {

// Pushes the children of `parent` paired with `other`, last child first, so that they are
// taken from the stack in child order.
void pushChildren(const SphereNode& parent, const SphereNode* other, bool parentIsA,
                  std::vector<NodePair>& stack)
{
    for (int i = 3; i >= 0; --i) {
        const SphereNode* child = parent.children[i];
        if (child != nullptr) {
            stack.push_back(parentIsA ? NodePair{child, other} : NodePair{other, child});
        }
    }
}

} // namespace

void collectLeafPairs(const SphereNode& rootA, const Pose& poseA, const SphereNode& rootB,
                      const Pose& poseB, std::vector<NodePair>& stack,
                      std::vector<SpherePair>& pairs)
{
    stack.clear();
    stack.push_back(NodePair{&rootA, &rootB});
    while (!stack.empty()) {
        const NodePair nodes = stack.back();
        stack.pop_back();
        const WorldSphere a = toWorld(poseA, *nodes.a);
        const WorldSphere b = toWorld(poseB, *nodes.b);
        const float distance = centerDistance(a, b);
        if (!(distance < a.radius + b.radius)) {
            continue;
        }
        const bool aIsLeaf = nodes.a->isLeaf();
        const bool bIsLeaf = nodes.b->isLeaf();
        if (aIsLeaf && bIsLeaf) {
            pairs.push_back(SpherePair{nodes.a, nodes.b, a.radius + b.radius - distance});
        } else if (!aIsLeaf && (bIsLeaf || a.radius >= b.radius)) {
            pushChildren(*nodes.a, nodes.b, true, stack);
        } else {
            pushChildren(*nodes.b, nodes.a, false, stack);
        }
    }
}

} // namespace pipeline
} // namespace tvk
