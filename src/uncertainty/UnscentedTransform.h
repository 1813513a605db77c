#pragma once

// The pieces of the unscented-transform step: sigma points of a 12-component state, their
// recombination, and the weighted mean of the orientations that the runs produced.
#include <tvk/MathTypes.h>
#include <tvk/Settings.h>

#include <Eigen/Core>

#include <cstddef>

namespace tvk {

constexpr int UnscentedStateSize = 12;                        ///< L, the state's length
constexpr int SigmaPointCount = 2 * UnscentedStateSize + 1;   ///< 2L + 1

using UnscentedVector = Eigen::Matrix<double, UnscentedStateSize, 1>;
/// Column s is sigma point s: 0 the mean, 1 + j and 1 + L + j the mean ± column j of the
/// square root of the scaled covariance.
using SigmaPoints = Eigen::Matrix<double, UnscentedStateSize, SigmaPointCount>;

/// The lower Cholesky factor S of M = (L + lambda) · covariance + 10⁻⁵ · I, M = S Sᵀ, with
/// L = param.dimension. Returns false, leaving `factor` unspecified, when M is not
/// positive definite or not finite.
bool sigmaSpread(const Matrix12d& covariance, const UTParam& param, Matrix12d& factor);

/// Sigma points of `mean` with the spread `factor` of sigmaSpread.
void placeSigmaPoints(const UnscentedVector& mean, const Matrix12d& factor, SigmaPoints& points);

/// Weighted mean and covariance of the propagated `points` with the weights of `param`,
/// summed over the points in order.
void recombineSigmaPoints(const SigmaPoints& points, const UTParam& param, UnscentedVector& mean,
                          Matrix12d& covariance);

/// A body's orientation after one sigma-point run, with the run's mean weight.
struct OrientationRecord {
    double w = 1.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double weight = 0.0;
};

/// Weighted mean of unit quaternions: the dominant eigenvector of Σ wᵢ qᵢ qᵢᵀ, each qᵢ
/// first turned into the hemisphere of the first record. A unit quaternion (unless the
/// eigenvector is zero). Throws std::runtime_error("Eigen decomposition failed!") when the
/// eigen decomposition does not succeed, for example on a record holding a NaN.
Quat weightedQuaternionMean(const OrientationRecord* records, std::size_t count);

} // namespace tvk
