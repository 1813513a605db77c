#pragma once

// Operations on weighted Gaussian pieces of any fixed dimension: moment-matched merging,
// the merge cost that decides which pieces to merge, and the split of a piece along one
// direction by a split table. Double precision; a piece's mean is a deviation from a
// reference state that the caller chooses (a rigid body's orientation has no vector mean).
#include <tvk/mixture/SplitTable.h>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace tvk {
namespace mixture {

template <int N>
struct Piece {
    double weight = 0.0;
    Eigen::Matrix<double, N, 1> mean = Eigen::Matrix<double, N, 1>::Zero();
    Eigen::Matrix<double, N, N> covariance = Eigen::Matrix<double, N, N>::Zero();
};

/// The single piece with the weight, mean and covariance of the pieces together.
template <int N, typename Pieces>
Piece<N> momentMatch(const Pieces& pieces)
{
    if (std::size(pieces) == 1) {
        return *std::begin(pieces);
    }
    Piece<N> result;
    for (const Piece<N>& piece : pieces) {
        result.weight += piece.weight;
        result.mean += piece.weight * piece.mean;
    }
    if (!(result.weight > 0.0)) {
        return result;
    }
    result.mean /= result.weight;
    for (const Piece<N>& piece : pieces) {
        const Eigen::Matrix<double, N, 1> offset = piece.mean - result.mean;
        result.covariance += piece.weight * (piece.covariance + offset * offset.transpose());
    }
    result.covariance /= result.weight;
    result.covariance = 0.5 * (result.covariance + result.covariance.transpose()).eval();
    return result;
}

template <int N>
Piece<N> merge(const Piece<N>& a, const Piece<N>& b)
{
    const Piece<N> pair[2] = {a, b};
    return momentMatch<N>(pair);
}

/// Factors covariance + ridge · I = L D Lᵀ in place, without pivoting: D on the diagonal,
/// each pivot at least `ridge`, the unit lower triangle L below it; reads the lower triangle.
/// Without pivoting is stable here: the matrix is symmetric positive definite, and its
/// rounding (about 1e-16 of its norm) stays far below a ridge of 1e-12 of its mean variance.
template <int N>
void factorRidged(Eigen::Matrix<double, N, N>& work, double ridge)
{
    for (int j = 0; j < N; ++j) {
        double pivot = work(j, j) + ridge;
        for (int k = 0; k < j; ++k) {
            pivot -= work(j, k) * work(j, k) * work(k, k);
        }
        pivot = std::max(pivot, ridge);
        work(j, j) = pivot;
        for (int i = j + 1; i < N; ++i) {
            double entry = work(i, j);
            for (int k = 0; k < j; ++k) {
                entry -= work(i, k) * work(j, k) * work(k, k);
            }
            work(i, j) = entry / pivot;
        }
    }
}

/// log det(covariance + ridge · I) by factorRidged: the logarithm of the pivots' product, or
/// the sum of their logarithms where a partial product leaves the normal range.
template <int N>
double logDeterminant(const Eigen::Matrix<double, N, N>& covariance, double ridge)
{
    Eigen::Matrix<double, N, N> work = covariance;
    factorRidged<N>(work, ridge);
    double product = 1.0;
    bool normal = true;
    for (int i = 0; i < N; ++i) {
        product *= work(i, i);
        normal = normal && std::isnormal(product);
    }
    if (normal) {
        return std::log(product);
    }
    double sum = 0.0;
    for (int i = 0; i < N; ++i) {
        sum += std::log(work(i, i));
    }
    return sum;
}

/// Runnalls' bound on the Kullback–Leibler discrimination that merging a and b loses, every
/// covariance with `ridge` added: ½ [(wa + wb) log det Pab − wa log det Pa − wb log det Pb],
/// Pab the merged covariance, given the pieces' own log-determinants (logDeterminant with
/// the same ridge).
template <int N>
double mergeCost(const Piece<N>& a, double logDetA, const Piece<N>& b, double logDetB, double ridge)
{
    const double weight = a.weight + b.weight;
    if (!(weight > 0.0)) {
        return 0.0;
    }
    // Pab = (wa Pa + wb Pb) / w + (wa wb / w²) Δ Δᵀ, Δ = μb − μa; the lower triangle.
    const double fa = a.weight / weight;
    const double fb = b.weight / weight;
    const Eigen::Matrix<double, N, 1> offset = b.mean - a.mean;
    Eigen::Matrix<double, N, N> merged;
    for (int j = 0; j < N; ++j) {
        for (int i = j; i < N; ++i) {
            merged(i, j) = fa * a.covariance(i, j) + fb * b.covariance(i, j) + fa * fb * offset[i] * offset[j];
        }
    }
    return 0.5 * (weight * logDeterminant<N>(merged, ridge) - a.weight * logDetA - b.weight * logDetB);
}

/// The ridge for merge costs among pieces whose largest mean variance, of a piece or of a
/// pair's merge, is `variance`: 1e-12 times it. It keeps directions without spread (a world
/// that moves in a plane) from dominating: on a direction where the two pieces of a pair
/// agree, the ridge's logarithm enters with weights w − wa − wb = 0 and cancels.
inline double mergeRidge(double variance)
{
    return 1e-12 * std::max(variance, 0.0) + 1e-300;
}

/// mergeCost of one pair on its own, with the ridge from the pair's traces.
template <int N>
double mergeCost(const Piece<N>& a, const Piece<N>& b)
{
    const double weight = a.weight + b.weight;
    const double fa = weight > 0.0 ? a.weight / weight : 0.0;
    const double fb = weight > 0.0 ? b.weight / weight : 0.0;
    const double merged =
        fa * a.covariance.trace() + fb * b.covariance.trace() + fa * fb * (b.mean - a.mean).squaredNorm();
    const double ridge = mergeRidge(std::max({a.covariance.trace(), b.covariance.trace(), merged}) / N);
    return mergeCost<N>(a, logDeterminant<N>(a.covariance, ridge), b, logDeterminant<N>(b.covariance, ridge), ridge);
}

/// Whether the k-σ regions of a and b overlap along the direction that separates them best,
/// f = (Pa + Pb)⁻¹ (μb − μa): the distance of the means along f at most k times the sum of
/// the pieces' standard deviations along it. Pieces that fail lie apart, such as the parts
/// of a component before and after a contact's reset: merged, they would make one Gaussian
/// over the gap between them, which no member occupies and which the steps after the merge
/// carry as if it did. The same ridge as mergeCost's keeps directions without spread from
/// separating pieces that agree on them.
template <int N>
bool regionsOverlap(const Piece<N>& a, const Piece<N>& b, double k)
{
    const Eigen::Matrix<double, N, 1> offset = b.mean - a.mean;
    Eigen::Matrix<double, N, N> factor = a.covariance + b.covariance;
    factorRidged<N>(factor, mergeRidge(factor.trace() / N));
    Eigen::Matrix<double, N, 1> f = offset;
    for (int i = 0; i < N; ++i) {
        for (int m = 0; m < i; ++m) {
            f[i] -= factor(i, m) * f[m];
        }
    }
    for (int i = N - 1; i >= 0; --i) {
        f[i] /= factor(i, i);
        for (int m = i + 1; m < N; ++m) {
            f[i] -= factor(m, i) * f[m];
        }
    }
    const double distance = f.dot(offset);
    const double spread = std::sqrt(std::max(0.0, f.dot(a.covariance * f))) +
                          std::sqrt(std::max(0.0, f.dot(b.covariance * f)));
    return distance <= k * spread;
}

/// Replaces `piece` by the table's split along `direction` (a row of the state space: the
/// split variable is direction · (x − mean)), appended to `out`. A direction without spread
/// leaves the piece whole.
template <int N>
void splitAlong(const Piece<N>& piece, const Eigen::Matrix<double, N, 1>& direction, const SplitTable& table,
                std::vector<Piece<N>>& out)
{
    const Eigen::Matrix<double, N, 1> spread = piece.covariance * direction;
    const double variance = direction.dot(spread);
    if (!(variance > 0.0)) {
        out.push_back(piece);
        return;
    }
    const double sigma = std::sqrt(variance);
    const Eigen::Matrix<double, N, 1> unitShift = spread / sigma;
    const Eigen::Matrix<double, N, N> narrowed =
        piece.covariance - (1.0 - table.sigma * table.sigma) * unitShift * unitShift.transpose();
    for (std::size_t i = 0; i < table.weights.size(); ++i) {
        Piece<N> part;
        part.weight = piece.weight * table.weights[i];
        part.mean = piece.mean + table.means[i] * unitShift;
        part.covariance = 0.5 * (narrowed + narrowed.transpose());
        out.push_back(part);
    }
}

} // namespace mixture
} // namespace tvk
