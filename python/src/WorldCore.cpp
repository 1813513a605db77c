/*
 * Keeps the library world together with what Python needs beside it: owners of borrowed geometries
 * and storage epochs for numpy views. Each add or remove first checks its kind's epoch. If any
 * view still holds it, the current record vector moves into that epoch, so those views keep valid
 * memory, and the world continues on a copy in a fresh epoch. Views therefore never point into a
 * vector the library may reallocate.
 */
#include "WorldCore.h"

#include <stdexcept>
#include <utility>

namespace tvkpy {
namespace {

// Moves `records` into `epoch` (so the views made in it keep their memory) and leaves a copy
// of them in `records`.
template <typename T>
void retire(std::vector<T>& records, ViewEpoch& epoch)
{
    // Moving the vector keeps its heap buffer, so existing views still point into `old`. The copy
    // gives the world a separate buffer. The copy has to be made from *old after the move, because
    // `records` is empty by then.
    auto old = std::make_shared<std::vector<T>>(std::move(records));
    records = std::vector<T>(*old);
    epoch.retired.push_back(std::move(old));
}

} // namespace

WorldCore::WorldCore()
{
    world.isLinearizedPrintActive() = false;
}

WorldCore::WorldCore(tvk::Physics taken, const std::unordered_map<const tvk::TvkGeometry*, GeometryPtr>& owners)
    : world(std::move(taken)), geometryOwners(owners)
{
    // emplace keeps any entry already present for the same address, so an owner passed in `owners`
    // is not replaced.
    for (const GeometryPtr& geometry : world.getOwnedGeometries()) {
        geometryOwners.emplace(geometry.get(), geometry);
    }
}

unsigned WorldCore::addParticle(float radius, bool collidable)
{
    // The core holds one reference to the epoch, so a count above 1 means some view's base still
    // holds it. With no views, nothing is copied.
    if (particleEpoch.use_count() > 1) {
        detachParticleViews();
    }
    return world.addParticle(radius, collidable);
}

unsigned WorldCore::addRigidBody(const GeometryPtr& geometry, tvk::InertiaTensor model, bool collidable,
                                 bool registerPairs)
{
    if (bodyEpoch.use_count() > 1) {
        detachBodyViews();
    }
    // Records the owner before the world borrows the raw pointer, so the geometry lives as long as
    // this core.
    geometryOwners.emplace(geometry.get(), geometry);
    return world.addRigidBody(geometry.get(), model, collidable, registerPairs);
}

void WorldCore::removeParticle(unsigned index)
{
    if (particleEpoch.use_count() > 1) {
        detachParticleViews();
    }
    world.removeParticle(index);
}

void WorldCore::removeRigidBody(unsigned index)
{
    if (bodyEpoch.use_count() > 1) {
        detachBodyViews();
    }
    world.removeRigidBody(index);
}

unsigned WorldCore::addPlane(const tvk::InifitePlane& plane)
{
    if (planeEpoch.use_count() > 1) {
        detachPlaneViews();
    }
    return world.addInfinitePlane(plane);
}

void WorldCore::removePlane(unsigned index)
{
    if (planeEpoch.use_count() > 1) {
        detachPlaneViews();
    }
    world.removeInfinitePlane(index);
}

const GeometryPtr& WorldCore::geometryOf(unsigned index) const
{
    // at() throws std::out_of_range for an index past the bodies or for a geometry with no
    // recorded owner.
    return geometryOwners.at(world.getRigidBodySate().geometries.at(index));
}

void WorldCore::detachParticleViews()
{
    retire(world.getParticleState().particles, *particleEpoch);
    // Views made from now on belong to the new epoch. The old one lives only as long as views
    // still hold it.
    particleEpoch = std::make_shared<ViewEpoch>();
}

void WorldCore::detachBodyViews()
{
    retire(world.getRigidBodySate().bodies, *bodyEpoch);
    bodyEpoch = std::make_shared<ViewEpoch>();
}

void WorldCore::detachPlaneViews()
{
    retire(world.getInfinitePlanes(), *planeEpoch);
    planeEpoch = std::make_shared<ViewEpoch>();
}

} // namespace tvkpy
