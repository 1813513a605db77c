#include "split/SplitDecision.h"

#include "step/Dual.h"
#include "gaussian/NormalDistribution.h"

#include <algorithm>
#include <cmath>

namespace tvk {
namespace mixture {
namespace {

// σ of the gap |p − partner| along the line of centres u, over the component and the partner.
double gapSigma(const Eigen::Vector3d& u, const Matrix3d& ownPosition, const Partner& partner)
{
    double variance = u.dot(ownPosition * u);
    if (partner.uncertain) {
        variance += u.dot(partner.covariance.topLeftCorner<3, 3>() * u);
    }
    return std::sqrt(std::max(0.0, variance));
}

// Whether the k-σ range of the gap reaches below the contact distance at positions `own`
// and `other`.
bool reaches(const Eigen::Vector3d& own, const Eigen::Vector3d& other, const Matrix3d& ownPosition,
             const Partner& partner, double contactDistance, double k)
{
    const Eigen::Vector3d d = other - own;
    const double distance = d.norm();
    if (!(distance > 0.0)) {
        return true;
    }
    return distance - contactDistance - k * gapSigma(d / distance, ownPosition, partner) < 0.0;
}

// Whether every test of a partner below must fail, judged by traces alone: the k-σ range
// of the gap, now and after the free step, stays beyond the contact distance with every
// variance along a line bounded by its covariance's trace. Now that bounds reaches(); after
// the step it bounds reaches() and the crossing test, whose partner term is the variance of
// its position after the step, [I, dt I] P [I, dt I]ᵀ. A margin covers rounding, so that a
// partner skipped is one that the full tests would pass over.
bool farFrom(const Eigen::Vector3d& position, const Eigen::Vector3d& nextPosition, const Partner& partner,
             const Eigen::Vector3d& partnerNext, double positionVariance, double nextPositionVariance,
             double contactDistance, double k, double dt)
{
    double partnerVariance = 0.0;
    double partnerNextVariance = 0.0;
    if (partner.uncertain) {
        const Matrix6d& p = partner.covariance;
        partnerVariance = p.topLeftCorner<3, 3>().trace();
        partnerNextVariance = std::max(partnerVariance, partnerVariance + 2.0 * dt * p.topRightCorner<3, 3>().trace() +
                                                            dt * dt * p.bottomRightCorner<3, 3>().trace());
    }
    const auto beyond = [&](const Eigen::Vector3d& own, const Eigen::Vector3d& other, double variance) {
        const double distance = (other - own).norm();
        return distance > 0.0 &&
               distance - contactDistance - k * std::sqrt(std::max(0.0, variance) * (1.0 + 1e-6)) > 1e-12 * distance;
    };
    return beyond(position, partner.position, positionVariance + partnerVariance) &&
           beyond(nextPosition, partnerNext, nextPositionVariance + partnerNextVariance);
}

} // namespace

SplitChoice chooseParticleSplit(const Eigen::Vector3d& position, const Eigen::Vector3d& velocity,
                                const Matrix6d& covariance, const ParticleBody& body,
                                const ParticleEnvironment& environment, const StepConstants& constants)
{
    SplitChoice choice;
    const double k = constants.regionSigmas;
    const double dt = constants.dt;
    const Eigen::Vector3d gravity = body.inverseMass > 0.0 ? constants.gravity : Eigen::Vector3d::Zero();
    // The free step's position and its covariance, for the next detection.
    const Eigen::Vector3d nextPosition = position + dt * (velocity + dt * gravity);
    const Matrix3d pv = covariance.topRightCorner<3, 3>();
    const Matrix3d nextPositionCovariance = covariance.topLeftCorner<3, 3>() + dt * (pv + pv.transpose()) +
                                            (dt * dt) * covariance.bottomRightCorner<3, 3>();

    // Returns min(P(hit), P(miss)) of the contact, 0 when it is beyond k σ either way.
    const auto consider = [&](double gap, const Eigen::Matrix<double, 6, 1>& gradient, double otherVariance) {
        const double ownVariance = gradient.dot(covariance * gradient);
        if (!(ownVariance > 0.0)) {
            return 0.0;
        }
        const double z = gap / std::sqrt(ownVariance + otherVariance);
        if (!(std::abs(z) < k)) {
            return 0.0;
        }
        const double ambiguity = standardNormalCdf(-std::abs(z));
        if (ambiguity > choice.ambiguity) {
            choice.ambiguity = ambiguity;
            choice.direction = gradient;
            choice.boundary = -gap / std::sqrt(ownVariance);
        }
        return ambiguity;
    };

    // A contact surface that the component crosses in the coming step, transversally (every
    // member approaching it): the members that will have crossed at the next detection and
    // those that will not. Splitting them keeps each component on one side at every step,
    // so that its members are all before or all after their reset.
    const double sigmaVelocity = std::sqrt(std::max(0.0, covariance.bottomRightCorner<3, 3>().trace()));
    for (const InifitePlane& plane : *environment.planes) {
        const Eigen::Vector3d n = widen(plane.normal);
        const double rate = n.dot(velocity + dt * gravity);
        if (!(rate + k * sigmaVelocity < 0.0)) {
            continue;
        }
        Eigen::Matrix<double, 6, 1> gradient;
        gradient << n, dt * n;
        consider(n.dot(nextPosition - widen(plane.point)) - body.radius, gradient, 0.0);
    }

    const double positionVariance = covariance.topLeftCorner<3, 3>().trace();
    const double nextPositionVariance = nextPositionCovariance.trace();
    for (const Partner& partner : environment.partners) {
        const double contactDistance = body.radius + partner.radius;
        const Eigen::Vector3d partnerNext = partner.position + dt * partner.velocity;
        if (farFrom(position, nextPosition, partner, partnerNext, positionVariance, nextPositionVariance,
                    contactDistance, k, dt)) {
            continue;
        }
        {
            const Eigen::Vector3d d = nextPosition - partnerNext;
            const double distance = d.norm();
            const Eigen::Vector3d u = distance > 0.0 ? Eigen::Vector3d(d / distance) : Eigen::Vector3d::UnitX();
            const double rate = u.dot(velocity - partner.velocity);
            if (rate + k * sigmaVelocity < 0.0) {
                Eigen::Matrix<double, 6, 1> gradient;
                gradient << u, dt * u;
                const double other = partner.uncertain ? gradient.dot(partner.covariance * gradient) : 0.0;
                consider(distance - contactDistance, gradient, other);
            }
        }
        const bool imminent =
            reaches(position, partner.position, covariance.topLeftCorner<3, 3>(), partner, contactDistance, k) ||
            reaches(nextPosition, partnerNext, nextPositionCovariance, partner, contactDistance, k);
        if (!imminent) {
            continue;
        }
        // Closest approach along the straight relative motion, t ≥ 0.
        const Eigen::Vector3d offset = position - partner.position;
        const Eigen::Vector3d relative = velocity - partner.velocity;
        const double speedSquared = relative.squaredNorm();
        const double approach = -offset.dot(relative);
        if (!(approach > 0.0) || !(speedSquared > 0.0)) {
            continue; // moving apart: no member meets the partner from here on
        }
        const double time = approach / speedSquared;
        const Eigen::Vector3d closest = offset + time * relative;
        const double closestDistance = closest.norm();
        if (!(closestDistance > 1e-9)) {
            continue; // dead centre: every member hits
        }
        const Eigen::Vector3d unit = closest / closestDistance;
        Eigen::Matrix<double, 6, 1> gradient;
        gradient << unit, time * unit;
        const double straddle = consider(closestDistance - contactDistance, gradient,
                                         partner.uncertain ? gradient.dot(partner.covariance * gradient) : 0.0);
        if (straddle > choice.straddle) {
            choice.straddle = straddle;
            choice.straddled = partner.index;
        }
    }
    return choice;
}

} // namespace mixture
} // namespace tvk
