#pragma once

// One step of one tracked particle (a component of its uncertainty) against the world
// frozen at the start of the step, as a model of the world's plain step, and the
// saltation-corrected linearisation of that step. The model computes with the plain step's
// own building blocks (StepBlocks.h): its contact tests and laws, push-out, mirror and
// integrator are the world's, on double precision and derivative-carrying numbers.
//
// The model follows the plain step's order: contacts with particles are detected on the
// positions at the start; the planes push the particle out and mirror its velocity one
// after another; the particle contacts are resolved in partner order (an impulse along the
// normal found at detection, or a penalty force); then the semi-implicit Euler step with
// gravity and damping. Partners stay where the world holds them (their state at the start
// of the step); a partner that is uncertain itself adds its covariance through the
// contact's Jacobian, as noise independent of this particle.
//
// What is linearised, for a component N(x̄, P):
// - Jx, the Jacobian of the model at x̄ with the contacts the mean meets.
// - Every impulse contact (a plane's push-out and mirror, a particle impulse) resets the
//   state at the step at which it is detected. Members of the component cross the contact
//   surface at other instants, t_c ≈ t̄_c + a·δx with a = −∇g / ġ (g the contact's gap, ġ its
//   rate of change). Continuous-time hybrid-systems theory maps a deviation across the
//   reset by the saltation matrix Ξ = R + (f⁺ − R f⁻) ∇g / (∇g · f⁻). The world is discrete:
//   a member is detected at the first step after it crosses, with a delay τ ∈ (0, dt] that
//   moves its state by w · τ, w = R f⁻ − f⁺ (f∓ the state's change per unit time under the
//   free step before and after the reset). The model carries τ as an input, so the column
//   c = ∂x′/∂τ is w carried to the step's end. Averaged over the component, with the
//   delay's moments from ContactStatistics.h (mean shift Δ, variance V, slope η):
//       x′ ≈ x̄′ + c Δ + (Jx + c (1 + η) a) δx + noise of covariance c cᵀ (V − η² σ_t²).
//   When every member is detected at the mean's step (η = −1) this is the plain Jacobian
//   Jx; when the crossings spread over many steps (η = 0) the linear part is exactly the
//   saltation matrix carried through the step, Jx + c a. A contact whose approach speed's
//   k-σ range reaches zero (grazing, resting), or whose k-σ crossing points sweep more of a
//   particle's sphere than the contact distance, keeps Jx alone: there the crossing instant
//   has no useful linearisation.
// - Every penalty contact whose depth's k-σ range reaches above zero (not only those the
//   mean meets) adds the force k · E[max(0, depth)] along its normal, with slope
//   k · P(depth > 0) and the ramp's residual variance as noise; every impulse likewise the
//   ramp of its approach speed (RampFit.h, StepEvent.h).

#include "step/Dual.h"
#include "step/StepEnvironment.h"
#include "step/StepEvent.h"

#include <tvk/mixture/Components.h>

#include <vector>

namespace tvk {
namespace mixture {

/// Inputs a particle step differentiates with respect to: the 6 state components and up
/// to 10 delays, force noises and partner deviations. Contacts beyond them lose their
/// correction terms. A step with at most ParticleFewInputs inputs runs on narrower numbers.
constexpr int ParticleInputs = 16;
constexpr int ParticleFewInputs = 8;
using ParticleDual = Dual<ParticleInputs>;
using ParticleFewDual = Dual<ParticleFewInputs>;

template <typename Scalar>
struct ParticleMotion {
    Vec3<Scalar> position;
    Vec3<Scalar> velocity;
};

/// One contact of a particle's step.
using ParticleEvent = StepEvent<ParticleInputs>;

/// The contacts of one step of one component and the inputs they add.
struct StepPlan {
    std::vector<ParticleEvent> contacts;
    std::vector<int> partnerSlots; ///< per partner of the environment: first of its 6 inputs, or −1
    int inputs = 6;
    bool truncated = false; ///< some contact found no free input
};

/// How a run of the model treats its contacts.
enum class RunMode {
    /// At the given state: find the contacts and write the plan (penalty contacts with the
    /// averages that need the covariance).
    Decide,
    /// As the plan says, with the delays, force noises and partner deviations as inputs.
    Follow,
};

/// The step's result for one component: its new mean and covariance.
struct ParticleStepResult {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
    Matrix6d covariance = Matrix6d::Zero();
};

/// Runs the step models of one particle. Holds the buffers that the plans reuse, so that a
/// step allocates nothing once they have grown.
class ParticleStepper {
public:
    /// The linearised step of the component (`position`, `velocity`, `covariance`) of
    /// `body`: `result` gets the mean of the step's outcome over the component (the model at
    /// the mean, with the penalty forces averaged and the mean shift of the detection
    /// delays) and its covariance. Without `wantMean` the mean is left out where it costs
    /// extra work (free flight).
    void step(const Eigen::Vector3d& position, const Eigen::Vector3d& velocity, const Matrix6d& covariance,
              const ParticleBody& body, const ParticleEnvironment& environment,
              const StepConstants& constants, ParticleStepResult& result, bool wantMean = true);

    /// The plan of the latest step, for tests.
    const StepPlan& plan() const { return plan_; }
    /// The linear part of the latest step with respect to the particle's own deviation (the
    /// Jacobian with the saltation terms; the free flight's Jacobian without contacts).
    const Matrix6d& linear() const { return linear_; }
    /// The world index of the uncertain partner whose deviation the latest step's linear
    /// part takes (partnerLinear), or −1 for none (the first uncertain partner that fit the
    /// step's inputs).
    int linearPartner() const { return linearPartner_; }
    const Matrix6d& partnerLinear() const { return partnerLinear_; }

private:
    template <int Inputs>
    void linearize(const Eigen::Vector3d& position, const Eigen::Vector3d& velocity, const Matrix6d& covariance,
                   const ParticleBody& body, const ParticleEnvironment& environment,
                   const StepConstants& constants, ParticleStepResult& result);

    StepPlan plan_;
    Matrix6d linear_ = Matrix6d::Identity();
    Matrix6d partnerLinear_ = Matrix6d::Zero();
    int linearPartner_ = -1;
    std::vector<ParticleDual> gaps_;
    std::vector<ParticleFewDual> fewGaps_;
};

/// The model's run on plain or differentiated numbers, in `mode`. `gaps` (Follow, may be
/// null) receives each impulse-type contact's gap before its delay acts.
template <typename Scalar>
ParticleMotion<Scalar> runParticleStep(const ParticleMotion<Scalar>& start, const ParticleBody& body,
                                       const ParticleEnvironment& environment,
                                       const StepConstants& constants, const Matrix6d& covariance,
                                       RunMode mode, StepPlan& plan, Scalar* gaps);

} // namespace mixture
} // namespace tvk
