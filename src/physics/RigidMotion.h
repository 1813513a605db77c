#pragma once

// A rigid body's motion on any scalar type (physics/Lanes.h): its material points, the
// world-frame inverse inertia, the angular part of the integration step, and the impulse of
// a plane contact.
#include "physics/Rotation.h"

namespace tvk {
namespace physics {

/// The part of a rigid body's state that its motion changes.
template <typename S>
struct RigidMotion {
    Vec3<S> position;              ///< Origin of the body frame, world frame (m)
    Vec3<S> velocity;              ///< m/s
    Quaternion<S> orientation;     ///< Unit quaternion, body to world
    Vec3<S> angularVelocity;       ///< World frame (rad/s)
    Mat3<S> inverseInertiaWorld;   ///< R · I⁻¹ · Rᵀ as last refreshed (1/(kg·m²))
};

/// The world point at `local` in the body's scaled frame: p + rotate(q, local) (m).
template <typename S>
TVK_BLOCK Vec3<S> worldPoint(const Vec3<S>& position, const Quaternion<S>& orientation, const Vec3<S>& local)
{
    return position + rotate(orientation, local);
}

/// Velocity of the body's material point at lever arm `lever`: v + ω × r (m/s).
template <typename S>
TVK_BLOCK Vec3<S> pointVelocity(const Vec3<S>& velocity, const Vec3<S>& angularVelocity, const Vec3<S>& lever)
{
    return velocity + cross(angularVelocity, lever);
}

/// The rotational part of a body's inverse mass along the unit `normal` at lever arm r:
/// n · ((I⁻¹ (r × n)) × r), with I⁻¹ the world-frame inverse inertia (1/kg).
template <typename S>
TVK_BLOCK S angularInverseMass(const Mat3<S>& inverseInertiaWorld, const Vec3<S>& lever, const Vec3<S>& normal)
{
    return dot(normal, cross(inverseInertiaWorld * cross(lever, normal), lever));
}

/// The world-frame inverse inertia of a body with orientation q and body-frame inverse
/// inertia I⁻¹: R · I⁻¹ · Rᵀ, Rᵀ taken as the rotation matrix of the conjugate.
template <typename S>
TVK_BLOCK Mat3<S> worldInverseInertia(const Quaternion<S>& orientation, const Mat3<S>& inverseInertiaBody)
{
    return (rotationMatrix(orientation) * inverseInertiaBody) * rotationMatrix(conjugate(orientation));
}

/// q′ = q + (h, 0) · q with h = ½ dt ω (world frame), renormalised by division.
template <typename S>
TVK_BLOCK Quaternion<S> advanceOrientation(const Quaternion<S>& q, const Vec3<S>& angularVelocity, S dt)
{
    const Vec3<S> h = angularVelocity * (S(0.5f) * dt);
    const S x = q.x + (h.x * q.w + h.y * q.z - h.z * q.y);
    const S y = q.y + (h.y * q.w + h.z * q.x - h.x * q.z);
    const S z = q.z + (h.z * q.w + h.x * q.y - h.y * q.x);
    const S w = q.w - (h.x * q.x + h.y * q.y + h.z * q.z);
    using std::sqrt;
    const S length = sqrt(x * x + y * y + z * z + w * w);
    return {x / length, y / length, z / length, w / length};
}

/// The angular part of a body's step over dt: the torque (world frame, N·m) spins the body
/// up, ω′ = ω + dt · I⁻¹ τ, the orientation advances with ω′, and the angular velocity
/// becomes a · ω′ (a the damping factor). Returns ω′.
template <typename S>
TVK_BLOCK Vec3<S> angularStep(Quaternion<S>& orientation, Vec3<S>& angularVelocity, const Vec3<S>& torque,
                              const Mat3<S>& inverseInertiaWorld, S dt, S a)
{
    const Vec3<S> undamped = angularVelocity + (inverseInertiaWorld * torque) * dt;
    orientation = advanceOrientation(orientation, undamped, dt);
    angularVelocity = undamped * a;
    return undamped;
}

/// The impulse j along the plane's unit `normal` at the world point `contact` that stops
/// (restitution 0) or reverses (restitution e) the point's approach, in the lanes of `mask`:
/// j = −(1 + e) (v + ω × ρ)·n / (m⁻¹ + n·((I⁻¹ (ρ × n)) × ρ)), ρ the lever arm. A point that
/// does not approach the plane gets none, so a body leaving a plane is not pulled back.
template <typename S, typename M>
TVK_BLOCK void applyPlaneImpulse(RigidMotion<S>& body, S inverseMass, S restitution, const Vec3<S>& normal,
                                 const Vec3<S>& contact, const M& mask)
{
    const Vec3<S> arm = contact - body.position;
    const S approach = dot(pointVelocity(body.velocity, body.angularVelocity, arm), normal);
    const M hits = mask & (approach < S(0.0f));
    if (!any(hits)) {
        return;
    }
    const S j = -(S(1.0f) + restitution) * approach /
                (inverseMass + angularInverseMass(body.inverseInertiaWorld, arm, normal));
    body.velocity = select(hits, body.velocity + normal * (j * inverseMass), body.velocity);
    body.angularVelocity =
        select(hits, body.angularVelocity + body.inverseInertiaWorld * cross(arm, normal * j), body.angularVelocity);
}

} // namespace physics
} // namespace tvk
