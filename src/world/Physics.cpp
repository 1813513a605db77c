// Lifecycle of a world and the operations that add, remove and register bodies.
#include "collision/CollisionIds.h"
#include "response/PairJacobians.h"
#include "world/ArgumentChecks.h"
#include "world/ValueText.h"

#include <tvk/Assert.h>
#include <tvk/Physics.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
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

// A removal swaps the last body into the freed slot: the contacts of the removed body go,
// and those of the moved one take its new index, so that a resolveCollision() before the
// next detection reads live bodies only.
void removeBodyFromContacts(std::vector<ContactPoint>& contacts, unsigned removed, unsigned last)
{
    contacts.erase(std::remove_if(contacts.begin(), contacts.end(),
                                  [&](const ContactPoint& c) { return c.bodyA == removed || c.bodyB == removed; }),
                   contacts.end());
    for (ContactPoint& contact : contacts) {
        contact.bodyA = contact.bodyA == last ? removed : contact.bodyA;
        contact.bodyB = contact.bodyB == last ? removed : contact.bodyB;
    }
}

// The joint covariance of the linearised global step belongs to the particles as they
// were: after an add or a remove that step rebuilds it from their own blocks.
void forgetGlobalCovariance(ParticleState& state)
{
    state.globalCovariance.resize(0, 0);
    state.globalCovarianceBlocks.resize(6, 0);
}

// The inverse mass of a particle of radius r and unit density, single precision; refuses
// a radius for which it is not a finite positive number.
float particleInverseMass(float r)
{
    constexpr const char* function = "Physics::addParticle";
    if (!(r > 0.0f) || !std::isfinite(r)) {
        throwInvalidArgument(function, "radius r = " + valueText(r) +
                                           " is not a finite positive number of metres");
    }
    const auto mass = static_cast<float>(((r * SphereVolumeFactor) * r) * r);
    const float inverseMass = 1.0f / mass;
    if (!std::isfinite(inverseMass) || !(inverseMass > 0.0f)) {
        throwInvalidArgument(function, "radius r = " + valueText(r) + " m gives a mass of " +
                                           valueText(mass) +
                                           " kg, whose inverse single precision cannot hold");
    }
    return inverseMass;
}

// Why `geometry` cannot become a collision object ("geometry \"box\" has no sphere
// tree, ..."), or an empty text.
std::string collisionFault(const TvkGeometry* geometry)
{
    if (geometry == nullptr) {
        return "geometry is null";
    }
    if (geometry->getSphereTree() == nullptr) {
        return "geometry \"" + std::string(geometry->getName()) +
               "\" has no sphere tree, which a collidable body needs";
    }
    return {};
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
      rigidBodyCallbackGroup(other.rigidBodyCallbackGroup),
      ownedGeometries(other.ownedGeometries)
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
      rigidBodyCallbackGroup(other.rigidBodyCallbackGroup),
      ownedGeometries(std::move(other.ownedGeometries))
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
    ownedGeometries = std::move(other.ownedGeometries);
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
    Particle particle;
    particle.inverseMass = particleInverseMass(r);
    particle.radius = r;
    const auto index = static_cast<unsigned>(particleState.particles.size());
    particleState.particles.push_back(particle);
    try {
        particleState.collisionIds.push_back(NotCollidable);
        if (collidable) {
            makeCollidableParticle(index);
        }
    } catch (...) {
        if (particleState.collisionIds.size() > index) {
            removeCollisionId(particleState.collisionIds, index);
        }
        particleState.particles.pop_back();
        throw;
    }
    forgetGlobalCovariance(particleState);
    return index;
}

unsigned Physics::addRigidBody(TvkGeometry* geometry, InertiaTensor model, bool collidable,
                               bool registerPairs)
{
    const std::string fault = collisionFault(geometry);
    if (geometry == nullptr || (collidable && !fault.empty())) {
        throwInvalidArgument("Physics::addRigidBody", fault);
    }
    const auto index = static_cast<unsigned>(rigidBodyState.bodies.size());
    // Appended one vector after another; on a throw (an allocation) every vector is cut
    // back to the old count, and a collision object already made is released.
    try {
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
    } catch (...) {
        if (rigidBodyState.collisionIds.size() > index) {
            removeCollisionId(rigidBodyState.collisionIds, index);
        }
        rigidBodyState.bodies.resize(index);
        rigidBodyState.geometries.resize(index);
        rigidBodyState.massProperties.resize(index);
        throw;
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
    removeBodyFromContacts(particleContacts, index, static_cast<unsigned>(particleState.particles.size() - 1));
    removeCollisionId(particleState.collisionIds, index);
    removeSwapLast(particleState.particles, index);
    forgetGlobalCovariance(particleState);
}

void Physics::removeRigidBody(unsigned index)
{
    TVK_ASSERT(index < rigidBodyState.bodies.size());
    const auto last = static_cast<unsigned>(rigidBodyState.bodies.size() - 1);
    removeBodyFromPairJacobians(rigidBodyState.pairJacobians, index, last);
    removeBodyFromContacts(rigidBodyContacts, index, last);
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
    // Every rigid body waiting must be able to become collidable before any does.
    for (unsigned i = 0; i < rigidBodyState.collisionIds.size(); ++i) {
        if (!isCollidable(rigidBodyState.collisionIds[i])) {
            const std::string fault = collisionFault(rigidBodyState.geometries[i]);
            if (!fault.empty()) {
                throw std::runtime_error("Physics::registerNew: rigid body " + std::to_string(i) +
                                         ": " + fault + "; no body was registered");
            }
        }
    }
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
