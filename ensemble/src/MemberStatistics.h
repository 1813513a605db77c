#pragma once

// What a member adds to its block's statistics: its state at a trajectory step, and its end
// state (moments, target hits, and the end state itself where the request keeps it). The
// runners of blocks hand over the member's records however they stepped it.
#include "PartialContent.h"
#include "Setup.h"

#include <vector>

namespace tvk {
namespace ensemble {

/// Adds the trajectory bodies' states in `particles` and `rigidBodies` to the moments of
/// trajectory step `stepSlot` in `moments` (a block's), as the block's `count`-th member.
void recordTrajectory(const Setup& setup, const std::vector<Particle>& particles,
                      const std::vector<RigidBody>& rigidBodies, double* moments, std::size_t stepSlot,
                      double count);

/// Adds the end state of member `memberInBlock` of `node`'s block, its `count`-th member,
/// to the end moments, the target hits and the kept end states. `pending` is the stack of
/// the rigid bodies' leaf walks, reused between calls.
void recordEnd(const Setup& setup, const std::vector<Particle>& particles, const std::vector<RigidBody>& rigidBodies,
               PartialNode& node, std::uint64_t memberInBlock, double count, std::vector<const SphereNode*>& pending);

/// A node of level 0 for block `block`, its statistics empty.
PartialNode emptyBlockNode(const Setup& setup, std::uint64_t block);

} // namespace ensemble
} // namespace tvk
