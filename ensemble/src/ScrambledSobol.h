#pragma once

// Randomised quasi-Monte-Carlo points: Sobol' points (the direction numbers of Boost.Random's
// tables) under a linear matrix scramble and a digital shift, keyed per (seed, replicate,
// dimension) from Philox 4×32-10, so that point i of replicate r is a pure function of
// (seed, r, i).
//
// With the digits of a coordinate as a vector over GF(2), most significant first, the
// scrambled coordinate of point i in dimension j is L_j (C_j i) ⊕ e_j: C_j the Sobol'
// generator matrix (its columns the direction numbers), L_j a random lower-triangular matrix
// with unit diagonal and e_j a random shift. L_j keeps the net structure of every block of
// 2^m consecutive points (each elementary interval of volume 2^(t−m) keeps its 2^t points),
// and with e_j every point is uniform on [0, 1)^D. Replicates are independent scramblings.
#include <cstdint>
#include <vector>

namespace tvk {
namespace ensemble {

/// The direction numbers of dimensions 0 … dimensions − 1, 64 bits, most significant first:
/// bit b of the point index contributes directions[b * dimensions + j] in dimension j.
class SobolDirections {
public:
    /// Up to MaxDimensions dimensions and indices below 2^IndexBits.
    static constexpr unsigned MaxDimensions = 3667;
    static constexpr unsigned IndexBits = 32;

    explicit SobolDirections(unsigned dimensions);
    unsigned dimensions() const { return dimensions_; }
    std::uint64_t direction(unsigned bit, unsigned dimension) const
    {
        return directions_[static_cast<std::size_t>(bit) * dimensions_ + dimension];
    }

private:
    unsigned dimensions_ = 0;
    std::vector<std::uint64_t> directions_;
};

/// The scrambled directions of one replicate: the points of replicate `replicate` under
/// root `seed`, for indices below 2^indexBits.
class ScrambledReplicate {
public:
    ScrambledReplicate() = default;
    void scramble(const SobolDirections& directions, unsigned indexBits, std::uint64_t seed,
                  std::uint64_t replicate);
    bool holds(std::uint64_t seed, std::uint64_t replicate) const
    {
        return valid_ && seed_ == seed && replicate_ == replicate;
    }

    /// The D coordinates of point `index` (< 2^indexBits), each in (0, 1): the top 53 bits of
    /// the scrambled digits and half a unit of the last.
    void point(std::uint64_t index, double* out) const;

private:
    bool valid_ = false;
    std::uint64_t seed_ = 0;
    std::uint64_t replicate_ = 0;
    unsigned dimensions_ = 0;
    unsigned indexBits_ = 0;
    std::vector<std::uint64_t> directions_; ///< L_j v_b, bit by bit, dimension by dimension
    std::vector<std::uint64_t> shifts_;     ///< e_j
};

/// The standard normal quantile Φ⁻¹(u) for u in (0, 1).
double normalQuantile(double u);

} // namespace ensemble
} // namespace tvk
