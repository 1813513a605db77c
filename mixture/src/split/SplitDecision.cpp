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

// One component's search for the contact it straddles most: the component, its free step
// to the next detection, and the choice so far.
struct ParticleSplitSearch {
    const Eigen::Vector3d& position;
    const Eigen::Vector3d& velocity;
    const Matrix6d& covariance;
    double radius;
    double k;
    double dt;
    Eigen::Vector3d gravity;
    // The free step's position and its covariance, for the next detection.
    Eigen::Vector3d nextPosition;
    Matrix3d nextPositionCovariance;
    double sigmaVelocity = 0.0; // bounded by the root of the velocity covariance's trace
    double positionVariance = 0.0;
    double nextPositionVariance = 0.0;
    ParticleSplitChoice choice;

    ParticleSplitSearch(const Eigen::Vector3d& p, const Eigen::Vector3d& v, const Matrix6d& c,
                        const ParticleBody& body, const StepConstants& constants)
        : position(p), velocity(v), covariance(c), radius(body.radius), k(constants.regionSigmas), dt(constants.dt)
    {
        gravity = body.inverseMass > 0.0 ? constants.gravity : Eigen::Vector3d::Zero();
        nextPosition = position + dt * (velocity + dt * gravity);
        const Matrix3d pv = covariance.topRightCorner<3, 3>();
        nextPositionCovariance = covariance.topLeftCorner<3, 3>() + dt * (pv + pv.transpose()) +
                                 (dt * dt) * covariance.bottomRightCorner<3, 3>();
        sigmaVelocity = std::sqrt(std::max(0.0, covariance.bottomRightCorner<3, 3>().trace()));
        positionVariance = covariance.topLeftCorner<3, 3>().trace();
        nextPositionVariance = nextPositionCovariance.trace();
    }

    // Returns min(P(hit), P(miss)) of the contact, 0 when it is beyond k σ either way, and
    // keeps it where it straddles the component more than the chosen one.
    double consider(double gap, const Eigen::Matrix<double, 6, 1>& gradient, double otherVariance)
    {
        const double ownVariance = gradient.dot(covariance * gradient);
        if (!(ownVariance > 0.0)) {
            return 0.0;
        }
        const double z = gap / std::sqrt(ownVariance + otherVariance);
        if (!(std::abs(z) < k)) {
            return 0.0;
        }
        const double ambiguity = standardNormalCdf(-std::abs(z));
        choice.keepIfMore(ambiguity, gradient, -gap / std::sqrt(ownVariance));
        return ambiguity;
    }
};

// A contact surface that the component crosses in the coming step, transversally (every
// member approaching it): the members that will have crossed at the next detection and
// those that will not. Splitting them keeps each component on one side at every step, so
// that its members are all before or all after their reset.
void considerPlane(ParticleSplitSearch& search, const InifitePlane& plane)
{
    const double dt = search.dt;
    const Eigen::Vector3d n = widen(plane.normal);
    const double rate = n.dot(search.velocity + dt * search.gravity);
    if (!(rate + search.k * search.sigmaVelocity < 0.0)) {
        return;
    }
    Eigen::Matrix<double, 6, 1> gradient;
    gradient << n, dt * n;
    search.consider(n.dot(search.nextPosition - widen(plane.point)) - search.radius, gradient, 0.0);
}

// The partner's surface as the component crosses it in the coming step, as for a plane,
// along the line of the centres after the free step.
void considerCrossing(ParticleSplitSearch& search, const Partner& partner, const Eigen::Vector3d& partnerNext,
                      double contactDistance)
{
    const Eigen::Vector3d d = search.nextPosition - partnerNext;
    const double distance = d.norm();
    const Eigen::Vector3d u = distance > 0.0 ? Eigen::Vector3d(d / distance) : Eigen::Vector3d::UnitX();
    const double rate = u.dot(search.velocity - partner.velocity);
    if (rate + search.k * search.sigmaVelocity < 0.0) {
        Eigen::Matrix<double, 6, 1> gradient;
        gradient << u, search.dt * u;
        const double other = partner.uncertain ? gradient.dot(partner.covariance * gradient) : 0.0;
        search.consider(distance - contactDistance, gradient, other);
    }
}

// The partner's closest approach along the straight relative motion, t ≥ 0; where it
// straddles the component more than any partner before, the partner is the straddled one.
void considerClosestApproach(ParticleSplitSearch& search, const Partner& partner, double contactDistance)
{
    const Eigen::Vector3d offset = search.position - partner.position;
    const Eigen::Vector3d relative = search.velocity - partner.velocity;
    const double speedSquared = relative.squaredNorm();
    const double approach = -offset.dot(relative);
    if (!(approach > 0.0) || !(speedSquared > 0.0)) {
        return; // moving apart: no member meets the partner from here on
    }
    const double time = approach / speedSquared;
    const Eigen::Vector3d closest = offset + time * relative;
    const double closestDistance = closest.norm();
    if (!(closestDistance > 1e-9)) {
        return; // dead centre: every member hits
    }
    const Eigen::Vector3d unit = closest / closestDistance;
    Eigen::Matrix<double, 6, 1> gradient;
    gradient << unit, time * unit;
    const double straddle = search.consider(closestDistance - contactDistance, gradient,
                                            partner.uncertain ? gradient.dot(partner.covariance * gradient) : 0.0);
    if (straddle > search.choice.straddle) {
        search.choice.straddle = straddle;
        search.choice.straddled = partner.index;
    }
}

void considerPartner(ParticleSplitSearch& search, const Partner& partner)
{
    const double dt = search.dt;
    const double k = search.k;
    const double contactDistance = search.radius + partner.radius;
    const Eigen::Vector3d partnerNext = partner.position + dt * partner.velocity;
    if (farFrom(search.position, search.nextPosition, partner, partnerNext, search.positionVariance,
                search.nextPositionVariance, contactDistance, k, dt)) {
        return;
    }
    considerCrossing(search, partner, partnerNext, contactDistance);
    const bool imminent = reaches(search.position, partner.position, search.covariance.topLeftCorner<3, 3>(), partner,
                                  contactDistance, k) ||
                          reaches(search.nextPosition, partnerNext, search.nextPositionCovariance, partner,
                                  contactDistance, k);
    if (imminent) {
        considerClosestApproach(search, partner, contactDistance);
    }
}

} // namespace

ParticleSplitChoice chooseParticleSplit(const Eigen::Vector3d& position, const Eigen::Vector3d& velocity,
                                        const Matrix6d& covariance, const ParticleBody& body,
                                        const ParticleEnvironment& environment, const StepConstants& constants)
{
    ParticleSplitSearch search(position, velocity, covariance, body, constants);
    for (const InifitePlane& plane : *environment.planes) {
        considerPlane(search, plane);
    }
    for (const Partner& partner : environment.partners) {
        considerPartner(search, partner);
    }
    return search.choice;
}

} // namespace mixture
} // namespace tvk
