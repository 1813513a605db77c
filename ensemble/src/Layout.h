#pragma once

// Where each statistic of an ensemble lives in a partial result.
//
// Bodies are numbered in slots: particles in index order, then rigid bodies. A partial
// result holds moment groups (Moments.h) — per body slot its (position, velocity) group
// and, for a rigid body, its (orientation error, angular velocity) group right after;
// then, per trajectory step, the same for every trajectory body — then one hit count per
// (target, body slot), then optionally every member's end state.
#include <tvk/Ensemble.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvk {
namespace ensemble {

struct Layout {
    std::size_t particleCount = 0;
    std::size_t rigidBodyCount = 0;

    std::vector<BodyRef> trajectoryBodies;       ///< resolved: never empty when recording
    std::vector<std::uint32_t> trajectorySteps;  ///< 0, k, 2k, ... ≤ steps; empty for none

    std::vector<std::size_t> finalGroup;      ///< per body slot: its first group
    std::vector<std::size_t> trajectoryGroup; ///< per trajectory body: its first group within a step
    std::size_t finalGroups = 0;
    std::size_t groupsPerStep = 0;
    std::size_t groupCount = 0;

    std::size_t targetCount = 0;
    std::size_t hitCount = 0;           ///< targets × body slots
    std::size_t endStateFloats = 0;     ///< per member: 0, or body slots × EndStateFloats

    std::uint64_t members = 0;
    std::uint64_t blockSize = 0;
    std::uint64_t blockCount = 0;

    std::size_t bodyCount() const { return particleCount + rigidBodyCount; }
    std::size_t slotOf(const BodyRef& body) const
    {
        return body.kind == BodyRef::Kind::Particle ? body.index : particleCount + body.index;
    }
    BodyRef bodyOfSlot(std::size_t slot) const
    {
        return slot < particleCount ? BodyRef::particle(static_cast<unsigned>(slot))
                                    : BodyRef::rigidBody(static_cast<unsigned>(slot - particleCount));
    }
    /// Groups of a body: 1 for a particle, 2 for a rigid body.
    static std::size_t groupsOf(const BodyRef& body) { return body.kind == BodyRef::Kind::Particle ? 1 : 2; }
};

/// The layout of `request` over a world of `particleCount` particles and `rigidBodyCount`
/// rigid bodies; the request must have been validated.
Layout makeLayout(const EnsembleRequest& request, std::size_t particleCount,
                  std::size_t rigidBodyCount);

} // namespace ensemble
} // namespace tvk
