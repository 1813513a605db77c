#pragma once

// The components of one body during a step: split where a contact straddles them, merged
// to the budget, pruned. Any state dimension.
#include "gaussian/MergePass.h"
#include "gaussian/MixtureAlgebra.h"
#include "gaussian/OutcomeSplit.h"
#include "split/SplitChoice.h"
#include "split/SplitLineage.h"

#include <tvk/mixture/MixtureSettings.h>
#include <tvk/mixture/SplitTable.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace tvk {
namespace mixture {

template <int N>
class ComponentBudget {
public:
    std::vector<Piece<N>> pieces;
    /// Per piece, the splits it descends from (set by the caller with `pieces`; none if the
    /// sizes differ), and the number the next split event takes.
    std::vector<SplitLineage> lineages;
    int nextEvent = 0;

    /// Starts a step with `pieces` (set by the caller) unprotected.
    void begin()
    {
        if (lineages.size() != pieces.size()) {
            lineages.assign(pieces.size(), SplitLineage{});
        }
        ids_.clear();
        protected_.clear();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            ids_.push_back(static_cast<int>(i));
            protected_.push_back(0);
        }
    }

    /// Splits the pieces that `choose(piece)` finds straddling, the one with the largest
    /// weight times ambiguity first, then its parts that still straddle, greedily, within
    /// the budget. A split that would exceed the budget first merges the pair of pieces that
    /// straddle nothing, and whose k-σ regions overlap (regionsOverlap), with the least merge
    /// cost, where that cost (Runnalls' bound, nats) is below the split's priority (weight
    /// times ambiguity); without such a pair, splitting ends. Runnalls' bound alone, weighted
    /// by the pieces' weights, finds light pieces cheap to merge however far apart they lie.
    /// Before any split, the splits whose parts straddle nothing and are still carried by one
    /// map are merged back (giveBack). A piece is split at its contact's boundary into the
    /// members that meet the contact and those that miss it (settings.splitAtContact), or by
    /// the table.
    template <typename Choose>
    void split(const SplitTable& table, const MixtureSettings& settings, Choose choose)
    {
        candidates_.clear();
        const auto consider = [&](std::size_t i) {
            const Piece<N>& piece = pieces[i];
            if (piece.weight < settings.minimumSplitWeight) {
                return;
            }
            const SplitChoice<N> choice = choose(piece);
            if (choice.ambiguity > 0.0) {
                candidates_.push_back(
                    Candidate{ids_[i], piece.weight * choice.ambiguity, choice.direction, choice.boundary});
                protected_[i] = 1;
            }
        };
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            consider(i);
        }
        giveBack(consider);
        const std::size_t extra = settings.splitAtContact ? 1 : table.weights.size() - 1;
        int nextId = ids_.empty() ? 0 : *std::max_element(ids_.begin(), ids_.end()) + 1;
        while (!candidates_.empty()) {
            // The most straddling candidate; the earliest of equals, so that runs repeat.
            std::size_t best = 0;
            for (std::size_t c = 1; c < candidates_.size(); ++c) {
                if (candidates_[c].priority > candidates_[best].priority) {
                    best = c;
                }
            }
            const Candidate candidate = candidates_[best];
            candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(best));
            // Room is made only by merges that lose less than the split gains: Runnalls' bound
            // on the discrimination lost against the weight of the straddling probability.
            while (pieces.size() + extra > settings.componentBudget &&
                   mergeCheapestPair(false, candidate.priority, settings.splitSigmas)) {
            }
            if (pieces.size() + extra > settings.componentBudget) {
                return;
            }
            const auto at = static_cast<std::size_t>(std::find(ids_.begin(), ids_.end(), candidate.id) - ids_.begin());
            parts_.clear();
            if (settings.splitAtContact) {
                splitAtBoundary(pieces[at], candidate.direction, candidate.boundary, parts_);
            } else {
                splitAlong(pieces[at], candidate.direction, table, parts_);
            }
            const SplitLineage lineage =
                parts_.size() > 1
                    ? lineages[at].child({nextEvent++, static_cast<int>(parts_.size()), groupMergeCost<N>(parts_)})
                    : lineages[at];
            erase(at);
            for (const Piece<N>& part : parts_) {
                pieces.push_back(part);
                lineages.push_back(lineage);
                ids_.push_back(nextId++);
                protected_.push_back(1);
                consider(pieces.size() - 1);
            }
        }
    }

    /// Merges every piece lighter than `pruneWeight` into the piece closest to it (least
    /// merge cost), then merges the cheapest pairs while there are more than `budget`.
    void prune(double pruneWeight, unsigned budget)
    {
        for (;;) {
            std::size_t light = pieces.size();
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (pieces[i].weight < pruneWeight) {
                    light = i;
                    break;
                }
            }
            if (light == pieces.size() || pieces.size() < 2) {
                break;
            }
            std::size_t first = 0;
            std::size_t second = 0;
            double best = 0.0;
            pass_.begin(pieces);
            pass_.cheapest([&](std::size_t i, std::size_t j) { return i == light || j == light; },
                           [](std::size_t, std::size_t) { return true; }, first, second, best);
            const std::size_t closest = first == light ? second : first;
            pieces[closest] = merge(pieces[closest], pieces[light]);
            lineages[closest] = SplitLineage::common(lineages[closest], lineages[light]);
            erase(light);
        }
        while (pieces.size() > budget && mergeCheapestPair(true, std::numeric_limits<double>::infinity(), 0.0)) {
        }
    }

private:
    struct Candidate {
        int id = 0;
        double priority = 0.0;
        Eigen::Matrix<double, N, 1> direction;
        double boundary = 0.0;
    };

    void erase(std::size_t at)
    {
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at));
        lineages.erase(lineages.begin() + static_cast<std::ptrdiff_t>(at));
        ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(at));
        protected_.erase(protected_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // Merges the pair of pieces with the least merge cost, among the unprotected ones unless
    // `protectedToo` and, for `regionSigmas` > 0, among those whose regionSigmas-σ regions
    // overlap, if that cost is below `limit`. False when there is no such pair.
    bool mergeCheapestPair(bool protectedToo, double limit, double regionSigmas)
    {
        double best = 0.0;
        std::size_t first = 0;
        std::size_t second = 0;
        pass_.begin(pieces);
        const bool found = pass_.cheapest(
            [&](std::size_t i, std::size_t j) { return protectedToo || (!protected_[i] && !protected_[j]); },
            [&](std::size_t i, std::size_t j) {
                return !(regionSigmas > 0.0) || regionsOverlap(pieces[i], pieces[j], regionSigmas);
            },
            first, second, best);
        if (!found || !(best < limit)) {
            return false;
        }
        pieces[first] = merge(pieces[first], pieces[second]);
        lineages[first] = SplitLineage::common(lineages[first], lineages[second]);
        protected_[first] = static_cast<char>(protected_[first] || protected_[second]);
        erase(second);
        return true;
    }

    // Merges back every split all of whose parts are still there and still one split carried
    // by one affine map (stillOneSplit): a contact that was expected has passed without
    // separating them, and the split's components are free for the splits to come. The
    // merged piece is considered for a split afresh with the others. Innermost splits first,
    // so that an outer split can complete.
    template <typename Consider>
    void giveBack(Consider consider)
    {
        rejected_.clear();
        for (bool merged = true; merged;) {
            merged = false;
            for (std::size_t i = 0; i < pieces.size() && !merged; ++i) {
                const int event = lineages[i].last();
                if (event < 0 || std::find(rejected_.begin(), rejected_.end(), event) != rejected_.end()) {
                    continue;
                }
                members_.clear();
                group_.clear();
                for (std::size_t j = i; j < pieces.size(); ++j) {
                    if (lineages[j].last() == event && !protected_[j]) {
                        members_.push_back(j);
                        group_.push_back(pieces[j]);
                    }
                }
                const SplitLineage::Split& made = lineages[i].lastSplit();
                const std::size_t parts = static_cast<std::size_t>(made.parts);
                if (members_.size() != parts || !stillOneSplit<N>(group_, made, GiveBackTolerance)) {
                    rejected_.push_back(event);
                    continue;
                }
                pieces[i] = momentMatch<N>(group_);
                lineages[i] = lineages[i].parent();
                for (std::size_t m = members_.size(); m-- > 1;) {
                    erase(members_[m]);
                }
                consider(i);
                merged = true;
            }
        }
    }

    // How far (nats per unit weight) a split's merge cost may rise above an unchanged split's
    // and its parts still count as carried by one map.
    static constexpr double GiveBackTolerance = 1e-3;

    std::vector<int> ids_;         // per piece: a number that stays with it while others merge
    std::vector<char> protected_;  // per piece: about to be split, or made by a split
    std::vector<Candidate> candidates_;
    std::vector<Piece<N>> parts_;
    MergePass<N> pass_;
    std::vector<Piece<N>> group_;       // giveBack: the parts of one split
    std::vector<std::size_t> members_;  // giveBack: their indices
    std::vector<int> rejected_;         // giveBack: splits found still needed this step
};

} // namespace mixture
} // namespace tvk
