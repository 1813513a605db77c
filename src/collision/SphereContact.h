#pragma once

#include "physics/ParticleLaws.h"
#include "physics/RigidPairLaws.h"

#include <tvk/MathTypes.h>

namespace tvk {

/// The unit vector along `d`, whose length is `length` (m): d / length, or (1, 0, 0) where
/// the length is 1e-5 m or less and gives no trustworthy direction. Single precision.
inline Vector3 unitDirection(const Vector3& d, float length)
{
    return physics::vector3(physics::unitDirection(physics::vec3(d), length));
}

/// Where two touching spheres meet, world frame, single precision.
struct SphereContact {
    Vector3 normal; ///< Unit normal from A's centre towards B's; (1, 0, 0) for centres within 1e-5 m
    Vector3 point;  ///< Midway between the two sphere surfaces on the line of centres (m)
};

inline SphereContact sphereContact(const Vector3& centreA, float radiusA, const Vector3& centreB,
                                   float radiusB)
{
    const Vector3 d = centreB - centreA;
    const float distance = Vectormath::Aos::length(d);
    const Vector3 n = unitDirection(d, distance);
    return {n, physics::vector3(physics::contactMidpoint(physics::vec3(centreA), radiusA, physics::vec3(centreB),
                                                         radiusB, physics::vec3(n)))};
}

} // namespace tvk
