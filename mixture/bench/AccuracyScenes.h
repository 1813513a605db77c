#pragma once

// The scenes on which the accuracy program measures the contact-aware methods.
#include <tvk/Physics.h>

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <string>

namespace accuracy {

enum class BodyKind { Particle, RigidBody };

struct BodyRef {
    BodyKind kind = BodyKind::Particle;
    unsigned index = 0;
};

struct Scene {
    std::string name;
    std::string description;
    float timeStep = 0.01f; ///< s
    int steps = 0;
    BodyRef tracked;
    /// The world with every body at its mean start, the tracked body's start covariance in
    /// its record(s), every body collidable, and `law` as its resolveMethod.
    std::function<std::unique_ptr<tvk::Physics>(tvk::ResolveMethod law)> makeWorld;
    /// The target region: an axis-aligned box, world frame (m). A particle is in the target
    /// when its centre lies in the box grown by its radius; a rigid body when its origin lies
    /// in the box.
    Eigen::Vector3d targetMin = Eigen::Vector3d::Zero();
    Eigen::Vector3d targetMax = Eigen::Vector3d::Zero();

    /// Whether the tracked body of `world` is in the target.
    bool inTarget(tvk::Physics& world) const;
    /// The box that the tracked body's reference point must lie in: the target grown by the
    /// particle's radius, or the target itself for a rigid body.
    void targetFor(tvk::Physics& world, Eigen::Vector3d& boxMin, Eigen::Vector3d& boxMax) const;
};

/// The tracked body's position (particle centre, rigid body origin), widened.
Eigen::Vector3d trackedPosition(tvk::Physics& world, const BodyRef& body);

/// A ball thrown onto a floor that it bounces off once within the run.
Scene bounceScene();
/// The demo's built-in scene: a ball thrown over a peg towards a block of spheres in front
/// of a wall.
Scene pegScene();
/// The demo's kind of scene rearranged (peg, block and a leaning wall elsewhere): a scene
/// the methods were not shaped on.
Scene movedPegScene();
/// A ball thrown past a fixed sphere, then onto a floor whose bounce sends it up under the
/// sphere, which (nearly) every run then grazes.
Scene grazeScene();
/// A ball dropped onto a fixed sphere a little off its top, so that the runs roll off to
/// either side, then onto a floor: a scene added after the method was shaped.
Scene dropScene();
/// A rigid cube thrown over a fixed rigid sphere that about half of the runs graze, then
/// onto a floor: one split (hit or miss the sphere), one bounce.
Scene cubeOverPegScene();
/// A flat rigid box tossed over the edge of a fixed rigid block that part of the runs clip,
/// then onto a floor: a scene the rigid mixture was not shaped on.
Scene slabOverBlockScene();
/// A ball thrown between two fixed spheres side by side that part of the runs pass and part
/// hit (either one), then onto a floor and against a wall: held out while the mixture's
/// budget rules were changed.
Scene gateScene();
/// Two uncertain balls thrown at each other that meet off-centre in the air, then land on a
/// floor: written for the estimators' benchmark before any of its settings were chosen.
Scene pairScene();
/// A ball thrown onto a floor, off a wall and onto the floor again (two bounces and a wall):
/// written for the estimators' benchmark before any of its settings were chosen.
Scene doubleBounceScene();

} // namespace accuracy
