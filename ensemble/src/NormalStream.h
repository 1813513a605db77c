#pragma once

// The random numbers of one member: standard normal numbers that depend on the root seed,
// the member index and their place only, so that every member draws the same numbers on
// any thread, in any process.
#include <cstdint>

namespace tvk {
namespace ensemble {

/// Normal numbers of member `member` under root `seed`. Pair j of body slot s comes from
/// one Philox 4×32-10 block, key (seed low, seed high 32 bits), counter (j, s, member low,
/// member high): its two 64-bit halves give u1 ∈ (0, 1] and u2 ∈ [0, 1) with 53 bits each,
/// and the Box–Muller transform r = √(−2 ln u1), (r cos 2πu2, r sin 2πu2) the pair.
class NormalStream {
public:
    NormalStream(std::uint64_t seed, std::uint64_t member);

    /// Writes normals 2·firstPair .. 2·(firstPair + pairs) − 1 of body slot `slot` to `out`.
    void fill(std::uint32_t slot, std::uint32_t firstPair, std::uint32_t pairs, double* out) const;

private:
    std::uint32_t key_[2];
    std::uint32_t member_[2];
};

} // namespace ensemble
} // namespace tvk
