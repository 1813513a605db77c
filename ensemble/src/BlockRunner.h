#pragma once

// A worker of an ensemble: it runs blocks of members one after another, each into the
// level-0 node of the merge tree. Two kinds share the statistics (MemberStatistics.h) and
// give the same bits: MemberRunner steps member after member in a world of its own;
// batch::BatchRunner steps the members of a block in lock-step, several per SIMD batch.
#include "PartialContent.h"
#include "Setup.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tvk {
namespace ensemble {

class BlockRunner {
public:
    virtual ~BlockRunner() = default;

    /// The level-0 node of block `block`: its members, in member order. The options'
    /// observer (if set) sees every member at the steps observes() names.
    virtual PartialNode runBlock(std::uint64_t block, const EnsembleOptions& options) = 0;
};

/// Whether `options`' observer sees a member after `step` of `steps` steps.
inline bool observes(const EnsembleOptions& options, std::uint32_t step, std::uint32_t steps)
{
    return options.observer && (options.observeEveryStep || step == 0 || step == steps);
}

/// A worker for `setup`, made on the calling thread: batched where the setup has a plan for
/// the batched stepper and `batched` is set, plain otherwise.
std::unique_ptr<BlockRunner> makeBlockRunner(const Setup& setup, bool batched);

} // namespace ensemble
} // namespace tvk
