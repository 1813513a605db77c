#pragma once

// The plain step's laws of a contact between two particles A and B, on any scalar type
// (physics/Lanes.h): when the pair touches, where its normal points and how deep it is,
// and the two plain responses, the penalty force and the restitution impulse. The
// per-pair constants (stiffness, restitution) are single precision and chosen once per
// pair by the functions below.
#include "physics/Restitution.h"
#include "physics/Vec3.h"

#include <algorithm>

namespace tvk {
namespace physics {

/// The penalty stiffness of a pair of particles: the larger of the two (N/m).
inline float penaltyStiffness(float stiffnessA, float stiffnessB)
{
    return std::max(stiffnessA, stiffnessB);
}

/// The coefficient of restitution of a pair: the smaller of the two.
inline float pairRestitution(float restitutionA, float restitutionB)
{
    return std::min(restitutionA, restitutionB);
}

/// The unit vector along `d`, whose length is `length` (m): d / length, or (1, 0, 0) where
/// the length is 1e-5 m or less and gives no trustworthy direction.
template <typename S>
TVK_BLOCK Vec3<S> unitDirection(const Vec3<S>& d, S length)
{
    const Vec3<S> xAxis{S(1.0f), S(0.0f), S(0.0f)};
    return select(length > S(1e-5f), d / length, xAxis);
}

/// Two particles A and B as the collision pipeline sees them: d = positionB − positionA, its
/// length (the distance) and the sum of the radii (m). The pipeline's test of two
/// single-sphere objects rounds exactly so (the sphere of a particle in the world is its
/// centre and radius unchanged).
template <typename S>
struct ParticleGap {
    Vec3<S> d;
    S distance;
    S reach;

    /// The pipeline reports the pair: distance < rA + rB. A pair with a centre that is not
    /// finite does not touch.
    TVK_BLOCK MaskOf<S> touches() const { return distance < reach; }
    /// The unit normal of its contact, from A's centre towards B's (unitDirection).
    TVK_BLOCK Vec3<S> normal() const { return unitDirection(d, distance); }
    /// The depth of its contact: rA + rB − distance (m).
    TVK_BLOCK S depth() const { return reach - distance; }
};

template <typename S>
TVK_BLOCK ParticleGap<S> particleGap(const Vec3<S>& positionA, S radiusA, const Vec3<S>& positionB, S radiusB)
{
    const Vec3<S> d = positionB - positionA;
    return {d, length(d), radiusA + radiusB};
}

/// The penalty force on A of a contact `depth` deep along `normal`: −stiffness · depth · n
/// (N); B receives its opposite. A positive depth pushes the particles apart.
template <typename S>
TVK_BLOCK Vec3<S> penaltyForce(S stiffness, S depth, const Vec3<S>& normal)
{
    const S s = -stiffness * depth;
    return normal * s;
}

/// The impulse j (N·s) along the unit normal n from A towards B applied to both particles:
/// −j n to A's velocity and +j n to B's, in the lanes where `mask` is set.
template <typename S, typename M>
TVK_BLOCK void applyNormalImpulse(Vec3<S>& velocityA, Vec3<S>& velocityB, const Vec3<S>& normal, S inverseMassA,
                                  S inverseMassB, S j, const M& mask)
{
    velocityA = select(mask, velocityA - normal * (inverseMassA * j), velocityA);
    velocityB = select(mask, velocityB + normal * (inverseMassB * j), velocityB);
}

/// The restitution impulse j ≥ 0 (N·s) along the unit normal n from A towards B that stops
/// the pair's approach and lets it separate with `restitution` (restitutionImpulse for the
/// approach −vn, vn = (vB − vA) · n, and K = m⁻¹A + m⁻¹B): applies it in the lanes where
/// `mask` is set (applyNormalImpulse) and returns j. A separating pair, and a pair of two
/// particles of infinite mass (inverse masses summing to 0), get j = 0.
template <typename S, typename M>
TVK_BLOCK S applyRestitutionImpulse(Vec3<S>& velocityA, Vec3<S>& velocityB, const Vec3<S>& normal, S inverseMassA,
                          S inverseMassB, S restitution, const M& mask)
{
    const S vn = dot(velocityB - velocityA, normal);
    const S inverseMassSum = inverseMassA + inverseMassB;
    S j = select(inverseMassSum != S(0.0f), restitutionImpulse(S(-vn), restitution, inverseMassSum), S(0.0f));
    j = select(S(0.0f) < j, j, S(0.0f)); // max(0, j); NaN gives 0
    applyNormalImpulse(velocityA, velocityB, normal, inverseMassA, inverseMassB, j, mask);
    return j;
}

} // namespace physics
} // namespace tvk
