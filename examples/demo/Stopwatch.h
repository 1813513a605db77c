/*
 * Measures wall time on the steady clock from the moment of construction; seconds() can be read
 * any number of times without resetting it.
 */
#pragma once

#include <chrono>

namespace demo {

/// Wall time since construction.
class Stopwatch {
public:
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace demo
