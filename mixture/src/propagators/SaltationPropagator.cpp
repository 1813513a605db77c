/*
 * Propagates a single Gaussian per tracked particle and rigid body alongside the world's own mean
 * step. step() first linearises every non-diverged tracked body at the state before the step,
 * gathering its contacts within a reach and stepping its covariance. It then lets world.update()
 * move the means. commit() writes each covariance back only if the runs do not split at a contact
 * beyond splitShareLimit and the moments keep within the ReachBounds; otherwise the body is marked
 * diverged and keeps its record. Once started, an end-state map accumulates each step's linear
 * parts per slot.
 */
#include <tvk/mixture/SaltationPropagator.h>

#include "step/EndStateMap.h"
#include "step/ParticleStep.h"
#include "step/RigidEnvironment.h"
#include "propagators/ReachBounds.h"
#include "propagators/TrackedBodies.h"
#include "step/RotationChart.h"
#include "split/RigidSplitDecision.h"
#include "split/SplitDecision.h"
#include "propagators/Validation.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvk {
namespace {

// Prefix of every error this propagator throws and of its tracked lists' messages.
constexpr const char* Where = "SaltationPropagator";

// How far (m) a particle's uncertain position may reach in two steps: its radius, k
// standard deviations (bounded by the root of the trace) and two steps of motion.
double particleReach(const Particle& particle, double k, double dt, const Eigen::Vector3d& gravity)
{
    // The mean speed gains one step of gravity and is doubled over 2 dt below. Example: radius 0.1
    // m, k 3, σp 0.02 m, σv 0.5 m/s, dt 0.01 s and speed 2 m/s give 0.1 + 3·(0.02 + 0.01) + 0.04 =
    // 0.23 m.
    const double speed = Vectormath::Aos::length(particle.velocity) + gravity.norm() * dt;
    const double positionSigma = std::sqrt(std::max(0.0, particle.covariance.topLeftCorner<3, 3>().trace()));
    const double velocitySigma = std::sqrt(std::max(0.0, particle.covariance.bottomRightCorner<3, 3>().trace()));
    return particle.radius + k * (positionSigma + 2.0 * dt * velocitySigma) + 2.0 * dt * speed;
}

Eigen::Quaterniond quaternionOf(const Quat& q)
{
    // Eigen's four-scalar constructor takes w first; the result is not normalised, so callers
    // normalise it before building rotations.
    return Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ());
}

// How far (m) a rigid body's uncertain pose may carry its bounding sphere in two steps: k
// standard deviations of its origin and of the turn of its farthest point, and two steps of
// motion.
double rigidReach(const RigidBody& body, const Matrix12d& covariance, double radius, double k, double dt,
                  const Eigen::Vector3d& gravity)
{
    // A negative radius is clamped to 0 so it cannot shrink the reach; unlike particleReach, the
    // result holds no radius or distance term of its own.
    const double speed = Vectormath::Aos::length(body.velocity) + gravity.norm() * dt +
                         Vectormath::Aos::length(body.angularVelocity) * std::max(radius, 0.0);
    // Rows 0 to 2 of the 12 × 12 covariance are the position and rows 6 to 8 the orientation error
    // in radians; that error's root trace times the radius bounds the farthest point's turn.
    const double position = std::sqrt(std::max(0.0, covariance.block<3, 3>(0, 0).trace()));
    const double turn = std::sqrt(std::max(0.0, covariance.block<3, 3>(6, 6).trace())) * std::max(radius, 0.0);
    return k * (position + turn) + 2.0 * dt * speed;
}

} // namespace

struct SaltationPropagator::Impl {
    Physics& world;
    // k, the number of standard deviations the contact search reaches; the constructor checks it
    // is positive.
    double regionSigmas;
    // The largest share of runs a contact may send the other way before the body is marked
    // diverged; the constructor checks it is positive.
    double splitShareLimit;

    struct TrackedParticle {
        unsigned index = 0;
        // Holds the stepped covariance that commit() writes if it passes.
        mixture::ParticleStepResult result; // the step's outcome
        BodyStatus status;
        mixture::ReachBounds::Reach reach;
        // The step's straddle: the share of the runs that pass a partner the rest meet, and
        // that partner.
        mixture::ParticleSplitChoice straddle;
        // The step's linear parts for the end-state map, kept until the step commits.
        Matrix6d linear = Matrix6d::Zero();
        // Slot of the tracked particle that the step's linearisation couples to, or −1 when there
        // is none or it is untracked.
        int linearPartner = -1;
        Matrix6d partnerLinear = Matrix6d::Zero();
    };
    mixture::TrackedBodies<TrackedParticle> particles{Where, "particle"};

    struct TrackedRigidBody {
        unsigned index = 0;
        // The full 12 × 12 covariance: the top-left 6 × 6 is position and velocity, the
        // bottom-right is orientation error and angular velocity. The record holds only those two
        // blocks, so the cross terms live only here.
        Matrix12d covariance = Matrix12d::Zero(); // orientation error in the body frame
        // The step's result until it is committed, in the world frame of the step models.
        Matrix12d next = Matrix12d::Zero();
        // Identity until a step writes the stepper's linear map.
        Matrix12d linear = Matrix12d::Identity();
        // Orientation at the step's start, needed at commit to turn the world-frame result and
        // linear map back into the body frame.
        Matrix3d rotationBefore = Matrix3d::Identity();
        BodyStatus status;
        mixture::ReachBounds::Reach reach;
        // The step's straddle: the share of the runs that pass a rigid partner the rest meet,
        // and that partner.
        mixture::RigidSplitChoice straddle;
        // Each body owns its pair detector, which is reused across steps to gather rigid partners.
        std::unique_ptr<mixture::RigidPairDetector> detector = std::make_unique<mixture::RigidPairDetector>();
    };
    mixture::TrackedBodies<TrackedRigidBody> bodies{Where, "rigid body"};
    mixture::RigidStepper rigidStepper;
    mixture::RigidEnvironment rigidEnvironment;
    mixture::RigidStepResult rigidResult;
    mixture::RigidSplitStacks splitStacks;
    std::vector<unsigned> partnerIndices;
    mixture::StepConstantsCache constants;
    mixture::ParticleStepper stepper;
    mixture::ParticleEnvironment environment;
    // Sized by the tracked counts at start(), so tracking a new body resets it.
    mixture::EndStateMap map; // started by startEndStateMap()
    mixture::ReachBounds bounds;
    std::uint64_t steps = 0; // step() calls that went through

    Impl(Physics& w, double k, double limit) : world(w), regionSigmas(k), splitShareLimit(limit) {}

    void commit(double dt);

    // Why a body's single Gaussian no longer describes its runs at this step's contact with
    // `partner` (a particle or a rigid body, by `kind`), `share` of them going the other way
    // (empty while the share is within the limit).
    std::string splitReason(double share, const char* kind, unsigned partner) const
    {
        // Written as !(share > limit) so that a NaN share counts as within the limit. Example:
        // share 0.3 at limit 0.1 reads "30 % of them go the other way … more than the 10 % one
        // Gaussian may leave out".
        if (!(share > splitShareLimit)) {
            return {};
        }
        std::ostringstream reason;
        reason << "the runs split at " << kind << " " << partner << ": " << 100.0 * share
               << " % of them go the other way than the rest (pass it or meet it), more than the "
               << 100.0 * splitShareLimit << " % one Gaussian may leave out";
        return reason.str();
    }

    // The tracking slot of particle `index`, −1 for one not tracked.
    int particleSlot(int index) const { return index < 0 ? -1 : particles.slotOf(static_cast<unsigned>(index)); }
};

SaltationPropagator::SaltationPropagator(Physics& world, double regionSigmas, double splitShareLimit)
{
    // Arguments are checked before any Impl is built.
    mixture::requirePositive(Where, "regionSigmas", regionSigmas);
    mixture::requirePositive(Where, "splitShareLimit", splitShareLimit);
    impl_ = std::make_unique<Impl>(world, regionSigmas, splitShareLimit);
}

SaltationPropagator::~SaltationPropagator() = default;

void SaltationPropagator::trackParticle(unsigned index)
{
    std::vector<Particle>& particles = impl_->world.getParticleState().particles;
    mixture::requireIndex(Where, "particle", index, particles.size());
    // The index and covariance are validated before tracking, so a rejected call leaves the
    // tracked list unchanged.
    mixture::requireCovariance(Where, "the particle's covariance", particles[index].covariance);
    bool added = false;
    Impl::TrackedParticle& tracked = impl_->particles.track(index, added);
    if (added) {
        // A newly added slot changes the counts the end-state map was sized for, so the map is
        // discarded and must be started again.
        impl_->map = mixture::EndStateMap();
    }
    // Tracking again clears the diverged status and restarts the reach from the record's current
    // position and position spread.
    tracked.status = BodyStatus();
    tracked.reach = mixture::ReachBounds::reachOf(mixture::widen(particles[index].position),
                                                  particles[index].covariance.topLeftCorner<3, 3>());
}

void SaltationPropagator::trackRigidBody(unsigned index)
{
    std::vector<RigidBody>& bodies = impl_->world.getRigidBodySate().bodies;
    mixture::requireIndex(Where, "rigid body", index, bodies.size());
    mixture::requireCovariance(Where, "the rigid body's covariance", bodies[index].covariance);
    mixture::requireCovariance(Where, "the rigid body's angularCovariance", bodies[index].angularCovariance);
    bool added = false;
    Impl::TrackedRigidBody& tracked = impl_->bodies.track(index, added);
    if (added) {
        impl_->map = mixture::EndStateMap();
    }
    tracked.status = BodyStatus();
    tracked.reach = mixture::ReachBounds::reachOf(mixture::widen(bodies[index].position),
                                                  bodies[index].covariance.topLeftCorner<3, 3>());
    // The record's two 6 × 6 blocks are symmetrised into the diagonal blocks, and the cross terms
    // between linear and angular parts start at zero.
    tracked.covariance.setZero();
    tracked.covariance.topLeftCorner<6, 6>() = 0.5 * (bodies[index].covariance + bodies[index].covariance.transpose());
    tracked.covariance.bottomRightCorner<6, 6>() =
        0.5 * (bodies[index].angularCovariance + bodies[index].angularCovariance.transpose());
}

const Matrix12d& SaltationPropagator::rigidBodyCovariance(unsigned index) const
{
    return impl_->bodies.get(index).covariance;
}

void SaltationPropagator::startEndStateMap()
{
    impl_->map.start(impl_->particles.size(), impl_->bodies.size());
}

Eigen::Index SaltationPropagator::endStateMapColumns() const
{
    // Reports 0 columns until startEndStateMap() has been called.
    return impl_->map.started() ? impl_->map.columns() : 0;
}

const Eigen::MatrixXd& SaltationPropagator::particleEndStateMap(unsigned index) const
{
    const int slot = impl_->particleSlot(static_cast<int>(index));
    // The message tells an untracked particle apart from a map that has not been started.
    if (slot < 0 || !impl_->map.started()) {
        throw std::invalid_argument(std::string(Where) + ": particle " + std::to_string(index) +
                                    (slot < 0 ? " is not tracked" : " has no end-state map (startEndStateMap)"));
    }
    return impl_->map.particle(static_cast<std::size_t>(slot));
}

const Eigen::MatrixXd& SaltationPropagator::rigidBodyEndStateMap(unsigned index) const
{
    const std::size_t slot = impl_->bodies.slot(index);
    if (!impl_->map.started()) {
        throw std::invalid_argument(std::string(Where) + ": rigid body " + std::to_string(index) +
                                    " has no end-state map (startEndStateMap)");
    }
    return impl_->map.rigidBody(slot);
}

void SaltationPropagator::step(float dt)
{
    Impl& impl = *impl_;
    // Every argument, the world's law, and each tracked index against the current record counts
    // are checked before any state changes.
    mixture::requirePositive(Where, "dt", dt);
    mixture::requirePlainLaw(Where, impl.world);
    std::vector<Particle>& particles = impl.world.getParticleState().particles;
    impl.particles.requireWithin(particles.size());
    std::vector<RigidBody>& bodies = impl.world.getRigidBodySate().bodies;
    impl.bodies.requireWithin(bodies.size());

    // The linearisation at the state before the step, for every tracked particle.
    const mixture::StepConstants& constants = impl.constants.update(impl.world, dt, impl.regionSigmas);
    for (Impl::TrackedParticle& tracked : impl.particles) {
        const unsigned index = tracked.index;
        const Particle& particle = particles[index];
        // A diverged body is not stepped; commit() holds its map slot and leaves its record alone.
        if (tracked.status.diverged) {
            continue;
        }
        const mixture::ParticleBody body = mixture::particleBody(particle, index);
        const Eigen::Vector3d position = mixture::widen(particle.position);
        // The reach is passed as a callable, and the contains() predicate tells which partners are
        // tracked.
        mixture::gatherParticleEnvironment(
            impl.world, body, position, [&] { return particleReach(particle, impl.regionSigmas, dt, constants.gravity); },
            dt, [&](unsigned other) { return impl.particles.contains(other); }, impl.environment);
        impl.stepper.step(position, mixture::widen(particle.velocity), particle.covariance, body,
                          impl.environment, constants, tracked.result, false);
        // No contact splits the runs more evenly than half and half: from a limit of 0.5 on the
        // straddle cannot matter, and is not looked for.
        tracked.straddle = impl.splitShareLimit < 0.5
                                ? mixture::chooseParticleSplit(position, mixture::widen(particle.velocity),
                                                               particle.covariance, body, impl.environment, constants)
                                : mixture::ParticleSplitChoice();
        // Linear parts are copied only while a map is running, and the partner's world index is
        // turned into a tracking slot.
        if (impl.map.started()) {
            tracked.linear = impl.stepper.linear();
            tracked.linearPartner = impl.particleSlot(impl.stepper.linearPartner());
            tracked.partnerLinear = impl.stepper.partnerLinear();
        }
    }

    for (Impl::TrackedRigidBody& tracked : impl.bodies) {
        if (tracked.status.diverged) {
            continue;
        }
        const RigidBody& body = bodies[tracked.index];
        // The plane impulses use the inverse inertia the world holds now.
        const mixture::RigidBodyModel model =
            mixture::rigidBodyModel(impl.world, tracked.index, mixture::widen(body.inverseInertiaWorld));
        Eigen::Vector3d centre;
        double radius = 0.0;
        // The bounding sphere's radius scales the turn and spin terms of rigidReach.
        mixture::boundingSphere(body, impl.world.getRigidBodySate().geometries[tracked.index], centre, radius);
        mixture::gatherRigidEnvironment(impl.world, tracked.index,
                                        rigidReach(body, tracked.covariance, radius, impl.regionSigmas, dt, constants.gravity),
                                        *tracked.detector, impl.partnerIndices, impl.rigidEnvironment);
        // The rotation at the step's start converts the body-frame covariance into the world frame
        // the steppers use, and it is kept for commit().
        tracked.rotationBefore = quaternionOf(body.orientation).normalized().toRotationMatrix();
        const Matrix12d worldCovariance = mixture::toWorldFrame(tracked.covariance, tracked.rotationBefore);
        impl.rigidStepper.step(mixture::widen(body.position), mixture::widen(body.velocity),
                               quaternionOf(body.orientation), mixture::widen(body.angularVelocity), worldCovariance,
                               model, impl.rigidEnvironment, constants, impl.rigidResult);
        // As for particles: from a limit of 0.5 on the straddle cannot matter.
        tracked.straddle = impl.splitShareLimit < 0.5
                               ? mixture::chooseRigidSplit(mixture::motionOf(mixture::widen(body.position),
                                                                             mixture::widen(body.velocity),
                                                                             quaternionOf(body.orientation),
                                                                             mixture::widen(body.angularVelocity)),
                                                           worldCovariance, model, impl.rigidEnvironment,
                                                           impl.partnerIndices, impl.world, constants, impl.splitStacks)
                               : mixture::RigidSplitChoice();
        // Copied out because rigidResult and rigidStepper are shared by every body and overwritten
        // by the next one.
        tracked.next = impl.rigidResult.covariance;
        tracked.linear = impl.rigidStepper.linear();
    }
    // The energy bound starts on the first step, before update(), from the world as it is.
    if (!impl.bounds.started()) {
        impl.bounds.start(impl.world);
    }
    // The world's own step moves every mean, and commit() then runs on the post-step records.
    impl.world.update(dt);
    impl.commit(dt);
}

// The means are the world's plain step; the covariances are ours where they keep within the
// bounds, and a body whose result breaks one is marked diverged instead.
void SaltationPropagator::Impl::commit(double dt)
{
    // Counted first, so a status marked in this commit records this step's number.
    ++steps;
    // Gravity's work is added to the energy before any body is checked.
    bounds.advance(world, dt);
    std::vector<Particle>& records = world.getParticleState().particles;
    for (std::size_t slot = 0; slot < particles.size(); ++slot) {
        TrackedParticle& tracked = particles[slot];
        Particle& particle = records[tracked.index];
        if (tracked.status.diverged) {
            map.holdParticle(slot);
            continue;
        }
        // The reach grows by this step's speed bound before the check, so the check allows for the
        // motion just taken.
        bounds.extend(tracked.reach, particle.inverseMass, dt);
        const Matrix6d& covariance = tracked.result.covariance;
        // A split beyond the limit is reported first; the bounds, which may lift the energy, are
        // checked only when the runs did not split.
        std::string broken = splitReason(tracked.straddle.straddle, "particle", tracked.straddle.straddled);
        if (broken.empty()) {
            broken = bounds.checked(world, [&] {
                return bounds.checkMotion(tracked.reach, particle.inverseMass, mixture::widen(particle.position),
                                          mixture::widen(particle.velocity), covariance);
            });
        }
        if (!broken.empty()) {
            // The status keeps the reason and the step number. The record's covariance is not
            // written, so it still holds the last accepted one.
            tracked.status = BodyStatus{true, steps, broken};
            map.holdParticle(slot);
            continue;
        }
        if (map.started()) {
            map.stepParticle(slot, tracked.linear, tracked.linearPartner, tracked.partnerLinear);
        }
        // Written only after every check has passed; the record's mean already comes from
        // update().
        particle.covariance = covariance;
    }
    std::vector<RigidBody>& records3d = world.getRigidBodySate().bodies;
    for (std::size_t slot = 0; slot < bodies.size(); ++slot) {
        TrackedRigidBody& tracked = bodies[slot];
        if (tracked.status.diverged) {
            map.holdRigidBody(slot);
            continue;
        }
        RigidBody& body = records3d[tracked.index];
        bounds.extend(tracked.reach, body.inverseMass, dt);
        // Back to the body frame at the orientation the step ended with.
        const Matrix3d rotationAfter = quaternionOf(body.orientation).normalized().toRotationMatrix();
        // The orientation after update() returns the result to the body frame, where
        // tracked.covariance is kept.
        const Matrix12d next = mixture::toBodyFrame(tracked.next, rotationAfter);
        std::string broken = splitReason(tracked.straddle.straddle, "rigid body", tracked.straddle.straddled);
        if (broken.empty()) {
            broken = bounds.checked(world, [&] {
                std::string motion = bounds.checkMotion(tracked.reach, body.inverseMass, mixture::widen(body.position),
                                                        mixture::widen(body.velocity), next.topLeftCorner<6, 6>());
                // Linear checks run first; the turn check runs only when they pass, using the
                // world-frame inertia at the new orientation.
                return !motion.empty() ? motion
                                       : bounds.checkTurn(mixture::worldInertia(body),
                                                          mixture::widen(body.angularVelocity),
                                                          next.bottomRightCorner<6, 6>());
            });
        }
        if (!broken.empty()) {
            tracked.status = BodyStatus{true, steps, broken};
            map.holdRigidBody(slot);
            continue;
        }
        if (map.started()) {
            // The map is stepped with the linear part taken from the start orientation's body
            // frame to the end orientation's body frame.
            map.stepRigidBody(slot, mixture::linearInBodyFrame(tracked.linear, tracked.rotationBefore, rotationAfter));
        }
        // The full matrix is kept and its two diagonal blocks are written to the record; the cross
        // terms survive only here.
        tracked.covariance = next;
        body.covariance = next.topLeftCorner<6, 6>();
        body.angularCovariance = next.bottomRightCorner<6, 6>();
    }
    // Committed once, after every slot has been stepped or held.
    if (map.started()) {
        map.commit();
    }
}

// Reports the status that commit() last set; tracking the body again resets it.
const BodyStatus& SaltationPropagator::particleStatus(unsigned index) const
{
    return impl_->particles.get(index).status;
}

const BodyStatus& SaltationPropagator::rigidBodyStatus(unsigned index) const
{
    return impl_->bodies.get(index).status;
}

} // namespace tvk
