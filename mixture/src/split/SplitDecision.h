#pragma once

// Which contact a component's outcome straddles — some of its members hit a particle, some
// miss it — and the direction in which to split the component to part them.
#include "split/SplitChoice.h"
#include "step/StepEnvironment.h"

namespace tvk {
namespace mixture {

/// The contact a particle component straddles most (over δx, the deviation of position and
/// velocity), and the partner it straddles most.
struct ParticleSplitChoice : SplitChoice<6> {
    /// The largest min(P(hit), P(miss)) over the partners' closest approaches alone: the
    /// share of the component's members that, by its linearisation, pass a partner that the
    /// rest of them meet (a contact surface crossed by every member sooner or later, as a
    /// plane, counts in `ambiguity` but not here). 0 when no partner is straddled.
    double straddle = 0.0;
    /// The particle index of that partner (meaningful where straddle > 0).
    unsigned straddled = 0;
};

/// For a particle component N((position, velocity), covariance), the partner it straddles
/// most. A partner counts when the component's k-σ region reaches it at this step's
/// detection or at the next one, and when the closest approach d* of the two centres
/// along their straight relative motion (t ≥ 0), less the contact distance, lies within
/// k standard deviations of zero. d*'s gradient with respect to the deviation is (ĉ, t* ĉ),
/// ĉ the direction of closest approach and t* its time: that is the split direction.
ParticleSplitChoice chooseParticleSplit(const Eigen::Vector3d& position, const Eigen::Vector3d& velocity,
                                        const Matrix6d& covariance, const ParticleBody& body,
                                        const ParticleEnvironment& environment, const StepConstants& constants);

} // namespace mixture
} // namespace tvk
