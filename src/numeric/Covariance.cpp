/*
 * Keeps double-precision matrices of sizes 3, 6 and 12 symmetric and positive semi-definite.
 * keepCovariance first symmetrises the matrix, then uses isPositiveSemiDefinite to choose between
 * zeroing a row and column whose variance is negative and clipping negative eigenvalues.
 * psdSquareRoot clips eigenvalues the same way before taking their square roots.
 * dropCrossBlocksUnlessPsd runs its test on a symmetrised copy.
 */
#include "numeric/Covariance.h"

#include <Eigen/Eigenvalues>

#include <algorithm>

namespace tvk {

template <int N>
void symmetrize(Eigen::Matrix<double, N, N>& m)
{
    for (int col = 0; col < N; ++col) {
        for (int row = col + 1; row < N; ++row) {
            const double lower = m(row, col);
            const double upper = m(col, row);
            // Comparing first leaves equal pairs untouched, so an already symmetric matrix keeps
            // its exact bits.
            if (lower != upper) {
                // Halves first: the mean of two finite entries stays finite.
                const double mean = 0.5 * lower + 0.5 * upper;
                m(row, col) = mean;
                m(col, row) = mean;
            }
        }
    }
}

template <int N>
bool isPositiveSemiDefinite(const Eigen::Matrix<double, N, N>& m)
{
    if (!m.allFinite()) {
        return false;
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, N, N>> solver(m, Eigen::EigenvaluesOnly);
    const auto& eigenvalues = solver.eigenvalues(); // ascending
    // The bound is relative to the largest eigenvalue, clamped at zero. With a largest eigenvalue
    // of 1e4, the smallest may go down to -1e-9. If every eigenvalue is negative, the bound is 0
    // and the test fails.
    return eigenvalues(0) >= -kPsdTolerance * std::max(eigenvalues(N - 1), 0.0);
}

template <int N>
void keepCovariance(Eigen::Matrix<double, N, N>& m)
{
    symmetrize(m);
    // A non-finite matrix is not passed to the eigen solver; it stays only symmetrised.
    if (!m.allFinite()) {
        return;
    }
    if (isPositiveSemiDefinite(m)) {
        // Within rounding, but a variance must not be negative: its row and column, whose
        // entries rounding has left about as small, become zero.
        for (int i = 0; i < N; ++i) {
            if (m(i, i) < 0.0) {
                m.row(i).setZero();
                m.col(i).setZero();
            }
        }
        return;
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, N, N>> solver(m, Eigen::ComputeEigenvectors);
    const auto& q = solver.eigenvectors();
    // Every diagonal entry is a sum of products q² · λ ≥ 0.
    m = q * solver.eigenvalues().cwiseMax(0.0).asDiagonal() * q.transpose();
    symmetrize(m);
}

bool dropCrossBlocksUnlessPsd(Matrix6d& m)
{
    // isZero(0.0) accepts only exact zeros, so zero cross blocks skip the eigen test and m is
    // unchanged.
    if (m.topRightCorner<3, 3>().isZero(0.0) && m.bottomLeftCorner<3, 3>().isZero(0.0)) {
        return false;
    }
    Matrix6d symmetric = m;
    symmetrize(symmetric);
    // A non-finite matrix keeps its cross blocks. The test uses the symmetrised copy, and m itself
    // is not symmetrised.
    if (!symmetric.allFinite() || isPositiveSemiDefinite(symmetric)) {
        return false;
    }
    m.topRightCorner<3, 3>().setZero();
    m.bottomLeftCorner<3, 3>().setZero();
    return true;
}

template <int N>
Eigen::Matrix<double, N, N> psdSquareRoot(const Eigen::Matrix<double, N, N>& m)
{
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, N, N>> solver(m, Eigen::ComputeEigenvectors);
    const auto& q = solver.eigenvectors();
    Eigen::Matrix<double, N, N> root =
        q * solver.eigenvalues().cwiseMax(0.0).cwiseSqrt().asDiagonal() * q.transpose();
    symmetrize(root);
    return root;
}

#define TVK_COVARIANCE_SIZE(N)                                                                 \
    template void symmetrize<N>(Eigen::Matrix<double, N, N>&);                                 \
    template bool isPositiveSemiDefinite<N>(const Eigen::Matrix<double, N, N>&);               \
    template void keepCovariance<N>(Eigen::Matrix<double, N, N>&);                             \
    template Eigen::Matrix<double, N, N> psdSquareRoot<N>(const Eigen::Matrix<double, N, N>&);
// Explicit instantiations for the three sizes, since the template definitions exist only in this
// file.
TVK_COVARIANCE_SIZE(3)
TVK_COVARIANCE_SIZE(6)
TVK_COVARIANCE_SIZE(12)
#undef TVK_COVARIANCE_SIZE

} // namespace tvk
