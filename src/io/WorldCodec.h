#pragma once

// The one encoder and decoder of the world format (docs/WorldFormat.md), with the world's
// protected members at hand. The public entry points are in <tvk/WorldFile.h>.
#include <tvk/Physics.h>
#include <tvk/tolvek/Bytes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvk {

namespace io {

/// The rigid bodies' geometries, each once, numbered in order of first use; refuses a body
/// without geometry (std::invalid_argument).
struct GeometryNumbers {
    std::vector<TvkGeometry*> geometries;
    std::vector<std::uint32_t> ofBody;

    explicit GeometryNumbers(const RigidBodyState& bodies);
};

constexpr FrameName WorldFrame{{'T', 'V', 'K', 'W', 'O', 'R', 'L', 'D'}};
/// Frame name and version, flags (u32, 0), the two step counters (i64 each).
constexpr std::size_t WorldHeaderBytes = FrameHeaderBytes + 4 + 16;

} // namespace io

struct WorldCodec {
    /// The framed world; std::invalid_argument("tvk::saveWorld: ...") for a world the
    /// format cannot hold.
    static std::vector<std::uint8_t> write(const Physics& world);
    /// The world of the framed bytes; FormatError for bytes it cannot read. With `given`,
    /// the bytes' geometries must equal those and the world shares them.
    static Physics read(ByteReader& in, const std::vector<std::shared_ptr<TvkGeometry>>* given);

    /// Why the world's pipeline groups are not the two the world makes (its particles', its
    /// rigid bodies'), or an empty text.
    static std::string groupsFault(const Physics& world);

private:
    class Reader;
};

} // namespace tvk
