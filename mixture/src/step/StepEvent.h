#pragma once

// A contact event of one step of one tracked body, as the plan at the component's mean
// found it: what the step models (ParticleStep.h, RigidStep.h) decide, replay and hand to
// the saltation-corrected linearisation (SaltedLinearization.h).
#include "step/RampFit.h"

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace tvk {
namespace mixture {

enum class EventKind {
    Plane,   ///< a plane: push-out, and the mirror or restitution impulse of the approach
    Impulse, ///< another body, with an impulse along the contact normal
    Penalty, ///< another body, with a penalty force along the contact normal
};

/// One contact event of a step whose model differentiates with respect to `Inputs` inputs
/// (the state's components first, then delays, force noises and partner deviations).
///
/// A particle's event is one contact. A rigid body's gathers several: all the leaves of its
/// sphere tree that reach a plane, or all its leaf pairs with one partner under impulses (a
/// penalty event is one leaf pair); the event's gap is that of its deepest leaf (pair), its
/// delay wraps all its contacts, and the ramps of the impulses are the leaves' and pairs'.
template <int Inputs>
struct StepEvent {
    using Kind = EventKind;
    Kind kind = Kind::Plane;
    unsigned which = 0;   ///< plane index, or partner index into the environment
    unsigned first = 0;   ///< rigid: the first leaf (plane) or leaf pair (partner) in the plan's lists
    unsigned count = 0;   ///< rigid: the leaves or leaf pairs of the event
    unsigned deepest = 0; ///< rigid: the leaf (pair) whose gap is the event's, counted from `first`
    /// The event acts on the mean's step: some members get its force or impulse.
    bool resets = false;
    /// The ramp of the contact's strength (RampFit.h): a penalty's of the depth (m), which the
    /// contact law turns into a force; a particle's impulse's of the approach speed (m/s).
    RampFit ramp;
    /// E[r] − r̄: where r is curved over the component (a penalty depth, radius sum less the
    /// distance of two centres, is smaller on average than at the mean position), the ramp's
    /// moments are those of r's mean, not of its value at the mean (m or m/s).
    double rampShift = 0.0;
    double noise = 0.0; ///< the noise input's variance, the ramp's residual (m² or (m/s)²)
    int noiseSlot = -1; ///< input of the ramp's noise; −1: none
    // Impulse-type events: the gap g at the mean (m), its rate ġ under the free step (m/s),
    // whether the crossing instant is timed (the approach is transversal over the
    // component), and the gap's gradient with respect to the inputs (filled by the
    // differentiated run).
    double gap = 0.0;
    double gapRate = 0.0;
    bool timed = false;
    Eigen::Matrix<double, Inputs, 1> gapGradient = Eigen::Matrix<double, Inputs, 1>::Zero();
    int slot = -1; ///< input of the detection delay (timed impulse-type events); −1: none
};

/// Sets every event's gap gradient from `gaps`, the differentiated run's gap per event (on
/// numbers with `Derivatives` ≤ Inputs derivatives): that of each impulse-type event that
/// acts, zero for the others.
template <int Inputs, typename Gap>
void recordGapGradients(std::vector<StepEvent<Inputs>>& events, const std::vector<Gap>& gaps)
{
    constexpr int Derivatives = Gap::DerType::RowsAtCompileTime;
    for (std::size_t e = 0; e < events.size(); ++e) {
        StepEvent<Inputs>& event = events[e];
        event.gapGradient.setZero();
        if (event.kind != EventKind::Penalty && event.resets) {
            event.gapGradient.template head<Derivatives>() = gaps[e].derivatives();
        }
    }
}

/// The number of events that lead a step model's plan, before its first plane event:
/// deciding, the models append the plane events after those with other bodies, though the
/// planes act first.
template <int Inputs>
std::size_t eventsBeforePlanes(const std::vector<StepEvent<Inputs>>& events)
{
    std::size_t count = 0;
    while (count < events.size() && events[count].kind != EventKind::Plane) {
        ++count;
    }
    return count;
}

} // namespace mixture
} // namespace tvk
