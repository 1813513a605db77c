#pragma once

namespace tvk {
namespace pipeline {

/// Asks the processor to start loading `address` into the cache; a hint, no effect on
/// results. Used where a loop reads places that jump about in memory.
inline void prefetch(const void* address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

} // namespace pipeline
} // namespace tvk
