// Lifecycle of a world and the operations that add, remove and register bodies.
#include "collision/CollisionIds.h"

#include <tvk/Assert.h>
#include <tvk/Physics.h>

namespace tvk {
namespace {

// 4/3 π in single precision, widened: the volume factor of a sphere (unit density).
constexpr double SphereVolumeFactor = 4.1887903296220665;

template <typename T>
void removeSwapLast(std::vector<T>& items, unsigned index)
{
    items[index] = items.back();
    items.pop_back();
}

} // namespace

RigidBodyState::RigidBodyState()
{
    pairJacobians.max_load_factor(1.0f);
    pairJacobians.rehash(8);
}

Physics::Physics()
{
    createCollisionPipeline();
}

Physics::Physics(const Physics& other)
{
    copySimulationState(other);
    createCollisionPipeline();
}

Physics& Physics::operator=(const Physics& other)
{
    if (this == &other) {
        return *this;
    }
    copySimulationState(other);
    createCollisionPipeline();
    return *this;
}

Physics::~Physics()
{
    // The pipeline goes first: it holds pointers to the callbacks below.
    collisionPipeline.reset();
}

// What copy construction and assignment take over from another world: bodies, planes and
// settings. Contact lists, collision states and the unscented parameters stay this world's
// own; the collision ids are reset by the new pipeline right after.
void Physics::copySimulationState(const Physics& other)
{
    particleState = other.particleState;
    rigidBodyState = other.rigidBodyState;
    planes = other.planes;
    resolveMethod = other.resolveMethod;
    gravity = other.gravity;
    damping = other.damping;
    gravityActive = other.gravityActive;
    linearizedPrintActive = other.linearizedPrintActive;
}

unsigned Physics::addParticle(float r, bool collidable)
{
    const auto index = static_cast<unsigned>(particleState.particles.size());
    Particle particle;
    const auto mass = static_cast<float>(((r * SphereVolumeFactor) * r) * r);
    particle.inverseMass = 1.0f / mass;
    particle.radius = r;
    particleState.particles.push_back(particle);
    particleState.collisionIds.push_back(NotCollidable);
    if (collidable) {
        makeCollidableParticle(index);
    }
    return index;
}

unsigned Physics::addRigidBody(TvkGeometry* geometry, InertiaTensor model, bool collidable,
                               bool registerPairs)
{
    TVK_ASSERT(geometry != nullptr);
    const auto index = static_cast<unsigned>(rigidBodyState.bodies.size());
    rigidBodyState.bodies.emplace_back();
    rigidBodyState.collisionIds.push_back(NotCollidable);
    rigidBodyState.geometries.push_back(geometry);
    rigidBodyState.massProperties.emplace_back();
    switch (model) {
    case InertiaTensor::TriangleMesh:
        computeInertiaTensorTriangleMesh(*geometry, index);
        break;
    case InertiaTensor::BoundingBox:
        computeInertiaTensorBoundingBox(*geometry, index);
        break;
    default:
        computeInertiaTensorSpherePacking(*geometry, index);
        break;
    }
    if (collidable) {
        makeCollidableRigidBody(index, registerPairs);
    }
    return index;
}

unsigned Physics::addInfinitePlane(const InifitePlane& plane)
{
    planes.push_back(plane);
    return static_cast<unsigned>(planes.size() - 1);
}

void Physics::removeParticle(unsigned index)
{
    TVK_ASSERT(index < particleState.particles.size());
    removeCollisionId(particleState.collisionIds, index);
    removeSwapLast(particleState.particles, index);
}

void Physics::removeRigidBody(unsigned index)
{
    TVK_ASSERT(index < rigidBodyState.bodies.size());
    removeCollisionId(rigidBodyState.collisionIds, index);
    removeSwapLast(rigidBodyState.bodies, index);
    removeSwapLast(rigidBodyState.geometries, index);
    removeSwapLast(rigidBodyState.massProperties, index);
}

void Physics::removeInfinitePlane(unsigned index)
{
    TVK_ASSERT(index < planes.size());
    removeSwapLast(planes, index);
}

void Physics::registerNew()
{
    for (unsigned i = 0; i < particleState.collisionIds.size(); ++i) {
        if (!isCollidable(particleState.collisionIds[i])) {
            makeCollidableParticle(i);
        }
    }
    for (unsigned i = 0; i < rigidBodyState.collisionIds.size(); ++i) {
        if (!isCollidable(rigidBodyState.collisionIds[i])) {
            makeCollidableRigidBody(i, true);
        }
    }
}

} // namespace tvk
