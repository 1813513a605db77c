#pragma once

// Checks of the arguments the propagators take; each throws std::invalid_argument naming
// the argument and its value. The checks are inline; only the throws are out of line.
#include <tvk/Physics.h>

#include <cmath>
#include <string>

namespace tvk {
namespace mixture {

[[noreturn]] void throwNotPositive(const char* where, const char* name, double value);
[[noreturn]] void throwBadIndex(const char* where, const char* name, unsigned index, std::size_t count);
[[noreturn]] void throwNotPlainLaw(const char* where, ResolveMethod method);

/// `value` positive and finite.
inline void requirePositive(const char* where, const char* name, double value)
{
    if (!(value > 0.0) || !std::isfinite(value)) {
        throwNotPositive(where, name, value);
    }
}

/// `index` below `count`.
inline void requireIndex(const char* where, const char* name, unsigned index, std::size_t count)
{
    if (index >= count) {
        throwBadIndex(where, name, index, count);
    }
}

/// The world's resolveMethod is Impulse or Penalty.
inline void requirePlainLaw(const char* where, Physics& world)
{
    const ResolveMethod method = world.getResolveMethod();
    if (method != ResolveMethod::Impulse && method != ResolveMethod::Penalty) {
        throwNotPlainLaw(where, method);
    }
}

/// `covariance` finite, symmetric (to 1e-9 of its largest entry) and positive
/// semi-definite (no eigenvalue below −1e-9 of its largest).
template <typename Matrix>
void requireCovariance(const char* where, const char* name, const Matrix& covariance);

/// `covariance` as a string, for messages.
template <typename Matrix>
std::string describe(const Matrix& covariance);

} // namespace mixture
} // namespace tvk
