#pragma once

// Which contact a rigid-body component's outcome straddles — some of its members reach a
// plane or another rigid body with one of the body's leaf spheres, some do not — and the
// direction in which to split the component to part them.
#include "split/SplitChoice.h"
#include "step/RigidStep.h"

#include <tvk/tolvek/SphereTree.h>

namespace tvk {
namespace mixture {

/// The stacks of the chooser's sphere-tree walks (the body's leaves, and a partner's leaves
/// near each of them), owned by the caller so that a choice does not allocate.
struct RigidSplitStacks {
    SphereTreeStack outer;
    SphereTreeStack inner;
};

/// The contact a rigid-body component straddles most, and the rigid partner it straddles most.
struct RigidSplitChoice : SplitChoice<12> {
    /// The largest min(P(hit), P(miss)) over the rigid partners' leaf contacts alone: the
    /// share of the component's members that, by its linearisation, pass a rigid body that
    /// the rest of them meet (a plane, which the body meets sooner or later whichever leaf
    /// reaches it first, counts in `ambiguity` but not here). 0 when no partner is straddled.
    double straddle = 0.0;
    /// The rigid-body index of that partner (meaningful where straddle > 0).
    unsigned straddled = 0;
};

/// The leaf contact the component N(mean, covariance) straddles most, its split direction
/// over (δp, δv, δθ, δω) with δθ world frame, by the tests for particles (SplitDecision.h)
/// per leaf sphere of the body:
/// - against a plane, the leaf's gap along its free motion to second order,
///   g(t) = g + ġ t + ½ g̈ t², g̈ = n · (gravity + ω × (ω × r)) with r the leaf's arm: a leaf
///   that the rotation carries away (g̈ > 0) passes its closest approach g − ġ² / (2 g̈);
///   one that gravity pulls in (g̈ ≤ 0) always arrives;
/// - against a leaf of another rigid body, the closest approach of the two centres along
///   their straight relative motion.
/// A leaf counts where the component's k-σ region reaches the surface at this step's
/// detection or the next, and the closest approach lies within k standard deviations of
/// the contact distance.
RigidSplitChoice chooseRigidSplit(const RigidMotion<double>& mean, const Matrix12d& covariance,
                                 const RigidBodyModel& body, const RigidEnvironment& environment,
                                 const std::vector<unsigned>& partnerIndices, Physics& world,
                                 const StepConstants& constants, RigidSplitStacks& stacks);

} // namespace mixture
} // namespace tvk
