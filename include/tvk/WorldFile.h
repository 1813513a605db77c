#pragma once

// Worlds saved as bytes or files and loaded back: checkpoints, scenes shipped to another
// process, bug reports that reproduce. The format is versioned, little-endian and
// checksummed; docs/WorldFormat.md describes it byte for byte.
//
//     const std::vector<std::uint8_t> bytes = tvk::saveWorld(world);
//     tvk::Physics copy = tvk::loadWorld(bytes);   // steps bit for bit like `world`
//     tvk::saveWorldFile(world, "checkpoint.tvkw");
//     tvk::Physics restored = tvk::loadWorldFile("checkpoint.tvkw");
#include <tvk/Export.h>
#include <tvk/Physics.h>
#include <tvk/tolvek/Bytes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvk {

/// The version of the world format that this library writes and reads.
constexpr std::uint32_t WorldFormatVersion = 1;

/// The world as bytes: its settings and unscented parameters, every particle and rigid body
/// with its collision id, geometry and mass properties, the geometries (points, primitives,
/// sphere trees), the planes, the collision states, both contact lists, the linearised
/// steps' bookkeeping (the joint covariance of the particles and what the global step last
/// wrote into them, the pair Jacobians in their order), the step counters and the collision
/// set-up (which bodies are collidable under which ids, the free ids, the watched pairs and
/// their settings, the bodies switched off). The world is only read.
///
/// Values are written as they are, so that any world can be saved (loadWorld() refuses one
/// that a host has broken, naming the fault). Refused with std::invalid_argument, because
/// the format cannot hold them: a rigid body without geometry, and a collision pipeline that
/// the host changed behind the world's back (an object, group or callback that the world
/// did not make), and a pair-Jacobian map that a loader could not rebuild in its order
/// (a load factor other than 1, or more buckets than the file has bytes).
TVK_API std::vector<std::uint8_t> saveWorld(const Physics& world);
/// saveWorld() into the file at `path` (replaced); std::runtime_error naming the path when
/// it cannot be written.
TVK_API void saveWorldFile(const Physics& world, const std::string& path);

/// The world that saveWorld() wrote, which steps bit for bit like the world saved, under
/// every method, and owns its geometries (Physics::getOwnedGeometries()). FormatError (a
/// std::invalid_argument) saying what is wrong and at which byte, for bytes it cannot read:
/// another format or version, a checksum that does not match, a truncation, a count or size
/// beyond what the rest of the bytes can hold; a record that validate() faults, another
/// number the world reads that is not finite, damping outside [0, 1], a time step or step
/// counter below zero, a joint covariance that is not square, symmetric and without
/// negative variances, a pair Jacobian not 3 × 12 or 9 × 12; an index or id that names
/// nothing (a sphere-tree child, a geometry, a body, a pipeline object), and collision ids,
/// free ids and registrations that no pipeline can have. A loaded world passes validate()
/// and saves back to the same bytes. Allocates no more than a small multiple of the
/// input's size.
TVK_API Physics loadWorld(const std::uint8_t* data, std::size_t size);
TVK_API Physics loadWorld(const std::vector<std::uint8_t>& bytes);
/// loadWorld() onto geometries the caller has: geometry k of the bytes (savedGeometries()
/// lists a world's in that order) is `geometries[k]`, which must be equal to it, point for
/// point and node for node; FormatError, naming k, otherwise. The world shares them (it
/// owns these instead of new ones), so that a world and its loaded copy share geometries
/// as a copy made by the copy constructor does.
TVK_API Physics loadWorld(const std::uint8_t* data, std::size_t size,
                          const std::vector<std::shared_ptr<TvkGeometry>>& geometries);
/// The geometries of `world` in the order saveWorld() writes them: each rigid body's, in
/// index order, each geometry once, at its first use. std::invalid_argument for a rigid
/// body without geometry.
TVK_API std::vector<TvkGeometry*> savedGeometries(const Physics& world);
/// loadWorld() of the file at `path`; std::runtime_error naming the path when it cannot be
/// read.
TVK_API Physics loadWorldFile(const std::string& path);

/// The bytes of a saved world that describe it, without the header's name, version and step
/// counters and without the checksum: what fingerprints of worlds are hashes of. Two worlds
/// that differ only in their step counters have the same content. FormatError when `bytes`
/// do not begin as world bytes of this version (the rest is not checked).
struct WorldContent {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
TVK_API WorldContent savedWorldContent(const std::vector<std::uint8_t>& bytes);

} // namespace tvk
