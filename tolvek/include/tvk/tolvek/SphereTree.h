#pragma once

#include <tvk/tolvek/Export.h>
#include <tvk/tolvek/Math.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace tvk {

/// One sphere of a bounding-sphere hierarchy, in the geometry's own (unscaled) frame.
/// An inner node's sphere encloses every leaf sphere of its subtree, so a walk may skip a
/// subtree whose sphere misses what it looks for.
struct SphereNode {
    Point3 center;                          ///< Centre, geometry frame (m)
    float radius = 0.0f;                    ///< Radius (m)
    SphereNode* children[4] = {nullptr, nullptr, nullptr, nullptr};

    /// True for a node without children.
    bool isLeaf() const
    {
        return children[0] == nullptr && children[1] == nullptr && children[2] == nullptr &&
               children[3] == nullptr;
    }
};

/// What a visit of a sphere-tree walk tells the walk to do next.
enum class SphereVisit {
    Skip,    ///< Leave the node's subtree out
    Descend, ///< Go on into the node's children (nothing for a leaf)
    Stop     ///< End the walk
};

/// The nodes a sphere-tree walk has still to visit. The caller owns it, so a walk keeps no
/// state of its own and, once the stack has grown to a tree's needs (three entries per
/// level), allocates nothing; one stack serves any number of walks one after another, and a
/// walk nested in another's visit needs a stack of its own.
using SphereTreeStack = std::vector<const SphereNode*>;

/// Walks the tree below `root` (nothing for a null root) depth first. `visit(node)` is
/// called for every node reached and returns a SphereVisit, or a bool (true: descend, false:
/// skip). A node's first child comes next, then its fourth, third and second subtrees; this
/// order is part of the contract, since walks that push bodies out or sum impulses leaf by
/// leaf depend on it. `stack` is cleared first.
template <typename Visit>
void walkSphereTree(const SphereNode* root, SphereTreeStack& stack, Visit&& visit)
{
    stack.clear();
    const SphereNode* node = root;
    for (;;) {
        if (node != nullptr) {
            SphereVisit next;
            if constexpr (std::is_same_v<decltype(visit(*node)), bool>) {
                next = visit(*node) ? SphereVisit::Descend : SphereVisit::Skip;
            } else {
                next = visit(*node);
            }
            if (next == SphereVisit::Stop) {
                return;
            }
            if (next == SphereVisit::Descend) {
                for (int child = 1; child < 4; ++child) {
                    if (node->children[child] != nullptr) {
                        stack.push_back(node->children[child]);
                    }
                }
                node = node->children[0];
                continue;
            }
        }
        if (stack.empty()) {
            return;
        }
        node = stack.back();
        stack.pop_back();
    }
}

/// The stack of a walk with lanes: the nodes still to visit, each with the lanes that reach it.
template <typename Mask>
using SphereTreeLaneStack = std::vector<std::pair<const SphereNode*, Mask>>;

/// Whether a lane mask has a lane set: the mask itself for one lane; for a SIMD mask, the
/// `any` its library declares (found by argument-dependent lookup).
inline bool anySphereTreeLane(bool mask)
{
    return mask;
}
template <typename Mask>
bool anySphereTreeLane(const Mask& mask)
{
    return any(mask);
}

/// walkSphereTree for several walks at once, one per lane of `Mask` (a bool for one walk,
/// a SIMD mask for a batch of bodies sharing one tree): every node is visited with the lanes
/// in which all its ancestors were near (`lanes` at the root), `visit(node, mask)`, which
/// returns the lanes of `mask` in which the node is near; a node near in no lane prunes its
/// subtree. Each lane so sees the nodes of its own walk in walkSphereTree's order. `stack`
/// is cleared first.
template <typename Mask, typename Visit>
void walkSphereTreeLanes(const SphereNode* root, const Mask& lanes, SphereTreeLaneStack<Mask>& stack, Visit&& visit)
{
    stack.clear();
    const SphereNode* node = root;
    Mask mask = lanes;
    for (;;) {
        if (node != nullptr) {
            const Mask near = visit(*node, mask);
            if (anySphereTreeLane(near)) {
                for (int child = 1; child < 4; ++child) {
                    if (node->children[child] != nullptr) {
                        stack.push_back({node->children[child], near});
                    }
                }
                node = node->children[0];
                mask = near;
                continue;
            }
        }
        if (stack.empty()) {
            return;
        }
        node = stack.back().first;
        mask = stack.back().second;
        stack.pop_back();
    }
}

/// Calls `visit(leaf)` for every leaf below `root`, in the order of walkSphereTree.
template <typename Visit>
void forEachSphereLeaf(const SphereNode* root, SphereTreeStack& stack, Visit&& visit)
{
    walkSphereTree(root, stack, [&](const SphereNode& node) {
        if (node.isLeaf()) {
            visit(node);
        }
        return true;
    });
}

/// What a geometry can carry besides its points and primitives. The geometry owns it.
class TOLVEK_API ExtraData {
public:
    enum class Kind { SphereTree };

    virtual ~ExtraData();
    virtual Kind kind() const = 0;

protected:
    ExtraData() = default;
    ExtraData(const ExtraData&) = default;
    ExtraData& operator=(const ExtraData&) = default;
};

/// A hierarchy of bounding spheres with at most four children per inner node. Its leaves
/// are exactly the spheres it was built from; collision detection and the plane and
/// probability walks of the physics library descend it.
///
/// The builder splits the leaves top down, at the median of their centres along the
/// longest axis and each half again along its own, into up to four groups per node. An
/// inner sphere is fitted to the leaves below it, close to the smallest sphere around them;
/// it need not contain its inner children's spheres (fitting those instead would let the
/// slack of every level add up: about 60 % larger roots for a few hundred leaves).
class TOLVEK_API ExtraData_SphereTree final : public ExtraData {
public:
    struct Sphere {
        Point3 center;       ///< Centre, geometry frame (m)
        float radius = 0.0f; ///< Radius (m)
    };

    /// A node as a list entry: its sphere and the positions of its children in the list,
    /// −1 for none (children fill the slots from the first).
    struct StoredNode {
        Point3 center;       ///< Centre, geometry frame (m)
        float radius = 0.0f; ///< Radius (m)
        std::int32_t children[4] = {-1, -1, -1, -1};
    };

    /// The deepest tree a node list may describe (the builder's trees of any size stay
    /// far below), which keeps every walk and check of a stored tree short.
    static constexpr int MaxStoredDepth = 64;

    /// A tree of one sphere: the root is the only leaf. XCollision for a centre or radius
    /// that is not finite, or a negative radius.
    ExtraData_SphereTree(Point3 center, float radius);

    /// Builds a hierarchy over `leaves`, which must not be empty; centres and radii must be
    /// finite and radii not negative (XCollision otherwise). The same list gives the same
    /// tree.
    explicit ExtraData_SphereTree(const std::vector<Sphere>& leaves);

    /// The tree of a node list such as getStoredNodes() gives: the root first, every other
    /// node after its parent and the child of exactly one node, children in the first
    /// slots, at most MaxStoredDepth levels; centres and radii finite, radii not negative,
    /// and every inner sphere enclosing each leaf sphere below it (within 10⁻⁹ of its
    /// size). XCollision, naming the node, for a list that is not such a tree.
    explicit ExtraData_SphereTree(const std::vector<StoredNode>& nodes);

    /// The nodes, root first, in the order the tree keeps them (a parent before its
    /// children).
    std::vector<StoredNode> getStoredNodes() const;

    // Nodes point at each other, so a tree is neither copied nor moved.
    ExtraData_SphereTree(const ExtraData_SphereTree&) = delete;
    ExtraData_SphereTree& operator=(const ExtraData_SphereTree&) = delete;

    Kind kind() const override { return Kind::SphereTree; }

    SphereNode* getRoot() { return nodes_.data(); }
    const SphereNode* getRoot() const { return nodes_.data(); }

    std::size_t getNodeCount() const { return nodes_.size(); }
    std::size_t getLeafCount() const { return leafCount_; }

private:
    std::vector<SphereNode> nodes_; // nodes_[0] is the root
    std::size_t leafCount_ = 0;
};

} // namespace tvk
