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

/// log det(covariance + ridge · I) by an LDLT factorisation.
template <int N>
double logDeterminant(const Eigen::Matrix<double, N, N>& covariance, double ridge)
{
    const Eigen::Matrix<double, N, N> regular = covariance + ridge * Eigen::Matrix<double, N, N>::Identity();
    const Eigen::LDLT<Eigen::Matrix<double, N, N>> factor(regular);
    double sum = 0.0;
    for (int i = 0; i < N; ++i) {
        sum += std::log(std::max(factor.vectorD()[i], ridge));
    }
    return sum;
}

/// Runnalls' bound on the Kullback–Leibler discrimination that merging a and b loses:
/// ½ [(wa + wb) log det Pab − wa log det Pa − wb log det Pb], Pab the merged covariance. A
/// ridge of 1e-12 times the largest mean variance keeps directions without spread (a
/// world that moves in a plane) from dominating; they cancel where the pieces agree.
template <int N>
double mergeCost(const Piece<N>& a, const Piece<N>& b)
{
    const Piece<N> merged = merge(a, b);
    const double scale = std::max({a.covariance.trace(), b.covariance.trace(), merged.covariance.trace()}) / N;
    const double ridge = 1e-12 * scale + 1e-300;
    return 0.5 * (merged.weight * logDeterminant<N>(merged.covariance, ridge) -
                  a.weight * logDeterminant<N>(a.covariance, ridge) -
                  b.weight * logDeterminant<N>(b.covariance, ridge));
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
    const Eigen::Matrix<double, N, N> sum = a.covariance + b.covariance;
    const double ridge = 1e-12 * std::max(sum.trace() / N, 0.0) + 1e-300;
    const Eigen::LDLT<Eigen::Matrix<double, N, N>> factor(sum + ridge * Eigen::Matrix<double, N, N>::Identity());
    const Eigen::Matrix<double, N, 1> f = factor.solve(offset);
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
