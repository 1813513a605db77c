#pragma once

// The demo's built-in scene: an uncertain ball thrown into a few fixed obstacles, with
// gravity on. The ball is particle 0 of every world made from the scene.
#include "Statistics.h"

#include <tvk/Physics.h>

#include <memory>
#include <vector>

namespace demo {

/// A sphere that never moves, world frame (m). In the world it is a particle of inverse
/// mass 0.
struct FixedSphere {
    tvk::Vector3 centre;
    float radius = 0.0f;
};

/// An axis-aligned box, world frame (m).
struct Box {
    tvk::Vector3 min;
    tvk::Vector3 max;

    /// Whether `centre` lies in the box grown by `margin` on every side: the event whose
    /// probability Physics::particleCollisionProbabilityAABB returns for a particle of
    /// radius `margin`.
    bool containsGrown(const Vec3& centre, double margin) const;
};

struct Scene {
    float timeStep = 0.0f; ///< s
    float damping = 0.0f;  ///< fraction of velocity lost per second

    // The ball, particle 0: its radius and mass, and the normal distribution of its start.
    float ballRadius = 0.0f;           ///< m
    float ballMass = 0.0f;             ///< kg
    tvk::Vector3 ballPosition;         ///< mean start position, m
    tvk::Vector3 ballVelocity;         ///< mean start velocity, m/s
    tvk::Matrix6d ballCovariance;      ///< covariance of (position, velocity) at the start

    /// Single fixed particles. The first one is particle 1, the second member of the state
    /// that the unscented step tracks.
    std::vector<FixedSphere> pegs;
    /// A block standing on the floor: the collision library's sphere tree of a box. Particles
    /// meet only particles and planes, so its leaf spheres enter the world as fixed particles.
    std::vector<FixedSphere> blockSpheres;
    Box block;

    std::vector<tvk::InifitePlane> planes; ///< the floor and a wall

    /// The ball ends "in the target" when its centre lies in this box grown by its radius.
    Box target;

    /// A world of this scene with the ball at its mean start and its covariance set, every
    /// body collidable, gravity on and the linearised step's printing off.
    std::unique_ptr<tvk::Physics> makeWorld(tvk::ResolveMethod method) const;
};

/// A library vector (float) as the demo's double-precision vector.
inline Vec3 toVec3(const tvk::Vector3& v) { return Vec3(v.getX(), v.getY(), v.getZ()); }

/// The scene the demo runs.
Scene makeScene();

/// The ball's start state as one vector: position, then velocity.
using BallState = Eigen::Matrix<double, 6, 1>;
BallState meanStart(const Scene& scene);

} // namespace demo
