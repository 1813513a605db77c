#pragma once

// Geometries as bytes: their name, points, primitives and sphere tree, node for node, so
// that a geometry read back collides exactly as the one written. Written inside other files
// (the physics library's worlds), or framed as a file of its own.
//
// Record, every number little-endian (ByteWriter):
//   name                  u64 length, bytes (no zero byte)
//   points                u64 count; x, y, z f32 each (finite)
//   primitives            u64 count; each u64 count, u32 point indices (below the point count)
//   sphere tree nodes     u64 count (0: no tree); each centre x, y, z f32, radius f32,
//                         children 4 × i32 (node positions, −1 for none)
// The bounding box is not written: a geometry read back has the box of its points.
#include <tvk/tolvek/Bytes.h>
#include <tvk/tolvek/Export.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tvk {

class TvkGeometry;

/// Appends the record of `geometry`, as it is (readGeometry() refuses points that are not
/// finite and primitives that name no point).
TOLVEK_API void writeGeometry(ByteWriter& out, const TvkGeometry& geometry);

/// Reads one record. FormatError, at the byte at fault, for a point that is not finite, a
/// primitive that names a point that does not exist, or nodes that are not a sphere tree
/// (ExtraData_SphereTree's stored-node constructor says which).
TOLVEK_API std::unique_ptr<TvkGeometry> readGeometry(ByteReader& in);

/// A file of one geometry: the frame "TVKGEOM1" of version GeometryFileVersion around its
/// record.
constexpr std::uint32_t GeometryFileVersion = 1;
TOLVEK_API std::vector<std::uint8_t> saveGeometry(const TvkGeometry& geometry);
TOLVEK_API std::unique_ptr<TvkGeometry> loadGeometry(const std::uint8_t* data, std::size_t size);

} // namespace tvk
