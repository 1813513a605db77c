#pragma once

// Rigid bodies and sphere contacts between them, for the rigid-body response tests.
#include <tvk/BodyRecords.h>

#include <Eigen/Geometry>

namespace tvk::test {

/// `count` default bodies (unit inverse mass and inertia, at the origin, at rest).
inline RigidBodyState makeBodies(unsigned count)
{
    RigidBodyState state;
    state.bodies.resize(count);
    return state;
}

/// The contact between the sphere of radius `radiusA` centred at `localA` in A's frame and
/// the sphere of radius `radiusB` at `localB` in B's frame, at the bodies' current poses:
/// normal from A's sphere centre towards B's, depth rA + rB − distance, contact point
/// midway between the two sphere surfaces.
inline ContactPoint sphereContact(const RigidBodyState& state, unsigned bodyA, unsigned bodyB,
                                  const Vector3& localA, const Vector3& localB, float radiusA = 0.25f,
                                  float radiusB = 0.25f)
{
    using Vectormath::Aos::rotate;
    const RigidBody& a = state.bodies[bodyA];
    const RigidBody& b = state.bodies[bodyB];
    const Vector3 centreA = a.position + rotate(a.orientation, localA);
    const Vector3 centreB = b.position + rotate(b.orientation, localB);
    const float distance = Vectormath::Aos::length(centreB - centreA);
    ContactPoint contact;
    contact.normal = (centreB - centreA) / distance;
    const Vector3 point = 0.5f * (centreA + radiusA * contact.normal) + 0.5f * (centreB - radiusB * contact.normal);
    contact.pointA = Point3(point);
    contact.pointB = Point3(point);
    contact.localA = localA;
    contact.localB = localB;
    contact.radiusA = radiusA;
    contact.radiusB = radiusB;
    contact.depth = radiusA + radiusB - distance;
    contact.bodyA = bodyA;
    contact.bodyB = bodyB;
    return contact;
}

/// The rotation matrix of a single-precision quaternion, in double.
inline Eigen::Matrix3d rotationOf(const Quat& q)
{
    return Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ()).toRotationMatrix();
}

} // namespace tvk::test
