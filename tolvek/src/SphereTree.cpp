// Sphere trees: the one-sphere tree and the top-down builder over a list of leaf spheres.
#include <tvk/tolvek/SphereTree.h>
#include <tvk/tolvek/XCollision.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>

namespace tvk {
namespace {

using Sphere = ExtraData_SphereTree::Sphere;

// Sizes of the groups that a node over `count` leaves splits into, zero for unused slots.
// Up to four leaves become the node's children directly; more are halved along the longest
// axis of their centres and each half is halved again along its own longest axis. The sizes
// depend on the count alone, so the number of nodes is known before building.
std::array<std::size_t, 4> groupSizes(std::size_t count)
{
    if (count <= 4) {
        std::array<std::size_t, 4> sizes{0, 0, 0, 0};
        for (std::size_t i = 0; i < count; ++i) {
            sizes[i] = 1;
        }
        return sizes;
    }
    const std::size_t half0 = count / 2;
    const std::size_t half1 = count - half0;
    return {half0 / 2, half0 - half0 / 2, half1 / 2, half1 - half1 / 2};
}

std::size_t nodeCount(std::size_t leafCount)
{
    if (leafCount == 1) {
        return 1;
    }
    std::size_t count = 1;
    for (std::size_t size : groupSizes(leafCount)) {
        if (size > 0) {
            count += nodeCount(size);
        }
    }
    return count;
}

void checkSphere(const Point3& center, float radius, std::size_t index)
{
    const bool finiteCenter = std::isfinite(center.getX()) && std::isfinite(center.getY()) &&
                              std::isfinite(center.getZ());
    if (!finiteCenter || !std::isfinite(radius) || radius < 0.0f) {
        throw XCollision("ExtraData_SphereTree: sphere " + std::to_string(index) +
                         " needs a finite centre and a finite radius >= 0");
    }
}

// A sphere in double precision, for the enclosing-sphere arithmetic.
struct Ball {
    double c[3];
    double r;
};

Ball toBall(const Sphere& sphere)
{
    return {{sphere.center.getX(), sphere.center.getY(), sphere.center.getZ()}, sphere.radius};
}

double distance(const double a[3], const double b[3])
{
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double dz = b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The smallest ball enclosing the balls a and b.
Ball encloseTwo(const Ball& a, const Ball& b)
{
    const double d = distance(a.c, b.c);
    if (d + b.r <= a.r) {
        return a;
    }
    if (d + a.r <= b.r) {
        return b;
    }
    const double r = 0.5 * (d + a.r + b.r);
    const double t = (r - a.r) / d; // d > 0 here: neither ball contains the other
    return Ball{{a.c[0] + t * (b.c[0] - a.c[0]), a.c[1] + t * (b.c[1] - a.c[1]),
                 a.c[2] + t * (b.c[2] - a.c[2])},
                r};
}

// The radius that makes a ball around `center` enclose every ball of `balls`.
double radiusAround(const double center[3], const std::vector<Ball>& balls)
{
    double radius = 0.0;
    for (const Ball& ball : balls) {
        radius = std::max(radius, distance(center, ball.c) + ball.r);
    }
    return radius;
}

// A ball enclosing `balls` (not empty), within a fraction of a percent of the smallest one
// as a rule. It starts from the ball around the two balls that reach farthest apart along
// one coordinate axis, grown in one sweep to take in the others; then, a few times, the
// best ball so far is shrunk by 5 % and grown again in a sweep that starts elsewhere,
// which walks its centre towards the middle.
Ball encloseBalls(const std::vector<Ball>& balls)
{
    const std::size_t count = balls.size();
    std::size_t lo = 0;
    std::size_t hi = 0;
    double widest = -1.0;
    for (int axis = 0; axis < 3; ++axis) {
        std::size_t axisLo = 0;
        std::size_t axisHi = 0;
        for (std::size_t i = 1; i < count; ++i) {
            if (balls[i].c[axis] - balls[i].r < balls[axisLo].c[axis] - balls[axisLo].r) {
                axisLo = i;
            }
            if (balls[i].c[axis] + balls[i].r > balls[axisHi].c[axis] + balls[axisHi].r) {
                axisHi = i;
            }
        }
        const double extent =
            distance(balls[axisLo].c, balls[axisHi].c) + balls[axisLo].r + balls[axisHi].r;
        if (extent > widest) {
            widest = extent;
            lo = axisLo;
            hi = axisHi;
        }
    }
    Ball best = encloseTwo(balls[lo], balls[hi]);
    for (const Ball& ball : balls) {
        best = encloseTwo(best, ball);
    }
    best.r = radiusAround(best.c, balls);

    constexpr int Refinements = 8;
    Ball ball = best;
    for (int round = 0; round < Refinements; ++round) {
        ball.r *= 0.95;
        const std::size_t start = (static_cast<std::size_t>(round) * 7919u) % count;
        for (std::size_t k = 0; k < count; ++k) {
            ball = encloseTwo(ball, balls[(start + k) % count]);
        }
        ball.r = radiusAround(ball.c, balls);
        if (ball.r < best.r) {
            best = ball;
        }
    }
    return best;
}

// Sets the node's sphere to one enclosing `balls`, exactly as stored in single precision.
// Rounding the centre to float moves it by at most half a float step per coordinate, which
// the radius absorbs as a bound. (Measuring the radius from the rounded centre instead
// would be tighter, but GCC 12 at -O2 folds the round trip double -> float -> double of a
// vectorised pair of coordinates to the unrounded value.)
void setEnclosingSphere(SphereNode& node, const std::vector<Ball>& balls)
{
    const Ball ball = encloseBalls(balls);
    const double magnitude =
        std::max({std::fabs(ball.c[0]), std::fabs(ball.c[1]), std::fabs(ball.c[2])});
    const double centerShift = magnitude * 0x1p-22; // > sqrt(3) half-steps of a float
    // Rounding to the nearest float loses at most half a step (2^-24 relative): 2^-22 on
    // top keeps the stored radius above the exact one.
    const double radius = (ball.r + centerShift) * (1.0 + 0x1p-22);
    node.center = Point3(static_cast<float>(ball.c[0]), static_cast<float>(ball.c[1]),
                         static_cast<float>(ball.c[2]));
    node.radius = static_cast<float>(radius);
}

// The axis (0, 1, 2) along which the centres of `leaves[order[begin..end)]` spread most.
int longestAxis(const std::vector<Sphere>& leaves, const std::size_t* begin, const std::size_t* end)
{
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    float hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (const std::size_t* it = begin; it != end; ++it) {
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = std::min(lo[axis], leaves[*it].center.getElem(axis));
            hi[axis] = std::max(hi[axis], leaves[*it].center.getElem(axis));
        }
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
        if (hi[a] - lo[a] > hi[axis] - lo[axis]) {
            axis = a;
        }
    }
    return axis;
}

// Orders the range by the centre coordinate on its longest axis, ties by leaf index, so
// that the split does not depend on the sorting algorithm.
void sortAlongLongestAxis(const std::vector<Sphere>& leaves, std::size_t* begin, std::size_t* end)
{
    const int axis = longestAxis(leaves, begin, end);
    std::sort(begin, end, [&](std::size_t a, std::size_t b) {
        const float ca = leaves[a].center.getElem(axis);
        const float cb = leaves[b].center.getElem(axis);
        return ca < cb || (ca == cb && a < b);
    });
}

class Builder {
public:
    Builder(const std::vector<Sphere>& leaves, std::vector<SphereNode>& nodes)
        : leaves_(leaves), nodes_(nodes)
    {
    }

    // Builds the subtree over order[begin..end) in depth-first order and returns its root.
    SphereNode* build(std::size_t* begin, std::size_t* end)
    {
        const std::size_t count = static_cast<std::size_t>(end - begin);
        nodes_.emplace_back();
        SphereNode* node = &nodes_.back();
        if (count == 1) {
            node->center = leaves_[*begin].center;
            node->radius = leaves_[*begin].radius;
            return node;
        }
        const std::array<std::size_t, 4> sizes = groupSizes(count);
        if (count > 4) {
            std::size_t* middle = begin + (sizes[0] + sizes[1]);
            sortAlongLongestAxis(leaves_, begin, end);
            sortAlongLongestAxis(leaves_, begin, middle);
            sortAlongLongestAxis(leaves_, middle, end);
        }
        std::size_t children = 0;
        std::size_t* groupBegin = begin;
        for (std::size_t size : sizes) {
            if (size > 0) {
                node->children[children++] = build(groupBegin, groupBegin + size);
                groupBegin += size;
            }
        }
        // The node encloses the leaves below it; its inner children may reach out further.
        balls_.clear();
        for (const std::size_t* it = begin; it != end; ++it) {
            balls_.push_back(toBall(leaves_[*it]));
        }
        setEnclosingSphere(*node, balls_);
        return node;
    }

private:
    const std::vector<Sphere>& leaves_;
    std::vector<SphereNode>& nodes_;
    std::vector<Ball> balls_; // scratch
};

// Checks that `nodes` (not empty) form a tree as ExtraData_SphereTree's stored-node
// constructor requires; returns the number of leaves.
std::size_t checkStoredTree(const std::vector<ExtraData_SphereTree::StoredNode>& nodes)
{
    const std::size_t count = nodes.size();
    const auto fault = [](std::size_t node, const std::string& why) {
        return XCollision("ExtraData_SphereTree: node " + std::to_string(node) + " " + why);
    };
    std::vector<std::uint8_t> parents(count, 0);
    std::vector<std::int32_t> parentOf(count, -1);
    std::vector<int> depth(count, 1);
    std::size_t leaves = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ExtraData_SphereTree::StoredNode& node = nodes[i];
        checkSphere(node.center, node.radius, i);
        bool ended = false;
        for (int slot = 0; slot < 4; ++slot) {
            const std::int32_t child = node.children[slot];
            if (child < 0) {
                if (child != -1) {
                    throw fault(i, "has child " + std::to_string(child) + " in slot " +
                                       std::to_string(slot) + "; -1 stands for none");
                }
                ended = true;
                continue;
            }
            if (ended) {
                throw fault(i, "has a child in slot " + std::to_string(slot) + " after an empty slot");
            }
            if (static_cast<std::size_t>(child) <= i || static_cast<std::size_t>(child) >= count) {
                throw fault(i, "names child " + std::to_string(child) + ", which is not a node after it among the " +
                                   std::to_string(count) + " nodes");
            }
            if (parents[static_cast<std::size_t>(child)]++ != 0) {
                throw fault(static_cast<std::size_t>(child), "is the child of two nodes");
            }
            parentOf[static_cast<std::size_t>(child)] = static_cast<std::int32_t>(i);
            depth[static_cast<std::size_t>(child)] = depth[i] + 1;
            if (depth[i] >= ExtraData_SphereTree::MaxStoredDepth) {
                throw fault(static_cast<std::size_t>(child), "lies deeper than " +
                                                                 std::to_string(ExtraData_SphereTree::MaxStoredDepth) +
                                                                 " levels");
            }
        }
        leaves += node.children[0] < 0 ? 1 : 0;
    }
    for (std::size_t i = 1; i < count; ++i) {
        if (parents[i] == 0) {
            throw fault(i, "is the child of no node");
        }
    }
    // Every inner sphere encloses the leaves below it: each leaf is checked against its
    // ancestors, at most MaxStoredDepth of them.
    for (std::size_t i = 0; i < count; ++i) {
        if (nodes[i].children[0] >= 0) {
            continue;
        }
        const Ball leaf = toBall({nodes[i].center, nodes[i].radius});
        for (std::int32_t up = parentOf[i]; up >= 0; up = parentOf[static_cast<std::size_t>(up)]) {
            const ExtraData_SphereTree::StoredNode& inner = nodes[static_cast<std::size_t>(up)];
            const Ball ball = toBall({inner.center, inner.radius});
            const double reach = distance(ball.c, leaf.c) + leaf.r;
            if (reach - ball.r > 1e-9 * (reach + ball.r)) {
                throw fault(static_cast<std::size_t>(up), "does not enclose leaf " + std::to_string(i) + " below it");
            }
        }
    }
    return leaves;
}

} // namespace

ExtraData::~ExtraData() = default;

ExtraData_SphereTree::ExtraData_SphereTree(Point3 center, float radius)
{
    checkSphere(center, radius, 0);
    nodes_.emplace_back();
    nodes_[0].center = center;
    nodes_[0].radius = radius;
    leafCount_ = 1;
}

ExtraData_SphereTree::ExtraData_SphereTree(const std::vector<Sphere>& leaves)
{
    if (leaves.empty()) {
        throw XCollision("ExtraData_SphereTree: a sphere tree needs at least one sphere");
    }
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        checkSphere(leaves[i].center, leaves[i].radius, i);
    }
    // Children point into nodes_, which therefore never reallocates after this.
    nodes_.reserve(nodeCount(leaves.size()));
    std::vector<std::size_t> order(leaves.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    Builder(leaves, nodes_).build(order.data(), order.data() + order.size());
    leafCount_ = leaves.size();
}

ExtraData_SphereTree::ExtraData_SphereTree(const std::vector<StoredNode>& nodes)
{
    if (nodes.empty()) {
        throw XCollision("ExtraData_SphereTree: a sphere tree needs at least one node");
    }
    if (nodes.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw XCollision("ExtraData_SphereTree: " + std::to_string(nodes.size()) + " nodes are too many");
    }
    leafCount_ = checkStoredTree(nodes);
    nodes_.resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes_[i].center = nodes[i].center;
        nodes_[i].radius = nodes[i].radius;
        for (int slot = 0; slot < 4; ++slot) {
            const std::int32_t child = nodes[i].children[slot];
            nodes_[i].children[slot] = child >= 0 ? &nodes_[static_cast<std::size_t>(child)] : nullptr;
        }
    }
}

std::vector<ExtraData_SphereTree::StoredNode> ExtraData_SphereTree::getStoredNodes() const
{
    std::vector<StoredNode> stored(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        stored[i].center = nodes_[i].center;
        stored[i].radius = nodes_[i].radius;
        for (int slot = 0; slot < 4; ++slot) {
            const SphereNode* child = nodes_[i].children[slot];
            stored[i].children[slot] = child != nullptr ? static_cast<std::int32_t>(child - nodes_.data()) : -1;
        }
    }
    return stored;
}

} // namespace tvk
