#pragma once

// Bodies against an infinite plane (a point on it and its unit normal towards the free
// side), on any scalar type (physics/Lanes.h): the signed distance, and a particle's
// push-out and mirror.
#include "physics/Vec3.h"

namespace tvk {
namespace physics {

/// Signed distance of `centre` from the plane through `point` with unit `normal`, positive
/// on the free side (m): dot(centre − point, normal).
template <typename S>
TVK_BLOCK S signedDistance(const Vec3<S>& centre, const Vec3<S>& point, const Vec3<S>& normal)
{
    return dot(centre - point, normal);
}

/// A body whose point at signed distance `s` from the plane (m) must not come closer than
/// `clearance` (m), moved out along the unit `normal`: position + (clearance − s) · n.
template <typename S>
TVK_BLOCK Vec3<S> pushedOut(const Vec3<S>& position, const Vec3<S>& normal, S clearance, S s)
{
    return position + normal * (clearance - s);
}

/// A velocity mirrored in the plane with unit `normal` for the speed `approach` = −v · n ≥ 0
/// (m/s) at which it moves into the plane: v + 2 · approach · n (restitution 1, no friction).
template <typename S>
TVK_BLOCK Vec3<S> mirrored(const Vec3<S>& velocity, const Vec3<S>& normal, S approach)
{
    return velocity + normal * (S(2.0f) * approach);
}

/// A particle of `radius` that reaches below the plane is lifted onto it and, if it still
/// moves into the plane, its normal velocity is mirrored (restitution 1, no friction). A
/// particle already moving away keeps its velocity.
template <typename S>
TVK_BLOCK void collideParticleWithPlane(Vec3<S>& position, Vec3<S>& velocity, S radius, const Vec3<S>& point,
                              const Vec3<S>& normal)
{
    const S s = signedDistance(position, point, normal);
    const MaskOf<S> below = s < radius;
    if (!any(below)) {
        return;
    }
    position = select(below, pushedOut(position, normal, radius, s), position);
    const S normalVelocity = dot(velocity, normal);
    velocity = select(below & (normalVelocity < S(0.0f)), mirrored(velocity, normal, -normalVelocity), velocity);
}

} // namespace physics
} // namespace tvk
