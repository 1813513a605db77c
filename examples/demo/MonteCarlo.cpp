/*
 * Builds the Monte-Carlo reference for one contact law. referenceRequest() turns the scene into an
 * ensemble request. runMonteCarlo() runs that request on the ensemble runner while an observer
 * copies the followed body's position into the cloud at the checkpoint steps. Afterwards it turns
 * the per-step statistics into the track and rejects any run whose end state is not finite. It
 * then keeps the followed body's final positions and target share, and estimates sampling noise
 * from two halves of the runs.
 */
#include "MonteCarlo.h"

#include "Methods.h"
#include "Stopwatch.h"

#include <tvk/Ensemble.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace demo {

namespace {

// The same seed on every call makes the drawn start states repeat, so references of the two
// contact laws start from identical draws.
constexpr std::uint64_t Seed = 20240607;

// The followed body as the ensemble names it.
tvk::BodyRef followedBody(const Scene& scene)
{
    // Keeps the index and only changes how the kind is spelled, since particles and rigid bodies
    // are numbered separately.
    return scene.follow.kind == BodyRef::Kind::Particle ? tvk::BodyRef::particle(scene.follow.index)
                                                        : tvk::BodyRef::rigidBody(scene.follow.index);
}

} // namespace

tvk::EnsembleRequest referenceRequest(const Scene& scene, tvk::ResolveMethod contactLaw, int steps, int samples)
{
    tvk::EnsembleRequest request;
    request.members = static_cast<std::uint64_t>(samples);
    request.steps = static_cast<std::uint32_t>(steps);
    request.dt = scene.timeStep;
    request.contactLaw = contactLaw;
    request.seed = Seed;
    // Statistics are kept at every step and only for the followed body; they become the track
    // below.
    request.trajectoryEvery = 1;
    request.trajectoryBodies = {followedBody(scene)};
    request.targets = {tvk::EnsembleTarget::box(scene.target.min, scene.target.max)};
    // The end states are needed for the finiteness check and for finalPositions.
    request.keepEndStates = true;
    return request;
}

Reference runMonteCarlo(const Scene& scene, tvk::ResolveMethod contactLaw, int steps, int samples, int cloudEvery,
                        ProgressBar* progress, tvk::EnsembleOptions options)
{
    Reference reference;
    reference.contactLaw = contactLaw;

    // The ensemble runner draws every uncertain body's start from the covariances the world
    // carries, steps the runs (batched where it can, on every core) and keeps the followed
    // body's statistics per step, every run's end state and the share of runs that end in
    // the target.
    const std::unique_ptr<tvk::Physics> world = scene.makeWorld(contactLaw);
    // The cloud: each run writes its own slot, so the result does not depend on the threads.
    std::vector<int> slotOfStep(static_cast<std::size_t>(steps) + 1, -1);
    // Example: steps = 10 and cloudEvery = 4 give cloudSteps 0, 4 and 8, and the check below
    // appends 10. slotOfStep then maps those steps to slots 0 to 3 and every other step to -1.
    // cloudEvery must be positive, or this loop never ends.
    for (int step = 0; step <= steps; step += cloudEvery) {
        slotOfStep[static_cast<std::size_t>(step)] = static_cast<int>(reference.cloudSteps.size());
        reference.cloudSteps.push_back(step);
    }
    if (reference.cloudSteps.back() != steps) {
        slotOfStep[static_cast<std::size_t>(steps)] = static_cast<int>(reference.cloudSteps.size());
        reference.cloudSteps.push_back(steps);
    }
    reference.cloud.assign(reference.cloudSteps.size(), std::vector<Vec3>(static_cast<std::size_t>(samples)));
    const bool particle = scene.follow.kind == BodyRef::Kind::Particle;
    // Called during ensemble.run(); each call writes only the entry of its own member and slot, so
    // the cloud does not depend on which thread ran which member. Steps whose slot is -1 are
    // ignored.
    options.observer = [&](const tvk::EnsembleStep& state) {
        const int slot = slotOfStep[state.step];
        if (slot >= 0) {
            const tvk::Vector3& position = particle ? state.particles[scene.follow.index].position
                                                    : state.rigidBodies[scene.follow.index].position;
            reference.cloud[static_cast<std::size_t>(slot)][state.member] = toVec3(position);
        }
    };
    const Stopwatch stopwatch;
    const tvk::Ensemble ensemble(*world, referenceRequest(scene, contactLaw, steps, samples));
    // Reports "batched" only when the ensemble picked the batched stepper and the options leave
    // batching on.
    reference.stepper = ensemble.stepper() == tvk::EnsembleStepper::Batched && options.batched
                            ? "batched, " + std::to_string(tvk::Ensemble::batchWidth()) + " per batch"
                            : "plain";
    std::uint64_t shown = 0;
    if (progress != nullptr) {
        // done may jump by several runs between calls; advancing once per newly finished run keeps
        // the bar's count equal to done.
        options.progress = [&](std::uint64_t done, std::uint64_t) {
            for (; shown < done; ++shown) {
                progress->advance();
            }
        };
    }
    const tvk::EnsembleResult result = ensemble.run(options);
    reference.seconds = stopwatch.seconds();

    for (const tvk::BodyStatistics& step : result.trajectory) {
        reference.track.append(step.meanPosition, step.covariance.topLeftCorner<3, 3>());
    }
    const std::size_t bodies = result.bodies.size();
    // End states list the world's particles first and its rigid bodies after them. Example: with 3
    // particles in the world, rigid body 1 sits at entry 4.
    const std::size_t followed = scene.follow.kind == BodyRef::Kind::Particle
                                     ? scene.follow.index
                                     : world->getParticleState().particles.size() + scene.follow.index;
    reference.finalPositions.reserve(static_cast<std::size_t>(samples));
    for (std::size_t run = 0; run < result.members; ++run) {
        // Each run's row is bodies × EndStateFloats floats long, so run r starts at r × bodies ×
        // EndStateFloats.
        const float* state = &result.endStates[run * bodies * tvk::EnsembleResult::EndStateFloats];
        for (std::size_t value = 0; value < bodies * tvk::EnsembleResult::EndStateFloats; ++value) {
            // One non-finite value of any body in any run aborts the whole reference.
            if (!std::isfinite(state[value])) {
                throw std::runtime_error("Monte-Carlo run " + std::to_string(run + 1) + " (" +
                                         contactLawName(contactLaw) +
                                         ") ended in a state that is not finite; is dt too large for the stiffness?");
            }
        }
        // The first three floats of the followed body's entry are read as its position.
        const float* position = state + followed * tvk::EnsembleResult::EndStateFloats;
        reference.finalPositions.emplace_back(position[0], position[1], position[2]);
    }
    // Overlap of target 0, the only target requested, with the followed body: its share and the
    // ends of its interval.
    const tvk::OverlapShare& inTarget = result.overlap(0, followed);
    reference.targetFrequency = inTarget.share;
    reference.targetLower = inTarget.lower;
    reference.targetUpper = inTarget.upper;

    Moments even;
    Moments odd;
    splitMoments(reference.finalPositions, even, odd);
    // Half the distance between the two halves' mean estimates, in metres.
    reference.meanNoise = 0.5 * (even.mean() - odd.mean()).norm();
    reference.covarianceNoise =
        0.5 * (even.covariance() - odd.covariance()).norm() / reference.track.covariance.back().norm();
    return reference;
}

} // namespace demo
