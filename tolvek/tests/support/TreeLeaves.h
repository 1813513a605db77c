#pragma once

// The leaves of sphere trees, for comparing with the spheres a tree was made from.
#include <tvk/Tolvek.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

namespace tvk::test {

using Xyz = std::array<float, 3>;

/// The coordinates of a point, comparable and printable by the test macros.
inline Xyz xyz(const Point3& p) { return {p.getX(), p.getY(), p.getZ()}; }

/// The leaves of a tree, depth first in child order.
inline std::vector<const SphereNode*> leavesOf(const SphereNode* root)
{
    std::vector<const SphereNode*> leaves;
    std::vector<const SphereNode*> stack{root};
    while (!stack.empty()) {
        const SphereNode* node = stack.back();
        stack.pop_back();
        if (node->isLeaf()) {
            leaves.push_back(node);
        }
        for (int i = 3; i >= 0; --i) {
            if (node->children[i] != nullptr) {
                stack.push_back(node->children[i]);
            }
        }
    }
    return leaves;
}

/// The leaf spheres of `geometry`'s tree, sorted by centre (z, then y, then x).
inline std::vector<ExtraData_SphereTree::Sphere> sortedLeaves(const TvkGeometry& geometry)
{
    std::vector<ExtraData_SphereTree::Sphere> leaves;
    if (const ExtraData_SphereTree* tree = geometry.getSphereTree()) {
        for (const SphereNode* leaf : leavesOf(tree->getRoot())) {
            leaves.push_back({leaf->center, leaf->radius});
        }
    }
    std::sort(leaves.begin(), leaves.end(), [](const auto& a, const auto& b) {
        return std::make_tuple(a.center.getZ(), a.center.getY(), a.center.getX()) <
               std::make_tuple(b.center.getZ(), b.center.getY(), b.center.getX());
    });
    return leaves;
}

} // namespace tvk::test
