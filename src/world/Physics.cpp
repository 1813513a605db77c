// Lifecycle of a world and the operations that add, remove and register bodies.
#include "collision/CollisionIds.h"
#include "response/PairJacobians.h"

#include <tvk/Assert.h>
#include <tvk/Physics.h>

#include <type_traits>
#include <utility>

namespace tvk {
namespace {

// Moving a world must not throw: its records must not throw when moved.
static_assert(std::is_nothrow_move_constructible_v<ParticleState> &&
              std::is_nothrow_move_assignable_v<ParticleState>);
static_assert(std::is_nothrow_move_constructible_v<RigidBodyState> &&
              std::is_nothrow_move_assignable_v<RigidBodyState>);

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
    : particleState(other.particleState),
      rigidBodyState(other.rigidBodyState),
      planes(other.planes),
      collisionStates(other.collisionStates),
      resolveMethod(other.resolveMethod),
      utParam(other.utParam),
      gravity(other.gravity),
      damping(other.damping),
      gravityActive(other.gravityActive),
      collisionPipeline(std::make_shared<CollisionPipeline>(*other.collisionPipeline)),
      linearizedPrintActive(other.linearizedPrintActive),
      collisionObjectBodies(other.collisionObjectBodies),
      particleCallbackGroup(other.particleCallbackGroup),
      rigidBodyCallbackGroup(other.rigidBodyCallbackGroup)
{
    connectCallbacks(&other);
}

Physics::Physics(Physics&& other) noexcept
    : particleState(std::move(other.particleState)),
      rigidBodyState(std::move(other.rigidBodyState)),
      particleContacts(std::move(other.particleContacts)),
      rigidBodyContacts(std::move(other.rigidBodyContacts)),
      planes(std::move(other.planes)),
      collisionStates(std::move(other.collisionStates)),
      resolveMethod(other.resolveMethod),
      utParam(other.utParam),
      gravity(other.gravity),
      damping(other.damping),
      gravityActive(other.gravityActive),
      collisionPipeline(std::move(other.collisionPipeline)),
      linearizedPrintActive(other.linearizedPrintActive),
      collisionObjectBodies(std::move(other.collisionObjectBodies)),
      particleCallbackGroup(other.particleCallbackGroup),
      rigidBodyCallbackGroup(other.rigidBodyCallbackGroup)
{
    connectCallbacks(&other);
}

Physics& Physics::operator=(const Physics& other)
{
    if (this != &other) {
        *this = Physics(other);
    }
    return *this;
}

Physics& Physics::operator=(Physics&& other) noexcept
{
    if (this == &other) {
        return *this;
    }
    // This world's pipeline goes first, while the callbacks it calls still exist.
    collisionPipeline = std::move(other.collisionPipeline);
    particleState = std::move(other.particleState);
    rigidBodyState = std::move(other.rigidBodyState);
    particleContacts = std::move(other.particleContacts);
    rigidBodyContacts = std::move(other.rigidBodyContacts);
    planes = std::move(other.planes);
    collisionStates = std::move(other.collisionStates);
    resolveMethod = other.resolveMethod;
    utParam = other.utParam;
    gravity = other.gravity;
    damping = other.damping;
    gravityActive = other.gravityActive;
    linearizedPrintActive = other.linearizedPrintActive;
    collisionObjectBodies = std::move(other.collisionObjectBodies);
    particleCallbackGroup = other.particleCallbackGroup;
    rigidBodyCallbackGroup = other.rigidBodyCallbackGroup;
    connectCallbacks(&other);
    return *this;
}

Physics::~Physics()
{
    // The pipeline goes first: it holds pointers to the callbacks below.
    collisionPipeline.reset();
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
    const auto last = static_cast<unsigned>(rigidBodyState.bodies.size() - 1);
    removeBodyFromPairJacobians(rigidBodyState.pairJacobians, index, last);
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
