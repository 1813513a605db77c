#pragma once

// A 64-bit fingerprint of what fixes an ensemble's results: the request, and the
// template's bodies and settings (its planes are not reachable through the world's
// interface). Partial results carry it, so that results of different ensembles are not
// merged by mistake.
#include <tvk/Ensemble.h>

#include <cstdint>

namespace tvk {
namespace ensemble {

/// FNV-1a over the bits of every field that the members read. `world` is only read.
std::uint64_t fingerprintOf(const EnsembleRequest& request, Physics& world);

} // namespace ensemble
} // namespace tvk
