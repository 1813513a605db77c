#pragma once

// The bounds that no run of a scene can exceed, against which the propagators check what
// they are about to write for a tracked body (<tvk/mixture/BodyStatus.h>).
//
// The scene's kinetic energy E (J) starts as that of every movable body at its mean speed
// plus SpreadSigmas standard deviations (√ of the velocity block's trace; for a rigid body
// also ½ λ_max(I) (|ω| + SpreadSigmas σ_ω)²); impulse contacts and planes with restitution
// up to 1 do not add energy, and over a step gravity adds at most Σ m |g| (V dt + ½ |g| dt²)
// with V = √(2E / m) a body's speed bound. E never falls below the kinetic energy of the
// bodies' means in the world when a result breaks a bound (so energy a host gives a body
// between steps counts). A body of
// mass m then has |v| ≤ √(2E / m) and ωᵀ I ω ≤ 2E, and lies within the reach of its start,
// SpreadSigmas σ of its start position plus the sum of its speed bounds times dt. Any
// distribution of runs obeys E|v|² ≤ V², E|p − p₀|² ≤ R², and so must the moments written.
// The explicit penalty step can add some energy of its own, and a start's tails reach
// beyond SpreadSigmas: speed and reach are allowed Slack times their bounds. A rigid body's
// orientation error, a rotation vector from the mean, is at most a half turn: tr Σ_θθ ≤ π².
#include <tvk/Physics.h>

#include <Eigen/Core>

#include <string>

namespace tvk {
namespace mixture {

class ReachBounds {
public:
    static constexpr double SpreadSigmas = 5.0;
    static constexpr double Slack = 2.0;

    /// Starts the scene's energy from `world` as it is (called before the first step).
    void start(Physics& world);
    bool started() const { return started_; }
    /// Advances the scene's energy over a step of `dt` s by gravity's work (called before the
    /// step's checks).
    void advance(Physics& world, double dt);
    /// Lifts the energy to the kinetic energy of the bodies' means in `world` where that is
    /// more (a host gave energy between steps); whether it rose. O(bodies): called only for a
    /// result that broke a bound, which is checked again after a lift (checked()).
    bool lift(Physics& world);
    /// `check()` (an empty string when a result keeps within the bounds), and again after a
    /// lift when it broke one.
    template <typename Check>
    std::string checked(Physics& world, Check check)
    {
        std::string broken = check();
        if (!broken.empty() && lift(world)) {
            broken = check();
        }
        return broken;
    }

    /// Starts a tracked body's reach from its record (its start position and σ).
    struct Reach {
        Eigen::Vector3d start = Eigen::Vector3d::Zero(); ///< m
        double reach = 0.0;                              ///< m, before Slack
    };
    static Reach reachOf(const Eigen::Vector3d& position, const Matrix3d& positionCovariance);
    /// Adds one step's reach for a body of `inverseMass` (1/kg).
    void extend(Reach& reach, double inverseMass, double dt) const;

    /// Empty when the moments (mean position, velocity; their 6 × 6 covariance) of a body of
    /// `inverseMass` keep within the bounds; otherwise what broke, in words.
    std::string checkMotion(const Reach& reach, double inverseMass, const Eigen::Vector3d& position,
                            const Eigen::Vector3d& velocity, const Matrix6d& covariance) const;
    /// The same for a rigid body's orientation error and angular velocity (their 6 × 6
    /// covariance, δω world frame), with its world-frame inertia (kg·m²).
    std::string checkTurn(const Matrix3d& inertia, const Eigen::Vector3d& angularVelocity,
                          const Matrix6d& angularCovariance) const;

    double energy() const { return energy_; }

private:
    double speedBound(double inverseMass) const;

    bool started_ = false;
    double energy_ = 0.0;       ///< J
    double sumRootMasses_ = 0.0; ///< Σ √m over the movable bodies (√kg)
    double sumMasses_ = 0.0;     ///< kg
};

/// The world-frame inertia (kg·m²) of rigid body `body` at its record's orientation; zero
/// for a body that does not turn.
Matrix3d worldInertia(const RigidBody& body);

} // namespace mixture
} // namespace tvk
