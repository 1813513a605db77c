// Little-endian numbers, counts bounded by the bytes left, and the frame of a saved file.
#include <tvk/tolvek/Bytes.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace tvk {
using bytes::bitsOf;
using bytes::LittleEndianHost;
using bytes::load;
using bytes::realOf;
using bytes::store;

// Gives the 64-bit XXH3 hash of the bytes; endFrame() writes it and openFrame() recomputes it, so
// both sides of a saved file must use this same function.
std::uint64_t hashBytes(const void* data, std::size_t size)
{
    return XXH3_64bits(data, size);
}

// --- Writing ---------------------------------------------------------------------------------

void ByteWriter::grow(std::size_t count)
{
    // Grows the buffer to double its length or to at least 256 bytes past what is written,
    // whichever is more: with 1000 bytes held and 990 written, a request for 20 gives max(2000,
    // 1246) = 2000.
    bytes_.resize(std::max(2 * bytes_.size(), size_ + std::max<std::size_t>(count, 256)));
}

void ByteWriter::reserve(std::size_t bytes)
{
    // The room left is the buffer's length minus the bytes written; when that is too small, the
    // buffer grows to exactly the bytes asked for, without the doubling of grow().
    if (bytes > bytes_.size() - size_) {
        bytes_.resize(size_ + bytes);
    }
}

std::vector<std::uint8_t> ByteWriter::take()
{
    // Cuts the buffer down to the bytes written and resets the write position, so the writer
    // starts again from an empty record.
    bytes_.resize(size_);
    size_ = 0;
    return std::move(bytes_);
}

void ByteWriter::f32s(const float* values, std::size_t count)
{
    std::uint8_t* at = room(4 * count);
    // A little-endian host already holds the floats in the record's byte order, so they are copied
    // in one block; the count check keeps memcpy away from a pointer that may be null when nothing
    // is written.
    if constexpr (LittleEndianHost) {
        if (count > 0) {
            std::memcpy(at, values, 4 * count);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            store(at + 4 * i, bitsOf<std::uint32_t>(values[i]));
        }
    }
}

void ByteWriter::f64s(const double* values, std::size_t count)
{
    std::uint8_t* at = room(8 * count);
    if constexpr (LittleEndianHost) {
        if (count > 0) {
            std::memcpy(at, values, 8 * count);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            store(at + 8 * i, bitsOf<std::uint64_t>(values[i]));
        }
    }
}

void ByteWriter::text(const std::string& value)
{
    // The length goes first as a count, then the characters with no terminating zero;
    // ByteReader::text() reads it back the same way.
    count(value.size());
    if (!value.empty()) {
        std::memcpy(room(value.size()), value.data(), value.size());
    }
}

void ByteWriter::beginFrame(const FrameName& name, std::uint32_t version)
{
    // The header is the name's fixed-size text followed by the u32 version, the same bytes
    // openFrame() compares.
    std::memcpy(room(sizeof name.text), name.text, sizeof name.text);
    u32(version);
}

void ByteWriter::endFrame()
{
    // The checksum covers every byte written so far, header included; openFrame() hashes from the
    // first byte of the data, so beginFrame() has to be the writer's first write.
    u64(hashBytes(bytes_.data(), size_));
}

// --- Reading ---------------------------------------------------------------------------------

ByteReader::ByteReader(const std::uint8_t* data, std::size_t size, std::string what)
    : data_(data), size_(data != nullptr ? size : 0), end_(size_), what_(std::move(what))
{
}

void ByteReader::fail(const std::string& why) const
{
    failAt(position_, why);
}

void ByteReader::failAt(std::size_t position, const std::string& why) const
{
    // Messages read "<what>: byte <position>: <why>", with the position counted from the start of
    // the data.
    throw FormatError(what_ + ": byte " + std::to_string(position) + ": " + why);
}

// count · width, or more than the bytes left when that product would not fit.
std::size_t ByteReader::bytesOf(std::size_t count, std::size_t width) const
{
    // Dividing instead of multiplying keeps a huge count from wrapping around: with 10 bytes left,
    // width 8 and a count of 2^62, the result is 11, so take() reports that the bytes end early.
    return count > remaining() / width ? remaining() + 1 : count * width;
}

void ByteReader::endsEarly(std::size_t bytes) const
{
    fail("the bytes end early (" + std::to_string(size_) + " bytes, " + std::to_string(bytes) +
         " more needed here)");
}

bool ByteReader::boolean(const char* field)
{
    const std::uint8_t value = u8();
    // The byte has just been read, so position_ − 1 is the offset of the faulty value.
    if (value > 1) {
        failAt(position_ - 1, std::string(field) + " is " + std::to_string(value) + ", not 0 or 1");
    }
    return value == 1;
}

void ByteReader::f32s(float* values, std::size_t count)
{
    const std::uint8_t* in = take(bytesOf(count, 4));
    if constexpr (LittleEndianHost) {
        if (count > 0) {
            std::memcpy(values, in, 4 * count);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = realOf<float>(load<std::uint32_t>(in + 4 * i));
        }
    }
}

void ByteReader::f64s(double* values, std::size_t count)
{
    const std::uint8_t* in = take(bytesOf(count, 8));
    if constexpr (LittleEndianHost) {
        if (count > 0) {
            std::memcpy(values, in, 8 * count);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = realOf<double>(load<std::uint64_t>(in + 8 * i));
        }
    }
}

std::size_t ByteReader::count(std::size_t itemBytes, const char* items)
{
    const std::size_t at = position_;
    // A count is refused when even items of `width` bytes could not fit in the bytes left: with
    // 100 bytes left, 12-byte items and a count of 9, 9 > 8 fails at the count's own offset,
    // before the caller sizes anything by it; an item size of 0 is treated as 1.
    const std::uint64_t n = u64();
    const std::size_t width = itemBytes > 0 ? itemBytes : 1;
    if (n > remaining() / width) {
        failAt(at, std::string("a count of ") + std::to_string(n) + " " + items + " of at least " +
                       std::to_string(width) + " bytes each, but only " + std::to_string(remaining()) +
                       " bytes are left");
    }
    return static_cast<std::size_t>(n);
}

std::string ByteReader::text(const char* field)
{
    const std::size_t length = count(1, "characters");
    const auto* begin = reinterpret_cast<const char*>(take(length));
    // A string holding a zero byte is refused, and the error points at the first byte of the
    // string.
    if (std::memchr(begin, 0, length) != nullptr) {
        failAt(position_ - length, std::string(field) + " holds a zero byte");
    }
    return std::string(begin, length);
}

void ByteReader::openFrame(const FrameName& name, std::uint32_t version, const char* kind)
{
    // Data too short for a header plus checksum, or with a different name, fails at byte 0 before
    // anything else is read.
    if (size_ < FrameHeaderBytes + FrameChecksumBytes ||
        std::memcmp(data_, name.text, sizeof name.text) != 0) {
        failAt(0, std::string("not ") + kind + " (they begin with \"" +
                      std::string(name.text, sizeof name.text) + "\")");
    }
    position_ = sizeof name.text;
    const std::uint32_t found = u32();
    if (found != version) {
        failAt(sizeof name.text, "format version " + std::to_string(found) + ", but this library reads version " +
                                     std::to_string(version));
    }
    // The last FrameChecksumBytes bytes hold the hash of everything in front of them, read as a
    // little-endian u64.
    const std::size_t checked = size_ - FrameChecksumBytes;
    if (load<std::uint64_t>(data_ + checked) != hashBytes(data_, checked)) {
        failAt(checked, "the checksum does not match: the bytes are damaged");
    }
    // Moving the end in front of the checksum keeps later reads, remaining() and expectEnd() from
    // counting the checksum as data.
    end_ = checked;
}

void ByteReader::expectEnd() const
{
    // Any unread byte before the end (the checksum excluded inside a frame) counts as a format
    // error.
    if (position_ != end_) {
        fail(std::to_string(remaining()) + " bytes left over");
    }
}

} // namespace tvk
