#pragma once

#include <tvk/mixture/BodyStatus.h>
#include <tvk/mixture/Components.h>
#include <tvk/mixture/Export.h>
#include <tvk/mixture/MixtureSettings.h>

#include <tvk/Physics.h>

#include <memory>
#include <vector>

namespace tvk {

/// Carries the uncertainty of chosen bodies of a world as Gaussian mixtures: each body's
/// uncertainty is a weighted set of components (weight, mean state, covariance) that the
/// propagator steps one by one with the saltation-corrected linearisation of the world's
/// plain step, splits where a contact splits the outcomes, and merges to a budget.
///
/// One step, for every tracked body:
/// 1. Give back. The components of an earlier split are merged back into one when all of
///    them are still there, none straddles a contact, and they are still carried by one
///    affine map (the cost of merging them is what it was at the split): their contact has
///    passed without parting them, and the merge restores the parent exactly.
/// 2. Split. A component is split along a contact where its members part ways there:
///    - a contact surface (a plane, or the sphere of a particle it approaches) that the
///      component crosses transversally in the coming step, when the k-σ range of the
///      distance to it at the next detection straddles zero: some members are reset by
///      that detection and some are not;
///    - a particle that its k-σ region reaches at this step's detection or the next, when
///      the closest approach of the two centres along their relative motion, less the
///      contact distance, has a k-σ range that straddles zero: some members hit it and
///      some miss it.
///    The split variable is the linearised distance (its gradient with respect to position
///    and velocity). By default the component is cut in two at the contact's boundary, the
///    members that meet the contact and those that do not, each side with the mean and
///    variance of its part of the normal (MixtureSettings::splitAtContact); otherwise it is
///    replaced by MixtureSettings::splitCount components from the split table (SplitTable).
///    Either way the parts keep its weight, mean and covariance. The component that
///    straddles most (weight times the smaller of the two sides' probabilities) goes first,
///    until none is left or the budget is met. A split that would exceed the budget first
///    merges the pair of components that no contact is about to split and whose k-σ regions
///    overlap with the least merge cost (Runnalls' bound on the Kullback–Leibler
///    discrimination lost), if that cost is below the split's gain; otherwise the split
///    waits. Rigid bodies are split by the second test, per leaf sphere: a plane or another
///    body straddles a component by the leaf contact it most likely makes.
/// 3. Step. Every component's mean and covariance go through the linearised step
///    (SaltationPropagator's linearisation): its mean is the model's mean outcome over the
///    component (penalty forces averaged, the mean shift of the contact detection delays).
/// 4. Prune. Components lighter than MixtureSettings::pruneWeight are merged into the one
///    closest to them.
/// The world itself takes one plain step (Physics::update, Impulse or Penalty) with every
/// tracked body at its mixture mean, so that the bodies it does not track move on and meet
/// the tracked ones there; afterwards every tracked body's record holds the moment-matched
/// mean and covariance of its mixture (positionUncertainty is left alone).
///
/// Several uncertain bodies: every body's components meet the other bodies at their state
/// at the start of the step, a tracked partner at its mixture mean, whose covariance then
/// enters the contact's linearisation as noise independent of the body's own.
///
/// The world is borrowed and must outlive the propagator; bodies are named by index, so
/// removing bodies of a tracked kind invalidates the tracking. A host that writes a tracked
/// body's record between steps has the change overwritten by the next step.
class TVK_MIXTURE_API MixturePropagator {
public:
    /// Throws std::invalid_argument, naming the setting and its value, for settings out of
    /// range: splitSigmas and splitTolerance positive and finite (splitTolerance below
    /// 0.5), componentBudget at least splitCount, splitCount 2 to 7, minimumSplitWeight and
    /// pruneWeight in [0, 1).
    explicit MixturePropagator(Physics& world, const MixtureSettings& settings = MixtureSettings());
    ~MixturePropagator();
    MixturePropagator(const MixturePropagator&) = delete;
    MixturePropagator& operator=(const MixturePropagator&) = delete;

    /// Tracks particle `index` from its record on, as one component (its position, velocity
    /// and covariance); afresh, its status cleared, when it is tracked already. Throws std::invalid_argument for an index out of range or a
    /// covariance that is not finite, symmetric and positive semi-definite.
    void trackParticle(unsigned index);

    /// Tracks rigid body `index` from its record on, as one component whose covariance has
    /// the record's `covariance` and `angularCovariance` as its diagonal blocks. Throws
    /// std::invalid_argument like trackParticle.
    void trackRigidBody(unsigned index);

    /// Advances the world by `dt` seconds and every tracked body's mixture with it. Throws
    /// std::invalid_argument, before anything changes, for a dt that is not positive and
    /// finite, for a world whose resolveMethod is not Impulse or Penalty, and when a tracked
    /// index is out of range.
    /// A tracked body whose mixture would break the bounds that no run can exceed (not finite,
    /// faster or farther than the scene's energy allows, turned more than a half turn; see
    /// BodyStatus) is marked diverged at this step instead: it keeps its last components, its
    /// record its last covariance, its mean goes on with the plain step as an untracked
    /// body's, and it is carried no further.
    void step(float dt);

    /// Whether tracked particle or rigid body `index` diverged, at which step and why.
    /// std::invalid_argument for a body that is not tracked.
    const BodyStatus& particleStatus(unsigned index) const;
    const BodyStatus& rigidBodyStatus(unsigned index) const;

    /// The components of tracked particle `index`; their weights sum to 1. Throws
    /// std::invalid_argument for a particle that is not tracked.
    const std::vector<ParticleComponent>& particleComponents(unsigned index) const;

    /// The moment-matched mean and covariance of tracked particle `index` (weight 1).
    ParticleComponent particleMoments(unsigned index) const;

    /// Probability that tracked particle `index` overlaps the box [boxMin, boxMax] (its
    /// centre in the box grown by its radius), summed over its components with their
    /// weights, each component's with its full position covariance
    /// (gaussianBoxProbability). 0 for an empty box.
    double particleProbabilityAABB(unsigned index, const Vector3& boxMin, const Vector3& boxMax) const;

    /// Probability that tracked particle `index` overlaps the ball at `centre` of `radius`
    /// (m), likewise.
    double particleProbabilitySphere(unsigned index, const Vector3& centre, float radius) const;

    /// The components of tracked rigid body `index`; their weights sum to 1.
    const std::vector<RigidBodyComponent>& rigidBodyComponents(unsigned index) const;

    /// The moment-matched mean and covariance of tracked rigid body `index` (weight 1; the
    /// mean orientation is the weighted mean of the components' orientations, about which the
    /// orientation errors are taken).
    RigidBodyComponent rigidBodyMoments(unsigned index) const;

    /// Probability that tracked rigid body `index` overlaps the box [boxMin, boxMax]: per
    /// component, as Physics::rigidBodyCollisionProbabilityAABB does, the largest over the
    /// leaf spheres of its sphere tree (in the component's mean pose) of the probability that
    /// the leaf's centre lies in the box grown by the leaf's radius, the centre's covariance
    /// carried from the component's position and orientation errors; summed over the
    /// components with their weights. 0 for an empty box or a body without sphere tree.
    double rigidBodyProbabilityAABB(unsigned index, const Vector3& boxMin, const Vector3& boxMax) const;

    /// The same for the ball at `centre` of `radius` (m).
    double rigidBodyProbabilitySphere(unsigned index, const Vector3& centre, float radius) const;

    const MixtureSettings& settings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tvk
