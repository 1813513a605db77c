#include "batch/FixedObstacles.h"

#include "batch/BatchPlan.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tvk {
namespace ensemble {
namespace batch {
namespace {

// Pairs per leaf. A moving particle with fewer fixed partners than two leaves hold is tested
// pair by pair.
constexpr std::size_t LeafSize = 4;

// Relative margin of a node's far distance: far above the rounding of the pair test and of
// the node test in single precision (a few parts in 2²⁴).
constexpr double Margin = 1e-5;

// Far distances whose square comes near the largest float are not used: the trees are then
// left out (only absurdly large worlds get there).
constexpr double LargestFarSquared = 0.25 * FLT_MAX;

struct Partner {
    unsigned pair;
    double centre[3]; // of the fixed particle (m)
    double radius;    // m
};

class TreeBuilder {
public:
    TreeBuilder(FixedObstacles& obstacles, double movingRadius) : obstacles_(obstacles), movingRadius_(movingRadius) {}

    // Fills node `slot` with the partners [first, last); false where a far distance is too
    // large to use.
    bool fill(std::size_t slot, Partner* first, Partner* last)
    {
        const auto count = static_cast<std::size_t>(last - first);
        double mean[3] = {0.0, 0.0, 0.0};
        for (const Partner* p = first; p != last; ++p) {
            for (int axis = 0; axis < 3; ++axis) {
                mean[axis] += p->centre[axis] / static_cast<double>(count);
            }
        }
        const physics::Vec3<float> centre{static_cast<float>(mean[0]), static_cast<float>(mean[1]),
                                          static_cast<float>(mean[2])};
        double reach = 0.0; // of the partners' spheres from the (rounded) centre
        for (const Partner* p = first; p != last; ++p) {
            const double dx = p->centre[0] - double{centre.x};
            const double dy = p->centre[1] - double{centre.y};
            const double dz = p->centre[2] - double{centre.z};
            reach = std::max(reach, std::sqrt(dx * dx + dy * dy + dz * dz) + p->radius);
        }
        const double far = (reach + movingRadius_) * (1.0 + Margin);
        if (!(far * far < LargestFarSquared)) {
            return false;
        }
        float farSquared = static_cast<float>(far * far);
        if (static_cast<double>(farSquared) < far * far) {
            farSquared = std::nextafter(farSquared, FLT_MAX);
        }
        ObstacleNode& node = obstacles_.nodes[slot];
        node.centre = centre;
        node.farSquared = farSquared;
        if (count <= LeafSize) {
            node.firstPair = static_cast<unsigned>(obstacles_.leafPairs.size());
            node.pairCount = static_cast<unsigned>(count);
            for (const Partner* p = first; p != last; ++p) {
                obstacles_.leafPairs.push_back(p->pair);
            }
            return true;
        }
        // Split at the middle of the widest extent of the centres, so that clusters of
        // obstacles (a block of spheres beside a peg) fall into subtrees of their own; at the
        // median where every centre falls to one side.
        double low[3] = {first->centre[0], first->centre[1], first->centre[2]};
        double high[3] = {low[0], low[1], low[2]};
        for (const Partner* p = first; p != last; ++p) {
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], p->centre[axis]);
                high[axis] = std::max(high[axis], p->centre[axis]);
            }
        }
        int widest = 0;
        for (int axis = 1; axis < 3; ++axis) {
            if (high[axis] - low[axis] > high[widest] - low[widest]) {
                widest = axis;
            }
        }
        const double split = 0.5 * (low[widest] + high[widest]);
        Partner* middle =
            std::partition(first, last, [widest, split](const Partner& p) { return p.centre[widest] < split; });
        if (middle == first || middle == last) {
            middle = first + count / 2;
            std::nth_element(first, middle, last, [widest](const Partner& a, const Partner& b) {
                return a.centre[widest] < b.centre[widest] || (a.centre[widest] == b.centre[widest] && a.pair < b.pair);
            });
        }
        const auto children = static_cast<unsigned>(obstacles_.nodes.size());
        obstacles_.nodes.resize(obstacles_.nodes.size() + 2);
        obstacles_.nodes[slot].firstChild = children;
        obstacles_.nodes[slot].childCount = 2;
        return fill(children, first, middle) && fill(children + 1, middle, last);
    }

private:
    FixedObstacles& obstacles_;
    double movingRadius_;
};

} // namespace

FixedObstacles gatherFixedObstacles(const BatchPlan& plan, const std::vector<Particle>& particles)
{
    FixedObstacles obstacles;
    obstacles.inTree.assign(plan.pairs.size(), 0);
    std::vector<std::vector<Partner>> partners(plan.particles.size());
    for (std::size_t k = 0; k < plan.pairs.size(); ++k) {
        const PairConstants& pair = plan.pairs[k];
        const bool fixedA = plan.particles[pair.a].fixed;
        const bool fixedB = plan.particles[pair.b].fixed;
        if (fixedA == fixedB) {
            continue;
        }
        const unsigned fixed = fixedA ? pair.a : pair.b;
        const Vector3& centre = particles[fixed].position;
        partners[fixedA ? pair.b : pair.a].push_back(
            {static_cast<unsigned>(k), {centre.getX(), centre.getY(), centre.getZ()}, plan.particles[fixed].radius});
    }
    for (std::size_t moving = 0; moving < partners.size(); ++moving) {
        std::vector<Partner>& list = partners[moving];
        if (list.size() < 2 * LeafSize) {
            continue;
        }
        const std::size_t nodesBefore = obstacles.nodes.size();
        const std::size_t pairsBefore = obstacles.leafPairs.size();
        obstacles.nodes.emplace_back();
        TreeBuilder builder(obstacles, plan.particles[moving].radius);
        if (!builder.fill(nodesBefore, list.data(), list.data() + list.size())) {
            obstacles.nodes.resize(nodesBefore);
            obstacles.leafPairs.resize(pairsBefore);
            continue;
        }
        obstacles.trees.push_back({static_cast<unsigned>(moving), static_cast<unsigned>(nodesBefore)});
        obstacles.deepest = std::max(obstacles.deepest, obstacles.nodes.size() - nodesBefore);
        for (const Partner& partner : list) {
            obstacles.inTree[partner.pair] = 1;
        }
    }
    return obstacles;
}

} // namespace batch
} // namespace ensemble
} // namespace tvk
