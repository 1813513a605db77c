#pragma once

// Mean and co-moment matrix of a six-component state, accumulated one sample at a time
// (Welford) and combined pairwise (Chan, Golub and LeVeque), in double precision. A group
// is 27 consecutive doubles: the mean, then the lower triangle of the co-moment matrix
// Σ (x − mean)(x − mean)ᵀ row by row ((0,0), (1,0), (1,1), (2,0), ...). Every entry of
// the triangle is formed as factor · (dᵢ · dⱼ), so the matrix it stands for is exactly
// symmetric and a sum of positive semi-definite terms.
#include <tvk/MathTypes.h>

#include <xsimd/xsimd.hpp>

#include <cstddef>

namespace tvk {
namespace ensemble {

constexpr std::size_t StateSize = 6;
constexpr std::size_t TriangleSize = StateSize * (StateSize + 1) / 2;
constexpr std::size_t GroupSize = StateSize + TriangleSize;

using State = Eigen::Matrix<double, 6, 1>;

/// Adds sample `x` to `group`, which then holds `count` samples (count ≥ 1; a group
/// holding none is all zeros).
///
/// Every trajectory step of every member comes here, so the entries are updated several at
/// a time, each by the same operations as alone: batches of doubles (xsimd) along the mean
/// and along each row of the triangle, the rest of a row one by one.
inline void addSample(double* group, const State& x, double count)
{
    using Doubles = xsimd::batch<double>;
    constexpr std::size_t Width = Doubles::size;
    const double weight = 1.0 / count;
    alignas(Doubles::arch_type::alignment()) double d[StateSize];
    std::size_t i = 0;
    for (; i + Width <= StateSize; i += Width) {
        const Doubles mean = Doubles::load_unaligned(group + i);
        const Doubles di = Doubles::load_unaligned(x.data() + i) - mean;
        di.store_aligned(d + i);
        (mean + di * Doubles(weight)).store_unaligned(group + i);
    }
    for (; i < StateSize; ++i) {
        d[i] = x[static_cast<Eigen::Index>(i)] - group[i];
        group[i] += d[i] * weight;
    }
    // d ⊗ (x − new mean) = ((count − 1) / count) · d ⊗ d
    const double factor = (count - 1.0) * weight;
    double* row = group + StateSize;
#pragma GCC unroll 6
    for (i = 0; i < StateSize; row += ++i) {
        std::size_t j = 0;
        for (; j + Width <= i + 1; j += Width) {
            const Doubles entries = Doubles::load_unaligned(row + j);
            (entries + Doubles(factor) * (Doubles(d[i]) * Doubles::load_aligned(d + j))).store_unaligned(row + j);
        }
        for (; j <= i; ++j) {
            row[j] += factor * (d[i] * d[j]);
        }
    }
}

/// Writes into `out` the group of the samples of `left` (leftCount of them) followed by
/// those of `right` (rightCount); both counts positive. `out` may be `left`.
inline void combineGroups(double* out, const double* left, double leftCount, const double* right,
                          double rightCount)
{
    const double count = leftCount + rightCount;
    double delta[StateSize];
    for (std::size_t i = 0; i < StateSize; ++i) {
        delta[i] = right[i] - left[i];
        out[i] = left[i] + delta[i] * (rightCount / count);
    }
    const double factor = leftCount * rightCount / count;
    std::size_t k = StateSize;
    for (std::size_t i = 0; i < StateSize; ++i) {
        for (std::size_t j = 0; j <= i; ++j, ++k) {
            out[k] = left[k] + right[k] + factor * (delta[i] * delta[j]);
        }
    }
}

/// The mean of a group.
inline State groupMean(const double* group)
{
    State mean;
    for (std::size_t i = 0; i < StateSize; ++i) {
        mean[static_cast<Eigen::Index>(i)] = group[i];
    }
    return mean;
}

/// The sample covariance of a group of `count` samples: co-moments / (count − 1), zero
/// below two samples.
inline Matrix6d groupCovariance(const double* group, double count)
{
    Matrix6d covariance = Matrix6d::Zero();
    if (count < 2.0) {
        return covariance;
    }
    const double* triangle = group + StateSize;
    for (Eigen::Index i = 0; i < 6; ++i) {
        for (Eigen::Index j = 0; j <= i; ++j) {
            covariance(i, j) = *triangle++ / (count - 1.0);
            covariance(j, i) = covariance(i, j);
        }
    }
    return covariance;
}

} // namespace ensemble
} // namespace tvk
