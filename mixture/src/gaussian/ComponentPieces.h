#pragma once

// A body's public components (<tvk/mixture/Components.h>) and the pieces that the mixture's
// algebra splits and merges: particles as (p, v); rigid bodies as (p, v, θ, ω) in the chart of
// rotation vectors θ from a shared reference orientation (RotationChart.h), the components'
// body-frame orientation errors turned into it and back. Their moments, and the checks and
// geometry the propagator's queries need. Double precision; positions and velocities of
// the components single, as the world's records.
#include "gaussian/MixtureAlgebra.h"
#include "step/RigidStep.h"

#include <tvk/mixture/Components.h>

#include <Eigen/Geometry>

#include <vector>

namespace tvk {
namespace mixture {

using Piece6 = Piece<6>;
using Piece12 = Piece<12>;

Piece6 toPiece(const ParticleComponent& component);
ParticleComponent toComponent(const Piece6& piece);

/// A rigid component as a piece whose mean is (p, v, θ, ω), θ the rotation vector from
/// `reference` (q = exp(θ) ⊗ reference), its covariance in the chart; and back, the
/// orientation error of the component in the body frame.
Piece12 toPiece(const RigidBodyComponent& component, const Eigen::Quaterniond& reference);
RigidBodyComponent toComponent(const Piece12& piece, const Eigen::Quaterniond& reference);

Eigen::Quaterniond widenQuat(const Quat& q);
/// The rotation vector θ of q ⊗ reference⁻¹ (the shorter way round).
Eigen::Vector3d rotationFrom(const Eigen::Quaterniond& q, const Eigen::Quaterniond& reference);
/// The normalised weighted sum of the components' orientations, each on the side of the
/// heaviest one: their mean for orientations that are close.
Eigen::Quaterniond meanOrientation(const std::vector<RigidBodyComponent>& components);
/// The mean motion of a rigid piece.
RigidMotion<double> motionOf(const Piece12& piece, const Eigen::Quaterniond& reference);

/// The covariance (3 × 3) of a body point at world arm r from the origin, for a covariance
/// whose orientation error is in the body frame of `rotation`: J P Jᵀ, J = [I, 0, −[r]× R, 0].
Matrix3d pointCovariance(const Matrix12d& covariance, const Eigen::Vector3d& arm, const Matrix3d& rotation);

/// The moment-matched mean and covariance of a body's components; `pieces` is working storage.
Piece6 momentsOf(const std::vector<ParticleComponent>& components, std::vector<Piece6>& pieces);
RigidBodyComponent momentsOf(const std::vector<RigidBodyComponent>& components, std::vector<Piece12>& pieces);

bool isFinite(const ParticleComponent& c);
bool isFinite(const RigidBodyComponent& c);

} // namespace mixture
} // namespace tvk
