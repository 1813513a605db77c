#pragma once

// The start of a member: every body's state drawn from the normal distribution that its
// record's mean state and covariances describe.
#include "Setup.h"

#include <string>

namespace tvk {
namespace ensemble {

/// S with S Sᵀ = `covariance`: the symmetric square root Q diag(√λ) Qᵀ of its eigen
/// decomposition, so that singular covariances (no spread along some direction) are drawn
/// exactly; eigenvalues below zero by rounding (above −10⁻⁹ λmax) count as zero.
/// std::invalid_argument naming `what` for a covariance that is not finite, symmetric (to
/// 10⁻⁹ of its largest entry) and positive semi-definite.
Matrix6d squareRootFactor(const Matrix6d& covariance, const std::string& what);

/// The drawn blocks of bodies with these records (see StartBlock); std::invalid_argument as
/// squareRootFactor.
std::vector<StartBlock> startBlocksOf(const std::vector<Particle>& particles, const std::vector<RigidBody>& bodies);

/// A worker's buffers for the quasi-random draws: the scrambled directions of the latest
/// replicate (a cache: a member's draw does not depend on what it held) and the point.
struct DrawScratch {
    ScrambledReplicate replicate;
    std::vector<double> uniforms;
    Eigen::VectorXd normals;
};

/// Moves the bodies of `particles` and `rigidBodies`, which hold the template's mean
/// state, to member `member`'s draw. Each drawn block takes six normals z for x = mean + S z:
/// of (position, velocity), and for a rigid body of (δθ, angular velocity), its orientation
/// becoming q̄ ⊗ exp(δθ / 2). Independent draws: body slot s takes normals 0–5 of its stream
/// for the linear block, 6–11 for the angular one. Quasi-random draws: the blocks take the
/// entries of U Φ⁻¹(u) in order, u the member's point. Sums in double precision, rounded
/// once into the records.
void drawStart(const Setup& setup, std::uint64_t member, DrawScratch& scratch, std::vector<Particle>& particles,
               std::vector<RigidBody>& rigidBodies);

} // namespace ensemble
} // namespace tvk
