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

/// Moves the bodies of `particles` and `rigidBodies`, which hold the template's mean
/// state, to member `member`'s draw. Body slot s takes normals 0–5 of its stream for
/// x = mean + S z of (position, velocity), a rigid body normals 6–11 for (δθ, angular
/// velocity), its orientation becoming q̄ ⊗ exp(δθ / 2). Sums in double precision, rounded
/// once into the records.
void drawStart(const Setup& setup, std::uint64_t member, std::vector<Particle>& particles,
               std::vector<RigidBody>& rigidBodies);

} // namespace ensemble
} // namespace tvk
