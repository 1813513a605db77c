#pragma once

// Worlds and comparisons shared by the ensemble's tests.
#include <tvk/Ensemble.h>
#include <tvk/Tolvek.h>

#include <cstring>
#include <memory>
#include <vector>

namespace tvk::test {

/// A collidable particle of `radius` at `position` moving at `velocity`, with `covariance`.
inline unsigned addParticle(Physics& world, const Vector3& position, const Vector3& velocity, float radius,
                            const Matrix6d& covariance = Matrix6d::Zero())
{
    const unsigned index = world.addParticle(radius, true);
    Particle& particle = world.getParticleState().particles[index];
    particle.position = position;
    particle.velocity = velocity;
    particle.covariance = covariance;
    return index;
}

/// A covariance with `position` variances and `velocity` variances on the diagonal.
inline Matrix6d diagonalCovariance(double px, double py, double pz, double vx, double vy, double vz)
{
    Matrix6d covariance = Matrix6d::Zero();
    covariance.diagonal() << px, py, pz, vx, vy, vz;
    return covariance;
}

/// Two spheres of radius 0.5 on a floor y = 0 under gravity: A at rest at (0, 0.5, 0), B at
/// (−2, 0.5, 0.25) moving at (3, 0, 0) into it; x and z of both uncertain with σ 0.02 m.
inline void buildTwoSpheres(Physics& world)
{
    const Matrix6d covariance = diagonalCovariance(0.02 * 0.02, 0.0, 0.02 * 0.02, 0.0, 0.0, 0.0);
    addParticle(world, Vector3(0.0f, 0.5f, 0.0f), Vector3(0.0f), 0.5f, covariance);
    addParticle(world, Vector3(-2.0f, 0.5f, 0.25f), Vector3(3.0f, 0.0f, 0.0f), 0.5f, covariance);
    world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    world.isGravityActive() = true;
}

/// The two-sphere scene's floor and gravity with a 3 × 3 rack of spheres of radius 0.5 at
/// x = 2, 1.02 m apart, hit by a cue at (0, 0.5, 0.1) moving at (5, 0, 0); x and z of every
/// start uncertain with σ 0.02 m.
inline void buildRack(Physics& world)
{
    const Matrix6d covariance = diagonalCovariance(0.02 * 0.02, 0.0, 0.02 * 0.02, 0.0, 0.0, 0.0);
    addParticle(world, Vector3(0.0f, 0.5f, 0.1f), Vector3(5.0f, 0.0f, 0.0f), 0.5f, covariance);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            addParticle(world, Vector3(2.0f + 1.02f * static_cast<float>(i), 0.5f, 1.02f * static_cast<float>(j - 1)),
                        Vector3(0.0f), 0.5f, covariance);
        }
    }
    world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    world.isGravityActive() = true;
}

/// A ball (radius 0.2 m, 1 kg) thrown with an uncertain start over a fixed peg towards a
/// block of fixed spheres (the leaves of a box's sphere tree) in front of a wall, a floor
/// below: fixed particles of inverse mass 0, as the demo's scene has them.
struct PegScene {
    Physics world;

    PegScene()
    {
        world.isGravityActive() = true;
        const unsigned ball = addParticle(world, Vector3(0.4f, 1.0f, 0.0f), Vector3(5.0f, 3.5f, 0.0f), 0.2f,
                                          diagonalCovariance(4e-4, 4e-4, 0.0, 2.5e-3, 2.5e-3, 0.0));
        world.getParticleState().particles[ball].inverseMass = 1.0f;
        addFixed(Vector3(2.35f, 0.7f, 0.0f), 0.25f);
        const std::unique_ptr<TvkGeometry> box = makeBoxGeometry(Vector3(0.35f, 0.6f, 0.15f), 4);
        std::vector<const SphereNode*> pending{box->getSphereTree()->getRoot()};
        while (!pending.empty()) {
            const SphereNode* node = pending.back();
            pending.pop_back();
            if (node->isLeaf()) {
                addFixed(Vector3(node->center) + Vector3(5.0f, 0.6f, 0.0f), node->radius - 0.001f);
            }
            for (const SphereNode* child : node->children) {
                if (child != nullptr) {
                    pending.push_back(child);
                }
            }
        }
        world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
        world.addInfinitePlane({Vector3(5.4f, 0.0f, 0.0f), Vector3(-1.0f, 0.0f, 0.0f)});
    }

    void addFixed(const Vector3& centre, float radius)
    {
        const unsigned index = addParticle(world, centre, Vector3(0.0f), radius);
        world.getParticleState().particles[index].inverseMass = 0.0f;
    }
};

/// A rigid dumbbell: two spheres of radius 0.2 m, 0.3 m either side of its origin along x.
inline std::unique_ptr<TvkGeometry> makeDumbbellGeometry()
{
    std::vector<ExtraData_SphereTree::Sphere> spheres = {{Point3(-0.3f, 0.0f, 0.0f), 0.2f},
                                                         {Point3(0.3f, 0.0f, 0.0f), 0.2f}};
    auto geometry = std::make_unique<TvkGeometry>("dumbbell");
    geometry->editPointsRef() = {Point3(-0.5f, -0.2f, -0.2f), Point3(0.5f, 0.2f, 0.2f)};
    geometry->updateBBox();
    geometry->setExtraData(new ExtraData_SphereTree(spheres));
    return geometry;
}

/// A world with the dumbbell falling onto a floor while it turns, uncertain in position,
/// velocity, orientation and angular velocity, next to an uncertain particle that hits it.
struct DumbbellScene {
    std::unique_ptr<TvkGeometry> geometry = makeDumbbellGeometry();
    Physics world;

    DumbbellScene()
    {
        const unsigned body = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
        RigidBody& rigid = world.getRigidBodySate().bodies[body];
        rigid.position = Vector3(0.0f, 0.6f, 0.0f);
        rigid.angularVelocity = Vector3(0.0f, 0.0f, 2.0f);
        rigid.covariance = diagonalCovariance(1e-4, 1e-4, 1e-4, 1e-2, 0.0, 1e-2);
        rigid.angularCovariance = diagonalCovariance(0.01, 0.02, 0.03, 0.1, 0.1, 0.1);
        addParticle(world, Vector3(-1.5f, 0.6f, 0.0f), Vector3(4.0f, 0.0f, 0.0f), 0.25f,
                    diagonalCovariance(1e-3, 1e-3, 1e-3, 0.0, 0.0, 0.0));
        world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
        world.isGravityActive() = true;
    }
};

namespace detail {
template <typename T>
bool sameBytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

inline bool sameStatistics(const BodyStatistics& a, const BodyStatistics& b)
{
    return a.body.kind == b.body.kind && a.body.index == b.body.index && sameBytes(a.meanPosition, b.meanPosition) &&
           sameBytes(a.meanVelocity, b.meanVelocity) && sameBytes(a.covariance, b.covariance) &&
           sameBytes(a.meanOrientation.coeffs(), b.meanOrientation.coeffs()) &&
           sameBytes(a.meanAngularVelocity, b.meanAngularVelocity) &&
           sameBytes(a.angularCovariance, b.angularCovariance);
}
} // namespace detail

/// Whether two results are equal bit for bit.
inline bool sameBits(const EnsembleResult& a, const EnsembleResult& b)
{
    if (a.members != b.members || a.bodies.size() != b.bodies.size() || a.trajectory.size() != b.trajectory.size() ||
        a.trajectorySteps != b.trajectorySteps || a.overlaps.size() != b.overlaps.size() ||
        a.endStates.size() != b.endStates.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.bodies.size(); ++i) {
        if (!detail::sameStatistics(a.bodies[i], b.bodies[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.trajectory.size(); ++i) {
        if (!detail::sameStatistics(a.trajectory[i], b.trajectory[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.overlaps.size(); ++i) {
        if (!detail::sameBytes(a.overlaps[i], b.overlaps[i])) {
            return false;
        }
    }
    return a.endStates.empty() ||
           std::memcmp(a.endStates.data(), b.endStates.data(), a.endStates.size() * sizeof(float)) == 0;
}

} // namespace tvk::test
