#pragma once

// A small world with a bit of everything that a step touches: columns of particles and
// stacks of rigid dumbbells resting on a floor and on each other, the dumbbells watched in
// the all-pairs group and by single-pair registrations (one of them switched off), a
// dumbbell with its collision switched off, freed and reused collision ids, and non-zero
// covariances of every kind. Stiffnesses are low enough for a stable 10 ms step, and the
// stacks keep their contacts over hundreds of steps.
#include "support/TestGeometry.h"

#include <tvk/Physics.h>

#include <memory>

namespace tvk::test {

/// Two spheres of radius 0.3 at x = ±0.3.
inline std::unique_ptr<TvkGeometry> makeDumbbellGeometry()
{
    return makeSphereTreeGeometry({{Point3(-0.3f, 0.0f, 0.0f), 0.3f}, {Point3(0.3f, 0.0f, 0.0f), 0.3f}},
                                  "dumbbell");
}

/// Fills `world` (empty) with the scene; `dumbbell` (makeDumbbellGeometry()) must outlive it.
///
/// Rigid bodies, in stacks of two, the upper one about as deep in the lower one as its
/// weight presses it: 1 on 0,
/// watched in the group; 3 on 2, outside the group, watched by the single-pair registration
/// (3, 2); 5 on 4, whose group pair is switched off by the registration (5, 4); 7 on 6, in
/// the group, with its collision switched off.
inline void buildMixedScene(Physics& world, TvkGeometry* dumbbell, ResolveMethod method)
{
    world.getResolveMethod() = method;
    world.isGravityActive() = true;
    world.isLinearizedPrintActive() = false;
    world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});

    // Particles: a spare first one whose removal frees a collision id, then a column of
    // three and a column of two on the floor, each a few millimetres deep in the one below.
    world.addParticle(0.25f, true);
    const float sites[][2] = {{0.0f, 0.25f}, {0.0f, 0.746f}, {0.0f, 1.243f}, {1.0f, 0.25f}, {1.0f, 0.747f}};
    for (const auto& site : sites) {
        const unsigned i = world.addParticle(0.25f, true);
        Particle& particle = world.getParticleState().particles[i];
        particle.position = Vector3(site[0], site[1], 0.0f);
        particle.stiffness = 300.0f;
        particle.positionUncertainty = 0.01f;
        particle.covariance = 1e-4 * Matrix6d::Identity();
        particle.covariance.bottomRightCorner<3, 3>() *= 10.0;
        particle.covariance(0, 3) = particle.covariance(3, 0) = 2e-5;
    }
    world.removeParticle(0); // the last particle moves into slot 0

    const struct {
        float x, y;
        bool registerPairs;
    } bodies[] = {{3.0f, 0.3f, true},  {3.0f, 0.8975f, true},  {6.0f, 0.3f, false}, {6.0f, 0.8975f, false},
                  {9.0f, 0.3f, false}, {9.0f, 0.8975f, true},  {12.0f, 0.3f, true}, {12.0f, 0.8975f, true}};
    for (const auto& placed : bodies) {
        const unsigned i = world.addRigidBody(dumbbell, InertiaTensor::BoundingBox, true,
                                              placed.registerPairs);
        RigidBody& body = world.getRigidBodySate().bodies[i];
        body.position = Vector3(placed.x, placed.y, 0.0f);
        body.stiffness = 2000.0f;
        body.positionUncertainty = 0.01f;
        body.covariance = 1e-4 * Matrix6d::Identity();
        body.covariance(1, 4) = body.covariance(4, 1) = 3e-5;
        body.angularCovariance = 1e-3 * Matrix6d::Identity();
        body.stateCovariance = 1e-4 * Matrix12d::Identity();
    }
    world.addRigidBodyCallback(3, 2, AlgoSphereTrees, LevelOfDetectionLeaves, true);
    world.addRigidBodyCallback(5, 4, AlgoSphereTrees, LevelOfDetectionLeaves, false);
    world.deactivateCollision(7);

    // A rigid body added and removed again frees an id, which the next particle takes.
    const unsigned spare = world.addRigidBody(dumbbell, InertiaTensor::BoundingBox, true, true);
    world.removeRigidBody(spare);
    const unsigned last = world.addParticle(0.25f, true);
    world.getParticleState().particles[last].position = Vector3(-2.0f, 0.25f, 0.0f);
}

} // namespace tvk::test
