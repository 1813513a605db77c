#pragma once

// One search for the pair of pieces cheapest to merge. Runnalls' cost of a pair needs the
// log-determinants of both pieces and of their merge; a pass shares one ridge among all its
// pairs, so that each piece's own log-determinant is computed once per pass instead of once
// per pair, and skips pairs whose cost a bound from traces alone puts above the best so far.
#include "gaussian/MixtureAlgebra.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace tvk {
namespace mixture {

template <int N>
class MergePass {
public:
    /// Starts a pass over `pieces`, which must not change until the pass ends. Its ridge is
    /// mergeRidge of the largest mean variance of any piece or any pair's merge: at least
    /// each pair's own, and it cancels as well when every pair shares it.
    void begin(const std::vector<Piece<N>>& pieces)
    {
        pieces_ = &pieces;
        const std::size_t n = pieces.size();
        traces_.resize(n);
        logDets_.assign(n, std::numeric_limits<double>::quiet_NaN());
        double largest = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            traces_[i] = pieces[i].covariance.trace();
            largest = std::max(largest, traces_[i]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                const Traces t = traces(i, j);
                largest = std::max(largest, t.spread + t.gap);
            }
        }
        ridge_ = mergeRidge(largest / N);
    }

    double ridge() const { return ridge_; }

    /// The cost of merging pieces i and j (mergeCost with the pass's ridge).
    double cost(std::size_t i, std::size_t j)
    {
        const std::vector<Piece<N>>& pieces = *pieces_;
        return mergeCost<N>(pieces[i], logDet(i), pieces[j], logDet(j), ridge_);
    }

    /// A lower bound on cost(i, j) from traces. With M = (wa Pa + wb Pb) / w, all with the
    /// ridge, log det Pab = log det M + log(1 + (wa wb / w²) Δᵀ M⁻¹ Δ); log det is concave, so
    /// w log det M ≥ wa log det Pa + wb log det Pb, and Δᵀ M⁻¹ Δ ≥ |Δ|² / tr M.
    double lowerBound(std::size_t i, std::size_t j) const
    {
        const Traces t = traces(i, j);
        return 0.5 * t.weight * std::log1p(t.gap / (t.spread + N * ridge_));
    }

    /// The pair i < j with the least cost among those that `admit(i, j)` (cheap) and then
    /// `confirm(i, j)` (asked only of a pair that would be the best so far) accept; of equal
    /// costs the first in (i, j) order. Pairs are tried in the order of their lower bounds,
    /// and a pair whose bound exceeds the best cost found is not evaluated. False without
    /// such a pair.
    template <typename Admit, typename Confirm>
    bool cheapest(Admit admit, Confirm confirm, std::size_t& first, std::size_t& second, double& best)
    {
        order_.clear();
        const std::size_t n = pieces_->size();
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                if (admit(i, j)) {
                    order_.push_back(Pair{lowerBound(i, j), i, j});
                }
            }
        }
        std::sort(order_.begin(), order_.end(), [](const Pair& x, const Pair& y) {
            return x.bound < y.bound || (x.bound == y.bound && (x.i < y.i || (x.i == y.i && x.j < y.j)));
        });
        bool found = false;
        for (const Pair& pair : order_) {
            // The bound can exceed a cost it bounds by rounding: a margin keeps such pairs.
            if (found && pair.bound * (1.0 - 1e-9) - 1e-12 > best) {
                break;
            }
            const double cost = this->cost(pair.i, pair.j);
            const bool better = !found || cost < best ||
                                (cost == best && (pair.i < first || (pair.i == first && pair.j < second)));
            if (better && confirm(pair.i, pair.j)) {
                best = cost;
                first = pair.i;
                second = pair.j;
                found = true;
            }
        }
        return found;
    }

private:
    struct Pair {
        double bound = 0.0;
        std::size_t i = 0;
        std::size_t j = 0;
    };

    // Of a pair: its weight, the weighted mean of its traces and the trace of its rank-one
    // term (wa wb / w²) |Δ|²; all zero for a pair without weight.
    struct Traces {
        double weight = 0.0;
        double spread = 0.0;
        double gap = 0.0;
    };

    Traces traces(std::size_t i, std::size_t j) const
    {
        const Piece<N>& a = (*pieces_)[i];
        const Piece<N>& b = (*pieces_)[j];
        Traces t;
        t.weight = a.weight + b.weight;
        if (t.weight > 0.0) {
            const double fa = a.weight / t.weight;
            const double fb = b.weight / t.weight;
            t.spread = fa * traces_[i] + fb * traces_[j];
            t.gap = fa * fb * (b.mean - a.mean).squaredNorm();
        }
        return t;
    }

    double logDet(std::size_t i)
    {
        if (std::isnan(logDets_[i])) {
            logDets_[i] = logDeterminant<N>((*pieces_)[i].covariance, ridge_);
        }
        return logDets_[i];
    }

    const std::vector<Piece<N>>* pieces_ = nullptr;
    double ridge_ = 1e-300;
    std::vector<double> traces_;
    std::vector<double> logDets_;
    std::vector<Pair> order_;
};

} // namespace mixture
} // namespace tvk
