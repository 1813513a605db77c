#include "batch/BatchStepper.h"

#include "batch/LaneAccess.h"

#include "physics/LinearMotion.h"
#include "physics/ParticleLaws.h"
#include "physics/PlaneContact.h"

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
    return {B(v.getX()), B(v.getY()), B(v.getZ())};
}

template <typename B>
void setLane(physics::Vec3<B>& batch, std::size_t lane, const Vector3& value)
{
    LaneAccess<B>::set(batch.x, lane, value.getX());
    LaneAccess<B>::set(batch.y, lane, value.getY());
    LaneAccess<B>::set(batch.z, lane, value.getZ());
}

template <typename B>
Vector3 lane(const physics::Vec3<B>& batch, std::size_t lane)
{
    return Vector3(LaneAccess<B>::get(batch.x, lane), LaneAccess<B>::get(batch.y, lane),
                   LaneAccess<B>::get(batch.z, lane));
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
      moving_(plan.particles.size())
{
    for (const InifitePlane& plane : plan.planes) {
        planePoint_.push_back(broadcast<B>(plane.point));
        planeNormal_.push_back(broadcast<B>(plane.normal));
    }
    contacts_.reserve(plan.pairs.size());
    begin();
}

template <typename B>
void BatchStepper<B>::begin()
{
    for (std::size_t i = 0; i < moving_.size(); ++i) {
        moving_[i] = !plan_.particles[i].fixed;
    }
    stepped_ = false;
}

template <typename B>
void BatchStepper<B>::load(std::size_t laneIndex, const std::vector<Particle>& particles)
{
    for (std::size_t i = 0; i < particles.size(); ++i) {
        setLane(position_[i], laneIndex, particles[i].position);
        setLane(velocity_[i], laneIndex, particles[i].velocity);
        setLane(force_[i], laneIndex, particles[i].force);
    }
}

template <typename B>
void BatchStepper<B>::store(std::size_t laneIndex, std::vector<Particle>& particles) const
{
    for (std::size_t i = 0; i < particles.size(); ++i) {
        Particle& particle = particles[i];
        if (moving_[i]) {
            particle.position = lane(position_[i], laneIndex);
            particle.velocity = lane(velocity_[i], laneIndex);
        }
        particle.force = stepped_ ? Vector3(0.0f) : lane(force_[i], laneIndex);
    }
}

template <typename B>
void BatchStepper<B>::step()
{
    findContacts();
    collideWithPlanes();
    resolveContacts();
    integrate();
}

// The contacts come from the positions before the planes move anything, as the pipeline
// runs before the plane check.
template <typename B>
void BatchStepper<B>::findContacts()
{
    contacts_.clear();
    for (std::size_t k = 0; k < plan_.pairs.size(); ++k) {
        const PairConstants& pair = plan_.pairs[k];
        const physics::ParticleTouch<B> touch =
            physics::particleTouch(position_[pair.a], B(plan_.particles[pair.a].radius), position_[pair.b],
                                   B(plan_.particles[pair.b].radius));
        if (any(touch.touches)) {
            contacts_.push_back(Contact{k, touch.touches, touch.normal, touch.depth});
        }
    }
}

template <typename B>
void BatchStepper<B>::collideWithPlanes()
{
    for (std::size_t i = 0; i < position_.size(); ++i) {
        if (!moving_[i]) {
            continue;
        }
        const B radius(plan_.particles[i].radius);
        for (std::size_t p = 0; p < planePoint_.size(); ++p) {
            physics::collideParticleWithPlane(position_[i], velocity_[i], radius, planePoint_[p], planeNormal_[p]);
        }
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
            const Vec3B f = physics::penaltyForce(B(pair.stiffness), contact.depth, contact.normal);
            if (moving_[pair.a]) {
                force_[pair.a] = select(contact.touches, force_[pair.a] + f, force_[pair.a]);
            }
            if (moving_[pair.b]) {
                force_[pair.b] = select(contact.touches, force_[pair.b] - f, force_[pair.b]);
            }
            continue;
        }
        const B j = physics::applyRestitutionImpulse(
            velocity_[pair.a], velocity_[pair.b], contact.normal, B(plan_.particles[pair.a].inverseMass),
            B(plan_.particles[pair.b].inverseMass), B(pair.restitution), contact.touches);
        if (!(moving_[pair.a] && moving_[pair.b]) &&
            any(contact.touches & (j == B(std::numeric_limits<float>::infinity())))) {
            moving_[pair.a] = 1;
            moving_[pair.b] = 1;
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
    for (std::size_t i = 0; i < position_.size(); ++i) {
        if (moving_[i]) {
            const ParticleConstants& particle = plan_.particles[i];
            physics::linearMotion(position_[i], velocity_[i], force_[i], gravity, B(particle.inverseMass),
                                  particle.falls, dt, a);
            force_[i] = zero;
        } else if (!stepped_) {
            force_[i] = zero;
        }
    }
    stepped_ = true;
}

template class BatchStepper<float>;
template class BatchStepper<SimdBatch>;

} // namespace batch
} // namespace ensemble
} // namespace tvk
