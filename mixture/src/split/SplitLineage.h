#pragma once

// Where a component came from: the splits that made it, so that the parts of a split can be
// merged back once the contact that caused it has passed without separating them.
//
// The parts of one split share the parent's covariance narrowed along the split direction.
// As long as every part is carried through the same affine step (no part's linearisation
// met the contact, or all met it alike), the parts stay the image of that split under one
// map, and merging them restores the image of the parent exactly: the first two moments
// always, and the distribution up to the split table's own error. A test that needs no
// record of the step: Runnalls' cost of merging the whole group, per unit weight,
//     c = ½ [log det P − Σ (wᵢ / W) log det Pᵢ],
// is unchanged by any invertible affine map of all parts, and for an unchanged split of a
// table whose parts have standard deviation σ (in units of the parent's along the split)
// it is −log σ: the parts narrow the parent only along one direction, by σ². Once a
// contact has sent the parts different ways (one bounced, another flew on), c grows above
// that, and the split keeps its components.
#include "gaussian/MixtureAlgebra.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tvk {
namespace mixture {

/// The splits a piece descends from, outermost first (a number per split event of its
/// body). A piece made by no split has depth 0. Nesting deeper than Capacity forgets the
/// outermost splits, whose parts are then never merged back.
struct SplitLineage {
    static constexpr int Capacity = 8;
    /// One split: its number, how many parts it made, and the group merge cost of its parts
    /// when made (nats per unit weight, groupMergeCost).
    struct Split {
        int event = -1;
        int parts = 0;
        double cost = 0.0;
    };
    std::array<Split, Capacity> splits{};
    int depth = 0;

    /// The split that made this piece, or −1.
    int last() const { return depth > 0 ? splits[depth - 1].event : -1; }
    const Split& lastSplit() const { return splits[depth - 1]; }

    /// The lineage of a part of `split` of this piece.
    SplitLineage child(const Split& split) const
    {
        SplitLineage result = *this;
        if (result.depth == Capacity) {
            std::copy(result.splits.begin() + 1, result.splits.end(), result.splits.begin());
            --result.depth;
        }
        result.splits[result.depth++] = split;
        return result;
    }

    /// The lineage of the parent of a split's parts (the last split undone).
    SplitLineage parent() const
    {
        SplitLineage result = *this;
        result.depth = std::max(0, result.depth - 1);
        return result;
    }

    /// The lineage of the merge of pieces of lineages a and b: the splits both descend from.
    static SplitLineage common(const SplitLineage& a, const SplitLineage& b)
    {
        SplitLineage result;
        while (result.depth < std::min(a.depth, b.depth) &&
               a.splits[result.depth].event == b.splits[result.depth].event) {
            result.splits[result.depth] = a.splits[result.depth];
            ++result.depth;
        }
        return result;
    }
};

/// Runnalls' cost of merging `group` into one piece, per unit weight (nats); the same ridge
/// as mergeCost's.
template <int N, typename Pieces>
double groupMergeCost(const Pieces& group)
{
    const Piece<N> merged = momentMatch<N>(group);
    if (!(merged.weight > 0.0)) {
        return 0.0;
    }
    double scale = merged.covariance.trace();
    for (const Piece<N>& piece : group) {
        scale = std::max(scale, piece.covariance.trace());
    }
    const double ridge = 1e-12 * scale / N + 1e-300;
    double parts = 0.0;
    for (const Piece<N>& piece : group) {
        parts += piece.weight * logDeterminant<N>(piece.covariance, ridge);
    }
    return 0.5 * (logDeterminant<N>(merged.covariance, ridge) - parts / merged.weight);
}

/// Whether `group`, all the parts of `split`, still is that split carried by one affine map:
/// its merge cost within `tolerance` nats (per unit weight) of the split's own.
template <int N, typename Pieces>
bool stillOneSplit(const Pieces& group, const SplitLineage::Split& split, double tolerance)
{
    return std::abs(groupMergeCost<N>(group) - split.cost) <= tolerance;
}

} // namespace mixture
} // namespace tvk
