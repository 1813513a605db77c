#pragma once

// The reference every method is measured against: many plain runs of the scene, each from
// start states of the uncertain bodies drawn from their start distributions.
#include "Progress.h"
#include "Scene.h"
#include "Statistics.h"

#include <tvk/Physics.h>

#include <vector>

namespace demo {

struct Reference {
    tvk::ResolveMethod contactLaw = tvk::ResolveMethod::Penalty;
    Track track;                  ///< sample mean and covariance of the followed body's position per step
    std::vector<Vec3> finalPositions;
    /// The followed body's position in every run at step 0 and after every `cloudEvery`-th
    /// step (and after the last): cloud[checkpoint][run], at the steps of cloudSteps.
    std::vector<int> cloudSteps;
    std::vector<std::vector<Vec3>> cloud;
    double targetFrequency = 0.0; ///< share of runs that end in the target box
    double targetLower = 0.0;     ///< 95 % Wilson score interval of that probability: lower end
    double targetUpper = 0.0;     ///< and upper end
    double seconds = 0.0;         ///< wall time of all runs
    /// Sampling noise of the final statistics, estimated as half the gap between the two
    /// halves of the runs: of the mean (m) and of the covariance (relative Frobenius norm).
    double meanNoise = 0.0;
    double covarianceNoise = 0.0;
};

/// `samples` plain runs of `steps` steps with `contactLaw` (Penalty or Impulse), on the
/// ensemble runner (every core), keeping the cloud of positions every `cloudEvery` steps. The start states come from a fixed seed, so the same call
/// gives the same reference, bit for bit; both contact laws see the same start states.
/// Throws std::runtime_error when a run ends in a state that is not finite.
Reference runMonteCarlo(const Scene& scene, tvk::ResolveMethod contactLaw, int steps, int samples,
                        int cloudEvery, ProgressBar& progress);

} // namespace demo
