#pragma once

// Random numbers of the sampled responses. The engine is the standard 32-bit Mersenne
// Twister, whose output sequence the C++ standard fixes; every transform on top of it is
// written here rather than taken from <random>'s distributions, whose algorithms differ
// between standard libraries. So a given seed gives the same samples bit for bit
// everywhere.
#include <tvk/MathTypes.h>

#include <cstddef>
#include <random>

namespace tvk {

using RandomEngine = std::mt19937;

/// The seed of every generator that a sampled response creates.
constexpr RandomEngine::result_type kSamplingSeed = 3;

/// A number in [0, 1) from two consecutive engine outputs x1, x2:
/// (x1 + x2 · 2³²) / 2⁶⁴ in double precision. The sum rounds to 53 bits, so it can reach
/// 2⁶⁴; that one case returns the largest double below 1.
double canonicalNumber(RandomEngine& engine);

/// Standard normal numbers by the polar method. Each accepted pair (ξ1, ξ2) gives two
/// numbers: f·ξ1 is returned at once and f·ξ2 is kept for the next call. The cached value
/// belongs to the sampler, so a new sampler starts with none.
class NormalSampler {
public:
    explicit NormalSampler(RandomEngine& engine) : engine_(engine) {}

    double operator()();

private:
    RandomEngine& engine_;
    double cached_ = 0.0;
    bool hasCached_ = false;
};

/// A square root L (L Lᵀ = the block) of the covariance block whose lower triangle `block`
/// holds: its lower Cholesky factor, computed column by column, where the block is positive
/// definite; otherwise (a zero variance, a perfect correlation) the symmetric square root of
/// its positive semi-definite part, eigenvalues below zero counted as zero.
Matrix3d covarianceFactor(const Matrix3d& block);

/// Displacements distributed uniformly in the ellipsoid 6 · L · (unit ball), L the
/// covarianceFactor of the lower triangle of `shape`. The covariance of the displacements
/// is (36/5) · L Lᵀ = (36/5) · shape. A sampler owns the normal numbers it caches, so two
/// samplers on one engine continue its stream without sharing a cached value.
class UniformEllipsoidSampler {
public:
    UniformEllipsoidSampler(RandomEngine& engine, const Matrix3d& shape);

    /// One displacement: three normal numbers (for z, then y, then x) give a direction,
    /// one canonical number U its radius U^(1/3); computed in double, stored as floats.
    Vector3 operator()();

private:
    RandomEngine& engine_;
    NormalSampler normal_;
    Matrix3d scaledFactor_; // 6 · L
};

/// One displacement L · (x, y, z), (x, y, z) three standard normal numbers (for z, then y,
/// then x) from a normal sampler of its own, L the covarianceFactor of a covariance block:
/// the displacements have that block as their covariance. Computed in double, stored as
/// floats.
Vector3 sampleGaussian(RandomEngine& engine, const Matrix3d& lowerFactor);

} // namespace tvk
