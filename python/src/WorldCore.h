#pragma once

// The world behind tolvek.World: the library's world, and what Python needs beside it.
//
// - Owners of the geometries that the world's bodies point to (the world borrows them).
// - The storage epochs of the numpy views (see detachParticleViews()).
// - A mutex that every binding holds while it uses the world; steps hold it without the GIL.
//
// Copies and pickles go through the library's world format (<tvk/WorldFile.h>), which
// carries the collision set-up: a world read back has the same pipeline ids and
// registrations, and so detects the same contacts in the same order.
//
// No pybind11 in this header: the serialisation and the reference tools use it too.
#include <tvk/Physics.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tvkpy {

using GeometryPtr = std::shared_ptr<tvk::TvkGeometry>;

/// Keeps the storage of detached views alive: a view's base holds the epoch it was made in.
struct ViewEpoch {
    std::vector<std::shared_ptr<void>> retired;
};

/// The collision id of a body that is not collidable (all ones).
constexpr unsigned NotCollidable = ~0u;

class WorldCore {
public:
    /// An empty world; unlike the library's default, the linearised step does not print.
    WorldCore();
    /// Takes over `world`, and owners of the geometries of its bodies (those it owns, and
    /// `owners` for the others).
    WorldCore(tvk::Physics world, const std::unordered_map<const tvk::TvkGeometry*, GeometryPtr>& owners);
    WorldCore(const WorldCore&) = delete;
    WorldCore& operator=(const WorldCore&) = delete;

    // --- Changes that the views follow (each detaches the views of its kind first) ------------------------------------------------------

    unsigned addParticle(float radius, bool collidable);
    unsigned addRigidBody(const GeometryPtr& geometry, tvk::InertiaTensor model, bool collidable,
                          bool registerPairs);
    void removeParticle(unsigned index);
    void removeRigidBody(unsigned index);
    unsigned addPlane(const tvk::InifitePlane& plane);
    void removePlane(unsigned index);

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

    tvk::Physics world;
    /// Every geometry this world has used, by address.
    std::unordered_map<const tvk::TvkGeometry*, GeometryPtr> geometryOwners;

    /// Held by every binding that uses the world.
    std::mutex mutex;
};

} // namespace tvkpy
