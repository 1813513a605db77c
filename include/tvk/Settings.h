#pragma once

#include <cmath>
#include <cstdint>

namespace tvk {

/// Selects the kind of step that Physics::update() runs and how contacts are resolved.
/// Any other value is stored unchanged and makes update() do nothing but record dt.
///
/// The spread methods keep in the bodies' `covariance` and `angularCovariance` a matrix of
/// standard-deviation kind; every other method that tracks uncertainty keeps a covariance.
/// A host that switches between the two families converts the matrices first, with
/// covarianceOfSpread() or spreadOfCovariance() (<tvk/SpreadCovariance.h>).
enum class ResolveMethod : std::int32_t {
    Penalty = 0,           ///< penalty forces
    PenaltySpread = 1,     ///< penalty forces plus heuristic spread of the velocity uncertainty
    PenaltyLinearized = 2, ///< penalty forces plus covariance through the Jacobian of the force
    Impulse = 3,           ///< restitution impulses
    ImpulseSpread = 4,     ///< impulses plus heuristic spread of the velocity uncertainty
    ImpulseLinearized = 5, ///< impulses plus covariance through the Jacobian of the impulse
    PenaltySampled = 6,    ///< penalty forces plus sampled (Monte-Carlo) covariance
    UnscentedPenalty = 7,  ///< unscented-transform step; contacts resolved as Penalty
    UnscentedImpulse = 8,  ///< unscented-transform step; contacts resolved as Impulse
    LinearizedGlobal = 9,  ///< linearised global step; contacts resolved as Penalty
};

/// The inertia model that Physics::addRigidBody() derives a body's mass properties from.
/// Every value other than TriangleMesh and BoundingBox selects the sphere-packing model.
enum class InertiaTensor : std::int32_t {
    TriangleMesh = 0,  ///< closed triangle mesh: inertia and mass (unit density)
    BoundingBox = 1,   ///< axis-aligned bounding box: inertia only
    SpherePacking = 2, ///< spheres listed in the file named by the geometry: inertia and mass
};

/// Parameters of the unscented transform. The derived fields (lambda, gamma and the three
/// weights) are stored, not recomputed: a host that changes alpha, beta, kappa or
/// dimension must update them itself. The step works with dimension 12 only.
struct UTParam {
    double alpha = 5.0;
    double beta = 2.0;
    double kappa = 0.0;
    std::uint32_t dimension = 12;
    double lambda;            ///< alpha² (dimension + kappa) − dimension
    double gamma;             ///< √(dimension + lambda)
    double weightMean0;       ///< lambda / (dimension + lambda)
    double weightCovariance0; ///< weightMean0 + 1 − alpha² + beta
    double weight;            ///< 1 / (2 (dimension + lambda)), every non-central point

    UTParam()
        : lambda(alpha * alpha * (dimension + kappa) - dimension),
          gamma(std::sqrt(dimension + lambda)),
          weightMean0(lambda / (dimension + lambda)),
          weightCovariance0(weightMean0 + 1.0 - alpha * alpha + beta),
          weight(1.0 / (2.0 * (dimension + lambda)))
    {
    }
};

} // namespace tvk
