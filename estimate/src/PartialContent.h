#pragma once

// What an estimator's partial result holds: the member records of the blocks it ran, by
// block index, and what ties them to their estimator.
#include <tvk/Estimate.h>

#include <cstdint>
#include <map>
#include <vector>

namespace tvk {

struct EstimatePartial::Content {
    std::uint64_t fingerprint = 0; ///< of the estimator (world, request, linearisation)
    std::uint64_t blockSize = 0;
    std::uint64_t blockCount = 0;
    std::uint64_t recordSize = 0;  ///< doubles per member
    std::map<std::uint64_t, std::vector<double>> blocks; ///< blockSize × recordSize doubles each

    bool sameEstimator(const Content& other) const
    {
        return fingerprint == other.fingerprint && blockSize == other.blockSize && blockCount == other.blockCount &&
               recordSize == other.recordSize;
    }
};

} // namespace tvk
