#pragma once

// Motion of a rigid body's material points, shared by the collision checks and the
// rigid-body contact responses. Single precision, world frame.
#include <tvk/BodyRecords.h>

namespace tvk {

/// The world point at `local` in the body's scaled frame, in its current pose:
/// p + rotate(q, local) (m).
inline Vector3 worldPoint(const RigidBody& body, const Vector3& local)
{
    return body.position + Vectormath::Aos::rotate(body.orientation, local);
}

/// From the body's origin to the world point `point` at which a contact acts on it (m).
inline Vector3 leverArm(const RigidBody& body, const Point3& point)
{
    return Vector3(point) - body.position;
}

/// Velocity of the body's material point at lever arm `lever`: v + ω × r (m/s).
inline Vector3 pointVelocity(const RigidBody& body, const Vector3& lever)
{
    return body.velocity + Vectormath::Aos::cross(body.angularVelocity, lever);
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
    using Vectormath::Aos::cross;
    using Vectormath::Aos::dot;
    return dot(normal, cross(body.inverseInertiaWorld * cross(lever, normal), lever));
}

} // namespace tvk
