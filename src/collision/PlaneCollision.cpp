// Contacts with the infinite planes, resolved at once and in place: the body is pushed out
// to the free side and, while it approaches the plane, bounced off it. Single precision.
#include "collision/SphereTreeWalk.h"
#include "dynamics/RigidBodyMotion.h"
#include "physics/PlaneContact.h"

#include <tvk/Assert.h>
#include <tvk/Physics.h>

#include <vector>

namespace tvk {
namespace {

// Signed distance of `centre` from `plane`, positive on the free side (m). Every body meets
// every plane in every step, and this is most of what that costs.
float signedDistance(const Vector3& centre, const InifitePlane& plane)
{
    return physics::signedDistance(physics::vec3(centre), physics::vec3(plane.point),
                                   physics::vec3(plane.normal));
}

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

// The walk of a rigid body's sphere tree against one plane: a subtree whose bounding sphere
// does not reach the plane is skipped; each leaf that reaches it pushes the body out and
// gets a plane impulse, so later nodes see the moved body.
class PlaneWalk {
public:
    void run(RigidBodyState& state, unsigned index, const SphereNode* root,
             const InifitePlane& plane)
    {
        RigidBody& body = state.bodies[index];
        walkSphereTree(body, root, pending_,
                       [&](const Vector3& centre, float radius, const SphereNode& node) {
                           const float s = signedDistance(centre, plane);
                           if (!(s < radius)) {
                               return false;
                           }
                           if (node.isLeaf()) {
                               body.position = physics::vector3(physics::pushedOut(
                                   physics::vec3(body.position), physics::vec3(plane.normal), radius, s));
                               state.applyPlaneImpulse(index, plane.normal,
                                                       Point3(centre - radius * plane.normal));
                           }
                           return true;
                       });
    }

private:
    // Reused by every walk, so that walks do not allocate once it has grown to the trees'
    // needs.
    std::vector<const SphereNode*> pending_;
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
            walk.run(rigidBodyState, i, tree->getRoot(), plane);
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
