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

// Compares two nodes given their world spheres: records them when both are overlapping
// leaves, opens one of them when they overlap otherwise.
void visit(const NodePair& nodes, const WorldSphere& a, const WorldSphere& b,
           std::vector<NodePair>& stack, std::vector<SpherePair>& pairs)
{
    const float distance = centerDistance(a, b);
    if (!(distance < a.radius + b.radius)) {
        return;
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

} // namespace

void collectLeafPairs(const PosedTree& a, const PosedTree& b, std::vector<NodePair>& stack,
                      std::vector<SpherePair>& pairs)
{
    stack.clear();
    // The roots' spheres are known; two single spheres need nothing more.
    visit(NodePair{a.root, b.root}, *a.rootInWorld, *b.rootInWorld, stack, pairs);
    while (!stack.empty()) {
        const NodePair nodes = stack.back();
        stack.pop_back();
        visit(nodes, toWorld(*a.pose, *nodes.a), toWorld(*b.pose, *nodes.b), stack, pairs);
    }
}

} // namespace pipeline
} // namespace tvk
