#pragma once

// The order in which a pair-Jacobian map lists its entries, which the linearised rigid
// penalty response follows when it adds up contributions (so a loaded world must list them
// as the saved one did). The order follows from the map's bucket count and its history; a
// map with as many buckets, filled with the same pairs in reverse order, lists them in the
// saved order: each entry goes to the front of its bucket, or of the whole list when its
// bucket is empty.
#include <tvk/BodyRecords.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace tvk {
namespace io {

/// Fills `map` (empty, maximum load factor 1) with `entries` so that it lists them in their
/// order, with `bucketCount` buckets. False, with `map` in some state, when the map cannot
/// be made so (a bucket count it does not take, a pair twice, an order the map does not
/// keep).
template <typename Map, typename Entries>
bool fillInOrder(Map& map, Entries&& entries, std::size_t bucketCount)
{
    map.rehash(bucketCount);
    if (map.bucket_count() != bucketCount) {
        return false;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!map.emplace(std::move(*it)).second) {
            return false;
        }
    }
    if (map.bucket_count() != bucketCount) {
        return false;
    }
    auto entry = entries.begin();
    for (const auto& listed : map) {
        if (!(listed.first == entry->first)) {
            return false;
        }
        ++entry;
    }
    return true;
}

} // namespace io
} // namespace tvk
