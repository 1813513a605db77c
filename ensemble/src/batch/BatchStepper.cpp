/*
 * Steps a batch of members in lock-step, keeping each body's state as one B value per lane (a
 * single lane when B is float). load and store copy one member between its records and a lane.
 * Each step finds particle contacts from the positions before the plane check, then collides with
 * planes, refreshes world inverse inertia, resolves contacts and integrates, in that order.
 * Particles the plan marks fixed stay out of movingList_, so planes, integration, store and the
 * finite check all skip them until an infinite impulse sets them moving. begin() restores that
 * split for each new batch.
 */
#include "batch/BatchStepper.h"

#include "batch/LaneAccess.h"

#include "physics/LinearMotion.h"
#include "physics/ParticleLaws.h"
#include "physics/PlaneContact.h"
#include "physics/RigidMotion.h"

#include <algorithm>
#include <limits>

namespace tvk {
namespace ensemble {
namespace batch {

using physics::any;
using physics::select;

namespace {

template <typename B>
physics::Vec3<B> broadcast(const Vector3& v)
{
    // Planes are the same in every member, so each of their components fills every lane alike.
    return {B(v.getX()), B(v.getY()), B(v.getZ())};
}

// Lane `lane` of a batched vector, quaternion or matrix: written from, and read into, the
// single-precision type of the records.
template <typename B>
void setLane(physics::Vec3<B>& lanes, std::size_t lane, const Vector3& value)
{
    LaneAccess<B>::set(lanes.x, lane, value.getX());
    LaneAccess<B>::set(lanes.y, lane, value.getY());
    LaneAccess<B>::set(lanes.z, lane, value.getZ());
}

template <typename B>
Vector3 laneOf(const physics::Vec3<B>& lanes, std::size_t lane)
{
    return Vector3(LaneAccess<B>::get(lanes.x, lane), LaneAccess<B>::get(lanes.y, lane),
                   LaneAccess<B>::get(lanes.z, lane));
}

template <typename B>
void setLane(physics::Quaternion<B>& lanes, std::size_t lane, const Quat& value)
{
    LaneAccess<B>::set(lanes.x, lane, value.getX());
    LaneAccess<B>::set(lanes.y, lane, value.getY());
    LaneAccess<B>::set(lanes.z, lane, value.getZ());
    LaneAccess<B>::set(lanes.w, lane, value.getW());
}

template <typename B>
Quat laneOf(const physics::Quaternion<B>& lanes, std::size_t lane)
{
    return Quat(LaneAccess<B>::get(lanes.x, lane), LaneAccess<B>::get(lanes.y, lane),
                LaneAccess<B>::get(lanes.z, lane), LaneAccess<B>::get(lanes.w, lane));
}

template <typename B>
void setLane(physics::Mat3<B>& lanes, std::size_t lane, const Matrix3& value)
{
    setLane(lanes.col0, lane, value.getCol0());
    setLane(lanes.col1, lane, value.getCol1());
    setLane(lanes.col2, lane, value.getCol2());
}

template <typename B>
Matrix3 laneOf(const physics::Mat3<B>& lanes, std::size_t lane)
{
    return Matrix3(laneOf(lanes.col0, lane), laneOf(lanes.col1, lane), laneOf(lanes.col2, lane));
}

} // namespace

template <typename B>
std::size_t BatchStepper<B>::width()
{
    return LaneAccess<B>::Count;
}

template <typename B>
BatchStepper<B>::BatchStepper(const BatchPlan& plan)
    : plan_(plan),
      position_(plan.particles.size()),
      velocity_(plan.particles.size()),
      force_(plan.particles.size()),
      moving_(plan.particles.size()),
      rigidMotion_(plan.rigidBodies.size()),
      rigidForce_(plan.rigidBodies.size()),
      torque_(plan.rigidBodies.size())
{
    for (const InifitePlane& plane : plan.planes) {
        planePoint_.push_back(broadcast<B>(plane.point));
        planeNormal_.push_back(broadcast<B>(plane.normal));
    }
    contacts_.reserve(plan.pairs.size());
    // Every pair starts marked; findContacts tests only pairs whose mark is nonzero after
    // markPairsToTest has run.
    tested_.assign(plan.pairs.size(), 1);
    obstacles_.reserve(plan.obstacles.deepest);
    pending_.reserve(plan.largestTree);
    movingList_.reserve(plan.particles.size());
    // Calling begin here lets the first batch run without a separate begin call.
    begin();
}

template <typename B>
void BatchStepper<B>::begin()
{
    // A previous batch may have set fixed particles moving, so the split is rebuilt from the plan.
    // movingList_ comes out in ascending index order.
    movingList_.clear();
    for (std::size_t i = 0; i < moving_.size(); ++i) {
        moving_[i] = !plan_.particles[i].fixed;
        if (moving_[i]) {
            movingList_.push_back(static_cast<unsigned>(i));
        }
    }
    // With stepped_ false, the next step zeroes the start's forces after integrating.
    stepped_ = false;
}

// A fixed particle that an infinite impulse reached: from now on it is stepped like the
// rest. (Its force is the start's in the first step and zero after it, as every one.)
template <typename B>
void BatchStepper<B>::setMoving(unsigned particle)
{
    if (moving_[particle]) {
        return;
    }
    moving_[particle] = 1;
    // Inserting at lower_bound keeps movingList_ ascending, the same order begin builds, so later
    // passes still visit particles by index.
    movingList_.insert(std::lower_bound(movingList_.begin(), movingList_.end(), particle), particle);
}

template <typename B>
void BatchStepper<B>::load(std::size_t laneIndex, const std::vector<Particle>& particles,
                           const std::vector<RigidBody>& rigidBodies)
{
    // Every particle is loaded, fixed ones included, together with the start's forces and torques.
    // Those act in the first step only.
    for (std::size_t i = 0; i < particles.size(); ++i) {
        setLane(position_[i], laneIndex, particles[i].position);
        setLane(velocity_[i], laneIndex, particles[i].velocity);
        setLane(force_[i], laneIndex, particles[i].force);
    }
    for (std::size_t i = 0; i < rigidBodies.size(); ++i) {
        const RigidBody& body = rigidBodies[i];
        physics::RigidMotion<B>& motion = rigidMotion_[i];
        setLane(motion.position, laneIndex, body.position);
        setLane(motion.velocity, laneIndex, body.velocity);
        setLane(motion.orientation, laneIndex, body.orientation);
        setLane(motion.angularVelocity, laneIndex, body.angularVelocity);
        setLane(motion.inverseInertiaWorld, laneIndex, body.inverseInertiaWorld);
        setLane(rigidForce_[i], laneIndex, body.force);
        setLane(torque_[i], laneIndex, body.torque);
    }
}

template <typename B>
void BatchStepper<B>::store(std::size_t laneIndex, std::vector<Particle>& particles,
                            std::vector<RigidBody>& rigidBodies) const
{
    // Only moving particles are written back. A fixed particle's records keep the template values
    // the runner assigned, which the step would not change anyway.
    for (const unsigned i : movingList_) {
        particles[i].position = laneOf(position_[i], laneIndex);
        particles[i].velocity = laneOf(velocity_[i], laneIndex);
    }
    for (std::size_t i = 0; i < rigidBodies.size(); ++i) {
        RigidBody& body = rigidBodies[i];
        const physics::RigidMotion<B>& motion = rigidMotion_[i];
        body.position = laneOf(motion.position, laneIndex);
        body.velocity = laneOf(motion.velocity, laneIndex);
        body.orientation = laneOf(motion.orientation, laneIndex);
        body.angularVelocity = laneOf(motion.angularVelocity, laneIndex);
        body.inverseInertiaWorld = laneOf(motion.inverseInertiaWorld, laneIndex);
    }
}

template <typename B>
bool BatchStepper<B>::finite() const
{
    // Every lane is checked, spare lanes included. World inverse inertia is left out of the check.
    const auto finite = [](const Vec3B& v) {
        return LaneAccess<B>::allFinite(v.x) && LaneAccess<B>::allFinite(v.y) && LaneAccess<B>::allFinite(v.z);
    };
    for (const unsigned i : movingList_) {
        if (!finite(position_[i]) || !finite(velocity_[i])) {
            return false;
        }
    }
    for (const physics::RigidMotion<B>& motion : rigidMotion_) {
        const physics::Quaternion<B>& q = motion.orientation;
        if (!finite(motion.position) || !finite(motion.velocity) || !finite(motion.angularVelocity) ||
            !finite({q.x, q.y, q.z}) || !LaneAccess<B>::allFinite(q.w)) {
            return false;
        }
    }
    return true;
}

template <typename B>
void BatchStepper<B>::clearAccumulators(std::vector<Particle>& particles, std::vector<RigidBody>& rigidBodies)
{
    for (Particle& particle : particles) {
        // This zeroes every accumulator, spreadAngle included, because store never writes them
        // back.
        particle.force = Vector3(0.0f);
    }
    for (RigidBody& body : rigidBodies) {
        body.force = Vector3(0.0f);
        body.torque = Vector3(0.0f);
        body.spreadAngle = 0.0f;
    }
}

template <typename B>
void BatchStepper<B>::step()
{
    findContacts();
    collideWithPlanes();
    refreshWorldInertia();
    resolveContacts();
    integrate();
}

// The contacts come from the positions before the planes move anything, as the pipeline
// runs before the plane check.
template <typename B>
void BatchStepper<B>::findContacts()
{
    contacts_.clear();
    // markPairsToTest reads the positions before any plane moves them and updates tested_ for this
    // step.
    markPairsToTest(plan_.obstacles, position_, tested_, obstacles_);
    for (std::size_t k = 0; k < plan_.pairs.size(); ++k) {
        if (!tested_[k]) {
            continue;
        }
        const PairConstants& pair = plan_.pairs[k];
        const physics::ParticleGap<B> gap =
            physics::particleGap(position_[pair.a], B(pair.radiusA), position_[pair.b], B(pair.radiusB));
        // A contact is kept when any lane touches, and its mask limits the resolution to those
        // lanes. If only lane 3 of 8 touches, only lane 3's velocities or forces change.
        const Mask touches = gap.touches();
        if (any(touches)) {
            contacts_.push_back(Contact{k, touches, gap.normal(), gap.depth()});
        }
    }
}

template <typename B>
void BatchStepper<B>::collideWithPlanes()
{
    // Fixed particles start out of every plane and never move, so only moving particles are
    // checked.
    for (const unsigned i : movingList_) {
        const B radius(plan_.particles[i].radius);
        for (std::size_t p = 0; p < planePoint_.size(); ++p) {
            physics::collideParticleWithPlane(position_[i], velocity_[i], radius, planePoint_[p], planeNormal_[p]);
        }
    }
    const Mask everyLane(true);
    for (std::size_t i = 0; i < rigidMotion_.size(); ++i) {
        const RigidConstants& body = plan_.rigidBodies[i];
        if (body.planeTree == nullptr) {
            continue;
        }
        for (std::size_t p = 0; p < planePoint_.size(); ++p) {
            // Every lane is passed, since the plan already drops bodies whose tree is null or
            // whose inverse mass is not positive.
            physics::collideRigidWithPlane(rigidMotion_[i], B(body.inverseMass), B(body.restitution), B(body.scale),
                                           body.planeTree, planePoint_[p], planeNormal_[p], everyLane, pending_);
        }
    }
}

template <typename B>
void BatchStepper<B>::refreshWorldInertia()
{
    // The plane check above used the inverse inertia that was loaded or left by the last step.
    // This refreshed value, taken from the current orientation, is what integration uses.
    for (std::size_t i = 0; i < rigidMotion_.size(); ++i) {
        physics::RigidMotion<B>& motion = rigidMotion_[i];
        motion.inverseInertiaWorld = physics::worldInverseInertia(
            motion.orientation, physics::convert<B>(plan_.rigidBodies[i].inverseInertiaBody));
    }
}

// In report order, each in the lanes where its pair touches. A fixed particle's force is
// never read (Penalty cannot set it moving); under Impulse its velocity takes the impulse,
// which leaves it at exactly +0 unless the impulse is infinite in some lane.
template <typename B>
void BatchStepper<B>::resolveContacts()
{
    const bool penalty = plan_.law == ResolveMethod::Penalty;
    for (const Contact& contact : contacts_) {
        const PairConstants& pair = plan_.pairs[contact.pair];
        if (penalty) {
            // In lanes where the pair does not touch, select keeps the old force. A gains f and B
            // loses it. A fixed particle's force is left alone because it is never read.
            const Vec3B f = physics::penaltyForce(B(pair.stiffness), contact.depth, contact.normal);
            if (moving_[pair.a]) {
                force_[pair.a] = select(contact.touches, force_[pair.a] + f, force_[pair.a]);
            }
            if (moving_[pair.b]) {
                force_[pair.b] = select(contact.touches, force_[pair.b] - f, force_[pair.b]);
            }
            continue;
        }
        // The impulse changes both velocities, fixed ones included, but only in touching lanes.
        const B j = physics::applyRestitutionImpulse(velocity_[pair.a], velocity_[pair.b], contact.normal,
                                                     B(pair.inverseMassA), B(pair.inverseMassB), B(pair.restitution),
                                                     contact.touches);
        // If either particle is fixed and the impulse is +infinity in a touching lane, both join
        // the moving set. setMoving does nothing for a particle that is already moving.
        if (!(moving_[pair.a] && moving_[pair.b]) &&
            any(contact.touches & (j == B(std::numeric_limits<float>::infinity())))) {
            setMoving(pair.a);
            setMoving(pair.b);
        }
    }
}

template <typename B>
void BatchStepper<B>::integrate()
{
    const B dt(plan_.dt);
    const B a(plan_.dampingFactor);
    const Vec3B gravity = physics::convert<B>(plan_.gravity);
    const Vec3B zero = physics::splat(B(0.0f));
    for (const unsigned i : movingList_) {
        const ParticleConstants& particle = plan_.particles[i];
        physics::linearMotion(position_[i], velocity_[i], force_[i], gravity, B(particle.inverseMass), particle.falls,
                              dt, a);
        // Forces are zeroed after every integration, so Penalty contacts accumulate afresh in each
        // step.
        force_[i] = zero;
    }
    for (std::size_t i = 0; i < rigidMotion_.size(); ++i) {
        const RigidConstants& body = plan_.rigidBodies[i];
        physics::RigidMotion<B>& motion = rigidMotion_[i];
        physics::linearMotion(motion.position, motion.velocity, rigidForce_[i], gravity, B(body.inverseMass),
                              body.falls, dt, a);
        physics::angularStep(motion.orientation, motion.angularVelocity, torque_[i], motion.inverseInertiaWorld, dt, a);
        rigidForce_[i] = zero;
        torque_[i] = zero;
    }
    if (!stepped_) {
        // The start's forces act in the first step only, also on particles that start moving
        // later.
        for (Vec3B& force : force_) {
            // Fixed particles' forces are zeroed here too, so if one starts moving later it
            // integrates with a zero force and not the start's.
            force = zero;
        }
        stepped_ = true;
    }
}

// The stepper is compiled for the scalar one-lane type and for SimdBatch, the two types
// BatchRunner is built with.
template class BatchStepper<float>;
template class BatchStepper<SimdBatch>;

} // namespace batch
} // namespace ensemble
} // namespace tvk
