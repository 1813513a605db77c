#pragma once

// Scenes shared by the benchmarks: a resting pile of particles (or of small rigid bodies)
// in a box of a floor and four walls.
#include <tvk/Physics.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace tvk::bench {

struct PileShape {
    int countX = 0; ///< bodies along x
    int countY = 0; ///< layers
    int countZ = 0; ///< bodies along z
    float spacing = 0.0f; ///< distance between neighbouring centres (m)
};

/// A near-cubic lattice of `count` bodies `spacing` apart. With the default spacing,
/// particles of `radius` overlap their six face neighbours slightly.
inline PileShape pileShape(int count, float radius, float spacing = 0.0f)
{
    PileShape shape;
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(count))));
    shape.countX = side;
    shape.countZ = side;
    shape.countY = (count + side * side - 1) / (side * side);
    shape.spacing = spacing > 0.0f ? spacing : 2.0f * radius * 0.99f;
    return shape;
}

/// Centre of lattice site `i` of `shape`, the lowest layer resting on y = 0.
inline Vector3 pileSite(const PileShape& shape, int i, float radius)
{
    const int x = i % shape.countX;
    const int z = (i / shape.countX) % shape.countZ;
    const int y = i / (shape.countX * shape.countZ);
    return Vector3(shape.spacing * static_cast<float>(x), radius + shape.spacing * static_cast<float>(y),
                   shape.spacing * static_cast<float>(z));
}

/// A floor at y = 0 and four walls one radius outside the lattice, normals inwards.
inline std::array<InifitePlane, 5> boxPlanes(const PileShape& shape, float radius)
{
    const float low = -radius;
    const float highX = shape.spacing * static_cast<float>(shape.countX - 1) + radius;
    const float highZ = shape.spacing * static_cast<float>(shape.countZ - 1) + radius;
    return {{
        {Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)},
        {Vector3(low, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f)},
        {Vector3(highX, 0.0f, 0.0f), Vector3(-1.0f, 0.0f, 0.0f)},
        {Vector3(0.0f, 0.0f, low), Vector3(0.0f, 0.0f, 1.0f)},
        {Vector3(0.0f, 0.0f, highZ), Vector3(0.0f, 0.0f, -1.0f)},
    }};
}

/// The planes of boxPlanes() added to `world`.
inline void addBox(Physics& world, const PileShape& shape, float radius)
{
    for (const InifitePlane& plane : boxPlanes(shape, radius)) {
        world.addInfinitePlane(plane);
    }
}

/// `count` collidable particles of `radius` in a resting pile in a box, gravity on.
inline void buildParticlePile(Physics& world, int count, float radius = 0.5f)
{
    const PileShape shape = pileShape(count, radius);
    for (int i = 0; i < count; ++i) {
        const unsigned index = world.addParticle(radius, true);
        world.getParticleState().particles[index].position = pileSite(shape, i, radius);
    }
    addBox(world, shape, radius);
    world.isGravityActive() = true;
}

/// A geometry of four spheres of radius 0.6 r at the corners of a tetrahedron, 0.4 r from
/// the origin: a lumpy ball of radius r.
inline std::unique_ptr<TvkGeometry> makeTetraClusterGeometry(float radius)
{
    const float sphere = 0.6f * radius;
    const float offset = 0.4f * radius / std::sqrt(3.0f);
    std::vector<ExtraData_SphereTree::Sphere> spheres = {
        {Point3(offset, offset, offset), sphere},
        {Point3(offset, -offset, -offset), sphere},
        {Point3(-offset, offset, -offset), sphere},
        {Point3(-offset, -offset, offset), sphere},
    };
    auto geometry = std::make_unique<TvkGeometry>("tetra-cluster");
    geometry->editPointsRef() = {Point3(-radius), Point3(radius)};
    geometry->updateBBox();
    geometry->setExtraData(new ExtraData_SphereTree(spheres));
    return geometry;
}

/// `count` collidable rigid bodies on the tetrahedral cluster `geometry` of `radius`, close
/// enough for the spheres of neighbours to touch, in a box, gravity on. Bodies are watched
/// pairwise as registerPairs makes them.
inline void buildRigidPile(Physics& world, TvkGeometry* geometry, int count, float radius = 0.5f)
{
    const PileShape shape = pileShape(count, radius, 1.55f * radius);
    for (int i = 0; i < count; ++i) {
        const unsigned index = world.addRigidBody(geometry, InertiaTensor::BoundingBox, true, true);
        world.getRigidBodySate().bodies[index].position = pileSite(shape, i, radius);
    }
    addBox(world, shape, radius);
    world.isGravityActive() = true;
}

} // namespace tvk::bench
