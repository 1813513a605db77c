/*
 * Produces a member's standard normal numbers from a counter-based generator. Each pair is one
 * Philox call on a counter made of the pair index, the body slot and the member's two halves,
 * under a key split from the seed. fill keeps no state between calls, so any range of pairs can be
 * drawn in any order with the same result.
 */
#include "NormalStream.h"

#include <Random123/philox.h>

#include <cmath>

namespace tvk {
namespace ensemble {
namespace {

constexpr double TwoPi = 6.283185307179586;

// The first word becomes the low 32 bits of the result.
std::uint64_t joined(std::uint32_t low, std::uint32_t high)
{
    return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(high) << 32);
}

} // namespace

NormalStream::NormalStream(std::uint64_t seed, std::uint64_t member)
    : key_{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)},
      member_{static_cast<std::uint32_t>(member), static_cast<std::uint32_t>(member >> 32)}
{
}

void NormalStream::fill(std::uint32_t slot, std::uint32_t firstPair, std::uint32_t pairs,
                        double* out) const
{
    r123::Philox4x32 philox;
    const r123::Philox4x32::key_type key = {{key_[0], key_[1]}};
    for (std::uint32_t j = 0; j < pairs; ++j) {
        const r123::Philox4x32::ctr_type counter = {{firstPair + j, slot, member_[0], member_[1]}};
        const r123::Philox4x32::ctr_type bits = philox(counter, key);
        // The top 53 bits of each half: u1 = (k + 1) 2⁻⁵³ never 0, u2 = k 2⁻⁵³ never 1.
        const double u1 = static_cast<double>((joined(bits[0], bits[1]) >> 11) + 1) * 0x1p-53;
        const double u2 = static_cast<double>(joined(bits[2], bits[3]) >> 11) * 0x1p-53;
        // Because u1 is at most 1, the log is never positive and the root is real; u1 = 1 gives
        // radius 0 and a pair of zeros.
        const double radius = std::sqrt(-2.0 * std::log(u1));
        const double angle = TwoPi * u2;
        out[2 * j] = radius * std::cos(angle);
        out[2 * j + 1] = radius * std::sin(angle);
    }
}

} // namespace ensemble
} // namespace tvk
