#pragma once

// Fingerprints: 64-bit hashes of what fixes results, so that partial results of different
// ensembles are not merged by mistake. A world's fingerprint is the hash of its saved bytes
// (<tvk/WorldFile.h>), which hold every field of the world that saving keeps, planes,
// geometries and collision set-up included; only the step counters, which no step reads,
// are left out. Anyone may call these: they depend on the saved bytes alone.
#include <tvk/Ensemble.h>

#include <cstdint>
#include <vector>

namespace tvk {
namespace ensemble {

/// The fingerprint of the world that `savedBytes` (saveWorld()) hold: hashBytes() of their
/// content (savedWorldContent()). FormatError for bytes that are not a saved world.
std::uint64_t worldFingerprint(const std::vector<std::uint8_t>& savedBytes);
/// worldFingerprint(saveWorld(world)); std::invalid_argument for a world that saveWorld()
/// refuses.
std::uint64_t worldFingerprint(const Physics& world);

/// An ensemble's: the hash of the request's fields, each with its exact bits, and the
/// template world's fingerprint.
std::uint64_t fingerprintOf(const EnsembleRequest& request, const Physics& world);

} // namespace ensemble
} // namespace tvk
