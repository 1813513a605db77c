#include "collision/CollisionIds.h"

#include <tvk/Physics.h>

namespace tvk {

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
    const Particle& particleA = particles[a];
    const Particle& particleB = particles[b];
    const Vector3 d = particleB.position - particleA.position;
    const float distance = Vectormath::Aos::length(d);

    ContactPoint contact;
    contact.pointA = Point3(particleA.position);
    contact.pointB = Point3(particleB.position);
    contact.normal = distance > 1e-5f ? d / distance : Vector3(1.0f, 0.0f, 0.0f);
    contact.depth = particleA.radius + particleB.radius - distance;
    contact.bodyA = a;
    contact.bodyB = b;
    contacts->push_back(contact);
}

ParticleCallback::~ParticleCallback() = default;

} // namespace tvk
