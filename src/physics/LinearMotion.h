#pragma once

// The semi-implicit Euler step of a body's linear motion with gravity and exponential
// velocity damping, on any scalar type (physics/Lanes.h).
#include "physics/Vec3.h"

#include <cmath>

namespace tvk {
namespace physics {

/// The factor a = powf(1 − damping, dt) that scales every velocity in a step of dt seconds
/// (damping: fraction of velocity lost per second). Formed once per step, in single
/// precision, and shared by every body.
inline float dampingFactor(float damping, float dt)
{
    return std::pow(1.0f - damping, dt);
}

/// Whether gravity reaches a body: while it is active, every body with a positive inverse
/// mass falls.
inline bool fallsUnderGravity(bool gravityActive, float inverseMass)
{
    return gravityActive && inverseMass > 0.0f;
}

/// One component of a body's linear motion over dt, in this order: the velocity takes the
/// acceleration force · m⁻¹ (+ gravity where the body falls), the position the new
/// (undamped) velocity, then the velocity is scaled by the damping factor a.
template <typename S>
TVK_BLOCK void linearStep(S& position, S& velocity, S force, S gravity, S inverseMass, bool falls, S dt, S a)
{
    S acceleration = force * inverseMass;
    if (falls) {
        acceleration = acceleration + gravity;
    }
    velocity = velocity + acceleration * dt;
    position = position + velocity * dt;
    velocity = velocity * a;
}

/// linearStep of each component, x, y, z.
template <typename S>
TVK_BLOCK void linearMotion(Vec3<S>& position, Vec3<S>& velocity, const Vec3<S>& force, const Vec3<S>& gravity,
                  S inverseMass, bool falls, S dt, S a)
{
    linearStep(position.x, velocity.x, force.x, gravity.x, inverseMass, falls, dt, a);
    linearStep(position.y, velocity.y, force.y, gravity.y, inverseMass, falls, dt, a);
    linearStep(position.z, velocity.z, force.z, gravity.z, inverseMass, falls, dt, a);
}

} // namespace physics
} // namespace tvk
