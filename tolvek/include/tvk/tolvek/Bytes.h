#pragma once

// The byte layer of the library's saved formats (geometries, collision pipelines and the
// physics library's worlds built on them): numbers written little-endian with their exact
// bits, counts as 64-bit numbers, and a frame of a name, a version and a checksum around a
// whole file. The reader refuses, with FormatError, anything it cannot read, and never
// allocates for a count that the bytes left cannot hold.
#include <tvk/tolvek/Export.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvk {

/// Bytes that cannot be read: not of the format asked for, of another version, damaged,
/// cut short, or holding a value the format does not allow. The message says what is wrong
/// and at which byte.
class TOLVEK_API FormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

/// The 64-bit XXH3 hash of `size` bytes: the checksum of every saved format, and what
/// fingerprints of saved bytes are made of. The same on every platform.
TOLVEK_API std::uint64_t hashBytes(const void* data, std::size_t size);

/// A file's frame: an eight-character name, then the format version (u32); after the
/// content, the checksum (u64, hashBytes of every byte before it).
struct FrameName {
    char text[8];
};
constexpr std::size_t FrameHeaderBytes = 12;
constexpr std::size_t FrameChecksumBytes = 8;

namespace bytes {

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool LittleEndianHost = true;
#else
constexpr bool LittleEndianHost = false;
#endif

/// Writes `value` little-endian at `out`.
template <typename Word>
inline void store(std::uint8_t* out, Word value)
{
    if constexpr (LittleEndianHost) {
        std::memcpy(out, &value, sizeof value);
    } else {
        for (std::size_t i = 0; i < sizeof value; ++i) {
            out[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
}

/// Reads a little-endian `Word` at `in`.
template <typename Word>
inline Word load(const std::uint8_t* in)
{
    Word value = 0;
    if constexpr (LittleEndianHost) {
        std::memcpy(&value, in, sizeof value);
    } else {
        for (std::size_t i = 0; i < sizeof value; ++i) {
            value |= static_cast<Word>(in[i]) << (8 * i);
        }
    }
    return value;
}

/// The bits of a float or double, and back.
template <typename Word, typename Real>
inline Word bitsOf(Real value)
{
    static_assert(sizeof(Word) == sizeof(Real));
    Word bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
template <typename Real, typename Word>
inline Real realOf(Word bits)
{
    static_assert(sizeof(Word) == sizeof(Real));
    Real value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace bytes

/// Appends numbers in little-endian order.
class TOLVEK_API ByteWriter {
public:
    void u8(std::uint8_t value) { *room(1) = value; }
    void boolean(bool value) { u8(value ? 1 : 0); }
    void u32(std::uint32_t value) { put(value); }
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void u64(std::uint64_t value) { put(value); }
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    void f32(float value) { put(bytes::bitsOf<std::uint32_t>(value)); }
    void f64(double value) { put(bytes::bitsOf<std::uint64_t>(value)); }
    /// `count` floats or doubles, one after another.
    void f32s(const float* values, std::size_t count);
    void f64s(const double* values, std::size_t count);
    /// A count of what follows (u64).
    void count(std::size_t n) { u64(static_cast<std::uint64_t>(n)); }
    /// A count of bytes, then the bytes.
    void text(const std::string& value);

    /// Starts a file: the frame's name and version.
    void beginFrame(const FrameName& name, std::uint32_t version);
    /// Ends a file: the checksum of everything written so far.
    void endFrame();

    /// Makes room for `bytes` more bytes at once.
    void reserve(std::size_t bytes);

    /// The bytes written so far.
    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    /// The bytes written, leaving the writer empty.
    std::vector<std::uint8_t> take();

private:
    template <typename Word>
    void put(Word value)
    {
        bytes::store(room(sizeof value), value);
    }
    // The next `count` bytes to write, after the ones written; grows the buffer by doubling.
    std::uint8_t* room(std::size_t count)
    {
        if (count > bytes_.size() - size_) {
            grow(count);
        }
        std::uint8_t* at = bytes_.data() + size_;
        size_ += count;
        return at;
    }
    void grow(std::size_t count);

    std::vector<std::uint8_t> bytes_; // written bytes, then room
    std::size_t size_ = 0;            // bytes written
};

/// Reads what ByteWriter wrote, from bytes that stay alive and unchanged while it reads.
/// Every read that runs past the end, and every value a read refuses, throws FormatError
/// "<what>: byte <position>: <why>", `what` naming the reader (e.g. "tvk::loadWorld").
class TOLVEK_API ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size, std::string what);

    std::uint8_t u8() { return *take(1); }
    /// A byte that must be 0 or 1; `field` names it in the message otherwise.
    bool boolean(const char* field);
    std::uint32_t u32() { return bytes::load<std::uint32_t>(take(4)); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64() { return bytes::load<std::uint64_t>(take(8)); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    float f32() { return bytes::realOf<float>(u32()); }
    double f64() { return bytes::realOf<double>(u64()); }
    void f32s(float* values, std::size_t count);
    void f64s(double* values, std::size_t count);
    /// A count of items of at least `itemBytes` bytes each (≥ 1), refused when the bytes
    /// left cannot hold that many; `items` names them in the message.
    std::size_t count(std::size_t itemBytes, const char* items);
    /// A text of at most the bytes left; refused when it holds a zero byte.
    std::string text(const char* field);

    /// Reads the frame's name and version and checks the checksum; the content then ends
    /// before the checksum. Versions other than `version` are refused, naming both.
    void openFrame(const FrameName& name, std::uint32_t version, const char* kind);
    /// Refuses bytes left over before the end (or before the checksum of a frame).
    void expectEnd() const;

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return end_ - position_; }
    /// Every byte of the input, the frame included.
    std::size_t size() const { return size_; }

    /// Throws FormatError "<what>: byte <position>: <why>".
    [[noreturn]] void fail(const std::string& why) const;
    /// The same at another byte.
    [[noreturn]] void failAt(std::size_t position, const std::string& why) const;

private:
    const std::uint8_t* take(std::size_t bytes)
    {
        if (bytes > remaining()) {
            endsEarly(bytes);
        }
        const std::uint8_t* at = data_ + position_;
        position_ += bytes;
        return at;
    }
    [[noreturn]] void endsEarly(std::size_t bytes) const;
    std::size_t bytesOf(std::size_t count, std::size_t width) const;

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t end_;
    std::size_t position_ = 0;
    std::string what_;
};

} // namespace tvk
