/*
 * Runs a block's members one by one on the worker's own world. Each member is reset to the setup's
 * records and given its drawn start. It is then stepped request.steps times and observed, and its
 * state is summed into the block's node at each trajectory step and at the end. runMeanMember
 * steps the undrawn, reset state the same way and keeps only the rigid bodies' orientations. Both
 * depend on reset() running before anything else touches the world for a member.
 */
#include "MemberRunner.h"

#include "MemberStatistics.h"
#include "Rotation.h"
#include "StartDraw.h"

#include <algorithm>
#include <cstdint>

namespace tvk {
namespace ensemble {

// setup_ is held by reference, so the Setup must outlive the runner; world_ is a copy of the
// prototype.
MemberRunner::MemberRunner(const Setup& setup) : setup_(setup), world_(*setup.prototype) {}

void MemberRunner::reset()
{
    ParticleState& particleState = world_.getParticleState();
    particleState.particles = setup_.particles; // same size: assigned in place
    particleState.stepCount = setup_.particleStepCount;
    particleState.timeStep = setup_.particleTimeStep;
    RigidBodyState& rigidBodyState = world_.getRigidBodySate();
    rigidBodyState.bodies = setup_.rigidBodies;
    rigidBodyState.stepCount = setup_.rigidBodyStepCount;
    rigidBodyState.timeStep = setup_.rigidBodyTimeStep;
}

PartialNode MemberRunner::runBlock(std::uint64_t block, const EnsembleOptions& options)
{
    const Layout& layout = setup_.layout;
    const EnsembleRequest& request = setup_.request;
    // The block's member range: with blockSize 4 and 10 members, block 2 covers members 8 and 9
    // only.
    const std::uint64_t first = block * layout.blockSize;
    const std::uint64_t end = std::min(first + layout.blockSize, layout.members);
    PartialNode node = emptyBlockNode(setup_, block);

    std::vector<Particle>& particles = world_.getParticleState().particles;
    std::vector<RigidBody>& bodies = world_.getRigidBodySate().bodies;
    // The observer sees the live particle and body vectors of the world, and only at the steps
    // that observes() accepts for this step total.
    const auto observe = [&](std::uint64_t member, std::uint32_t step) {
        if (observes(options, step, request.steps)) {
            options.observer(EnsembleStep{member, step, particles, bodies});
        }
    };
    for (std::uint64_t member = first; member < end; ++member) {
        // count is the member's 1-based position in the block, so addSample weights it 1/count in
        // the running mean; e.g. the third member of a block passes 3.
        const auto count = static_cast<double>(member - first + 1);
        reset();
        drawStart(setup_, member, draw_, particles, bodies);
        observe(member, 0);
        std::size_t nextSlot = 0;
        // The first trajectory step is always 0, so the start is recorded before any update.
        if (!layout.trajectorySteps.empty()) {
            recordTrajectory(setup_, particles, bodies, node.moments.data(), nextSlot++, count);
        }
        for (std::uint32_t step = 1; step <= request.steps; ++step) {
            world_.update(request.dt);
            observe(member, step);
            // trajectorySteps is ascending, so one cursor advancing on each match finds every
            // recorded step.
            if (nextSlot < layout.trajectorySteps.size() && layout.trajectorySteps[nextSlot] == step) {
                recordTrajectory(setup_, particles, bodies, node.moments.data(), nextSlot++, count);
            }
        }
        // member - first is the member's row among the node's kept end states.
        recordEnd(setup_, particles, bodies, node, member - first, count, pending_);
    }
    return node;
}

std::vector<Eigen::Quaterniond> MemberRunner::runMeanMember()
{
    const Layout& layout = setup_.layout;
    std::vector<Eigen::Quaterniond> orientations;
    // One orientation per rigid body at each trajectory step, plus one set at the end.
    orientations.reserve((layout.trajectorySteps.size() + 1) * layout.rigidBodyCount);
    const auto record = [&] {
        for (const RigidBody& body : world_.getRigidBodySate().bodies) {
            orientations.push_back(widen(body.orientation).normalized());
        }
    };
    reset();
    std::size_t nextSlot = 0;
    // Step 0 has no update, so a trajectory step 0 records the reset state itself.
    for (std::uint32_t step = 0; step <= setup_.request.steps; ++step) {
        if (step > 0) {
            world_.update(setup_.request.dt);
        }
        if (nextSlot < layout.trajectorySteps.size() && layout.trajectorySteps[nextSlot] == step) {
            record();
            ++nextSlot;
        }
    }
    // The end is recorded after the loop even if the last step was also a trajectory step, giving
    // the layout of steps then end.
    record();
    return orientations;
}

} // namespace ensemble
} // namespace tvk
