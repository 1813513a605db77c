// Contacts with the infinite planes, resolved at once and in place: the body is pushed out
// to the free side and, while it approaches the plane, bounced off it. Single precision.
#include "dynamics/RigidBodyMotion.h"
#include "physics/PlaneContact.h"
#include "physics/SphereTreeWalk.h"

#include <tvk/Assert.h>
#include <tvk/Physics.h>

#include <vector>

namespace tvk {
namespace {

// Lifts a particle that reaches below the plane onto it and bounces it off
// (physics::collideParticleWithPlane).
void collideParticle(Particle& particle, const InifitePlane& plane)
{
    physics::Vec3<float> position = physics::vec3(particle.position);
    physics::Vec3<float> velocity = physics::vec3(particle.velocity);
    physics::collideParticleWithPlane(position, velocity, particle.radius, physics::vec3(plane.point),
                                      physics::vec3(plane.normal));
    particle.position = physics::vector3(position);
    particle.velocity = physics::vector3(velocity);
}

// The plane checks of rigid bodies (physics::collideRigidWithPlane), with a stack that is
// reused by every walk, so that walks do not allocate once it has grown to the trees' needs.
class PlaneWalk {
public:
    void run(RigidBody& body, const SphereNode* root, const InifitePlane& plane)
    {
        physics::RigidMotion<float> motion = motionOf(body);
        physics::collideRigidWithPlane(motion, body.inverseMass, body.restitution, body.scale, root,
                                       physics::vec3(plane.point), physics::vec3(plane.normal), true, pending_);
        setMotion(body, motion);
    }

private:
    physics::PendingNodes<bool> pending_;
};

} // namespace

void Physics::checkCollisionPlane()
{
    if (planes.empty()) {
        return;
    }
    for (Particle& particle : particleState.particles) {
        for (const InifitePlane& plane : planes) {
            collideParticle(particle, plane);
        }
    }

    // Kept per thread, so that a check does not allocate once the stack has grown to the
    // trees' needs (worlds stepped on different threads each have their own).
    thread_local PlaneWalk walk;
    for (unsigned i = 0; i < rigidBodyState.bodies.size(); ++i) {
        // Immovable bodies never touch planes, nor do bodies without a sphere tree (a body
        // that is not collidable may have a geometry without one).
        if (!(rigidBodyState.bodies[i].inverseMass > 0.0f)) {
            continue;
        }
        const TvkGeometry* geometry = rigidBodyState.geometries[i];
        const ExtraData_SphereTree* tree = geometry != nullptr ? geometry->getSphereTree() : nullptr;
        if (tree == nullptr) {
            continue;
        }
        for (const InifitePlane& plane : planes) {
            walk.run(rigidBodyState.bodies[i], tree->getRoot(), plane);
        }
    }
}

// physics::applyPlaneImpulse on the body's record.
void RigidBodyState::applyPlaneImpulse(unsigned body, const Vector3& normal, const Point3& contact)
{
    TVK_ASSERT(body < bodies.size());
    RigidBody& b = bodies[body];
    physics::RigidMotion<float> motion = motionOf(b);
    physics::applyPlaneImpulse(motion, b.inverseMass, b.restitution, physics::vec3(normal),
                               physics::vec3(Vector3(contact)), true);
    setMotion(b, motion);
}

} // namespace tvk
