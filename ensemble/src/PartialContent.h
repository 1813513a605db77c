#pragma once

// What a partial result holds: nodes of the ensemble's merge tree.
//
// The tree is the binary tree over block indices: node (level L, index i) stands for
// blocks [i · 2^L, (i + 1) · 2^L) ∩ [0, blockCount), and its statistics are those of its
// left child (2i at level L − 1) combined with its right child (2i + 1), in that order; a
// node whose right child holds no block equals its left child. A partial result keeps the
// largest complete nodes of the blocks it holds: whenever both children of a node are
// present they are replaced by the node. Its content therefore depends on the set of blocks
// alone, never on the order in which blocks arrived or partial results were merged.
#include "Layout.h"

#include <tvk/Ensemble.h>

#include <cstdint>
#include <vector>

namespace tvk {
namespace ensemble {

/// What must agree between partial results that are merged: the ensemble (a fingerprint
/// of its world and request) and the sizes of everything a node holds.
struct PartialShape {
    std::uint64_t fingerprint = 0;
    std::uint64_t members = 0;
    std::uint64_t blockSize = 0;
    std::uint64_t blockCount = 0;
    std::uint64_t groupCount = 0;
    std::uint64_t hitCount = 0;
    std::uint64_t endStateFloats = 0; ///< per member

    friend bool operator==(const PartialShape& a, const PartialShape& b)
    {
        return a.fingerprint == b.fingerprint && a.members == b.members && a.blockSize == b.blockSize &&
               a.blockCount == b.blockCount && a.groupCount == b.groupCount && a.hitCount == b.hitCount &&
               a.endStateFloats == b.endStateFloats;
    }
};

PartialShape shapeOf(const Layout& layout, std::uint64_t fingerprint);

struct PartialNode {
    std::uint32_t level = 0;
    std::uint64_t index = 0;
    std::vector<double> moments;        ///< groupCount groups (Moments.h)
    std::vector<std::uint64_t> hits;    ///< per (target, body slot)
    std::vector<float> endStates;       ///< members of the node × endStateFloats, in member order
};

/// The first block of node (level, index), or UINT64_MAX when that is beyond any index.
std::uint64_t nodeFirstBlock(std::uint32_t level, std::uint64_t index);

} // namespace ensemble
} // namespace tvk

namespace tvk {

struct EnsemblePartial::Content {
    ensemble::PartialShape shape;
    std::vector<ensemble::PartialNode> nodes; ///< disjoint, in block order

    /// Blocks [first, end) of a node, clipped to the ensemble's blocks.
    std::uint64_t firstBlock(const ensemble::PartialNode& node) const;
    std::uint64_t endBlock(const ensemble::PartialNode& node) const;
    /// Members of a node.
    std::uint64_t members(const ensemble::PartialNode& node) const;
    /// Whether `node` stands for every block of the ensemble.
    bool isRoot(const ensemble::PartialNode& node) const;

    /// Adds a node whose blocks are not held yet, combining it with every sibling present,
    /// up the tree. std::invalid_argument when its blocks overlap those held.
    void insert(ensemble::PartialNode node);
};

} // namespace tvk
