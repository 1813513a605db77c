#pragma once

// The fuzz input read as a stream of small decisions. Every read succeeds: past the end of
// the input it reads zeros, so that any byte string is a valid program of calls.
#include <cstddef>
#include <cstdint>

namespace tvk::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool exhausted() const { return next_ >= size_; }

    std::uint8_t byte() { return next_ < size_ ? data_[next_++] : 0; }

    /// A number in [0, n), n ≥ 1.
    unsigned below(unsigned n) { return byte() % n; }

    bool flag() { return (byte() & 1u) != 0; }

    /// One of `N` table entries.
    template <typename T, std::size_t N>
    const T& pick(const T (&table)[N])
    {
        return table[below(static_cast<unsigned>(N))];
    }

    /// A number in [low, high] on a grid of 256 values, both ends included.
    float inRange(float low, float high)
    {
        return low + (high - low) * (static_cast<float>(byte()) / 255.0f);
    }

    /// A number in [−1, 1] on a grid that holds 0 exactly.
    double signedUnit()
    {
        const int value = static_cast<int>(byte()) - 128;
        return value < -127 ? -1.0 : value / 127.0;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
};

} // namespace tvk::fuzz
