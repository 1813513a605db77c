#include "split/RigidSplitDecision.h"

#include "gaussian/NormalDistribution.h"

#include <tvk/Tolvek.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tvk {
namespace mixture {
namespace {

using Vector12 = Eigen::Matrix<double, 12, 1>;

Eigen::Vector3d localCentre(const SphereNode& node, float scale)
{
    return Eigen::Vector3d(scale * node.center.getX(), scale * node.center.getY(), scale * node.center.getZ());
}

// Calls visit(node, centre, radius) for every leaf of the tree below `root`, posed at
// (position, rotation, scale), whose sphere comes within `margin` of what `near(centre,
// radius)` measures (the distance from the sphere to the thing, m); subtrees farther away
// are skipped. `stack` is the walk's; a walk nested in a visit needs another.
template <typename Near, typename Visit>
void visitNearLeaves(const SphereNode* root, const Eigen::Vector3d& position, const Eigen::Matrix3d& rotation,
                     float scale, double margin, SphereTreeStack& stack, Near near, Visit visit)
{
    walkSphereTree(root, stack, [&](const SphereNode& node) {
        const Eigen::Vector3d centre = position + rotation * localCentre(node, scale);
        const double radius = scale * node.radius;
        if (!(near(centre, radius) < margin)) {
            return false;
        }
        if (node.isLeaf()) {
            visit(node, centre, radius);
        }
        return true;
    });
}

double sigmaOf(const Matrix12d& covariance, const Vector12& gradient)
{
    return std::sqrt(std::max(0.0, gradient.dot(covariance * gradient)));
}

// The leaf contact of one surface (a plane, a partner) that the component most likely
// reaches: the least z = (closest approach − contact distance) / σ over the surface's leaf
// contacts. The body meets the surface when any leaf does, so the members that miss it all
// lie beyond that contact: its z bounds how far the surface straddles the component.
struct SurfaceReach {
    double z = std::numeric_limits<double>::infinity();
    Vector12 gradient = Vector12::Zero();

    void consider(double closest, double contactDistance, const Vector12& direction, const Matrix12d& covariance)
    {
        const double sigma = sigmaOf(covariance, direction);
        if (!(sigma > 0.0)) {
            return;
        }
        const double leafZ = (closest - contactDistance) / sigma;
        if (leafZ < z) {
            z = leafZ;
            gradient = direction;
        }
    }
};

// Keeps the surface in `choice` if it straddles the component more than the one there, and
// returns the share it straddles (0 for none).
double choose(SplitChoice<12>& choice, const SurfaceReach& surface, double k)
{
    if (!(std::abs(surface.z) < k)) {
        return 0.0;
    }
    const double share = standardNormalCdf(-std::abs(surface.z));
    choice.keepIfMore(share, surface.gradient, -surface.z);
    return share;
}

// The mean pose as the walks see it: the body's rotation and motion, the gravity it feels,
// and how far a leaf may be from a surface and still count: k σ of the origin and of the
// turn, and two steps of motion.
struct SplitPose {
    const RigidMotion<double>& mean;
    const Matrix12d& covariance;
    Eigen::Matrix3d rotation;
    Eigen::Vector3d gravity;
    double margin;
    double k;
    double dt;
};

SplitPose splitPose(const RigidMotion<double>& mean, const Matrix12d& covariance, const RigidBodyModel& body,
                    const StepConstants& constants)
{
    const double k = constants.regionSigmas;
    const double dt = constants.dt;
    const Eigen::Quaterniond orientation(mean.orientation.w, mean.orientation.v.x(), mean.orientation.v.y(),
                                         mean.orientation.v.z());
    const Eigen::Matrix3d rotation = orientation.toRotationMatrix();
    const Eigen::Vector3d gravity = body.inverseMass > 0.0 ? constants.gravity : Eigen::Vector3d::Zero();
    const Eigen::Vector3d& omega = mean.angularVelocity;
    const double positionSigma = std::sqrt(std::max(0.0, covariance.block<3, 3>(0, 0).trace()));
    const double turnSigma = std::sqrt(std::max(0.0, covariance.block<3, 3>(6, 6).trace()));
    const double rootRadius = body.scale * body.root->radius;
    const double speed = mean.velocity.norm() + omega.norm() * rootRadius + gravity.norm() * dt;
    const double margin = k * (positionSigma + turnSigma * rootRadius) + 2.0 * dt * speed;
    return SplitPose{mean, covariance, rotation, gravity, margin, k, dt};
}

// The body's leaf contacts with a plane: each leaf's gap along its free motion to second
// order, and the closest approach of a leaf that the rotation carries away.
SurfaceReach planeReach(const InifitePlane& plane, const SplitPose& pose, const RigidBodyModel& body,
                        SphereTreeStack& stack)
{
    const RigidMotion<double>& mean = pose.mean;
    const Matrix12d& covariance = pose.covariance;
    const Eigen::Vector3d& gravity = pose.gravity;
    const Eigen::Vector3d& omega = mean.angularVelocity;
    const double k = pose.k;
    const double dt = pose.dt;
    SurfaceReach reach;
    const Eigen::Vector3d n = widen(plane.normal);
    const Eigen::Vector3d anchor = widen(plane.point);
    visitNearLeaves(body.root, mean.position, pose.rotation, body.scale, pose.margin, stack,
                    [&](const Eigen::Vector3d& centre, double radius) { return n.dot(centre - anchor) - radius; },
                    [&](const SphereNode&, const Eigen::Vector3d& centre, double radius) {
                        const Eigen::Vector3d arm = centre - mean.position;
                        const double gap = n.dot(centre - anchor) - radius;
                        const Eigen::Vector3d pointVelocity = mean.velocity + omega.cross(arm);
                        const double rate = n.dot(pointVelocity + dt * gravity);
                        if (!(rate < 0.0)) {
                            return;
                        }
                        const double curve = n.dot(gravity + omega.cross(omega.cross(arm)));
                        if (!(curve > 0.0)) {
                            reach.z = -std::numeric_limits<double>::infinity();
                            return; // it arrives, whatever its spread
                        }
                        Vector12 gapGradient = Vector12::Zero();
                        gapGradient.segment<3>(0) = n;
                        gapGradient.segment<3>(6) = arm.cross(n);
                        const double gapSigma = sigmaOf(covariance, gapGradient);
                        if (!(gap - k * gapSigma < 0.0 || gap + rate * dt - k * gapSigma < 0.0)) {
                            return;
                        }
                        Vector12 rateGradient = Vector12::Zero();
                        rateGradient.segment<3>(3) = n;
                        rateGradient.segment<3>(9) = arm.cross(n);
                        // ∂(n · ω × (ω × r))/∂ω = (n · ω) rᵀ + (ω · r) nᵀ − 2 (n · r) ωᵀ.
                        Vector12 curveGradient = Vector12::Zero();
                        curveGradient.segment<3>(9) = n.dot(omega) * arm + omega.dot(arm) * n - 2.0 * n.dot(arm) * omega;
                        const double closest = gap - rate * rate / (2.0 * curve);
                        const Vector12 gradient = gapGradient - (rate / curve) * rateGradient +
                                                  (rate * rate / (2.0 * curve * curve)) * curveGradient;
                        reach.consider(closest, 0.0, gradient, covariance);
                    });
    return reach;
}

// A leaf of the tracked body, posed, with its arm and its velocity at the mean.
struct OwnLeaf {
    Eigen::Vector3d centre;
    double radius;
    Eigen::Vector3d arm;
    Eigen::Vector3d velocity;
};

// The closest approach of one tracked leaf to the partner's leaves near it, along their
// straight relative motion.
void considerPartnerLeaves(const OwnLeaf& own, const RigidPartner& partner, const SphereNode* partnerRoot,
                           const Eigen::Matrix3d& partnerRotation, const SplitPose& pose, SphereTreeStack& stack,
                           SurfaceReach& reach)
{
    const Matrix12d& covariance = pose.covariance;
    const double k = pose.k;
    const double dt = pose.dt;
    const Eigen::Vector3d& centre = own.centre;
    const double radius = own.radius;
    const Eigen::Vector3d& arm = own.arm;
    visitNearLeaves(
        partnerRoot, partner.position, partnerRotation, partner.scale, pose.margin, stack,
        [&](const Eigen::Vector3d& other, double otherRadius) { return (centre - other).norm() - radius - otherRadius; },
        [&](const SphereNode&, const Eigen::Vector3d& other, double otherRadius) {
            const Eigen::Vector3d offset = centre - other;
            const Eigen::Vector3d relative =
                own.velocity - (partner.velocity + partner.angularVelocity.cross(other - partner.position));
            const double approach = -offset.dot(relative);
            const double speedSquared = relative.squaredNorm();
            if (!(approach > 0.0) || !(speedSquared > 0.0)) {
                return;
            }
            const double time = approach / speedSquared;
            const Eigen::Vector3d closest = offset + time * relative;
            const double distance = closest.norm();
            if (!(distance > 1e-9)) {
                reach.z = -std::numeric_limits<double>::infinity();
                return; // dead centre: every member meets it
            }
            const Eigen::Vector3d unit = closest / distance;
            const double contactDistance = radius + otherRadius;
            Vector12 gapGradient = Vector12::Zero();
            const Eigen::Vector3d along = offset.normalized();
            gapGradient.segment<3>(0) = along;
            gapGradient.segment<3>(6) = arm.cross(along);
            const double gapSigma = sigmaOf(covariance, gapGradient);
            const double gap = offset.norm() - contactDistance;
            const double nextGap = (offset + dt * relative).norm() - contactDistance;
            if (!(gap - k * gapSigma < 0.0 || nextGap - k * gapSigma < 0.0)) {
                return;
            }
            Vector12 gradient = Vector12::Zero();
            gradient.segment<3>(0) = unit;
            gradient.segment<3>(3) = time * unit;
            gradient.segment<3>(6) = arm.cross(unit);
            gradient.segment<3>(9) = time * arm.cross(unit);
            reach.consider(distance, contactDistance, gradient, covariance);
        });
}

// The body's leaf contacts with a rigid partner (of sphere tree `partnerRoot`): the tracked
// leaves near the partner's bounding sphere against the partner's leaves near each of them.
SurfaceReach partnerReach(const RigidPartner& partner, const SphereNode* partnerRoot, const SplitPose& pose,
                          const RigidBodyModel& body, RigidSplitStacks& stacks)
{
    const RigidMotion<double>& mean = pose.mean;
    const Eigen::Vector3d& omega = mean.angularVelocity;
    const Eigen::Matrix3d partnerRotation = partner.orientation.toRotationMatrix();
    const Eigen::Vector3d partnerRootCentre = partner.position + partnerRotation * localCentre(*partnerRoot, partner.scale);
    const double partnerRootRadius = partner.scale * partnerRoot->radius;
    SurfaceReach reach;
    visitNearLeaves(
        body.root, mean.position, pose.rotation, body.scale, pose.margin, stacks.outer,
        [&](const Eigen::Vector3d& centre, double radius) {
            return (centre - partnerRootCentre).norm() - radius - partnerRootRadius;
        },
        [&](const SphereNode&, const Eigen::Vector3d& centre, double radius) {
            const Eigen::Vector3d arm = centre - mean.position;
            const OwnLeaf own{centre, radius, arm, mean.velocity + omega.cross(arm)};
            considerPartnerLeaves(own, partner, partnerRoot, partnerRotation, pose, stacks.inner, reach);
        });
    return reach;
}

} // namespace

RigidSplitChoice chooseRigidSplit(const RigidMotion<double>& mean, const Matrix12d& covariance,
                                  const RigidBodyModel& body, const RigidEnvironment& environment,
                                  const std::vector<unsigned>& partnerIndices, Physics& world,
                                  const StepConstants& constants, RigidSplitStacks& stacks)
{
    RigidSplitChoice choice;
    if (body.root == nullptr) {
        return choice;
    }
    const SplitPose pose = splitPose(mean, covariance, body, constants);
    if (body.inverseMass > 0.0) {
        for (const InifitePlane& plane : *environment.planes) {
            choose(choice, planeReach(plane, pose, body, stacks.outer), pose.k);
        }
    }
    const RigidBodyState& state = world.getRigidBodySate();
    for (std::size_t p = 0; p < environment.partners.size(); ++p) {
        const TvkGeometry* geometry = state.geometries[partnerIndices[p]];
        const SphereNode* partnerRoot =
            geometry != nullptr && geometry->getSphereTree() != nullptr ? geometry->getSphereTree()->getRoot() : nullptr;
        if (partnerRoot != nullptr) {
            const double share = choose(choice, partnerReach(environment.partners[p], partnerRoot, pose, body, stacks), pose.k);
            if (share > choice.straddle) {
                choice.straddle = share;
                choice.straddled = partnerIndices[p];
            }
        }
    }
    return choice;
}

} // namespace mixture
} // namespace tvk
