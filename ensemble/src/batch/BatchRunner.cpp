/*
 * Runs one block's members in batches as wide as the stepper. For each batch it draws each
 * member's start into the shared records, loads the records into a lane, and steps all lanes
 * together. A lane is written back into the same records just before each read: by the observer,
 * by the trajectory statistics, and by the end statistics. The records therefore hold only one
 * member at a time, and every read must be preceded by store(lane).
 */
#include "batch/BatchRunner.h"

#include "MemberStatistics.h"
#include "StartDraw.h"

#include <tvk/Assert.h>

#include "batch/LaneAccess.h"

#include <algorithm>

namespace tvk {
namespace ensemble {
namespace batch {

template <typename B>
BatchRunner<B>::BatchRunner(const Setup& setup)
    : setup_(setup), stepper_(*setup.batchPlan), particles_(setup.particles), rigidBodies_(setup.rigidBodies)
{
    // Everything a block needs is allocated here, so that no member step allocates.
    pending_.reserve(setup.batchPlan->largestTree);
}

template <typename B>
PartialNode BatchRunner<B>::runBlock(std::uint64_t block, const EnsembleOptions& options)
{
    const Layout& layout = setup_.layout;
    const EnsembleRequest& request = setup_.request;
    const std::uint64_t first = block * layout.blockSize;
    // The last block may be short: with blockSize 100 and 250 members, block 2 runs members 200 to
    // 249.
    const std::uint64_t end = std::min(first + layout.blockSize, layout.members);
    const std::size_t width = BatchStepper<B>::width();
    PartialNode node = emptyBlockNode(setup_, block);

    for (std::uint64_t batchFirst = first; batchFirst < end; batchFirst += width) {
        // Real lanes in this batch. With width 8 and 3 members left, 3 lanes are read and 5 are
        // spare.
        const std::size_t members = static_cast<std::size_t>(std::min<std::uint64_t>(width, end - batchFirst));
        // The 1-based position of the member within its block, which the statistics use as their
        // running count. With first 200, batchFirst 208 and lane 2, the count is 11.
        const auto count = [&](std::size_t lane) { return static_cast<double>(batchFirst + lane - first + 1); };
        // The records hold a member's start (with the start's accumulators) until the first
        // step's state is stored into them.
        bool recordsAtStart = true;
        const auto store = [&](std::size_t lane) {
            // store writes no forces or torques, so after a step the records would still carry the
            // start's accumulators. They are zeroed once per batch, since every member's are zero
            // after a step. With no steps they are left as drawn.
            if (recordsAtStart && request.steps > 0) {
                BatchStepper<B>::clearAccumulators(particles_, rigidBodies_);
                recordsAtStart = false;
            }
            stepper_.store(lane, particles_, rigidBodies_);
        };
        // Every member's state where the observer and the statistics read it, after `step` steps.
        const auto visit = [&](std::uint32_t step, std::size_t stepSlot, bool observed, bool trajectory) {
            for (std::size_t lane = 0; lane < members; ++lane) {
                store(lane);
                if (observed) {
                    options.observer(EnsembleStep{batchFirst + lane, step, particles_, rigidBodies_});
                }
                if (trajectory) {
                    recordTrajectory(setup_, particles_, rigidBodies_, node.moments.data(), stepSlot, count(lane));
                }
            }
        };

        stepper_.begin();
        std::size_t nextSlot = 0;
        // The start takes trajectory slot 0 whenever any trajectory is recorded, so the steps are
        // matched from slot 1 on.
        const bool trajectoryAtStart = !layout.trajectorySteps.empty();
        for (std::size_t lane = 0; lane < width; ++lane) {
            if (lane < members) {
                // Resetting to the template first keeps the previous member's drawn values out of
                // slots that this member does not draw.
                particles_ = setup_.particles; // same size: assigned in place
                rigidBodies_ = setup_.rigidBodies;
                drawStart(setup_, batchFirst + lane, draw_, particles_, rigidBodies_);
                if (observes(options, 0, request.steps)) {
                    options.observer(EnsembleStep{batchFirst + lane, 0, particles_, rigidBodies_});
                }
                if (trajectoryAtStart) {
                    recordTrajectory(setup_, particles_, rigidBodies_, node.moments.data(), 0, count(lane));
                }
            }
            // Once the real members are loaded, the records still hold the last member's start, so
            // each spare lane steps a copy of it.
            stepper_.load(lane, particles_, rigidBodies_); // spare lanes repeat the last member
        }
        if (trajectoryAtStart) {
            ++nextSlot;
        }

        for (std::uint32_t step = 1; step <= request.steps; ++step) {
            stepper_.step();
#ifndef NDEBUG
            // As debug builds of the plain step do.
            if (!stepper_.finite()) {
                assertFailed("a finite state after the step of a batch of members", __FILE__, __LINE__);
            }
#endif
            // Only the next slot is compared, which relies on trajectorySteps rising in step
            // order.
            const bool trajectory =
                nextSlot < layout.trajectorySteps.size() && layout.trajectorySteps[nextSlot] == step;
            const bool observed = observes(options, step, request.steps);
            if (observed || trajectory) {
                visit(step, nextSlot, observed, trajectory);
            }
            if (trajectory) {
                ++nextSlot;
            }
        }
        for (std::size_t lane = 0; lane < members; ++lane) {
            store(lane);
            // The member's index within the block, and its running count, for the end statistics.
            recordEnd(setup_, particles_, rigidBodies_, node, batchFirst + lane - first, count(lane), pending_);
        }
    }
    return node;
}

template class BatchRunner<float>;
template class BatchRunner<SimdBatch>;

} // namespace batch
} // namespace ensemble
} // namespace tvk
