#include "collision/CollisionIds.h"
#include "physics/ParticleLaws.h"
#include "world/ParticlePrefetch.h"

#include <tvk/Physics.h>

namespace tvk {
namespace {

// How many particles ahead onCollision asks for the records of the pairs to come.
//
// The pipeline reports pairs in increasing order of their smaller object id. Where the
// particles were added in spatial order (a lattice, a pile, layer after layer), a
// particle's neighbours sit at much the same index offsets as those of the particles
// next to it, so the pairs reported a few particles later join the particles at the same
// offsets from a and b as this pair. Their records are asked for now, far enough ahead to
// arrive before their pairs come and near enough to still be cached then. The processor
// does not find these streams itself: they are several at once, 352 bytes apart, read
// by the same instructions. Where the guess is wrong it costs a few cache lines of memory
// traffic; no result depends on it.
constexpr unsigned PrefetchAhead = 16;

} // namespace

// One contact per reported pair of particles, whatever the sign of the depth. The report
// itself is not read: particles are single spheres. Single precision.
void ParticleCallback::onCollision(unsigned first, unsigned second, const CollisionReport*)
{
    std::vector<Particle>& particles = world->getParticleState().particles;
    const unsigned a = bodyOfObject(*objectBodies, first, particles.size());
    const unsigned b = bodyOfObject(*objectBodies, second, particles.size());
    if (a == NotCollidable || b == NotCollidable) {
        return;
    }
    prefetchParticle(particles, std::size_t{a} + PrefetchAhead);
    prefetchParticle(particles, std::size_t{b} + PrefetchAhead);
    const Particle& particleA = particles[a];
    const Particle& particleB = particles[b];
    const physics::ParticleGap<float> gap = physics::particleGap(
        physics::vec3(particleA.position), particleA.radius, physics::vec3(particleB.position), particleB.radius);

    ContactPoint contact;
    contact.pointA = Point3(particleA.position);
    contact.pointB = Point3(particleB.position);
    contact.normal = physics::vector3(gap.normal());
    contact.depth = gap.depth();
    contact.bodyA = a;
    contact.bodyB = b;
    contacts->push_back(contact);
}

ParticleCallback::~ParticleCallback() = default;

} // namespace tvk
