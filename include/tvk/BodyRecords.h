#pragma once

#include <tvk/Export.h>
#include <tvk/MathTypes.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tvk {

class TvkGeometry;

// Conventions of every record below: SI units, world frame unless a field says otherwise,
// motion state in single precision, covariances in double precision. The 6 × 6 covariance
// blocks are ordered position (or orientation) x, y, z, then velocity (or angular
// velocity) x, y, z: rows and columns 0–2 are the position block, 3–5 the velocity block.
// Every matrix that the library writes into a covariance field is symmetric and positive
// semi-definite within rounding. Under the spread methods (ResolveMethod::PenaltySpread,
// ImpulseSpread) `covariance` and `angularCovariance` hold a matrix of standard-deviation
// kind instead, which grows linearly (lengths in m, speeds in m/s); <tvk/SpreadCovariance.h>
// converts between the two kinds.

/// A point mass with a radius: a sphere for collision purposes.
struct Particle {
    Vector3 position;                ///< Centre, world frame (m)
    Vector3 velocity;                ///< World frame (m/s)
    Vector3 force;                   ///< Force accumulator, world frame (N); zeroed after every step
    float inverseMass = 1.0f;        ///< 1 / mass (1/kg); 0 makes the particle immovable
    float restitution = 1.0f;        ///< Impulse responses use the smaller of the two bodies' values
    float stiffness = 3000.0f;       ///< Penalty stiffness (N/m)
    float radius = 0.0f;             ///< Sphere radius (m)
    float positionUncertainty = 0.0f; ///< Standard deviation of the position along its widest axis (m)
    /// Covariance of (position, velocity): m², m²/s, (m/s)²; under the spread methods a
    /// matrix of standard-deviation kind (m, m/s)
    Matrix6d covariance = Matrix6d::Zero();
};

/// A rigid body whose shape is the collision geometry at the same index of RigidBodyState.
struct RigidBody {
    Vector3 position;                 ///< Origin of the body frame (the geometry's origin), world frame (m)
    Vector3 velocity;                 ///< World frame (m/s)
    Vector3 force;                    ///< Force accumulator, world frame (N); zeroed after every step
    float inverseMass = 1.0f;         ///< 1 / mass (1/kg)
    float restitution = 1.0f;         ///< Impulse responses use the smaller of the two bodies' values
    float stiffness = 60000.0f;       ///< Penalty stiffness (N/m)
    float scale = 1.0f;               ///< Uniform scale applied to the geometry
    float positionUncertainty = 0.0f; ///< Standard deviation of the position along its widest axis (m); seeds the position block when made collidable
    float spreadAngle = 0.0f;         ///< Sum of this step's contact opening angles (rad); zeroed after every step
    bool collisionActive = true;      ///< Collision switched on (Physics::activateCollision / deactivateCollision)
    /// Covariance of (position, velocity): m², m²/s, (m/s)²; under the spread methods a
    /// matrix of standard-deviation kind (m, m/s). When the body is made collidable
    /// (registerNew(), or addRigidBody with `collidable`), its position block is set to
    /// positionUncertainty² · I. The host's position–velocity cross blocks are kept when the
    /// matrix so seeded is positive semi-definite and set to zero otherwise, since a
    /// correlation cannot outgrow the variances it correlates.
    Matrix6d covariance = Matrix6d::Zero();
    /// Covariance of (orientation error, angular velocity): rad², rad²/s, (rad/s)²; under the
    /// spread methods a matrix of standard-deviation kind (rad, rad/s). The orientation error
    /// δθ is a rotation vector in the body frame (an outcome's orientation is
    /// orientation ⊗ exp(δθ)); the angular velocity's deviation is in the world frame, as
    /// angularVelocity.
    Matrix6d angularCovariance = Matrix6d::Zero();
    Quat orientation = Quat(0.0f, 0.0f, 0.0f, 1.0f); ///< Unit quaternion, body to world
    Vector3 angularVelocity;          ///< World frame (rad/s)
    Vector3 torque;                   ///< Torque accumulator, world frame (N·m); zeroed after every step
    Matrix3 inverseInertiaBody = Matrix3::identity();  ///< Inverse inertia tensor, body frame (1/(kg·m²))
    Matrix3 inverseInertiaWorld = Matrix3::identity(); ///< R · inverseInertiaBody · Rᵀ, refreshed by every collision resolution
    Matrix12d stateCovariance = Matrix12d::Zero();     ///< Covariance of the 12-component state of the unscented step (6–8 position, 9–11 velocity)
};

/// Mass properties as the inertia model computed them (unit density).
struct MassProperties {
    Matrix3 inverseInertia = Matrix3::identity(); ///< Body-frame inverse inertia tensor (1/(kg·m²))
    float mass = 0.0f;                            ///< Volume of the model = mass (kg)
};

/// An infinite plane; bodies stay on the side its normal points to.
struct InifitePlane {
    Vector3 point;  ///< A point on the plane, world frame (m)
    Vector3 normal; ///< Unit normal towards the free side
};

/// One contact between two bodies of the same kind, A = bodyA and B = bodyB.
struct ContactPoint {
    Point3 pointA;       ///< Contact point on A's side, world frame (particles: A's centre)
    Point3 pointB;       ///< Contact point on B's side, world frame (particles: B's centre)
    Vector3 normal;      ///< Unit normal from A towards B
    Vector3 localA;      ///< Rigid: A's contact-sphere centre in A's scaled body frame (m); particles: 0
    Vector3 localB;      ///< The same for B (triangle contacts: mean centroid of B's triangles)
    float radiusA = 0.0f; ///< Rigid: A's contact-sphere radius times A's scale (m); particles: 0
    float radiusB = 0.0f; ///< The same for B
    float depth = 0.0f;   ///< Penetration depth (m)
    unsigned bodyA = 0;  ///< Index of A
    unsigned bodyB = 0;  ///< Index of B
};

/// Four floats per body that the world stores for the host and never reads.
struct CollisionState {
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

/// An ordered pair of rigid-body indices, the key of RigidBodyState::pairJacobians.
struct BodyPair {
    unsigned first = 0;
    unsigned second = 0;

    friend bool operator==(const BodyPair& a, const BodyPair& b)
    {
        return a.first == b.first && a.second == b.second;
    }
};

/// Hash of a BodyPair: h(first) XOR h(second), h the 64-bit FNV-1a hash of the index's
/// four bytes in little-endian order.
struct BodyPairHash {
    static std::uint64_t hashIndex(unsigned index)
    {
        std::uint64_t hash = 14695981039346656037ull;
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (static_cast<std::uint32_t>(index) >> (8 * byte)) & 0xffu;
            hash *= 1099511628211ull;
        }
        return hash;
    }

    std::size_t operator()(const BodyPair& pair) const noexcept
    {
        return static_cast<std::size_t>(hashIndex(pair.first) ^ hashIndex(pair.second));
    }
};

using PairJacobianMap = std::unordered_map<BodyPair, Eigen::MatrixXd, BodyPairHash>;

/// The particles of a world.
struct ParticleState {
    std::vector<Particle> particles;  ///< A particle's index is its position here
    std::vector<unsigned> collisionIds; ///< Pipeline object id per particle; all ones = not collidable
    /// Collision checks run so far. It stops at its largest value instead of overflowing
    /// (some 10¹⁸ checks: no run reaches it, but a host or a file may set it).
    std::int64_t stepCount = 0;
    float timeStep = 0.01f;           ///< dt of the latest update (s); read by the responses
    /// Joint covariance of all particle states (6N × 6N, particle by particle: position,
    /// velocity), carried by the linearised global step. It belongs to the particles that
    /// exist: adding or removing a particle empties it, and a step that finds it not
    /// 6N × 6N rebuilds it block-diagonally from the particles' `covariance`. A particle
    /// whose `covariance` the host has changed since the last such step enters with the
    /// host's block and without cross terms. A host may also set the whole matrix.
    Eigen::MatrixXd globalCovariance;
    /// What the linearised global step last wrote into the particles' `covariance`, particle
    /// i in columns 6i to 6i + 5; empty before that step has run on these particles. The
    /// step compares it with the particles' `covariance` to find the blocks the host has
    /// changed. Bookkeeping of the step, copied with the state.
    Eigen::Matrix<double, 6, Eigen::Dynamic> globalCovarianceBlocks;
};

/// The rigid bodies of a world.
struct TVK_API RigidBodyState {
    std::vector<RigidBody> bodies;      ///< A body's index is its position here
    std::vector<unsigned> collisionIds; ///< Pipeline object id per body; all ones = not collidable
    std::vector<TvkGeometry*> geometries; ///< Each body's geometry; not owned
    std::vector<MassProperties> massProperties; ///< Result of each body's inertia model
    /// Per pair of bodies with a linearised contact in the latest resolution under a
    /// linearised rigid-body response, the contact Jacobian that the response accumulated
    /// over it (9 × 12 under PenaltyLinearized, 3 × 12 under ImpulseLinearized). Pairs
    /// without such a contact have no entry (a pair whose Jacobians summed to zero neither).
    PairJacobianMap pairJacobians;
    std::int64_t stepCount = 0;         ///< Collision checks run so far; stops at its largest value
    float timeStep = 0.01f;             ///< dt of the latest update (s); read by the responses

    RigidBodyState();

    /// Restitution impulse of body `body` against an infinite plane with unit `normal`, at
    /// the world point `contact`.
    void applyPlaneImpulse(unsigned body, const Vector3& normal, const Point3& contact);

    /// angularVelocity += inverseInertiaWorld · angularImpulse (N·m·s, world frame).
    void applyAngularImpulse(unsigned body, const Vector3& angularImpulse);
};

} // namespace tvk
