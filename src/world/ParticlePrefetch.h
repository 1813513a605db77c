#pragma once

// A hint to the processor for the loops that visit particles out of index order.
#include <tvk/BodyRecords.h>

#include <cstddef>
#include <vector>

namespace tvk {

/// Asks the processor to start loading the motion fields of particles[index] (position to
/// positionUncertainty: the first 56 bytes of the 352-byte record, on one or two cache
/// lines), when the index is in range. A hint only: no result depends on it.
inline void prefetchParticle(const std::vector<Particle>& particles, std::size_t index)
{
#if defined(__GNUC__)
    if (index < particles.size()) {
        const Particle& particle = particles[index];
        __builtin_prefetch(&particle.position);
        __builtin_prefetch(&particle.positionUncertainty);
    }
#else
    (void)particles;
    (void)index;
#endif
}

} // namespace tvk
