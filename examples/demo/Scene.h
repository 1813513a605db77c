#pragma once

// The scene the demo runs: bodies, planes, settings and the question the table asks, as a
// scene file describes them (docs/SceneFormat.md; SceneFile.h reads one). The world is
// built from it once per run, the same way every time.
#include "Statistics.h"

#include <tvk/Physics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace demo {

/// An axis-aligned box, world frame (m).
struct Box {
    tvk::Vector3 min;
    tvk::Vector3 max;

    /// Whether `centre` lies in the box grown by `margin` on every side: the event whose
    /// probability the world's AABB probability queries return for a sphere of radius
    /// `margin`.
    bool containsGrown(const Vec3& centre, double margin) const;
};

/// A moving particle: a sphere that meets other particles and the planes.
struct MovingParticle {
    std::string name;
    float radius = 0.0f;          ///< m
    std::optional<float> inverseMass; ///< 1/kg; none: unit density, as Physics::addParticle sets it
    float restitution = 1.0f;
    float stiffness = 3000.0f;    ///< N/m
    tvk::Vector3 position;        ///< mean start, world frame (m)
    tvk::Vector3 velocity;        ///< mean start, world frame (m/s)
    tvk::Matrix6d covariance = tvk::Matrix6d::Zero(); ///< of (position, velocity) at the start: m², m²/s, (m/s)²
};

/// A sphere that never moves, world frame (m): a particle of inverse mass 0.
struct FixedSphere {
    tvk::Vector3 centre;
    float radius = 0.0f;
};

/// Fixed particles of one entry of the file: a single sphere, or the leaf spheres of a
/// geometry's sphere tree (particles meet only particles and planes, so that is how a solid
/// obstacle enters a world of particles).
struct FixedParticleGroup {
    std::string name;
    std::vector<FixedSphere> spheres;
    float restitution = 1.0f;
    float stiffness = 3000.0f;
    /// The outline the picture draws around the spheres: the box a box geometry fills.
    bool hasOutline = false;
    Box outline;
};

/// A rigid body on a collision geometry.
struct RigidBodySetup {
    std::string name;
    std::shared_ptr<tvk::TvkGeometry> geometry; ///< shared by every world made from the scene
    tvk::InertiaTensor inertia = tvk::InertiaTensor::TriangleMesh;
    bool fixed = false;           ///< inverse mass and inverse inertia 0
    float restitution = 1.0f;
    float stiffness = 60000.0f;   ///< N/m
    tvk::Vector3 position;        ///< mean start of the body origin, world frame (m)
    tvk::Quat orientation = tvk::Quat(0.0f, 0.0f, 0.0f, 1.0f); ///< mean start, body to world
    tvk::Vector3 velocity;        ///< m/s
    tvk::Vector3 angularVelocity; ///< world frame (rad/s)
    tvk::Matrix6d covariance = tvk::Matrix6d::Zero();        ///< (position, velocity): m², m²/s, (m/s)²
    tvk::Matrix6d angularCovariance = tvk::Matrix6d::Zero(); ///< (orientation error, angular velocity): rad², rad²/s, (rad/s)²
};

/// Which body the table and the picture follow.
struct BodyRef {
    enum class Kind { Particle, RigidBody } kind = Kind::Particle;
    unsigned index = 0; ///< index in the world (particles: moving particles come first)
};

/// The plane of the picture: the world axes drawn across (h) and up (v).
struct ViewAxes {
    int h = 0;
    int v = 1;
};

struct Scene {
    std::string source;      ///< where it was read from, for messages
    std::string description; ///< printed above the table

    float timeStep = 0.0f;   ///< s
    int steps = 0;
    int monteCarloRuns = 0;  ///< per contact law
    float damping = 0.0f;    ///< fraction of velocity lost per second
    bool gravityActive = false;
    tvk::Vector3 gravity;    ///< m/s²

    /// World particle order: the moving particles, then the fixed ones group by group.
    std::vector<MovingParticle> particles;
    std::vector<FixedParticleGroup> fixedParticles;
    std::vector<RigidBodySetup> bodies;
    std::vector<tvk::InifitePlane> planes;

    /// The followed body ends "in the target" when it overlaps this box: a particle's centre
    /// in the box grown by its radius; a rigid body's leaf sphere's centre in the box grown
    /// by that sphere's radius.
    Box target;
    BodyRef follow;
    ViewAxes view;

    /// A world of this scene with every body at its mean start, the start covariances set
    /// (a rigid body's also as the unscented step's stateCovariance), every body collidable
    /// and the linearised step's printing off.
    std::unique_ptr<tvk::Physics> makeWorld(tvk::ResolveMethod method) const;
    /// The same, into an empty `world`.
    void populate(tvk::Physics& world, tvk::ResolveMethod method) const;
    /// Saves makeWorld(Penalty) to the file at `path` in the library's world format
    /// (docs/WorldFormat.md), its geometries included; std::runtime_error when the file
    /// cannot be written.
    void saveStartWorld(const std::string& path) const;

    /// The followed body's name, and "particle" or "rigid body".
    const std::string& followName() const;
    const char* followKind() const;
    /// The followed body's start covariance of (position, velocity).
    const tvk::Matrix6d& followCovariance() const;

    /// Puts every uncertain body of `world` (made by makeWorld, at the mean start) at a start
    /// drawn from its covariances: for each uncertain moving particle, then each uncertain
    /// rigid body, in order, six standard normal numbers from `normal` for position and
    /// velocity, then, for a rigid body with an angular covariance, six for orientation
    /// error and angular velocity. Bodies without uncertainty draw nothing.
    void drawStart(tvk::Physics& world, const std::function<double()>& normal) const;

    /// The followed body's position in `world` (m).
    Vec3 followPosition(tvk::Physics& world) const;
    /// Whether the followed body overlaps the target (see `target`).
    bool followInTarget(tvk::Physics& world) const;
};

/// A library vector (float) as the demo's double-precision vector.
inline Vec3 toVec3(const tvk::Vector3& v) { return Vec3(v.getX(), v.getY(), v.getZ()); }

/// Whether every position and velocity in `world` is finite: a world that is not must not
/// be stepped again (its collision detection needs finite positions).
bool isFinite(tvk::Physics& world);

/// The leaf spheres of a geometry's sphere tree in its own frame, in the order of a
/// depth-first walk from the root.
std::vector<FixedSphere> leafSpheres(const tvk::TvkGeometry& geometry);

/// The leaf spheres of a rigid body at its mean start, world frame.
std::vector<FixedSphere> startLeaves(const RigidBodySetup& body);

} // namespace demo
