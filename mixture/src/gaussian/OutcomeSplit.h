#pragma once

// The split of a piece by a contact's outcome: the members on either side of the contact
// boundary along the split variable, each side moment-matched by its truncated normal.
#include "gaussian/MixtureAlgebra.h"
#include "gaussian/NormalDistribution.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tvk {
namespace mixture {

/// One side of N(0, 1) cut at b: its probability, mean and variance.
struct TruncatedSide {
    double weight = 0.0;
    double mean = 0.0;
    double variance = 0.0;
};

/// The parts of N(0, 1) below and above b. Together they keep the weight, mean and variance
/// of N(0, 1) exactly (the law of total variance).
inline void truncatedSides(double b, TruncatedSide& below, TruncatedSide& above)
{
    const double density = standardNormalDensity(b);
    below.weight = standardNormalCdf(b);
    above.weight = standardNormalCdf(-b);
    below.mean = -density / below.weight;
    above.mean = density / above.weight;
    below.variance = std::max(0.0, 1.0 - b * density / below.weight - below.mean * below.mean);
    above.variance = std::max(0.0, 1.0 + b * density / above.weight - above.mean * above.mean);
}

/// Replaces `piece` by its two sides of the boundary at `boundary` standard deviations of
/// the split variable direction · (x − mean), appended to `out`. A direction without spread,
/// or a boundary so far out that one side has no weight, leaves the piece whole.
template <int N>
void splitAtBoundary(const Piece<N>& piece, const Eigen::Matrix<double, N, 1>& direction, double boundary,
                     std::vector<Piece<N>>& out)
{
    const Eigen::Matrix<double, N, 1> spread = piece.covariance * direction;
    const double variance = direction.dot(spread);
    TruncatedSide sides[2];
    truncatedSides(boundary, sides[0], sides[1]);
    if (!(variance > 0.0) || !(sides[0].weight > 0.0) || !(sides[1].weight > 0.0)) {
        out.push_back(piece);
        return;
    }
    const Eigen::Matrix<double, N, 1> unitShift = spread / std::sqrt(variance);
    for (const TruncatedSide& side : sides) {
        Piece<N> part;
        part.weight = piece.weight * side.weight;
        part.mean = piece.mean + side.mean * unitShift;
        const Eigen::Matrix<double, N, N> narrowed =
            piece.covariance - (1.0 - side.variance) * unitShift * unitShift.transpose();
        part.covariance = 0.5 * (narrowed + narrowed.transpose());
        out.push_back(part);
    }
}

} // namespace mixture
} // namespace tvk
