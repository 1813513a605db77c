// Penalty response of the rigid-body contacts that also carries the bodies' position
// uncertainty into their velocity and angular-velocity uncertainty: each resting contact
// adds the Jacobian of its force and torques to its pair's matrix, and each pair's
// covariances are propagated once through the sum.
#include "numeric/Covariance.h"
#include "numeric/EigenConversions.h"
#include "response/ContactLaws.h"
#include "response/JacobianPropagation.h"
#include "response/PairJacobians.h"
#include "response/Responses.h"
#include "response/RigidContact.h"
#include "response/Spread.h"

#include <algorithm>

namespace tvk {
namespace {

constexpr Eigen::Index kOutputCount = 9; // force on A, torque on A, torque on B
// The propagation's time step (s): fixed, not the world's.
constexpr double kPropagationStep = 0.01;

RigidPenaltyContact penaltyContact(const RigidBody& a, const RigidBody& b, const ContactPoint& contact)
{
    RigidPenaltyContact law;
    law.rotatedLocalA = rotationMatrix(a.orientation) * toEigen(contact.localA);
    law.rotatedLocalB = rotationMatrix(b.orientation) * toEigen(contact.localB);
    law.radiusA = contact.radiusA;
    law.radiusB = contact.radiusB;
    // The larger stiffness, times the depth, in single precision.
    law.forceCoefficient = -std::max(a.stiffness, b.stiffness) * contact.depth;
    return law;
}

// Propagates the position and orientation covariances of bodies a and b through the
// pair's accumulated Jacobian into their velocity and angular-velocity blocks.
void propagatePair(RigidBody& a, RigidBody& b, const Eigen::Matrix<double, 9, 12>& jacobian)
{
    const Matrix12d joint = blockDiagonal<12>(positionBlock(a.covariance), positionBlock(b.covariance),
                                              positionBlock(a.angularCovariance),
                                              positionBlock(b.angularCovariance));
    const Matrix3d forceCovariance = propagateCovariance(jacobian.middleRows<3>(0), joint);
    const Matrix3d torqueCovarianceA = propagateCovariance(jacobian.middleRows<3>(3), joint);
    const Matrix3d torqueCovarianceB = propagateCovariance(jacobian.middleRows<3>(6), joint);

    addScaledToVelocityBlock(a.covariance, kPropagationStep * static_cast<double>(a.inverseMass),
                             forceCovariance);
    addScaledToVelocityBlock(b.covariance, kPropagationStep * static_cast<double>(b.inverseMass),
                             forceCovariance);

    // The world-frame inverse inertia, formed in single precision, is symmetric only up to
    // its rounding; made symmetric, I⁻¹ D I⁻¹ is a congruence and stays a covariance.
    const double stepSquared = kPropagationStep * kPropagationStep;
    Matrix3d inverseInertiaA = toEigen(a.inverseInertiaWorld);
    Matrix3d inverseInertiaB = toEigen(b.inverseInertiaWorld);
    symmetrize(inverseInertiaA);
    symmetrize(inverseInertiaB);
    // The velocity block of an angular covariance is its angular-velocity block.
    velocityBlock(a.angularCovariance) +=
        stepSquared * inverseInertiaA * torqueCovarianceA * inverseInertiaA;
    velocityBlock(b.angularCovariance) +=
        stepSquared * inverseInertiaB * torqueCovarianceB * inverseInertiaB;
}

} // namespace

Eigen::Matrix<double, 9, 12> rigidPenaltyJacobian(const Vector3& originA, const Vector3& originB,
                                                  const RigidPenaltyContact& contact)
{
    // Only the six position inputs carry derivatives: the law holds the orientations at
    // their current values, so the orientation columns are zero.
    Eigen::Matrix<double, 9, 12> jacobian = Eigen::Matrix<double, 9, 12>::Zero();
    jacobian.leftCols<6>() = jacobianOf(rigidPenaltyOutputs(seedInputs<AutoDiff6>(originA, 0, 6),
                                                            seedInputs<AutoDiff6>(originB, 3, 6),
                                                            contact));
    return jacobian;
}

void resolveRigidPenaltyLinearizedContacts(RigidBodyState& state,
                                           const std::vector<ContactPoint>& contacts)
{
    resetPairJacobians(state.pairJacobians, kOutputCount);

    for (const ContactPoint& contact : contacts) {
        resolveRigidPenalty(state, contact);
        const RigidContact c(state, contact);
        if (c.normalSpeed() < 0.0f) {
            continue; // approaching contact points: the force alone
        }
        pairJacobian(state.pairJacobians, contact, kOutputCount) +=
            rigidPenaltyJacobian(c.a.position, c.b.position, penaltyContact(c.a, c.b, contact));
    }

    // A pair without a linearised contact in this resolution has a zero Jacobian and
    // nothing to add: it leaves the map.
    PairJacobianMap& jacobians = state.pairJacobians;
    for (auto entry = jacobians.begin(); entry != jacobians.end();) {
        if (isUnusedPairJacobian(entry->second)) {
            entry = jacobians.erase(entry);
            continue;
        }
        const BodyPair& pair = entry->first;
        TVK_ASSERT(pair.first < state.bodies.size() && pair.second < state.bodies.size());
        propagatePair(state.bodies[pair.first], state.bodies[pair.second], entry->second);
        ++entry;
    }
}

} // namespace tvk
