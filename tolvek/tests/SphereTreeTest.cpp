/*
 * Tests that ExtraData_SphereTree, built from a list of spheres or from one sphere, gives a tree
 * whose leaves are exactly the input spheres and whose inner nodes hold two to four children and
 * enclose every leaf below them. expectValidTree does the structural check: it gathers nodes from
 * the root with collectDescendants, requires each to lie in the contiguous node array starting at
 * the root, and compares leaves with the input as multisets of exact float keys. Further tests
 * bound the depth, check that inner spheres are tight, that two builds give identical layouts, and
 * that empty, negative, NaN or infinite input throws XCollision.
 */
#include "support/TestScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace tvk {
namespace {

using test::Random;
using test::Spheres;

using SphereKey = std::tuple<float, float, float, float>;

// Compares by exact float values, so a leaf must keep the input's center and radius unchanged; in
// a multiset, duplicate spheres count separately.
SphereKey keyOf(const Point3& center, float radius)
{
    return {center.getX(), center.getY(), center.getZ(), radius};
}

// Works in double so that the enclosure check is not thrown off by float rounding; for example,
// (0,0,0) to (3,4,0) gives 5.
double distance(const Point3& a, const Point3& b)
{
    const double dx = static_cast<double>(b.getX()) - a.getX();
    const double dy = static_cast<double>(b.getY()) - a.getY();
    const double dz = static_cast<double>(b.getZ()) - a.getZ();
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Every node of the subtree below `node` (itself excluded).
void collectDescendants(const SphereNode* node, std::vector<const SphereNode*>& out)
{
    for (const SphereNode* child : node->children) {
        if (child != nullptr) {
            out.push_back(child);
            collectDescendants(child, out);
        }
    }
}

// Checks the structure of a tree built from `input`: every node lies in the tree's node
// array and is reached once from the root, inner nodes have two to four children and
// enclose every leaf below them, and the leaves are the input spheres, each once.
void expectValidTree(const ExtraData_SphereTree& tree, const Spheres& input)
{
    ASSERT_EQ(tree.getLeafCount(), input.size());
    const SphereNode* first = tree.getRoot();
    // One past the end: a node counts as inside the tree's array only if it lies in [root, root +
    // nodeCount).
    const SphereNode* last = first + tree.getNodeCount();

    std::vector<const SphereNode*> nodes{first};
    collectDescendants(first, nodes);
    // Matching the node count and then the set size means that no node is missed and no node is
    // reached through two parents.
    ASSERT_EQ(nodes.size(), tree.getNodeCount()) << "every node is reached once";
    std::set<const SphereNode*> distinct(nodes.begin(), nodes.end());
    ASSERT_EQ(distinct.size(), nodes.size());

    std::multiset<SphereKey> leaves;
    for (const SphereNode* node : nodes) {
        ASSERT_TRUE(node >= first && node < last) << "node outside the tree's array";
        if (node->isLeaf()) {
            leaves.insert(keyOf(node->center, node->radius));
            continue;
        }
        // Children sit in four slots, and empty slots hold null, so only the non-null ones are
        // counted.
        const auto children = std::count_if(std::begin(node->children), std::end(node->children),
                                            [](const SphereNode* c) { return c != nullptr; });
        EXPECT_GE(children, 2);
        EXPECT_LE(children, 4);
        std::vector<const SphereNode*> below;
        collectDescendants(node, below);
        for (const SphereNode* leaf : below) {
            if (leaf->isLeaf()) {
                // There is no tolerance here, so an inner radius must be rounded up. For example,
                // a node at x 1.5 with radius 4.5 and a leaf at x 4 with radius 2 give 2.5 + 2 =
                // 4.5, which passes exactly.
                EXPECT_LE(distance(node->center, leaf->center) + leaf->radius,
                          static_cast<double>(node->radius))
                    << "a leaf sticks out of its ancestor";
            }
        }
    }
    std::multiset<SphereKey> expected;
    for (const auto& sphere : input) {
        expected.insert(keyOf(sphere.center, sphere.radius));
    }
    EXPECT_EQ(leaves, expected);
}

// Counts the nodes on the longest path down, so a lone leaf has depth 1.
int depthOf(const SphereNode* node)
{
    int depth = 0;
    for (const SphereNode* child : node->children) {
        if (child != nullptr) {
            depth = std::max(depth, depthOf(child));
        }
    }
    return depth + 1;
}

class SphereTreeSizes : public ::testing::TestWithParam<int> {};

TEST_P(SphereTreeSizes, LeavesAreTheInputAndInnerSpheresEncloseTheirSubtrees)
{
    const int count = GetParam();
    // Three seeds per size. The depth bound for 500 leaves is ceil(log4 500) = 5, plus 2, which
    // allows 7 levels; for one leaf it is 0 + 2, against a depth of 1.
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        Random random(seed * 7919u + static_cast<std::uint32_t>(count));
        const Spheres input = test::randomSpheres(random, count, 5.0f, 0.0f, 1.5f);
        const ExtraData_SphereTree tree(input);
        expectValidTree(tree, input);
        // A balanced split: the depth stays near log4 of the leaf count.
        EXPECT_LE(depthOf(tree.getRoot()),
                  static_cast<int>(std::ceil(std::log(count) / std::log(4.0))) + 2);
    }
}

// The counts sit just below, at and just above powers of four (16, 17, 63, 64, 65, 257), so the
// splits come out both even and uneven.
INSTANTIATE_TEST_SUITE_P(Counts, SphereTreeSizes,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 16, 17, 63, 64, 65, 100, 257,
                                           500));

TEST(SphereTree, DegenerateInputsBuildValidTrees)
{
    // Nine equal spheres: the leaf multiset must hold nine equal keys.
    const Spheres identical(9, {Point3(1.0f, 2.0f, 3.0f), 0.5f});
    expectValidTree(ExtraData_SphereTree(identical), identical);

    Spheres points;
    // Radius zero is accepted; only a negative radius throws.
    for (int i = 0; i < 12; ++i) {
        points.push_back({Point3(static_cast<float>(i), 0.0f, 0.0f), 0.0f});
    }
    expectValidTree(ExtraData_SphereTree(points), points);

    Spheres nested{{Point3(0.0f), 10.0f}, {Point3(1.0f, 0.0f, 0.0f), 1.0f},
                   {Point3(0.0f, 1.0f, 0.0f), 0.5f}};
    const ExtraData_SphereTree tree(nested);
    expectValidTree(tree, nested);
    // The large sphere contains the others: the root is that sphere, up to rounding.
    EXPECT_NEAR(tree.getRoot()->radius, 10.0f, 1e-5f);
    // The lower bound keeps the root from being rounded below 10, which the tolerance-free
    // enclosure check would reject.
    EXPECT_GE(tree.getRoot()->radius, 10.0f);
}

TEST(SphereTree, InnerSpheresAreTight)
{
    // Leaves in a ball of radius 5, radii up to 0.5, and one leaf of radius 0.5 at each
    // end of the three axes: the smallest sphere around them has radius 5.5.
    Random random(42);
    Spheres input = test::randomSpheres(random, 400, 5.0f, 0.1f, 0.5f);
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {-1.0f, 1.0f}) {
            Point3 c(0.0f);
            c.setElem(axis, 5.0f * sign);
            input.push_back({c, 0.5f});
        }
    }
    const ExtraData_SphereTree tree(input);
    // Allows 1e-6 relative slack below the optimum and at most 2% above it.
    EXPECT_GE(tree.getRoot()->radius, 5.5f * (1.0f - 1e-6f));
    EXPECT_LE(tree.getRoot()->radius, 5.5f * 1.02f);

    // Two leaves: their own smallest enclosing sphere.
    const ExtraData_SphereTree two(Spheres{{Point3(-2.0f, 0.0f, 0.0f), 1.0f},
                                           {Point3(4.0f, 0.0f, 0.0f), 2.0f}});
    // The two leaves span x from -3 to 6, which gives center 1.5 and radius 4.5.
    EXPECT_NEAR(two.getRoot()->center.getX(), 1.5f, 1e-6f);
    EXPECT_NEAR(two.getRoot()->radius, 4.5f, 1e-5f);
}

TEST(SphereTree, SingleSphereIsTheRootLeaf)
{
    const ExtraData_SphereTree one(Point3(1.0f, -2.0f, 0.5f), 0.25f);
    const ExtraData_SphereTree listed(Spheres{{Point3(1.0f, -2.0f, 0.5f), 0.25f}});
    for (const ExtraData_SphereTree* tree : {&one, &listed}) {
        EXPECT_EQ(tree->getNodeCount(), 1u);
        EXPECT_EQ(tree->getLeafCount(), 1u);
        EXPECT_TRUE(tree->getRoot()->isLeaf());
        EXPECT_EQ(keyOf(tree->getRoot()->center, tree->getRoot()->radius),
                  keyOf(Point3(1.0f, -2.0f, 0.5f), 0.25f));
        EXPECT_EQ(tree->kind(), ExtraData::Kind::SphereTree);
    }
}

TEST(SphereTree, BuildIsDeterministic)
{
    Random random(5);
    const Spheres input = test::randomSpheres(random, 137, 3.0f, 0.1f, 0.4f);
    const ExtraData_SphereTree a(input);
    const ExtraData_SphereTree b(input);
    ASSERT_EQ(a.getNodeCount(), b.getNodeCount());
    for (std::size_t i = 0; i < a.getNodeCount(); ++i) {
        // Nodes are indexed as one array from the root. Children are compared as offsets from that
        // root, with -1 for an empty slot, so the layout must match and not just the shape.
        const SphereNode& na = a.getRoot()[i];
        const SphereNode& nb = b.getRoot()[i];
        EXPECT_EQ(keyOf(na.center, na.radius), keyOf(nb.center, nb.radius));
        for (int c = 0; c < 4; ++c) {
            const std::ptrdiff_t ia = na.children[c] ? na.children[c] - a.getRoot() : -1;
            const std::ptrdiff_t ib = nb.children[c] ? nb.children[c] - b.getRoot() : -1;
            EXPECT_EQ(ia, ib);
        }
    }
}

TEST(SphereTree, InvalidInputThrows)
{
    // Covers an empty list, a negative radius, a NaN center, and an infinite radius given to the
    // single-sphere constructor.
    EXPECT_THROW(ExtraData_SphereTree(Spheres{}), XCollision);
    EXPECT_THROW(ExtraData_SphereTree(Spheres{{Point3(0.0f), 1.0f}, {Point3(1.0f), -0.5f}}),
                 XCollision);
    EXPECT_THROW(ExtraData_SphereTree(Spheres{{Point3(NAN, 0.0f, 0.0f), 1.0f}}), XCollision);
    EXPECT_THROW(ExtraData_SphereTree(Point3(0.0f), INFINITY), XCollision);
}

} // namespace
} // namespace tvk
