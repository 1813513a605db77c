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
    position = select(below, position + normal * (radius - s), position);
    const S normalVelocity = dot(velocity, normal);
    velocity = select(below & (normalVelocity < S(0.0f)),
                      velocity - normal * (S(2.0f) * normalVelocity), velocity);
}

} // namespace physics
} // namespace tvk
