#pragma once

// The standard normal distribution's density and distribution function, double precision.
#include <cmath>

namespace tvk {

/// φ(x) = exp(−x²/2) / √(2π).
inline double standardNormalDensity(double x)
{
    return 0.3989422804014327 * std::exp(-0.5 * x * x);
}

/// Φ(x), through erfc so that the lower tail keeps its relative precision.
inline double standardNormalCdf(double x)
{
    return 0.5 * std::erfc(-x * 0.7071067811865476);
}

} // namespace tvk
