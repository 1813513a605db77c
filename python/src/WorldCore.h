#pragma once

// The world behind tolvek.World: the library's world plus what Python needs on top of it.
//
// - A journal of the collision pipeline's set-up (which object ids exist, of which kind and
//   geometry, which ids are free for reuse, and in which order the objects joined their
//   groups and pairs were registered one by one), so that an unpickled world gets a pipeline
//   with the same ids and registrations, and so detects the same contacts in the same order
//   as the original. (A copy copies the pipeline itself.)
// - Owners of the geometries that the bodies and pipeline objects point to.
// - The storage epochs of the numpy views (see detachParticleViews()).
// - A mutex that every binding holds while it uses the world; steps hold it without the GIL.
//
// No pybind11 in this header: the serialisation and the reference tools use it too.
#include <tvk/Physics.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tvkpy {

using GeometryPtr = std::shared_ptr<tvk::TvkGeometry>;

/// One object id of the collision pipeline, in id order.
struct PipelineObject {
    bool live = true;      ///< the id belongs to an object (else it is free: its body was removed)
    bool rigid = false;    ///< a rigid body's object (else a particle's)
    GeometryPtr geometry;  ///< the rigid body's geometry; null for particles
    bool watchEarlier = true; ///< joined its group watching the members before it
    std::uint64_t order = 0;  ///< when it joined its group, among all registrations
};

/// A pair registered one by one (Physics::addRigidBodyCallback), by pipeline ids.
struct PairRegistration {
    unsigned first = 0;
    unsigned second = 0;
    tvk::AlgoE algorithm = tvk::AlgoSphereTrees;
    tvk::LevelOfDetectionE level = tvk::LevelOfDetectionLeaves;
    bool enabled = true;
    std::uint64_t order = 0; ///< when it was registered, among all registrations
};

/// Keeps the storage of detached views alive: a view's base holds the epoch it was made in.
struct ViewEpoch {
    std::vector<std::shared_ptr<void>> retired;
};

/// The collision id of a body that is not collidable (all ones).
constexpr unsigned NotCollidable = ~0u;

class WorldCore : public tvk::Physics {
public:
    /// An empty world; unlike the library's default, the linearised step does not print.
    WorldCore();
    WorldCore(const WorldCore&) = delete;
    WorldCore& operator=(const WorldCore&) = delete;

    // --- Changes that the journal follows -------------------------------------------------

    unsigned addParticleTracked(float radius, bool collidable);
    unsigned addRigidBodyTracked(const GeometryPtr& geometry, tvk::InertiaTensor model,
                                 bool collidable, bool registerPairs);
    void removeParticleTracked(unsigned index);
    void removeRigidBodyTracked(unsigned index);
    void registerNewTracked();
    void watchPairTracked(unsigned a, unsigned b, tvk::AlgoE algorithm,
                          tvk::LevelOfDetectionE level, bool enabled);

    /// Everything of `other` (bodies, planes, settings, contact lists, collision states,
    /// unscented parameters, the pipeline, the journal) on a world that has no body yet.
    void assignFrom(const WorldCore& other);

    /// Replaces the pipeline with one made from the journal: the same object ids, free ids,
    /// group joins and registrations in the same order, and active flags. Keeps the bodies'
    /// collision ids.
    void rebuildPipeline();

    /// The geometry of rigid body `index`, as owned here.
    const GeometryPtr& geometryOf(unsigned index) const;

    // --- Views --------------------------------------------------------------------------

    /// Makes every view of the particle records made so far detached: they keep the memory
    /// they point to (the old storage moves into their epoch) and the world continues on a
    /// copy. Runs before every change of the number of particles while views exist.
    void detachParticleViews();
    void detachBodyViews();
    void detachPlaneViews();

    std::shared_ptr<ViewEpoch> particleEpoch = std::make_shared<ViewEpoch>();
    std::shared_ptr<ViewEpoch> bodyEpoch = std::make_shared<ViewEpoch>();
    std::shared_ptr<ViewEpoch> planeEpoch = std::make_shared<ViewEpoch>();

    /// Adding and removing planes, detaching the views of the plane records first.
    unsigned addPlaneTracked(const tvk::InifitePlane& plane);
    void removePlaneTracked(unsigned index);

    // --- Members the bindings read ----------------------------------------------------------

    std::vector<tvk::ContactPoint>& particleContactList() { return particleContacts; }
    std::vector<tvk::ContactPoint>& rigidBodyContactList() { return rigidBodyContacts; }
    std::vector<tvk::InifitePlane>& planeList() { return planes; }
    std::vector<unsigned>& objectBodies() { return collisionObjectBodies; }
    std::size_t pipelineObjectCount() const { return collisionPipeline->getObjectCount(); }

    std::vector<PipelineObject> pipelineObjects;
    std::vector<PairRegistration> registrations;
    /// The free ids, in the order they were freed: the pipeline hands out the last first.
    std::vector<unsigned> freeIds;
    /// Registrations so far (group joins and single pairs): the next one's order.
    std::uint64_t registrationCount = 0;
    /// Every geometry this world has used, by address.
    std::unordered_map<const tvk::TvkGeometry*, GeometryPtr> geometryOwners;

    /// Held by every binding that uses the world.
    std::mutex mutex;

private:
    friend std::string encodeWorld(const WorldCore& world);
    friend void decodeWorld(const std::string& bytes, WorldCore& world);

    // Journal records of an object just made (and joined to its group), and of one removed.
    void noteNewObject(unsigned id, bool rigid, const GeometryPtr& geometry, bool watchEarlier);
    void noteRemovedObject(unsigned id);
};

} // namespace tvkpy
