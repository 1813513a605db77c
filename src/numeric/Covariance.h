#pragma once

// Keeping covariance matrices covariances: symmetric, and positive semi-definite (PSD)
// within rounding. The writers call these where their arithmetic can break either
// property; a matrix that already has both keeps its bits. Double precision, fixed sizes
// (3, 6, 12), no allocation.
#include <tvk/MathTypes.h>

namespace tvk {

/// A symmetric matrix whose smallest eigenvalue is at least −kPsdTolerance times its
/// largest counts as positive semi-definite: the eigen solver's own error is a few units of
/// 10⁻¹⁶ of the largest eigenvalue.
constexpr double kPsdTolerance = 1e-13;

/// Makes `m` symmetric: each pair of mirrored entries that differ becomes their mean;
/// pairs that agree keep their bits.
template <int N>
void symmetrize(Eigen::Matrix<double, N, N>& m);

/// Whether `m`, finite and taken as symmetric (its lower triangle is read), is positive
/// semi-definite within kPsdTolerance.
template <int N>
bool isPositiveSemiDefinite(const Eigen::Matrix<double, N, N>& m);

/// Makes `m` a covariance. It is symmetrised first; then, when its smallest eigenvalue lies
/// below the tolerance, every negative eigenvalue is set to zero (Q · max(Λ, 0) · Qᵀ, the
/// nearest PSD matrix); otherwise a row and column whose variance rounding left negative
/// are set to zero. A matrix that is not finite is only symmetrised.
template <int N>
void keepCovariance(Eigen::Matrix<double, N, N>& m);

/// The rule for a 6 × 6 record whose diagonal blocks are covariances but whose cross blocks
/// may no longer fit them (a host's correlation, or blocks changed one at a time): the
/// cross blocks stay when the whole matrix is PSD and become zero otherwise. Returns
/// whether they were dropped. Cross blocks that are zero already cost no check.
bool dropCrossBlocksUnlessPsd(Matrix6d& m);

/// The symmetric positive semi-definite square root of the PSD part of `m` (its lower
/// triangle read): Q · √max(Λ, 0) · Qᵀ, so that root · root = m for a PSD m.
template <int N>
Eigen::Matrix<double, N, N> psdSquareRoot(const Eigen::Matrix<double, N, N>& m);

} // namespace tvk
