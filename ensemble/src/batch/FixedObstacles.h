#pragma once

// The broad phase of the fixed particles against the moving ones. The fixed partners of a
// moving particle (a peg, the leaf spheres of a block) sit still in every member, so their
// spheres are gathered once into a tree of bounding spheres around that particle's pairs with
// them. In a step, a node whose bounding sphere the moving particle is far from in every
// lane rules out every pair below it; only the pairs of the leaves it comes near are tested.
// The margins cover the rounding of the pair test, so no pair that touches in some lane is
// ever ruled out: the contacts are those of testing every pair.
#include "physics/Vec3.h"

#include <tvk/BodyRecords.h>

#include <cstddef>
#include <vector>

namespace tvk {
namespace ensemble {
namespace batch {

struct BatchPlan;

struct ObstacleNode {
    physics::Vec3<float> centre{0.0f, 0.0f, 0.0f}; ///< m
    /// While the moving particle's squared distance from `centre` (rounded as in float) is
    /// at least this in every lane, no pair below touches (m²).
    float farSquared = 0.0f;
    unsigned firstChild = 0; ///< into FixedObstacles::nodes; the children follow each other
    unsigned childCount = 0; ///< 0 for a leaf
    unsigned firstPair = 0;  ///< a leaf's pairs: into FixedObstacles::leafPairs
    unsigned pairCount = 0;
};

struct ObstacleTree {
    unsigned moving = 0; ///< the moving particle
    unsigned root = 0;   ///< into FixedObstacles::nodes
};

struct FixedObstacles {
    std::vector<ObstacleNode> nodes;
    std::vector<unsigned> leafPairs; ///< indices into BatchPlan::pairs
    std::vector<ObstacleTree> trees;
    std::vector<char> inTree;        ///< per pair: tested only where its leaf is near
    std::size_t deepest = 0;         ///< the most nodes a walk of a tree keeps pending
};

/// The trees of the moving particles with enough fixed partners among `plan.pairs`, whose
/// particles' centres at the start are `particles`.
FixedObstacles gatherFixedObstacles(const BatchPlan& plan, const std::vector<Particle>& particles);

/// Sets `tested[k]` for every pair k that a step must test: the pairs of no tree (which it
/// never clears: `tested` starts all set), and those of the leaves that a moving particle at
/// `position` (per particle, one lane per member) comes near in some lane. `pending` is
/// scratch space with room for `obstacles.deepest` nodes. Nodes have two children or none.
template <typename B>
void markPairsToTest(const FixedObstacles& obstacles, const std::vector<physics::Vec3<B>>& position,
                     std::vector<char>& tested, std::vector<unsigned>& pending)
{
    using physics::any;
    if (obstacles.trees.empty()) {
        return;
    }
    for (const unsigned k : obstacles.leafPairs) {
        tested[k] = 0;
    }
    for (const ObstacleTree& tree : obstacles.trees) {
        const physics::Vec3<B> p = position[tree.moving];
        pending.clear();
        unsigned next = tree.root;
        for (;;) {
            const ObstacleNode& node = obstacles.nodes[next];
            const physics::Vec3<B> d = p - physics::convert<B>(node.centre);
            if (any(dot(d, d) < B(node.farSquared))) {
                for (unsigned k = 0; k < node.pairCount; ++k) {
                    tested[obstacles.leafPairs[node.firstPair + k]] = 1;
                }
                if (node.childCount > 0) {
                    pending.push_back(node.firstChild + 1);
                    next = node.firstChild;
                    continue;
                }
            }
            if (pending.empty()) {
                break;
            }
            next = pending.back();
            pending.pop_back();
        }
    }
}

} // namespace batch
} // namespace ensemble
} // namespace tvk
