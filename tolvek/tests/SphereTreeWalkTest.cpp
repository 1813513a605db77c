// The shared sphere-tree walk against the walks it replaced, kept here as references: the
// core's pose walk (first child next, then the fourth, third and second subtrees), which
// fixes the order in which the plane check pushes a body out and sums its impulses, and the
// plain stack walks of the ensemble's overlap test, the propagators' leaf searches and
// probability queries and the demo's leaf lists (children pushed in order, taken last
// first), whose results (any leaf, the largest leaf value, a list of leaves) never depended
// on their order. Over a table of trees and query shapes: the same nodes in the same order as
// the first, the same leaves as the second.
#include "support/TestScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace tvk {
namespace {

using test::Random;
using test::Spheres;
using Near = std::function<bool(const SphereNode&)>;

// The core's walk as it was before the shared one.
std::vector<const SphereNode*> poseWalkReference(const SphereNode* root, const Near& near)
{
    std::vector<const SphereNode*> visited;
    std::vector<const SphereNode*> pending;
    const SphereNode* node = root;
    for (;;) {
        if (node != nullptr) {
            visited.push_back(node);
            if (near(*node)) {
                for (int child = 1; child < 4; ++child) {
                    if (node->children[child] != nullptr) {
                        pending.push_back(node->children[child]);
                    }
                }
                node = node->children[0];
                continue;
            }
        }
        if (pending.empty()) {
            return visited;
        }
        node = pending.back();
        pending.pop_back();
    }
}

// The near leaves of the plain stack walks as they were.
std::vector<const SphereNode*> stackWalkLeavesReference(const SphereNode* root, const Near& near)
{
    std::vector<const SphereNode*> leaves;
    std::vector<const SphereNode*> pending{root};
    while (!pending.empty()) {
        const SphereNode* node = pending.back();
        pending.pop_back();
        if (!near(*node)) {
            continue;
        }
        if (node->isLeaf()) {
            leaves.push_back(node);
            continue;
        }
        for (const SphereNode* child : node->children) {
            if (child != nullptr) {
                pending.push_back(child);
            }
        }
    }
    return leaves;
}

struct TreeCase {
    const char* name;
    Spheres spheres;
};

std::vector<TreeCase> trees()
{
    Random random(7);
    std::vector<TreeCase> cases;
    cases.push_back({"one sphere", {{Point3(0.1f, 0.2f, 0.3f), 0.5f}}});
    cases.push_back({"two spheres", {{Point3(-1.0f, 0.0f, 0.0f), 0.5f}, {Point3(1.0f, 0.0f, 0.0f), 0.5f}}});
    cases.push_back({"five in a row", {}});
    for (int i = 0; i < 5; ++i) {
        cases.back().spheres.push_back({Point3(0.3f * static_cast<float>(i), 0.0f, 0.0f), 0.2f});
    }
    cases.push_back({"17 random", test::randomSpheres(random, 17, 2.0f, 0.05f, 0.3f)});
    cases.push_back({"300 random", test::randomSpheres(random, 300, 5.0f, 0.02f, 0.4f)});
    cases.push_back({"64 at one point", {}});
    for (int i = 0; i < 64; ++i) {
        cases.back().spheres.push_back({Point3(0.0f, 0.0f, 0.0f), 0.1f});
    }
    return cases;
}

struct QueryCase {
    const char* name;
    std::function<bool(const Point3&, float)> near; // in the geometry's frame
};

std::vector<QueryCase> queries()
{
    return {
        {"everything", [](const Point3&, float) { return true; }},
        {"nothing", [](const Point3&, float) { return false; }},
        {"half space x < 0.2",
         [](const Point3& c, float r) { return c.getX() - r < 0.2f; }},
        {"tilted plane", [](const Point3& c, float r) {
             return 0.6f * c.getX() + 0.64f * c.getY() + 0.48f * c.getZ() - 0.3f < r;
         }},
        {"ball", [](const Point3& c, float r) {
             return Vectormath::Aos::length(Vector3(c) - Vector3(1.0f, 0.5f, -0.5f)) < r + 1.2f;
         }},
        {"box", [](const Point3& c, float r) {
             return c.getX() > -1.0f - r && c.getX() < 0.5f + r && c.getY() > -2.0f - r && c.getY() < 0.0f + r;
         }},
    };
}

std::vector<const SphereNode*> sorted(std::vector<const SphereNode*> nodes)
{
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

TEST(SphereTreeWalk, VisitsWhatEachReplacedWalkVisited)
{
    for (const TreeCase& tree : trees()) {
        const std::unique_ptr<TvkGeometry> geometry = test::geometryOf(tree.spheres);
        const SphereNode* root = geometry->getSphereTree()->getRoot();
        SphereTreeStack stack;
        for (const QueryCase& query : queries()) {
            SCOPED_TRACE(std::string(tree.name) + ", " + query.name);
            const Near near = [&](const SphereNode& node) { return query.near(node.center, node.radius); };

            std::vector<const SphereNode*> visited;
            walkSphereTree(root, stack, [&](const SphereNode& node) {
                visited.push_back(&node);
                return near(node);
            });
            EXPECT_EQ(visited, poseWalkReference(root, near)) << "the core's order";

            std::vector<const SphereNode*> leaves;
            walkSphereTree(root, stack, [&](const SphereNode& node) {
                if (!near(node)) {
                    return SphereVisit::Skip;
                }
                if (node.isLeaf()) {
                    leaves.push_back(&node);
                }
                return SphereVisit::Descend;
            });
            EXPECT_EQ(sorted(leaves), sorted(stackWalkLeavesReference(root, near))) << "the stack walks' leaves";
        }
    }
}

TEST(SphereTreeWalk, LeavesComeInWalkOrderAndStopEndsTheWalk)
{
    Random random(11);
    const std::unique_ptr<TvkGeometry> geometry = test::geometryOf(test::randomSpheres(random, 40, 3.0f, 0.05f, 0.2f));
    const SphereNode* root = geometry->getSphereTree()->getRoot();
    SphereTreeStack stack;

    std::vector<const SphereNode*> leaves;
    forEachSphereLeaf(root, stack, [&](const SphereNode& leaf) { leaves.push_back(&leaf); });
    std::vector<const SphereNode*> walked;
    for (const SphereNode* node : poseWalkReference(root, [](const SphereNode&) { return true; })) {
        if (node->isLeaf()) {
            walked.push_back(node);
        }
    }
    EXPECT_EQ(leaves, walked);
    ASSERT_EQ(leaves.size(), 40u);

    // Stop at the seventh leaf: the walk ends there, and the stack serves the next walk.
    int seen = 0;
    walkSphereTree(root, stack, [&](const SphereNode& node) {
        if (node.isLeaf() && ++seen == 7) {
            return SphereVisit::Stop;
        }
        return SphereVisit::Descend;
    });
    EXPECT_EQ(seen, 7);
    std::vector<const SphereNode*> again;
    forEachSphereLeaf(root, stack, [&](const SphereNode& leaf) { again.push_back(&leaf); });
    EXPECT_EQ(again, leaves);

    // A walk nested in another's visit, with a stack of its own, sees the whole tree.
    SphereTreeStack inner;
    std::size_t pairs = 0;
    forEachSphereLeaf(root, stack, [&](const SphereNode&) {
        forEachSphereLeaf(root, inner, [&](const SphereNode&) { ++pairs; });
    });
    EXPECT_EQ(pairs, leaves.size() * leaves.size());

    walkSphereTree(nullptr, stack, [&](const SphereNode&) {
        ADD_FAILURE() << "a null root has no node";
        return true;
    });
}

} // namespace
} // namespace tvk
