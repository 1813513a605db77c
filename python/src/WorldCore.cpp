#include "WorldCore.h"

#include <stdexcept>
#include <string>

namespace tvkpy {
namespace {

// Moves `records` into `epoch` (so the views made in it keep their memory) and leaves a copy
// of them in `records`.
template <typename T>
void retire(std::vector<T>& records, ViewEpoch& epoch)
{
    auto old = std::make_shared<std::vector<T>>(std::move(records));
    records = std::vector<T>(*old);
    epoch.retired.push_back(std::move(old));
}

} // namespace

WorldCore::WorldCore()
{
    linearizedPrintActive = false;
}

void WorldCore::noteNewObjects(std::size_t before, bool rigidWatchEarlier)
{
    const std::size_t after = pipelineObjectCount();
    for (std::size_t id = before; id < after; ++id) {
        const unsigned body = collisionObjectBodies.at(id);
        PipelineObject object;
        if (body < particleState.collisionIds.size() && particleState.collisionIds[body] == id) {
            object.rigid = false;
        } else {
            object.rigid = true;
            object.geometry = geometryOf(body);
            object.watchEarlier = rigidWatchEarlier;
        }
        pipelineObjects.push_back(std::move(object));
    }
}

unsigned WorldCore::addParticleTracked(float radius, bool collidable)
{
    if (particleEpoch.use_count() > 1) {
        detachParticleViews();
    }
    const std::size_t before = pipelineObjectCount();
    const unsigned index = addParticle(radius, collidable);
    noteNewObjects(before, true);
    return index;
}

unsigned WorldCore::addRigidBodyTracked(const GeometryPtr& geometry, tvk::InertiaTensor model,
                                        bool collidable, bool registerPairs)
{
    if (bodyEpoch.use_count() > 1) {
        detachBodyViews();
    }
    geometryOwners.emplace(geometry.get(), geometry);
    const std::size_t before = pipelineObjectCount();
    const unsigned index = addRigidBody(geometry.get(), model, collidable, registerPairs);
    noteNewObjects(before, registerPairs);
    return index;
}

void WorldCore::removeParticleTracked(unsigned index)
{
    if (particleEpoch.use_count() > 1) {
        detachParticleViews();
    }
    removeParticle(index);
}

void WorldCore::removeRigidBodyTracked(unsigned index)
{
    if (bodyEpoch.use_count() > 1) {
        detachBodyViews();
    }
    removeRigidBody(index);
}

void WorldCore::registerNewTracked()
{
    const std::size_t before = pipelineObjectCount();
    registerNew();
    noteNewObjects(before, true);
}

void WorldCore::watchPairTracked(unsigned a, unsigned b, tvk::AlgoE algorithm,
                                 tvk::LevelOfDetectionE level, bool enabled)
{
    const unsigned idA = rigidBodyState.collisionIds[a];
    const unsigned idB = rigidBodyState.collisionIds[b];
    addRigidBodyCallback(a, b, algorithm, level, enabled);
    if (idA != NotCollidable && idB != NotCollidable && idA != idB) {
        registrations.push_back({idA, idB, algorithm, level, enabled});
    }
}

const GeometryPtr& WorldCore::geometryOf(unsigned index) const
{
    return geometryOwners.at(rigidBodyState.geometries.at(index));
}

void WorldCore::detachParticleViews()
{
    retire(particleState.particles, *particleEpoch);
    particleEpoch = std::make_shared<ViewEpoch>();
}

void WorldCore::detachBodyViews()
{
    retire(rigidBodyState.bodies, *bodyEpoch);
    bodyEpoch = std::make_shared<ViewEpoch>();
}

void WorldCore::assignFrom(const WorldCore& other)
{
    tvk::Physics::operator=(other); // bodies, planes and settings; a pipeline of its own
    particleState.collisionIds = other.particleState.collisionIds;
    rigidBodyState.collisionIds = other.rigidBodyState.collisionIds;
    particleContacts = other.particleContacts;
    rigidBodyContacts = other.rigidBodyContacts;
    collisionStates = other.collisionStates;
    utParam = other.utParam;
    collisionObjectBodies = other.collisionObjectBodies;
    pipelineObjects = other.pipelineObjects;
    registrations = other.registrations;
    geometryOwners = other.geometryOwners;
    rebuildPipeline();
}

void WorldCore::rebuildPipeline()
{
    const std::vector<unsigned> particleIds = particleState.collisionIds;
    const std::vector<unsigned> bodyIds = rigidBodyState.collisionIds;
    const std::vector<unsigned> objectBodyIndices = collisionObjectBodies;

    createCollisionPipeline(); // forgets every collision id
    for (std::size_t id = 0; id < pipelineObjects.size(); ++id) {
        const PipelineObject& object = pipelineObjects[id];
        int made = -1;
        if (object.rigid) {
            made = collisionPipeline->makeCollidableDirect(object.geometry.get());
            collisionPipeline->joinCallbackGroup(rigidBodyCallbackGroup, made, object.watchEarlier);
        } else {
            // The world makes particle objects from its shared unit sphere: through a
            // particle slot of its own, dropped again.
            particleState.particles.emplace_back();
            particleState.collisionIds.push_back(NotCollidable);
            makeCollidableParticle(static_cast<unsigned>(particleState.particles.size() - 1));
            made = static_cast<int>(particleState.collisionIds.back());
            particleState.particles.pop_back();
            particleState.collisionIds.pop_back();
        }
        if (made != static_cast<int>(id)) {
            throw std::logic_error("tolvek: pipeline object " + std::to_string(id) +
                                   " was rebuilt as " + std::to_string(made));
        }
    }
    for (const PairRegistration& pair : registrations) {
        collisionPipeline->addCallbackDirect(static_cast<int>(pair.first),
                                             static_cast<int>(pair.second), &rigidBodyCallback,
                                             pair.level, pair.algorithm, pair.enabled);
    }

    particleState.collisionIds = particleIds;
    rigidBodyState.collisionIds = bodyIds;
    collisionObjectBodies = objectBodyIndices;
    collisionObjectBodies.resize(pipelineObjects.size(), NotCollidable);
    for (std::size_t id = 0; id < pipelineObjects.size(); ++id) {
        const unsigned body = collisionObjectBodies[id];
        bool active = false;
        if (pipelineObjects[id].rigid) {
            active = body < rigidBodyState.bodies.size() && rigidBodyState.bodies[body].collisionActive;
        } else {
            active = body < particleState.particles.size();
        }
        if (!active) {
            collisionPipeline->deactivateDirect(static_cast<int>(id));
        }
    }
}

} // namespace tvkpy
