#pragma once

// The uncertainty methods of the library, and one run of the scene under each: the followed
// body's mean and covariance at every step, its chance of ending in the target box, and the
// time the run took.
#include "Scene.h"
#include "Statistics.h"

#include <tvk/Physics.h>

#include <string>
#include <vector>

namespace demo {

/// What a method keeps in a body's `covariance` and `positionUncertainty`.
enum class UncertaintyForm {
    /// A matrix of standard-deviation kind that grows linearly (the spread methods); the
    /// step sets positionUncertainty to its largest position eigenvalue. Seeded with the
    /// matrix square root of the start covariance; its square is the covariance it stands for.
    Spread,
    /// A true covariance; the step keeps positionUncertainty = √λmax(position block), but
    /// only once it is positive, so it is seeded with that value.
    Covariance,
    /// A true covariance that the step writes without touching positionUncertainty (for a
    /// rigid body under the unscented step: rows and columns 6–11 of stateCovariance); the
    /// demo sets σ = √λmax(position block) itself before asking for a probability.
    CovarianceOnly,
};

/// Who carries the uncertainty: the world's own step, or a propagator of the mixture
/// library (<tvk/Mixture.h>) that runs the world's plain step and carries every uncertain
/// body's uncertainty beside it.
enum class Carrier {
    WorldStep,
    Saltation, ///< tvk::SaltationPropagator: one Gaussian, saltation-corrected linearisation
    Mixture,   ///< tvk::MixturePropagator: Gaussian mixtures split at contacts
};

struct Method {
    const char* name;
    tvk::ResolveMethod resolveMethod;
    /// The plain method whose contacts this one resolves (Penalty or Impulse): its Monte-Carlo
    /// reference is the one to compare with.
    tvk::ResolveMethod contactLaw;
    UncertaintyForm form;
    Carrier carrier = Carrier::WorldStep;
};

/// "penalty" or "impulse".
const char* contactLawName(tvk::ResolveMethod contactLaw);

/// Every method that carries uncertainty, in the order of the table.
const std::vector<Method>& uncertaintyMethods();

/// Why `method` carries no uncertainty of the followed body in `scene` (so its row is
/// skipped), or an empty string.
std::string skipReason(const Scene& scene, const Method& method);

/// The uncertain bodies of `scene` (other than the followed one) whose start uncertainty
/// `method` does not carry: it runs them from their mean start, while the Monte-Carlo
/// reference draws their starts. Also names orientation uncertainty that is not carried.
std::vector<std::string> uncarriedUncertainty(const Scene& scene, const Method& method);

struct MethodRun {
    Track track;              ///< the followed body's mean position and position covariance per step
    /// Under the mixture propagator: the followed body's components per step (entry k after
    /// k steps), whose moments the track holds; empty for the one-Gaussian methods.
    std::vector<std::vector<Component>> components;
    double sigma = 0.0;       ///< σ (m) that the probability query read
    double probability = 0.0; ///< the world's AABB probability query of the target box
    double seconds = 0.0;     ///< wall time of the steps of one run (median of the repetitions)
    /// Why the row has no numbers (the method does not apply, its step threw, or its mean
    /// state stopped being finite); empty for a run that finished.
    std::string skipped;
    /// Under a propagator of the mixture library: "diverged at step k: reason" when the
    /// followed body's propagation broke a bound (its figures are not to be read); empty
    /// otherwise.
    std::string diverged;
};

/// Runs the scene for `steps` steps under `method`, `repetitions` times for the timing.
MethodRun runMethod(const Scene& scene, const Method& method, int steps, int repetitions);

/// Median wall time (s) of one run of the scene with the plain method `contactLaw`.
double timePlainRun(const Scene& scene, tvk::ResolveMethod contactLaw, int steps, int repetitions);

} // namespace demo
