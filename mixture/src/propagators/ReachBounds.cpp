/*
 * Keeps an upper bound E on the scene's kinetic energy and checks a tracked body's propagated
 * moments against the speed, reach and spin that E permits. start() fills E and the mass sums from
 * the world once, and advance() adds gravity's work each step before the checks. When a check
 * fails, lift() raises E to the current means' energy so that checked() can retry. Each check
 * returns an empty string on a pass and a readable reason otherwise.
 */
#include "propagators/ReachBounds.h"

#include "step/Dual.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tvk {
namespace mixture {
namespace {

constexpr double Pi = 3.141592653589793;

// Root of a covariance block's trace, the root mean square spread; the trace is clamped at zero so
// rounding cannot give a NaN.
double rootTrace(const Matrix3d& block)
{
    return std::sqrt(std::max(0.0, block.trace()));
}

// ½ λ_max(I) s², the largest rotational energy at angular speed s.
double turnEnergy(const Matrix3d& inertia, double speed)
{
    // SelfAdjointEigenSolver sorts eigenvalues ascending, so entry 2 is the largest; charging the
    // whole spin to that axis gives an energy that no direction of ω can exceed.
    const double largest = Eigen::SelfAdjointEigenSolver<Matrix3d>(inertia, Eigen::EigenvaluesOnly).eigenvalues()(2);
    return 0.5 * std::max(0.0, largest) * speed * speed;
}

// The kinetic energy (J) of the movable bodies of `world`, each at its mean speed plus
// `sigmas` standard deviations; with the sums of √m and m of the movable bodies.
double sceneEnergy(Physics& world, double sigmas, double& sumRootMasses, double& sumMasses)
{
    double energy = 0.0;
    sumRootMasses = 0.0;
    sumMasses = 0.0;
    const auto linear = [&](float inverseMass, const Vector3& velocity, const Matrix6d& covariance) {
        const double mass = 1.0 / static_cast<double>(inverseMass);
        // Mean speed plus sigmas times the root trace of the velocity covariance; lift() passes
        // sigmas 0, so there only the mean speed counts.
        const double speed = widen(velocity).norm() + sigmas * rootTrace(covariance.bottomRightCorner<3, 3>());
        energy += 0.5 * mass * speed * speed;
        sumRootMasses += std::sqrt(mass);
        sumMasses += mass;
    };
    for (const Particle& particle : world.getParticleState().particles) {
        if (particle.inverseMass > 0.0f) {
            linear(particle.inverseMass, particle.velocity, particle.covariance);
        }
    }
    for (const RigidBody& body : world.getRigidBodySate().bodies) {
        if (body.inverseMass > 0.0f) {
            linear(body.inverseMass, body.velocity, body.covariance);
            const double spin =
                widen(body.angularVelocity).norm() + sigmas * rootTrace(body.angularCovariance.bottomRightCorner<3, 3>());
            energy += turnEnergy(worldInertia(body), spin);
        }
    }
    return energy;
}

} // namespace

Matrix3d worldInertia(const RigidBody& body)
{
    const Matrix3d inverse = widen(body.inverseInertiaBody);
    // A non-finite or singular inverse inertia is taken as a body that does not turn, so its
    // rotational energy and spin check see a zero inertia.
    if (!inverse.allFinite() || std::abs(inverse.determinant()) <= 0.0) {
        return Matrix3d::Zero();
    }
    const Quat& q = body.orientation;
    const Matrix3d rotation = Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ()).normalized().toRotationMatrix();
    return rotation * inverse.inverse() * rotation.transpose();
}

void ReachBounds::start(Physics& world)
{
    energy_ = sceneEnergy(world, SpreadSigmas, sumRootMasses_, sumMasses_);
    started_ = true;
}

void ReachBounds::advance(Physics& world, double dt)
{
    // With gravity off the bound stays as it is. Example: |g| 9.81, dt 0.01, E 2 J, Σ√m 1 and Σm 1
    // add 9.81·0.01·2·1 + 0.5·96.24·0.0001 ≈ 0.201 J.
    const double g = world.isGravityActive() ? widen(world.getGravity()).norm() : 0.0;
    // Σ m_i g (V_i dt + ½ g dt²), V_i = √(2E / m_i): Σ √m_i √(2E) g dt + ½ g² dt² Σ m_i.
    energy_ += g * dt * std::sqrt(2.0 * energy_) * sumRootMasses_ + 0.5 * g * g * dt * dt * sumMasses_;
}

bool ReachBounds::lift(Physics& world)
{
    double roots = 0.0;
    double masses = 0.0;
    const double means = sceneEnergy(world, 0.0, roots, masses);
    // The mass sums only grow, so a body made movable between steps widens gravity's work from now
    // on; E itself is replaced only when the means carry more energy.
    sumRootMasses_ = std::max(sumRootMasses_, roots);
    sumMasses_ = std::max(sumMasses_, masses);
    if (!(means > energy_)) {
        return false;
    }
    energy_ = means;
    return true;
}

double ReachBounds::speedBound(double inverseMass) const
{
    // √(2E/m), written with the inverse mass; for example, E 10 J and inverseMass 0.5 give √10 ≈
    // 3.16 m/s.
    return std::sqrt(2.0 * energy_ * inverseMass);
}

ReachBounds::Reach ReachBounds::reachOf(const Eigen::Vector3d& position, const Matrix3d& positionCovariance)
{
    // The start reach is SpreadSigmas times the root trace of the position covariance, so a start
    // with zero covariance reaches 0 m until extend() adds steps.
    return Reach{position, SpreadSigmas * rootTrace(positionCovariance)};
}

void ReachBounds::extend(Reach& reach, double inverseMass, double dt) const
{
    reach.reach += speedBound(inverseMass) * dt;
}

std::string ReachBounds::checkMotion(const Reach& reach, double inverseMass, const Eigen::Vector3d& position,
                                     const Eigen::Vector3d& velocity, const Matrix6d& covariance) const
{
    // The stream is made only for a result that breaks a bound: the check runs every step.
    // One sum tells whether any entry is not finite (or so large that the sum overflows,
    // which no run reaches either).
    if (!std::isfinite(position.sum() + velocity.sum() + covariance.sum())) {
        std::ostringstream reason;
        reason << "the result is not finite (a contact's linearisation ran away, e.g. a penalty contact too stiff "
                  "for the time step)";
        return reason.str();
    }
    // A body with no positive inverse mass has no speed bound, so only finiteness is checked for
    // it.
    if (!(inverseMass > 0.0)) {
        return {};
    }
    // Squares first: the roots only for the message.
    const double speedSquared = velocity.squaredNorm() + std::max(0.0, covariance.bottomRightCorner<3, 3>().trace());
    // Compares against (Slack · speedBound)² without taking a root. With E 10 J and inverseMass
    // 0.5 the limit is 4·2·10·0.5 = 40 m²/s², a root mean square speed of about 6.32 m/s.
    if (speedSquared > Slack * Slack * 2.0 * energy_ * inverseMass) {
        const double speed = std::sqrt(speedSquared);
        const double speedLimit = Slack * speedBound(inverseMass);
        std::ostringstream reason;
        reason << "the velocity spread exceeds the speed the scene's energy can give (root mean square speed "
               << speed << " m/s > " << speedLimit << " m/s)";
        return reason.str();
    }
    const double distanceSquared =
        (position - reach.start).squaredNorm() + std::max(0.0, covariance.topLeftCorner<3, 3>().trace());
    const double reachLimit = Slack * reach.reach;
    if (distanceSquared > reachLimit * reachLimit) {
        const double distance = std::sqrt(distanceSquared);
        std::ostringstream reason;
        reason << "the position spread exceeds the reach of any run (root mean square distance from the start "
               << distance << " m > " << reachLimit << " m)";
        return reason.str();
    }
    return {};
}

std::string ReachBounds::checkTurn(const Matrix3d& inertia, const Eigen::Vector3d& angularVelocity,
                                   const Matrix6d& angularCovariance) const
{
    if (!std::isfinite(angularVelocity.sum() + angularCovariance.sum())) {
        std::ostringstream reason;
        reason << "the result is not finite (a contact's linearisation ran away)";
        return reason.str();
    }
    const double orientationSpread = angularCovariance.topLeftCorner<3, 3>().trace();
    // The trace is compared against π², a root mean square angle of π, which is the half-turn
    // limit of the orientation error.
    if (orientationSpread > Pi * Pi) {
        std::ostringstream reason;
        reason << "the orientation spread exceeds a half turn (root mean square angle " << std::sqrt(orientationSpread)
               << " rad > pi)";
        return reason.str();
    }
    // The mean of ωᵀIω over the distribution is the mean's term plus tr(I Σ_ωω); it is compared
    // against 2E scaled by Slack².
    const double spinEnergy = angularVelocity.dot(inertia * angularVelocity) +
                              std::max(0.0, (inertia * angularCovariance.bottomRightCorner<3, 3>()).trace());
    const double spinLimit = Slack * Slack * 2.0 * energy_;
    if (spinEnergy > spinLimit) {
        std::ostringstream reason;
        reason << "the angular-velocity spread exceeds what the scene's energy can give (mean of w'Iw "
               << spinEnergy << " J > " << spinLimit << " J)";
        return reason.str();
    }
    return {};
}

} // namespace mixture
} // namespace tvk
