#pragma once

// One worker of an ensemble: a world of its own, copied from the template, that draws,
// steps and summarises members one after another. Its world is reset from the template's
// records for every member, so a member's results do not depend on the members the worker
// ran before it, and nothing is allocated per member step once the world has warmed up.
#include "BlockRunner.h"
#include "StartDraw.h"

#include <tvk/tolvek/SphereTree.h>

#include <functional>
#include <vector>

namespace tvk {
namespace ensemble {

class MemberRunner : public BlockRunner {
public:
    /// Copies the worker's world from the template's copy, on the calling thread.
    explicit MemberRunner(const Setup& setup);

    PartialNode runBlock(std::uint64_t block, const EnsembleOptions& options) override;

    /// The orientations of the rigid bodies in the member that starts at the mean, at every
    /// trajectory step and at the end (the layout of Setup::referenceOrientations).
    std::vector<Eigen::Quaterniond> runMeanMember();

private:
    void reset();

    const Setup& setup_;
    Physics world_;
    SphereTreeStack pending_; // stack of the leaf walks of the overlap tests
    DrawScratch draw_;
};

} // namespace ensemble
} // namespace tvk
