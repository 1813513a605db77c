#pragma once

// One lane of a batch of floats: a single float is a batch of one lane, an xsimd batch has
// batch::size lanes. Reading and writing single lanes is for loading and storing members,
// never for the step itself.
#include <xsimd/xsimd.hpp>

#include <cmath>
#include <cstddef>

namespace tvk {
namespace ensemble {
namespace batch {

/// The SIMD batch of floats of the instruction set this library is built for (SSE2 on a
/// plain x86-64 build, so four lanes).
using SimdBatch = xsimd::batch<float>;

template <typename B>
struct LaneAccess;

template <>
struct LaneAccess<float> {
    static constexpr std::size_t Count = 1;
    static float get(float batch, std::size_t) { return batch; }
    static void set(float& batch, std::size_t, float value) { batch = value; }
    static bool allFinite(float batch) { return std::isfinite(batch); }
};

template <typename Arch>
struct LaneAccess<xsimd::batch<float, Arch>> {
    using Batch = xsimd::batch<float, Arch>;
    static constexpr std::size_t Count = Batch::size;
    static float get(const Batch& batch, std::size_t lane)
    {
        alignas(Arch::alignment()) float values[Count];
        batch.store_aligned(values);
        return values[lane];
    }
    static void set(Batch& batch, std::size_t lane, float value)
    {
        alignas(Arch::alignment()) float values[Count];
        batch.store_aligned(values);
        values[lane] = value;
        batch = Batch::load_aligned(values);
    }
    static bool allFinite(const Batch& batch) { return xsimd::all(xsimd::isfinite(batch)); }
};

} // namespace batch
} // namespace ensemble
} // namespace tvk
