// From the root of the merge tree to the results a host reads.
#include "Messages.h"
#include "Moments.h"
#include "PartialContent.h"
#include "Rotation.h"
#include "Setup.h"
#include "WilsonInterval.h"

#include <stdexcept>
#include <string>

namespace tvk {
namespace {

using ensemble::GroupSize;

// The statistics of `body` from its group(s) at `group`; `reference` is the orientation
// its rotation vectors were taken about (rigid bodies).
BodyStatistics bodyStatistics(const BodyRef& body, const double* group, double count,
                              const Eigen::Quaterniond& reference)
{
    BodyStatistics statistics;
    statistics.body = body;
    // group points at the moments of the body's linear six-vector. For a rigid body, the angular
    // group follows immediately at group + GroupSize.
    const ensemble::State linear = ensemble::groupMean(group);
    statistics.meanPosition = linear.head<3>();
    statistics.meanVelocity = linear.tail<3>();
    statistics.covariance = ensemble::groupCovariance(group, count);
    if (body.kind == BodyRef::Kind::RigidBody) {
        const double* angularGroup = group + GroupSize;
        const ensemble::State angular = ensemble::groupMean(angularGroup);
        // The mean rotation vector is turned back into a quaternion and applied after the
        // reference orientation it was measured about. It is then renormalised to unit length.
        statistics.meanOrientation =
            (reference * ensemble::quaternionOfRotationVector(angular.head<3>())).normalized();
        statistics.meanAngularVelocity = angular.tail<3>();
        statistics.angularCovariance = ensemble::groupCovariance(angularGroup, count);
    }
    return statistics;
}

} // namespace

// trajectory is stored step slot by step slot, with perStep bodies in each. For example, 3 step
// slots and 6 entries give perStep 2, and (1, 1) reads index 1 × 2 + 1 = 3.
const BodyStatistics& EnsembleResult::trajectoryAt(std::size_t stepSlot, std::size_t body) const
{
    const std::size_t perStep = trajectorySteps.empty() ? 0 : trajectory.size() / trajectorySteps.size();
    if (stepSlot >= trajectorySteps.size() || body >= perStep) {
        throw std::out_of_range("tvk::EnsembleResult::trajectoryAt: step slot " + std::to_string(stepSlot) +
                                ", body " + std::to_string(body) + " out of range");
    }
    return trajectory[stepSlot * perStep + body];
}

const OverlapShare& EnsembleResult::overlap(std::size_t target, std::size_t body) const
{
    // overlaps is stored target by target, with one entry per body. The bodies.empty() test comes
    // first so the division below never divides by zero.
    if (bodies.empty() || body >= bodies.size() || target >= overlaps.size() / bodies.size()) {
        throw std::out_of_range("tvk::EnsembleResult::overlap: target " + std::to_string(target) + ", body " +
                                std::to_string(body) + " out of range");
    }
    return overlaps[target * bodies.size() + body];
}

EnsembleResult Ensemble::finalize(const EnsemblePartial& partial) const
{
    const ensemble::Setup& setup = impl_->setup;
    const ensemble::Layout& layout = setup.layout;
    const EnsemblePartial::Content* content = partial.content_.get();
    // The shape is compared only when there are nodes, so an empty partial gets the block-count
    // message below instead of this one.
    if (content != nullptr && !content->nodes.empty() &&
        !(content->shape == ensemble::shapeOf(layout, setup.fingerprint))) {
        throw std::invalid_argument("tvk::Ensemble::finalize: the partial result comes from another ensemble "
                                    "(other world, request or version)");
    }
    // Finalizing requires exactly one node, and it must be the root. A partial holding only some
    // blocks, or the blocks as separate nodes, is rejected with its block count.
    if (content == nullptr || content->nodes.size() != 1 || !content->isRoot(content->nodes.front())) {
        throw std::invalid_argument("tvk::Ensemble::finalize: the partial result holds " +
                                    std::to_string(partial.blocks()) + " of the " +
                                    std::to_string(layout.blockCount) + " blocks");
    }
    const ensemble::PartialNode& root = content->nodes.front();
    // All statistics divide by the ensemble's full member count, which the root is known to cover.
    const double count = static_cast<double>(layout.members);

    EnsembleResult result;
    result.members = layout.members;
    const Eigen::Quaterniond identity = Eigen::Quaterniond::Identity();
    for (std::size_t slot = 0; slot < layout.bodyCount(); ++slot) {
        const BodyRef body = layout.bodyOfSlot(slot);
        const Eigen::Quaterniond& reference =
            body.kind == BodyRef::Kind::RigidBody ? setup.referenceAtEnd(body.index) : identity;
        result.bodies.push_back(
            bodyStatistics(body, &root.moments[layout.finalGroup[slot] * GroupSize], count, reference));
    }

    result.trajectorySteps = layout.trajectorySteps;
    for (std::size_t stepSlot = 0; stepSlot < layout.trajectorySteps.size(); ++stepSlot) {
        // The root's moments hold the final groups first (finalGroups of them), then groupsPerStep
        // groups per trajectory step slot. Step slot s therefore starts at group finalGroups + s ×
        // groupsPerStep.
        const double* step = &root.moments[(layout.finalGroups + stepSlot * layout.groupsPerStep) * GroupSize];
        for (std::size_t t = 0; t < layout.trajectoryBodies.size(); ++t) {
            const BodyRef& body = layout.trajectoryBodies[t];
            const Eigen::Quaterniond& reference =
                body.kind == BodyRef::Kind::RigidBody ? setup.referenceAtTrajectoryStep(stepSlot, body.index)
                                                      : identity;
            result.trajectory.push_back(
                bodyStatistics(body, step + layout.trajectoryGroup[t] * GroupSize, count, reference));
        }
    }

    // Each hit count becomes an observed share, hits / members, and a Wilson interval over all
    // members. The order of root.hits is kept.
    for (const std::uint64_t hits : root.hits) {
        const ensemble::Interval interval = ensemble::wilsonInterval(hits, layout.members);
        result.overlaps.push_back(
            OverlapShare{hits, static_cast<double>(hits) / count, interval.lower, interval.upper});
    }
    // End states are handed over exactly as the root holds them.
    result.endStates = root.endStates;
    return result;
}

} // namespace tvk
