#pragma once

// The laws of a contact between leaf spheres of two rigid bodies A and B, on any scalar type
// (physics/Lanes.h): where it acts, the pair's penalty stiffness, and the inverse mass that
// an impulse along its normal meets. The impulse itself is restitutionImpulse, the force
// penaltyForce.
#include "physics/RigidMotion.h"

namespace tvk {
namespace physics {

/// The point midway between the surfaces of spheres at `centreA` and `centreB` with radii
/// `radiusA` and `radiusB` on their line of centres, for the unit normal n from A's centre
/// towards B's: ½ (cB − rB n) + ½ (cA + rA n) (m).
template <typename S>
TVK_BLOCK Vec3<S> contactMidpoint(const Vec3<S>& centreA, S radiusA, const Vec3<S>& centreB, S radiusB,
                                  const Vec3<S>& normal)
{
    return (centreB - normal * radiusB) * S(0.5f) + (centreA + normal * radiusA) * S(0.5f);
}

/// The penalty stiffness of a pair of rigid bodies: the harmonic mean 2 kA kB / (kA + kB)
/// (N/m), formed as (kA + kA) kB / (kB + kA).
template <typename S>
TVK_BLOCK S harmonicStiffness(S stiffnessA, S stiffnessB)
{
    return (stiffnessA + stiffnessA) * stiffnessB / (stiffnessB + stiffnessA);
}

/// K, the inverse of the mass that an impulse along the unit `normal` at lever arms `leverA`
/// and `leverB` meets: m⁻¹A + m⁻¹B plus both rotational parts (angularInverseMass, with the
/// world-frame inverse inertias) (1/kg).
template <typename S>
TVK_BLOCK S pairInverseMass(S inverseMassA, S inverseMassB, const Mat3<S>& inverseInertiaA,
                            const Mat3<S>& inverseInertiaB, const Vec3<S>& leverA, const Vec3<S>& leverB,
                            const Vec3<S>& normal)
{
    return inverseMassA + inverseMassB + angularInverseMass(inverseInertiaA, leverA, normal) +
           angularInverseMass(inverseInertiaB, leverB, normal);
}

/// Applies the impulse j (N·s) along the unit `normal` from A towards B at the lever arms
/// `leverA` and `leverB`: A receives −j n at its point, B +j n. Linear velocities of A, then
/// B, then the angular velocities of A, then B (I⁻¹ the world-frame inverse inertias).
template <typename S>
TVK_BLOCK void applyPairImpulse(Vec3<S>& velocityA, Vec3<S>& angularVelocityA, Vec3<S>& velocityB,
                                Vec3<S>& angularVelocityB, S inverseMassA, S inverseMassB,
                                const Mat3<S>& inverseInertiaA, const Mat3<S>& inverseInertiaB, const Vec3<S>& leverA,
                                const Vec3<S>& leverB, const Vec3<S>& normal, S j)
{
    velocityA = velocityA - normal * (j * inverseMassA);
    velocityB = velocityB + normal * (j * inverseMassB);
    angularVelocityA = angularVelocityA + inverseInertiaA * cross(leverA, normal * S(-j));
    angularVelocityB = angularVelocityB + inverseInertiaB * cross(leverB, normal * j);
}

} // namespace physics
} // namespace tvk
