#pragma once

// Motion of a rigid body's material points, shared by the collision checks and the
// rigid-body contact responses: physics/RigidMotion.h on a body's single-precision record,
// world frame.
#include "physics/RigidMotion.h"

#include <tvk/BodyRecords.h>

namespace tvk {

/// The part of the body's record that its motion changes.
inline physics::RigidMotion<float> motionOf(const RigidBody& body)
{
    return {physics::vec3(body.position), physics::vec3(body.velocity), physics::quaternion(body.orientation),
            physics::vec3(body.angularVelocity), physics::mat3(body.inverseInertiaWorld)};
}

/// Writes `motion` back into the body's record.
inline void setMotion(RigidBody& body, const physics::RigidMotion<float>& motion)
{
    body.position = physics::vector3(motion.position);
    body.velocity = physics::vector3(motion.velocity);
    body.orientation = physics::quat(motion.orientation);
    body.angularVelocity = physics::vector3(motion.angularVelocity);
    body.inverseInertiaWorld = physics::matrix3(motion.inverseInertiaWorld);
}

/// The world point at `local` in the body's scaled frame, in its current pose:
/// p + rotate(q, local) (m).
inline Vector3 worldPoint(const RigidBody& body, const Vector3& local)
{
    return physics::vector3(
        physics::worldPoint(physics::vec3(body.position), physics::quaternion(body.orientation), physics::vec3(local)));
}

/// From the body's origin to the world point `point` at which a contact acts on it (m).
inline Vector3 leverArm(const RigidBody& body, const Point3& point)
{
    return Vector3(point) - body.position;
}

/// Velocity of the body's material point at lever arm `lever`: v + ω × r (m/s).
inline Vector3 pointVelocity(const RigidBody& body, const Vector3& lever)
{
    return physics::vector3(
        physics::pointVelocity(physics::vec3(body.velocity), physics::vec3(body.angularVelocity), physics::vec3(lever)));
}

/// angularVelocity += I⁻¹ · angularImpulse, with I⁻¹ the world-frame inverse inertia
/// (angular impulse in N·m·s, world frame).
inline void addAngularImpulse(RigidBody& body, const Vector3& angularImpulse)
{
    body.angularVelocity += body.inverseInertiaWorld * angularImpulse;
}

/// The rotational part of a body's inverse mass along the unit `normal` at lever arm r:
/// n · ((I⁻¹ (r × n)) × r), with I⁻¹ the world-frame inverse inertia (1/kg).
inline float angularInverseMass(const RigidBody& body, const Vector3& lever, const Vector3& normal)
{
    return physics::angularInverseMass(physics::mat3(body.inverseInertiaWorld), physics::vec3(lever),
                                       physics::vec3(normal));
}

} // namespace tvk
