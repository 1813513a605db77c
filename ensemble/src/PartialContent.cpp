/*
 * Keeps a partial result's merge-tree nodes as a disjoint list sorted by first block, and merges
 * siblings upward as they arrive. nodeFirstBlock maps (level, index) to a first block, saturating
 * at Beyond instead of overflowing, and Content clips that against blockCount to get each node's
 * block range and member count. combine builds a parent from two children: it weights the moment
 * groups by the children's member counts, sums hits, and concatenates end states left then right.
 * insert rejects overlap, then replaces the node by its parent while the exact sibling is held,
 * and stores the result in block order.
 */
#include "PartialContent.h"

#include "Moments.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace tvk {
namespace ensemble {
namespace {

// Saturated result of nodeFirstBlock when a node's first block cannot be represented; endBlock
// also uses it for an index with no successor.
constexpr std::uint64_t Beyond = std::numeric_limits<std::uint64_t>::max();

// The node above `left` and `right`, siblings in that order.
PartialNode combine(const EnsemblePartial::Content& content, const PartialNode& left,
                    const PartialNode& right)
{
    PartialNode node;
    node.level = left.level + 1;
    // The left child always has an even index, so shifting it right gives the parent's index.
    node.index = left.index >> 1;
    // Member counts weight each child's moments; a clipped last node may hold fewer members than a
    // full one.
    const double leftCount = static_cast<double>(content.members(left));
    const double rightCount = static_cast<double>(content.members(right));
    node.moments.resize(left.moments.size());
    // One combineGroups call per group of GroupSize entries.
    for (std::size_t g = 0; g < node.moments.size(); g += GroupSize) {
        combineGroups(&node.moments[g], &left.moments[g], leftCount, &right.moments[g], rightCount);
    }
    node.hits.resize(left.hits.size());
    for (std::size_t h = 0; h < node.hits.size(); ++h) {
        node.hits[h] = left.hits[h] + right.hits[h];
    }
    node.endStates.reserve(left.endStates.size() + right.endStates.size());
    // Left's end states go first, so the parent keeps member order.
    node.endStates.insert(node.endStates.end(), left.endStates.begin(), left.endStates.end());
    node.endStates.insert(node.endStates.end(), right.endStates.begin(), right.endStates.end());
    return node;
}

} // namespace

PartialShape shapeOf(const Layout& layout, std::uint64_t fingerprint)
{
    PartialShape shape;
    shape.fingerprint = fingerprint;
    shape.members = layout.members;
    shape.blockSize = layout.blockSize;
    shape.blockCount = layout.blockCount;
    shape.groupCount = layout.groupCount;
    shape.hitCount = layout.hitCount;
    shape.endStateFloats = layout.endStateFloats;
    return shape;
}

std::uint64_t nodeFirstBlock(std::uint32_t level, std::uint64_t index)
{
    // Shifting a 64-bit value by 64 or more is undefined, so this is handled apart: only index 0
    // can still start at block 0.
    if (level >= 64) {
        return index == 0 ? 0 : Beyond;
    }
    // index << level fits only if index ≤ max >> level; for example, level 62 and index 4 give 4 >
    // 3, so the result is Beyond.
    return index > (Beyond >> level) ? Beyond : index << level;
}

} // namespace ensemble

using ensemble::PartialNode;
using ensemble::nodeFirstBlock;

std::uint64_t EnsemblePartial::Content::firstBlock(const PartialNode& node) const
{
    return std::min(nodeFirstBlock(node.level, node.index), shape.blockCount);
}

std::uint64_t EnsemblePartial::Content::endBlock(const PartialNode& node) const
{
    const std::uint64_t end =
        node.index == ensemble::Beyond ? ensemble::Beyond : nodeFirstBlock(node.level, node.index + 1);
    return std::min(end, shape.blockCount);
}

std::uint64_t EnsemblePartial::Content::members(const PartialNode& node) const
{
    const auto membersBefore = [this](std::uint64_t block) {
        // The last block may be short. With members 10, blockSize 4 and blockCount 3, node (1, 1)
        // clips to blocks [2, 3), giving 10 − 8 = 2 members.
        return std::min(block * shape.blockSize, shape.members);
    };
    return membersBefore(endBlock(node)) - membersBefore(firstBlock(node));
}

bool EnsemblePartial::Content::isRoot(const PartialNode& node) const
{
    // A node is the root when its index is 0 and its 2^level blocks cover blockCount; the level ≥
    // 64 test comes first to avoid an oversized shift.
    return node.index == 0 && (node.level >= 64 || shape.blockCount <= (std::uint64_t{1} << node.level));
}

void EnsemblePartial::Content::insert(PartialNode node)
{
    const auto byFirstBlock = [this](const PartialNode& held, std::uint64_t block) {
        return firstBlock(held) < block;
    };
    const std::uint64_t first = firstBlock(node);
    const std::uint64_t end = endBlock(node);
    // Only two nodes can overlap the new one: the first held node starting at or after `first`,
    // and the one just before it.
    auto place = std::lower_bound(nodes.begin(), nodes.end(), first, byFirstBlock);
    if ((place != nodes.end() && firstBlock(*place) < end) ||
        (place != nodes.begin() && endBlock(*(place - 1)) > first)) {
        throw std::invalid_argument("tvk::EnsemblePartial: blocks " + std::to_string(first) + " to " +
                                    std::to_string(end - 1) + " are held twice");
    }

    while (!isRoot(node)) {
        const std::uint64_t siblingIndex = node.index ^ 1;
        const std::uint64_t siblingFirst = nodeFirstBlock(node.level, siblingIndex);
        // With blockCount 5, node (0, 4) rises to (1, 2) and then to (2, 1) without combining,
        // because each right sibling starts at or past block 5.
        if ((node.index & 1) == 0 && siblingFirst >= shape.blockCount) {
            ++node.level; // no block to the right: the parent equals this node
            node.index >>= 1;
            continue;
        }
        auto sibling = std::lower_bound(nodes.begin(), nodes.end(), siblingFirst, byFirstBlock);
        // Stop unless the sibling is held whole at this level; if only parts of it are held, the
        // node stays as it is.
        if (sibling == nodes.end() || sibling->level != node.level || sibling->index != siblingIndex) {
            break;
        }
        // An even index is the left child, and the argument order of combine fixes the parent's
        // end-state order.
        PartialNode parent = (node.index & 1) == 0 ? ensemble::combine(*this, node, *sibling)
                                                   : ensemble::combine(*this, *sibling, node);
        nodes.erase(sibling);
        node = std::move(parent);
    }
    // Erasing invalidated `place`, and the merged node may start earlier, so the position is
    // searched again.
    place = std::lower_bound(nodes.begin(), nodes.end(), firstBlock(node), byFirstBlock);
    nodes.insert(place, std::move(node));
}

} // namespace tvk
