// The world's side of the collision pipeline: creating it, turning bodies into collision
// objects, registering the watched pairs, and the detection pass.
//
// Pipeline object ids and body indices are different numbers as soon as both kinds of
// body are collidable or a body was removed. Every call into the pipeline translates a body
// index through collisionIds; the callbacks translate object ids back through
// collisionObjectBodies.
#include "collision/CollisionIds.h"
#include "collision/SharedParticleGeometry.h"
#include "numeric/Covariance.h"

#include <tvk/Assert.h>
#include <tvk/Physics.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace tvk {
namespace {

// One more collision check on a step counter, which stays at its largest value rather than
// overflow there (a host or a loaded file may set any value).
void countCollisionCheck(std::int64_t& stepCount)
{
    if (stepCount < std::numeric_limits<std::int64_t>::max()) {
        ++stepCount;
    }
}

// Records that pipeline object `id` belongs to body `index`, growing the table as needed.
void nameObjectBody(std::vector<unsigned>& objectBodies, int id, unsigned index)
{
    const auto slot = static_cast<std::size_t>(id);
    if (objectBodies.size() <= slot) {
        objectBodies.resize(slot + 1, NotCollidable);
    }
    objectBodies[slot] = index;
}

} // namespace

void Physics::createCollisionPipeline()
{
    collisionPipeline = std::make_shared<CollisionPipeline>();
    connectCallbacks(nullptr);
    // Particles watch every other particle, rigid bodies every rigid body registered
    // with pairs: level of detection 2 (leaves), algorithm 3 (sphere trees).
    particleCallbackGroup = collisionPipeline->createCallbackGroup(
        &particleCallback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    rigidBodyCallbackGroup = collisionPipeline->createCallbackGroup(
        &rigidBodyCallback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    collisionObjectBodies.clear();
    particleState.collisionIds.assign(particleState.particles.size(), NotCollidable);
    rigidBodyState.collisionIds.assign(rigidBodyState.bodies.size(), NotCollidable);
}

// Points the callbacks at this world's lists, and the pipeline's registrations that call
// the callbacks of `previousOwner` (the world this pipeline was copied or moved from) at
// this world's callbacks.
void Physics::connectCallbacks(const Physics* previousOwner) noexcept
{
    particleCallback.world = this;
    particleCallback.contacts = &particleContacts;
    particleCallback.objectBodies = &collisionObjectBodies;
    rigidBodyCallback.world = &rigidBodyState;
    rigidBodyCallback.contacts = &rigidBodyContacts;
    rigidBodyCallback.objectBodies = &collisionObjectBodies;
    if (previousOwner != nullptr && collisionPipeline != nullptr) {
        collisionPipeline->replaceCallback(&previousOwner->particleCallback, &particleCallback);
        collisionPipeline->replaceCallback(&previousOwner->rigidBodyCallback, &rigidBodyCallback);
    }
}

void Physics::makeCollidableParticle(unsigned index)
{
    TVK_ASSERT(index < particleState.particles.size());
    const int id = collisionPipeline->makeCollidableDirect(&sharedParticleGeometry());
    particleState.collisionIds[index] = static_cast<unsigned>(id);
    nameObjectBody(collisionObjectBodies, id, index);
    // Watched against every particle that became collidable before it, that particle first.
    collisionPipeline->joinCallbackGroup(particleCallbackGroup, id, true);
}

void Physics::makeCollidableRigidBody(unsigned index, bool registerPairs)
{
    TVK_ASSERT(index < rigidBodyState.bodies.size());
    const int id = collisionPipeline->makeCollidableDirect(rigidBodyState.geometries[index]);
    rigidBodyState.collisionIds[index] = static_cast<unsigned>(id);
    nameObjectBody(collisionObjectBodies, id, index);

    RigidBody& body = rigidBodyState.bodies[index];
    if (!body.collisionActive) {
        collisionPipeline->deactivateDirect(id);
    }
    // The position block is seeded from the scalar uncertainty; the host's cross blocks
    // stay only where they still fit the variances.
    const double sigma = body.positionUncertainty;
    body.covariance.topLeftCorner<3, 3>() = (sigma * sigma) * Matrix3d::Identity();
    dropCrossBlocksUnlessPsd(body.covariance);

    // Every body joins the group, so that later bodies registering pairs watch it too. A
    // watched pair has a pairJacobians entry only while the linearised responses find it
    // in contact: entries made here for every registered pair would cost memory quadratic
    // in the number of bodies.
    collisionPipeline->joinCallbackGroup(rigidBodyCallbackGroup, id, registerPairs);
}

// Swap-with-last removal of body `index`'s collision id. The removed body's object leaves
// the pipeline, which hands its id to the next object made; the object of the body that
// moves into the freed slot now names that slot.
void Physics::removeCollisionId(std::vector<unsigned>& ids, unsigned index)
{
    const unsigned removedId = ids[index];
    if (isCollidable(removedId) && removedId < collisionObjectBodies.size()) {
        collisionObjectBodies[removedId] = NotCollidable;
        collisionPipeline->removeObjectDirect(static_cast<int>(removedId));
    }
    const unsigned movedId = ids.back();
    ids[index] = movedId;
    ids.pop_back();
    if (index < ids.size() && isCollidable(movedId) && movedId < collisionObjectBodies.size()) {
        collisionObjectBodies[movedId] = index;
    }
}

void Physics::checkCollision()
{
    move();
    collisionPipeline->checkPipeline(nullptr);
    checkCollisionPlane();
    countCollisionCheck(particleState.stepCount);
    countCollisionCheck(rigidBodyState.stepCount);
}

void Physics::activateCollision(unsigned index)
{
    TVK_ASSERT(index < rigidBodyState.bodies.size());
    rigidBodyState.bodies[index].collisionActive = true;
    const unsigned id = rigidBodyState.collisionIds[index];
    if (isCollidable(id)) {
        collisionPipeline->activateDirect(static_cast<int>(id));
    }
}

void Physics::deactivateCollision(unsigned index)
{
    TVK_ASSERT(index < rigidBodyState.bodies.size());
    rigidBodyState.bodies[index].collisionActive = false;
    const unsigned id = rigidBodyState.collisionIds[index];
    if (isCollidable(id)) {
        collisionPipeline->deactivateDirect(static_cast<int>(id));
    }
}

void Physics::addRigidBodyCallback(unsigned a, unsigned b, AlgoE algorithm,
                                   LevelOfDetectionE level, bool flag)
{
    TVK_ASSERT(a < rigidBodyState.bodies.size() && b < rigidBodyState.bodies.size());
    const unsigned idA = rigidBodyState.collisionIds[a];
    const unsigned idB = rigidBodyState.collisionIds[b];
    if (isCollidable(idA) && isCollidable(idB)) {
        collisionPipeline->addCallbackDirect(static_cast<int>(idA), static_cast<int>(idB),
                                             &rigidBodyCallback, level, algorithm, flag);
    }
}

} // namespace tvk
