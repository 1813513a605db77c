#pragma once

// The uncertainty methods of the library, and one run of the scene under each: the ball's
// mean and covariance at every step, its chance of ending in the target box, and the time
// the run took.
#include "Scene.h"
#include "Statistics.h"

#include <tvk/Physics.h>

#include <vector>

namespace demo {

/// What a method keeps in the ball's `covariance` and `positionUncertainty`.
enum class UncertaintyForm {
    /// A matrix of standard-deviation kind that grows linearly (the spread methods); the
    /// step sets positionUncertainty to its largest position eigenvalue. Seeded with the
    /// matrix square root of the start covariance; its square is the covariance it stands for.
    Spread,
    /// A true covariance; the step keeps positionUncertainty = √λmax(position block), but
    /// only once it is positive, so it is seeded with that value.
    Covariance,
    /// A true covariance that the step writes without touching positionUncertainty; the
    /// demo sets σ = √λmax(position block) itself before asking for a probability.
    CovarianceOnly,
};

struct Method {
    const char* name;
    tvk::ResolveMethod resolveMethod;
    /// The plain method whose contacts this one resolves (Penalty or Impulse): its Monte-Carlo
    /// reference is the one to compare with.
    tvk::ResolveMethod contactLaw;
    UncertaintyForm form;
};

/// "penalty" or "impulse".
const char* contactLawName(tvk::ResolveMethod contactLaw);

/// Every method that carries the ball's uncertainty, in the order of the table.
const std::vector<Method>& uncertaintyMethods();

struct MethodRun {
    Track track;              ///< the ball's mean position and position covariance per step
    double sigma = 0.0;       ///< σ (m) that the probability query read
    double probability = 0.0; ///< Physics::particleCollisionProbabilityAABB of the target box
    double seconds = 0.0;     ///< wall time of the steps of one run (median of the repetitions)
};

/// Runs the scene for `steps` steps under `method`, `repetitions` times for the timing.
MethodRun runMethod(const Scene& scene, const Method& method, int steps, int repetitions);

/// Median wall time (s) of one run of the scene with the plain method `contactLaw`.
double timePlainRun(const Scene& scene, tvk::ResolveMethod contactLaw, int steps, int repetitions);

} // namespace demo
