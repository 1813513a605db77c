#pragma once

// The leaves of a geometry's sphere tree, for comparing with the spheres it was made from.
#include <tvk/Tolvek.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

namespace tvk::test {

using Xyz = std::array<float, 3>;

/// The coordinates of a point, comparable and printable by the test macros.
inline Xyz xyz(const Point3& p) { return {p.getX(), p.getY(), p.getZ()}; }

inline void collectLeaves(const SphereNode& node, std::vector<ExtraData_SphereTree::Sphere>& leaves)
{
    if (node.isLeaf()) {
        leaves.push_back({node.center, node.radius});
        return;
    }
    for (const SphereNode* child : node.children) {
        if (child != nullptr) {
            collectLeaves(*child, leaves);
        }
    }
}

/// The leaf spheres of `geometry`'s tree, sorted by centre (z, then y, then x).
inline std::vector<ExtraData_SphereTree::Sphere> sortedLeaves(const TvkGeometry& geometry)
{
    std::vector<ExtraData_SphereTree::Sphere> leaves;
    if (const ExtraData_SphereTree* tree = geometry.getSphereTree()) {
        collectLeaves(*tree->getRoot(), leaves);
    }
    std::sort(leaves.begin(), leaves.end(), [](const auto& a, const auto& b) {
        return std::make_tuple(a.center.getZ(), a.center.getY(), a.center.getX()) <
               std::make_tuple(b.center.getZ(), b.center.getY(), b.center.getX());
    });
    return leaves;
}

} // namespace tvk::test
