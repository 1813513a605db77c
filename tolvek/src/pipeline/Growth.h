#pragma once

// Room for appending to a vector before a change that must not fail half-way.
//
// Reserving exactly size() + n before every append keeps the strong exception guarantee but
// gives up the vector's geometric growth: each append then reallocates and copies every
// element, and building N objects costs O(N²). reserveForAppend keeps the guarantee (after it
// returns, appending n elements cannot throw) and grows the capacity at least twofold when
// it must grow, so that appends stay amortised O(1).
#include <algorithm>
#include <cstddef>
#include <vector>

namespace tvk {
namespace pipeline {

template <typename T, typename Allocator>
void reserveForAppend(std::vector<T, Allocator>& values, std::size_t count)
{
    const std::size_t needed = values.size() + count;
    if (needed > values.capacity()) {
        values.reserve(std::max(needed, 2 * values.capacity()));
    }
}

} // namespace pipeline
} // namespace tvk
