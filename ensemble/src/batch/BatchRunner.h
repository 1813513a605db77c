#pragma once

// A worker of an ensemble that steps the members of a block in lock-step with a
// BatchStepper: the block's members, in member order, fill the lanes of one batch after
// another (the last batch's spare lanes repeat its last member and are not read). Each
// member is drawn into the template's records, as MemberRunner draws it, and loaded into its
// lane; its records are written back from the lane where the observer, the trajectory
// statistics and the end statistics read them, so a member's statistics are added in the
// same order and with the same values as MemberRunner adds them.
//
// The observer sees the members of a batch step by step: all of them at step k before any
// at step k + 1. Nothing is allocated after the runner is made, except the block's node.
#include "BlockRunner.h"
#include "StartDraw.h"
#include "batch/BatchStepper.h"

#include <vector>

namespace tvk {
namespace ensemble {
namespace batch {

template <typename B>
class BatchRunner : public BlockRunner {
public:
    /// A worker for `setup`, whose batchPlan must be set.
    explicit BatchRunner(const Setup& setup);

    PartialNode runBlock(std::uint64_t block, const EnsembleOptions& options) override;

private:
    const Setup& setup_;
    BatchStepper<B> stepper_;
    std::vector<Particle> particles_; // one member's records
    std::vector<RigidBody> rigidBodies_;
    SphereTreeStack pending_; // stack of the leaf walks of the overlap tests
    DrawScratch draw_;
};

} // namespace batch
} // namespace ensemble
} // namespace tvk
