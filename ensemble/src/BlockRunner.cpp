/*
 * Picks a worker for a setup: the SIMD batch runner when batching is asked for and the setup holds
 * a batch plan, else the member-by-member runner.
 */
#include "BlockRunner.h"

#include "MemberRunner.h"
#include "batch/BatchRunner.h"

#include "batch/LaneAccess.h"

namespace tvk {
namespace ensemble {

std::unique_ptr<BlockRunner> makeBlockRunner(const Setup& setup, bool batched)
{
    if (batched && setup.batchPlan != nullptr) {
        return std::make_unique<batch::BatchRunner<batch::SimdBatch>>(setup);
    }
    return std::make_unique<MemberRunner>(setup);
}

} // namespace ensemble
} // namespace tvk
