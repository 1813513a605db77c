#pragma once

// The fuzz targets' checks: a broken property stops the run as a crash that libFuzzer keeps.
#include <tvk/tolvek/Math.h>

#include <cmath>
#include <cstdlib>

namespace tvk::fuzz {

inline void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

inline bool isFinite(const Point3& p)
{
    return std::isfinite(p.getX()) && std::isfinite(p.getY()) && std::isfinite(p.getZ());
}

} // namespace tvk::fuzz
