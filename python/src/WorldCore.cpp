#include "WorldCore.h"

#include <algorithm>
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

// A unit sphere like the library's particle geometry, for the particles' objects of a rebuilt
// pipeline (their poses scale it by their radius). Process-wide and never freed, like the
// library's own: copies of a rebuilt world keep pointing to it, whichever world goes first.
tvk::TvkGeometry& particleSphere()
{
    static tvk::TvkGeometry* const sphere = [] {
        auto* geometry = new tvk::TvkGeometry("particle");
        geometry->editPointsRef() = {tvk::Point3(-1.0f), tvk::Point3(1.0f)};
        geometry->updateBBox();
        geometry->setExtraData(new tvk::ExtraData_SphereTree(tvk::Point3(0.0f), 1.0f));
        return geometry;
    }();
    return *sphere;
}

} // namespace

WorldCore::WorldCore()
{
    linearizedPrintActive = false;
}

void WorldCore::noteNewObject(unsigned id, bool rigid, const GeometryPtr& geometry, bool watchEarlier)
{
    if (!freeIds.empty() && freeIds.back() == id) {
        freeIds.pop_back();
    } else if (id != pipelineObjects.size()) {
        throw std::logic_error("tolvek: the pipeline made object " + std::to_string(id) +
                               " where the journal expects another");
    } else {
        pipelineObjects.emplace_back();
    }
    PipelineObject& object = pipelineObjects[id];
    object.live = true;
    object.rigid = rigid;
    object.geometry = rigid ? geometry : nullptr;
    object.watchEarlier = rigid ? watchEarlier : true;
    object.order = registrationCount++;
}

void WorldCore::noteRemovedObject(unsigned id)
{
    pipelineObjects[id] = PipelineObject{};
    pipelineObjects[id].live = false;
    freeIds.push_back(id);
    registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                       [id](const PairRegistration& pair) {
                                           return pair.first == id || pair.second == id;
                                       }),
                        registrations.end());
}

unsigned WorldCore::addParticleTracked(float radius, bool collidable)
{
    if (particleEpoch.use_count() > 1) {
        detachParticleViews();
    }
    const unsigned index = addParticle(radius, collidable);
    const unsigned id = particleState.collisionIds[index];
    if (id != NotCollidable) {
        noteNewObject(id, false, nullptr, true);
    }
    return index;
}

unsigned WorldCore::addRigidBodyTracked(const GeometryPtr& geometry, tvk::InertiaTensor model,
                                        bool collidable, bool registerPairs)
{
    if (bodyEpoch.use_count() > 1) {
        detachBodyViews();
    }
    geometryOwners.emplace(geometry.get(), geometry);
    const unsigned index = addRigidBody(geometry.get(), model, collidable, registerPairs);
    const unsigned id = rigidBodyState.collisionIds[index];
    if (id != NotCollidable) {
        noteNewObject(id, true, geometry, registerPairs);
    }
    return index;
}

void WorldCore::removeParticleTracked(unsigned index)
{
    if (particleEpoch.use_count() > 1) {
        detachParticleViews();
    }
    const unsigned id = particleState.collisionIds.at(index);
    removeParticle(index);
    if (id != NotCollidable) {
        noteRemovedObject(id);
    }
}

void WorldCore::removeRigidBodyTracked(unsigned index)
{
    if (bodyEpoch.use_count() > 1) {
        detachBodyViews();
    }
    const unsigned id = rigidBodyState.collisionIds.at(index);
    removeRigidBody(index);
    if (id != NotCollidable) {
        noteRemovedObject(id);
    }
}

// registerNew() makes the particles collidable first, then the rigid bodies, each kind in
// index order: the journal notes them in that order.
void WorldCore::registerNewTracked()
{
    const std::vector<unsigned> particleIds = particleState.collisionIds;
    const std::vector<unsigned> bodyIds = rigidBodyState.collisionIds;
    registerNew();
    for (std::size_t i = 0; i < particleIds.size(); ++i) {
        if (particleIds[i] == NotCollidable) {
            noteNewObject(particleState.collisionIds[i], false, nullptr, true);
        }
    }
    for (std::size_t i = 0; i < bodyIds.size(); ++i) {
        if (bodyIds[i] == NotCollidable) {
            noteNewObject(rigidBodyState.collisionIds[i], true, geometryOf(static_cast<unsigned>(i)), true);
        }
    }
}

void WorldCore::watchPairTracked(unsigned a, unsigned b, tvk::AlgoE algorithm,
                                 tvk::LevelOfDetectionE level, bool enabled)
{
    const unsigned idA = rigidBodyState.collisionIds[a];
    const unsigned idB = rigidBodyState.collisionIds[b];
    addRigidBodyCallback(a, b, algorithm, level, enabled);
    if (idA != NotCollidable && idB != NotCollidable && idA != idB) {
        registrations.push_back({idA, idB, algorithm, level, enabled, registrationCount++});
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

void WorldCore::detachPlaneViews()
{
    retire(planes, *planeEpoch);
    planeEpoch = std::make_shared<ViewEpoch>();
}

unsigned WorldCore::addPlaneTracked(const tvk::InifitePlane& plane)
{
    if (planeEpoch.use_count() > 1) {
        detachPlaneViews();
    }
    return addInfinitePlane(plane);
}

void WorldCore::removePlaneTracked(unsigned index)
{
    if (planeEpoch.use_count() > 1) {
        detachPlaneViews();
    }
    removeInfinitePlane(index);
}

void WorldCore::assignFrom(const WorldCore& other)
{
    tvk::Physics::operator=(other); // everything but the contact lists, pipeline included
    particleContacts = other.particleContacts;
    rigidBodyContacts = other.rigidBodyContacts;
    pipelineObjects = other.pipelineObjects;
    registrations = other.registrations;
    freeIds = other.freeIds;
    registrationCount = other.registrationCount;
    geometryOwners = other.geometryOwners;
}

void WorldCore::rebuildPipeline()
{
    const std::vector<unsigned> particleIds = particleState.collisionIds;
    const std::vector<unsigned> bodyIds = rigidBodyState.collisionIds;
    const std::vector<unsigned> objectBodyIndices = collisionObjectBodies;
    tvk::TvkGeometry* const unitSphere = &particleSphere();

    // Every id made in order, the free ones given back in the order they were freed, then
    // the group joins and single pairs registered in their order.
    createCollisionPipeline(); // forgets every collision id
    for (std::size_t id = 0; id < pipelineObjects.size(); ++id) {
        const PipelineObject& object = pipelineObjects[id];
        const int made = collisionPipeline->makeCollidableDirect(
            object.live && object.rigid ? object.geometry.get() : unitSphere);
        if (made != static_cast<int>(id)) {
            throw std::logic_error("tolvek: pipeline object " + std::to_string(id) +
                                   " was rebuilt as " + std::to_string(made));
        }
    }
    for (unsigned id : freeIds) {
        collisionPipeline->removeObjectDirect(static_cast<int>(id));
    }
    std::vector<std::pair<std::uint64_t, std::size_t>> joins; // (order, id)
    for (std::size_t id = 0; id < pipelineObjects.size(); ++id) {
        if (pipelineObjects[id].live) {
            joins.emplace_back(pipelineObjects[id].order, id);
        }
    }
    std::sort(joins.begin(), joins.end());
    std::vector<PairRegistration> pairs = registrations;
    std::stable_sort(pairs.begin(), pairs.end(), [](const PairRegistration& a, const PairRegistration& b) {
        return a.order < b.order;
    });
    auto join = joins.begin();
    auto pair = pairs.begin();
    while (join != joins.end() || pair != pairs.end()) {
        if (pair == pairs.end() || (join != joins.end() && join->first < pair->order)) {
            const PipelineObject& object = pipelineObjects[join->second];
            collisionPipeline->joinCallbackGroup(object.rigid ? rigidBodyCallbackGroup : particleCallbackGroup,
                                                 static_cast<int>(join->second), object.watchEarlier);
            ++join;
        } else {
            collisionPipeline->addCallbackDirect(static_cast<int>(pair->first),
                                                 static_cast<int>(pair->second), &rigidBodyCallback,
                                                 pair->level, pair->algorithm, pair->enabled);
            ++pair;
        }
    }

    particleState.collisionIds = particleIds;
    rigidBodyState.collisionIds = bodyIds;
    collisionObjectBodies = objectBodyIndices;
    collisionObjectBodies.resize(pipelineObjects.size(), NotCollidable);
    for (std::size_t id = 0; id < pipelineObjects.size(); ++id) {
        const unsigned body = collisionObjectBodies[id];
        if (pipelineObjects[id].live && pipelineObjects[id].rigid &&
            !(body < rigidBodyState.bodies.size() && rigidBodyState.bodies[body].collisionActive)) {
            collisionPipeline->deactivateDirect(static_cast<int>(id));
        }
    }
}

} // namespace tvkpy
