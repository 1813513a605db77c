#pragma once

#include <tvk/mixture/BodyStatus.h>
#include <tvk/mixture/Export.h>

#include <tvk/Physics.h>

#include <Eigen/Core>

#include <memory>

namespace tvk {

/// Carries the covariances of chosen bodies of a world through its plain steps, contacts
/// included, with the saltation-corrected linearisation of the step.
///
/// step(dt) runs the world's own plain step (Physics::update with its resolveMethod,
/// Impulse or Penalty), so the bodies' states are exactly those of a plain run from the
/// mean start. For every tracked body it then replaces the covariance by that of the step's
/// linearisation at the body's state before the step: the Jacobian of the whole step (its
/// free flight, its contacts, the planes' push-out and mirror) with, for every impulse
/// contact, the saltation matrix's correction for the spread of the instants at which the
/// body's possible states cross the contact surface, and the spread that the world's
/// detection at whole steps adds; penalty contacts are averaged over the k-σ region of the
/// body's uncertainty. The propagation is described in detail in ParticleStep.h of the
/// library's sources and in docs/ContactUncertainty.md.
///
/// Each body is taken alone: the bodies it meets are held at their state at the start of
/// the step; the covariance of a partner that is tracked too is added as noise independent
/// of the body's own. A tracked body's `covariance` (particles) or `covariance` and
/// `angularCovariance` (rigid bodies) are written after every step; like the unscented and
/// the linearised global steps, the propagator leaves positionUncertainty alone (the
/// queries of <tvk/mixture/GaussianProbability.h> read the full covariance).
///
/// The world is borrowed and must outlive the propagator; bodies are named by index, so
/// removing bodies of a tracked kind invalidates the tracking.
class TVK_MIXTURE_API SaltationPropagator {
public:
    /// `regionSigmas` (k, default 3): penalty contacts are averaged over the k-σ region
    /// of a body's position, and an impulse contact gets the saltation correction only
    /// where the k-σ range of the approach speed stays negative.
    ///
    /// `splitShareLimit` (default 0.1): one Gaussian follows one outcome of a contact. Where
    /// a tracked body's runs straddle another body — a particle's another particle, a rigid
    /// body's (by its leaf spheres) another rigid body — by the step's linearisation, more
    /// than this share of them pass it while the rest meet it, or the other way round
    /// (min(P(hit), P(miss)) at the closest approach), the body is marked diverged at that
    /// step (BodyStatus), since its covariance would describe neither group. A limit of
    /// 0.5 or more switches the mark off (no contact splits the runs more evenly than half
    /// and half). Throws std::invalid_argument for a k or a limit that is not positive and
    /// finite.
    explicit SaltationPropagator(Physics& world, double regionSigmas = 3.0, double splitShareLimit = 0.1);
    ~SaltationPropagator();
    SaltationPropagator(const SaltationPropagator&) = delete;
    SaltationPropagator& operator=(const SaltationPropagator&) = delete;

    /// Tracks particle `index` from its record's covariance on (afresh, its status cleared,
    /// when it is tracked already). Throws
    /// std::invalid_argument for an index out of range or a covariance that is not finite,
    /// symmetric and positive semi-definite.
    void trackParticle(unsigned index);

    /// Tracks rigid body `index` from its record's `covariance` and `angularCovariance` on
    /// (taken as independent). The propagator keeps the full 12 × 12 covariance of
    /// (δp, δv, δθ, δω) (the orientation error a body-frame rotation vector, as in the record's
    /// angularCovariance and RigidBodyComponent) and writes its
    /// two diagonal blocks into the record after every step. Throws std::invalid_argument
    /// like trackParticle.
    void trackRigidBody(unsigned index);

    /// The full covariance of tracked rigid body `index` (see trackRigidBody). Throws
    /// std::invalid_argument for a body that is not tracked.
    const Matrix12d& rigidBodyCovariance(unsigned index) const;

    /// Starts carrying the end-state map (again from the identity when it runs already): from
    /// now on, for every tracked body, the Jacobian of its state with respect to the joint
    /// deviation, at this moment, of the states of all tracked bodies, through every step's
    /// linear part with its saltation corrections (the linear part of the covariance that a
    /// step writes). Columns: the tracked particles in tracking order, 6 each (δp, δv), then
    /// the tracked rigid bodies in tracking order, 12 each (δp, δv, δθ, δω; δθ a body-frame
    /// rotation vector, as in RigidBodyComponent: the rows' at the body's orientation now, the
    /// columns' at its orientation when the map started). A particle step takes the columns of the
    /// first uncertain partner it meets (the cross terms); a rigid step none. Tracking another
    /// body ends the map. For one tracked body alone and a step without contact, M Σ Mᵀ is the
    /// covariance written; contacts add the noise of their detection delays and force ramps.
    void startEndStateMap();
    /// Columns of the end-state map; 0 while none runs.
    Eigen::Index endStateMapColumns() const;
    /// The end-state map of tracked particle `index` (6 rows: δp, δv) or rigid body `index`
    /// (12 rows: δp, δv, δθ, δω). std::invalid_argument for a body that is not tracked or
    /// while no map runs.
    const Eigen::MatrixXd& particleEndStateMap(unsigned index) const;
    const Eigen::MatrixXd& rigidBodyEndStateMap(unsigned index) const;

    /// Advances the world by `dt` seconds and the tracked covariances with it. Throws
    /// std::invalid_argument, before anything changes, for a dt that is not positive and
    /// finite, for a world whose resolveMethod is not Impulse or Penalty, and when a
    /// tracked index is out of range.
    /// A tracked body whose result would break the bounds that no run can exceed (not finite,
    /// faster or farther than the scene's energy allows, turned more than a half turn; see
    /// BodyStatus) is marked diverged at this step instead: its record keeps its last
    /// covariance, its mean goes on with the plain step, and it is carried no further (its
    /// end-state map rows stay as they were).
    void step(float dt);

    /// Whether tracked particle or rigid body `index` diverged, at which step and why.
    /// std::invalid_argument for a body that is not tracked.
    const BodyStatus& particleStatus(unsigned index) const;
    const BodyStatus& rigidBodyStatus(unsigned index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tvk
