#pragma once

// One Gaussian component of a body's uncertainty: a weight, a mean motion state (single
// precision, as the world's records) and a covariance of the deviation from it (double
// precision). SI units, world frame except for a rigid body's orientation error, which is in
// the body frame (see RigidBodyComponent).
#include <tvk/MathTypes.h>

namespace tvk {

/// A particle component: the particle's position and velocity are distributed as
/// N(mean, covariance) with probability `weight`.
struct ParticleComponent {
    double weight = 1.0;
    Vector3 position;                       ///< Mean centre, world frame (m)
    Vector3 velocity;                       ///< Mean velocity, world frame (m/s)
    Matrix6d covariance = Matrix6d::Zero(); ///< Of (position, velocity): m², m²/s, (m/s)²
};

/// A rigid-body component. The deviation it describes is (δp, δv, δθ, δω): position and
/// velocity of the body origin (world frame), the orientation error δθ as a rotation vector
/// in the body frame (a member's orientation is orientation ⊗ exp(δθ), as for the records'
/// angularCovariance and the ensemble's draw) and the angular velocity (world frame).
/// The covariance's top-left 6 × 6 block is what RigidBody::covariance holds, its
/// bottom-right block what RigidBody::angularCovariance holds.
struct RigidBodyComponent {
    double weight = 1.0;
    Vector3 position;                                ///< Mean origin, world frame (m)
    Vector3 velocity;                                ///< Mean velocity, world frame (m/s)
    Quat orientation = Quat(0.0f, 0.0f, 0.0f, 1.0f); ///< Mean orientation, body to world
    Vector3 angularVelocity;                         ///< Mean angular velocity, world frame (rad/s)
    /// Of (δp, δv, δθ, δω): m², m²/s, m·rad, …, (rad/s)².
    Matrix12d covariance = Matrix12d::Zero();
};

} // namespace tvk
