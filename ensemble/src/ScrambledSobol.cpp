#include "ScrambledSobol.h"

#include <Random123/philox.h>

#include <boost/math/special_functions/erf.hpp>
#include <boost/random/sobol.hpp>

#include <cmath>

namespace tvk {
namespace ensemble {
namespace {

// Counters of the scramble's random words carry this tag in their first word, apart from
// the counters of the independent draws (whose first word is a small pair index).
constexpr std::uint32_t ScrambleTag = 0x80000000u;

using Lattice = boost::random::qrng_detail::sobol_lattice<std::uint64_t, 64, boost::random::default_sobol_table>;

int parity(std::uint64_t x)
{
    return __builtin_parityll(x);
}

// L x over GF(2) for the lower-triangular L whose row t (digit t, most significant first) is
// rows[t]: bit 63 − t of the result is the parity of rows[t] & x.
std::uint64_t multiply(const std::uint64_t (&rows)[64], std::uint64_t x)
{
    std::uint64_t y = 0;
    for (unsigned t = 0; t < 64; ++t) {
        y |= static_cast<std::uint64_t>(parity(rows[t] & x)) << (63 - t);
    }
    return y;
}

} // namespace

SobolDirections::SobolDirections(unsigned dimensions) : dimensions_(dimensions)
{
    if (dimensions == 0) {
        return;
    }
    const Lattice lattice(dimensions);
    directions_.resize(static_cast<std::size_t>(IndexBits) * dimensions);
    // The lattice holds bit k's direction of dimension j at k · D + j, already shifted so that
    // its leading digit is the coordinate's most significant bit.
    auto at = lattice.iter_at(0);
    for (std::size_t i = 0; i < directions_.size(); ++i, ++at) {
        directions_[i] = *at;
    }
}

void ScrambledReplicate::scramble(const SobolDirections& directions, unsigned indexBits, std::uint64_t seed,
                                  std::uint64_t replicate)
{
    dimensions_ = directions.dimensions();
    indexBits_ = indexBits;
    directions_.resize(static_cast<std::size_t>(indexBits) * dimensions_);
    shifts_.resize(dimensions_);
    r123::Philox4x32 philox;
    const r123::Philox4x32::key_type key = {{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)}};
    const auto words = [&](std::uint32_t j, unsigned dimension, std::uint64_t out[2]) {
        const r123::Philox4x32::ctr_type counter = {{ScrambleTag | j, dimension, static_cast<std::uint32_t>(replicate),
                                                     static_cast<std::uint32_t>(replicate >> 32)}};
        const r123::Philox4x32::ctr_type bits = philox(counter, key);
        out[0] = static_cast<std::uint64_t>(bits[0]) | (static_cast<std::uint64_t>(bits[1]) << 32);
        out[1] = static_cast<std::uint64_t>(bits[2]) | (static_cast<std::uint64_t>(bits[3]) << 32);
    };
    for (unsigned j = 0; j < dimensions_; ++j) {
        // Row t: the unit diagonal (bit 63 − t) and random bits above it (more significant).
        std::uint64_t rows[64];
        for (std::uint32_t pair = 0; pair < 32; ++pair) {
            std::uint64_t random[2];
            words(pair, j, random);
            for (unsigned half = 0; half < 2; ++half) {
                const unsigned t = 2 * pair + half;
                const std::uint64_t above = t == 0 ? 0 : ~std::uint64_t{0} << (64 - t);
                rows[t] = (random[half] & above) | (std::uint64_t{1} << (63 - t));
            }
        }
        std::uint64_t shift[2];
        words(32, j, shift);
        shifts_[j] = shift[0];
        for (unsigned b = 0; b < indexBits; ++b) {
            directions_[static_cast<std::size_t>(b) * dimensions_ + j] = multiply(rows, directions.direction(b, j));
        }
    }
    seed_ = seed;
    replicate_ = replicate;
    valid_ = true;
}

void ScrambledReplicate::point(std::uint64_t index, double* out) const
{
    for (unsigned j = 0; j < dimensions_; ++j) {
        std::uint64_t x = shifts_[j];
        for (unsigned b = 0; b < indexBits_; ++b) {
            if ((index >> b) & 1u) {
                x ^= directions_[static_cast<std::size_t>(b) * dimensions_ + j];
            }
        }
        out[j] = (static_cast<double>(x >> 11) + 0.5) * 0x1p-53;
    }
}

double normalQuantile(double u)
{
    return -1.4142135623730951 * boost::math::erfc_inv(2.0 * u);
}

} // namespace ensemble
} // namespace tvk
