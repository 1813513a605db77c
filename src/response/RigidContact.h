#pragma once

// The quantities of one rigid-body contact that every rigid-body response shares, in
// single precision, world frame: lever arms, contact-point velocities, the normal relative
// speed, the effective inverse mass along the normal, the combined restitution and the
// opening angle of the spread responses; and the application of a contact force or impulse
// to both bodies.
#include "dynamics/RigidBodyMotion.h"
#include "physics/ParticleLaws.h"
#include "physics/RigidPairLaws.h"

#include <tvk/Assert.h>
#include <tvk/BodyRecords.h>

#include <algorithm>
#include <cmath>

namespace tvk {

/// Opening angle of a contact between spheres of radii `radiusA` and `radiusB` whose
/// centres are uncertain by σA and σB (rad): asin(6d / (rA + rB)) with d = √(σA² + σB²),
/// or π/2 when the radii do not exceed 6d (among them all contacts with zero radii).
inline float openingAngle(float sigmaA, float sigmaB, float radiusA, float radiusB)
{
    const float d = std::sqrt(std::pow(sigmaA, 2.0f) + std::pow(sigmaB, 2.0f));
    const float radii = radiusA + radiusB;
    if (radii > 6.0f * d) {
        return std::asin(6.0f * d / radii);
    }
    return 1.5707964f;
}

/// Body `index` of the state; the index must be in range.
inline RigidBody& contactBody(RigidBodyState& state, unsigned index)
{
    TVK_ASSERT(index < state.bodies.size());
    return state.bodies[index];
}

/// One contact of the rigid-body list with its two bodies and lever arms. The lever arms
/// are fixed at construction (the responses move no body); the speeds are read from the
/// bodies' current velocities, so they see every impulse applied before.
struct RigidContact {
    RigidContact(RigidBodyState& bodyState, const ContactPoint& contactPoint)
        : contact(contactPoint),
          a(contactBody(bodyState, contactPoint.bodyA)),
          b(contactBody(bodyState, contactPoint.bodyB)),
          leverA(leverArm(a, contactPoint.pointA)),
          leverB(leverArm(b, contactPoint.pointB))
    {
    }

    const ContactPoint& contact;
    RigidBody& a;         ///< Body bodyA
    RigidBody& b;         ///< Body bodyB
    const Vector3 leverA; ///< rA = pointA − position of A (m)
    const Vector3 leverB; ///< rB = pointB − position of B (m)

    /// Unit normal n from A towards B.
    const Vector3& normal() const { return contact.normal; }

    /// vn = (uB − uA) · n, the normal speed of B's contact point relative to A's (m/s):
    /// negative while the contact points approach.
    float normalSpeed() const
    {
        return Vectormath::Aos::dot(pointVelocity(b, leverB) - pointVelocity(a, leverA), normal());
    }

    /// K, the inverse of the mass that an impulse along n at the contact points meets:
    /// 1/mA + 1/mB plus both rotational parts (1/kg).
    float effectiveInverseMass() const
    {
        return physics::pairInverseMass(a.inverseMass, b.inverseMass, physics::mat3(a.inverseInertiaWorld),
                                        physics::mat3(b.inverseInertiaWorld), physics::vec3(leverA),
                                        physics::vec3(leverB), physics::vec3(normal()));
    }

    /// e, the smaller of the two bodies' coefficients of restitution.
    float restitution() const { return physics::pairRestitution(a.restitution, b.restitution); }

    /// The opening angle of the contact from the bodies' positionUncertainty and the
    /// contact's sphere radii (rad).
    float openingAngle() const
    {
        return tvk::openingAngle(a.positionUncertainty, b.positionUncertainty, contact.radiusA,
                                 contact.radiusB);
    }

    /// The restitution impulse j = −(1 + e) vn / K for the normal speed `vn` (N·s). A pair
    /// that no impulse can move (K = 0: both bodies of infinite mass and inertia) gets 0,
    /// where the division would give an infinite or undefined impulse.
    float restitutionImpulse(float vn) const
    {
        const float inverseMass = effectiveInverseMass();
        return inverseMass != 0.0f ? physics::restitutionImpulse(-vn, restitution(), inverseMass) : 0.0f;
    }

    /// Adds `forceOnA` (N) to A and its opposite to B, with the torques of both about their
    /// origins: A gets rA × F, B gets rB × (−F).
    void applyForce(const Vector3& forceOnA) const
    {
        using Vectormath::Aos::cross;
        a.force += forceOnA;
        a.torque += cross(leverA, forceOnA);
        b.force -= forceOnA;
        b.torque += cross(leverB, -forceOnA);
    }

    /// Applies the impulse j (N·s) along n: A receives −j n at its contact point, B +j n.
    /// Linear velocities of A, then B, then the angular velocities of A, then B.
    void applyImpulse(float j) const
    {
        physics::Vec3<float> velocityA = physics::vec3(a.velocity);
        physics::Vec3<float> angularVelocityA = physics::vec3(a.angularVelocity);
        physics::Vec3<float> velocityB = physics::vec3(b.velocity);
        physics::Vec3<float> angularVelocityB = physics::vec3(b.angularVelocity);
        physics::applyPairImpulse(velocityA, angularVelocityA, velocityB, angularVelocityB, a.inverseMass,
                                  b.inverseMass, physics::mat3(a.inverseInertiaWorld),
                                  physics::mat3(b.inverseInertiaWorld), physics::vec3(leverA), physics::vec3(leverB),
                                  physics::vec3(normal()), j);
        a.velocity = physics::vector3(velocityA);
        a.angularVelocity = physics::vector3(angularVelocityA);
        b.velocity = physics::vector3(velocityB);
        b.angularVelocity = physics::vector3(angularVelocityB);
    }
};

} // namespace tvk
