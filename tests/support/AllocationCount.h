#pragma once

// Counts of the test program's heap allocations: every operator new of the program (the
// libraries it links included) goes through the replacement in AllocationCount.cpp.
#include <cstddef>
#include <cstdint>

namespace tvk::test {

struct AllocationCount {
    std::uint64_t calls = 0; ///< Allocations made
    std::uint64_t bytes = 0; ///< Bytes asked for, summed over them
};

/// The allocations made since the program started.
AllocationCount allocationsSoFar();

/// The allocations that `work` makes.
template <typename Work>
AllocationCount allocationsOf(Work&& work)
{
    const AllocationCount before = allocationsSoFar();
    work();
    const AllocationCount after = allocationsSoFar();
    return {after.calls - before.calls, after.bytes - before.bytes};
}

} // namespace tvk::test
