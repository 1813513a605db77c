#pragma once

// The contact laws that the linearised responses differentiate, written once for any
// scalar: double for a plain evaluation, a derivative-carrying number (numeric/AutoDiff.h)
// for the Jacobian. Each response's source evaluates its law on fixed-size
// derivative-carrying numbers and reads the Jacobian off the outputs; the Jacobian
// functions at the end are those evaluations. All arithmetic is in double precision.
#include "numeric/AutoDiff.h"

#include <tvk/BodyRecords.h>

namespace tvk {

/// Whether two single-precision points coincide exactly, where the particle laws'
/// line of centres has no direction.
inline bool coincident(const Vector3& a, const Vector3& b)
{
    return a.getX() == b.getX() && a.getY() == b.getY() && a.getZ() == b.getZ();
}

/// x·y summed as x0·y0 + (x1·y1 + x2·y2), the grouping of lengthOf.
template <typename Scalar>
Scalar dotOf(const Vector3T<Scalar>& a, const Vector3T<Scalar>& b)
{
    return a.x() * b.x() + (a.y() * b.y() + a.z() * b.z());
}

/// Particle penalty force on b with the normal recomputed from the two centres:
/// F = m · Δ / ℓ, Δ = positionB − positionA, ℓ = |Δ|. Only its direction depends on the
/// positions; m is the constant force magnitude (N). ℓ must not be 0.
template <typename Scalar>
Vector3T<Scalar> particlePenaltyForce(const Vector3T<Scalar>& positionA,
                                      const Vector3T<Scalar>& positionB, double magnitude)
{
    const Vector3T<Scalar> delta = positionB - positionA;
    const Scalar length = lengthOf(delta);
    return Vector3T<Scalar>(magnitude * delta.x() / length, magnitude * delta.y() / length,
                            magnitude * delta.z() / length);
}

/// Particle restitution impulse along the line of centres, unclamped: G = j · u with
/// u = Δp / |Δp|, j = β · (Δv · u), Δp and Δv the differences b − a of positions and of
/// velocities, β = −(1 + e) / (inverse-mass sum). |Δp| must not be 0.
template <typename Scalar>
Vector3T<Scalar> particleImpulse(const Vector3T<Scalar>& positionA, const Vector3T<Scalar>& velocityA,
                                 const Vector3T<Scalar>& positionB, const Vector3T<Scalar>& velocityB,
                                 double beta)
{
    const Vector3T<Scalar> deltaP = positionB - positionA;
    const Scalar length = lengthOf(deltaP);
    const Vector3T<Scalar> u(deltaP.x() / length, deltaP.y() / length, deltaP.z() / length);
    const Vector3T<Scalar> deltaV = velocityB - velocityA;
    const Scalar j = beta * dotOf(deltaV, u);
    return Vector3T<Scalar>(j * u.x(), j * u.y(), j * u.z());
}

/// The constants of one rigid penalty contact, world frame: the touching spheres' centres
/// relative to their bodies' origins (rotated, in double), their radii and the force
/// coefficient −k · depth (N).
struct RigidPenaltyContact {
    Eigen::Vector3d rotatedLocalA;
    Eigen::Vector3d rotatedLocalB;
    double radiusA = 0.0;
    double radiusB = 0.0;
    double forceCoefficient = 0.0;
};

/// Penalty force on A and the contact torques on A and on B, stacked (F, τA, τB), for the
/// body origins pA, pB: sphere centres cA = pA + rotatedLocalA, cB likewise; the softened
/// normal n = r / (|r| + 0.001), r = cB − cA; F = forceCoefficient · n; the contact point
/// P midway between the sphere surfaces; τA = (P − pA) × F, τB = (P − pB) × (−F).
template <typename Scalar>
Eigen::Matrix<Scalar, 9, 1> rigidPenaltyOutputs(const Vector3T<Scalar>& originA,
                                                const Vector3T<Scalar>& originB,
                                                const RigidPenaltyContact& contact)
{
    const Vector3T<Scalar> centreA = originA + contact.rotatedLocalA.cast<Scalar>();
    const Vector3T<Scalar> centreB = originB + contact.rotatedLocalB.cast<Scalar>();
    const Vector3T<Scalar> r = centreB - centreA;
    const Scalar softenedLength = lengthOf(r) + 0.001;
    const Vector3T<Scalar> n(r.x() / softenedLength, r.y() / softenedLength, r.z() / softenedLength);
    const Vector3T<Scalar> force = contact.forceCoefficient * n;
    const Vector3T<Scalar> point =
        0.5 * (centreA + contact.radiusA * n) + 0.5 * (centreB - contact.radiusB * n);
    Eigen::Matrix<Scalar, 9, 1> outputs;
    outputs << force, (point - originA).cross(force), (point - originB).cross(-force);
    return outputs;
}

/// The impulse of the two-point law of the rigid linearised impulse response: bodies as
/// points at pA and pB with velocities vA and vB; r = pB − pA, n = r / (|r| + 0.001),
/// j = restitutionFactor · ((vB − vA) · n) / inverseMassSum, impulse j · n. Unclamped.
/// restitutionFactor is −(1 + e).
template <typename Scalar>
Vector3T<Scalar> rigidPointImpulse(const Vector3T<Scalar>& positionA, const Vector3T<Scalar>& velocityA,
                                   const Vector3T<Scalar>& positionB, const Vector3T<Scalar>& velocityB,
                                   double restitutionFactor, double inverseMassSum)
{
    const Vector3T<Scalar> r = positionB - positionA;
    const Scalar softenedLength = lengthOf(r) + 0.001;
    const Vector3T<Scalar> n(r.x() / softenedLength, r.y() / softenedLength, r.z() / softenedLength);
    const Scalar j = restitutionFactor * dotOf(Vector3T<Scalar>(velocityB - velocityA), n) / inverseMassSum;
    return Vector3T<Scalar>(j * n.x(), j * n.y(), j * n.z());
}

// The Jacobians of the laws above at the given inputs, by one evaluation on
// derivative-carrying numbers. Columns follow the order of the arguments.

/// ∂F/∂(positionA, positionB), 3 × 6.
Eigen::Matrix<double, 3, 6> particlePenaltyJacobian(const Vector3& positionA, const Vector3& positionB,
                                                    double magnitude);

/// ∂G/∂(positionA, velocityA, positionB, velocityB), 3 × 12.
Eigen::Matrix<double, 3, 12> particleImpulseJacobian(const Vector3& positionA, const Vector3& velocityA,
                                                     const Vector3& positionB, const Vector3& velocityB,
                                                     double beta);

/// ∂(F, τA, τB)/∂(pA, pB, θA, θB), 9 × 12, θ the orientations as rotation vectors. The
/// orientations are held fixed in the law, so columns 6 to 11 are zero.
Eigen::Matrix<double, 9, 12> rigidPenaltyJacobian(const Vector3& originA, const Vector3& originB,
                                                  const RigidPenaltyContact& contact);

/// ∂P/∂(pA, vA, pB, vB), 3 × 12.
Eigen::Matrix<double, 3, 12> rigidPointImpulseJacobian(const Vector3& positionA, const Vector3& velocityA,
                                                       const Vector3& positionB, const Vector3& velocityB,
                                                       double restitutionFactor, double inverseMassSum);

} // namespace tvk
