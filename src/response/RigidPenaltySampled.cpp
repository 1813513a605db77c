// Penalty response of the rigid-body contacts that also estimates, by sampling the poses
// of the first contact's two bodies, how their position and orientation uncertainty
// spreads the contact force and torques, and adds the sample covariances to those two
// bodies.
#include "collision/SphereContact.h"
#include "numeric/EigenConversions.h"
#include "numeric/NumericRoutines.h"
#include "numeric/Random.h"
#include "response/Responses.h"
#include "response/RigidContact.h"
#include "response/Spread.h"

#include <algorithm>

namespace tvk {
namespace {

constexpr int kSampleSlots = 100; // slot 0 is the reference, slots 1 to 99 one sample each
constexpr double kSampleDivisor = 100.0;
// The time step (s) over which force and torque act on the velocities: fixed, not the
// world's.
constexpr double kPropagationStep = 0.01;
constexpr float kQuaternionExpEpsilon = 1e-7f;

// Perturbations of the two bodies of a contact: position offsets, world frame (m), and
// turns of the orientation, applied on the right.
struct PosePerturbation {
    Vector3 positionA;
    Quat turnA;
    Vector3 positionB;
    Quat turnB;
};

// Force on the contact's first body and the contact torques on both (N, N·m).
struct ContactLoad {
    Vector3 force;
    Vector3 torqueA;
    Vector3 torqueB;
};

// The penalty force and torques of `contact` for its bodies moved by `perturbation`, with
// the contact point and normal recomputed from the moved sphere centres. Single precision.
ContactLoad sampledContactResponse(const RigidBodyState& state, const ContactPoint& contact,
                                   const PosePerturbation& perturbation)
{
    using Vectormath::Aos::cross;
    using Vectormath::Aos::rotate;
    const RigidBody& a = state.bodies[contact.bodyA];
    const RigidBody& b = state.bodies[contact.bodyB];
    const Vector3 positionA = a.position + perturbation.positionA;
    const Vector3 positionB = b.position + perturbation.positionB;
    const Quat orientationA = a.orientation * perturbation.turnA;
    const Quat orientationB = b.orientation * perturbation.turnB;

    const Vector3 centreA = positionA + rotate(orientationA, contact.localA);
    const Vector3 centreB = positionB + rotate(orientationB, contact.localB);
    const SphereContact touch = sphereContact(centreA, contact.radiusA, centreB, contact.radiusB);
    const Vector3 force = -std::max(a.stiffness, b.stiffness) * contact.depth * touch.normal;
    return {force, cross(touch.point - positionA, force), cross(touch.point - positionB, -force)};
}

// Adds (x − reference)(x − reference)ᵀ to `sum`.
void addDeviation(Matrix3d& sum, const Eigen::Vector3d& x, const Eigen::Vector3d& reference)
{
    const Eigen::Vector3d deviation = x - reference;
    sum += deviation * deviation.transpose();
}

} // namespace

void resolveRigidPenaltySampled(RigidBodyState& state, const std::vector<ContactPoint>& contacts)
{
    if (contacts.empty()) {
        return;
    }
    RandomEngine engine(kSamplingSeed);
    for (const ContactPoint& contact : contacts) {
        resolveRigidPenalty(state, contact);
    }

    RigidBody& a = contactBody(state, contacts.front().bodyA);
    RigidBody& b = contactBody(state, contacts.front().bodyB);
    // The reference: A's and B's accumulators as all contacts (and anything before) left them.
    const Eigen::Vector3d referenceForce = toEigen(a.force);
    const Eigen::Vector3d referenceTorqueA = toEigen(a.torque);
    const Eigen::Vector3d referenceTorqueB = toEigen(b.torque);

    // The covariance blocks do not change while sampling: factor each once.
    const Matrix3d positionFactorA = choleskyLowerUnchecked(positionBlock(a.covariance));
    const Matrix3d positionFactorB = choleskyLowerUnchecked(positionBlock(b.covariance));
    const Matrix3d orientationFactorA = choleskyLowerUnchecked(positionBlock(a.angularCovariance));
    const Matrix3d orientationFactorB = choleskyLowerUnchecked(positionBlock(b.angularCovariance));

    Matrix3d forceSum = Matrix3d::Zero();
    Matrix3d torqueSumA = Matrix3d::Zero();
    Matrix3d torqueSumB = Matrix3d::Zero();
    for (int k = 1; k < kSampleSlots; ++k) {
        PosePerturbation perturbation;
        perturbation.positionA = sampleGaussian(engine, positionFactorA);
        perturbation.positionB = sampleGaussian(engine, positionFactorB);
        // Half rotation vectors (rad), turned into quaternions once for all contacts.
        perturbation.turnA =
            quaternionExp(sampleGaussian(engine, orientationFactorA), kQuaternionExpEpsilon);
        perturbation.turnB =
            quaternionExp(sampleGaussian(engine, orientationFactorB), kQuaternionExpEpsilon);

        // The sample sums every contact's response, each contact's own bodies moved by A's
        // and B's perturbations.
        Eigen::Vector3d force = Eigen::Vector3d::Zero();
        Eigen::Vector3d torqueA = Eigen::Vector3d::Zero();
        Eigen::Vector3d torqueB = Eigen::Vector3d::Zero();
        for (const ContactPoint& contact : contacts) {
            const ContactLoad load = sampledContactResponse(state, contact, perturbation);
            force += toEigen(load.force);
            torqueA += toEigen(load.torqueA);
            torqueB += toEigen(load.torqueB);
        }
        addDeviation(forceSum, force, referenceForce);
        addDeviation(torqueSumA, torqueA, referenceTorqueA);
        addDeviation(torqueSumB, torqueB, referenceTorqueB);
    }
    const Matrix3d forceCovariance = forceSum / kSampleDivisor;
    const Matrix3d torqueCovarianceA = torqueSumA / kSampleDivisor;
    const Matrix3d torqueCovarianceB = torqueSumB / kSampleDivisor;

    const double scaleA = kPropagationStep * static_cast<double>(a.inverseMass);
    const double scaleB = kPropagationStep * static_cast<double>(b.inverseMass);
    const double factorA = scaleA * scaleA;
    const double factorB = scaleB * scaleB;
    // The force part goes to rows and columns 6–8 of the state covariances.
    a.stateCovariance.block<3, 3>(6, 6) += factorA * forceCovariance;
    b.stateCovariance.block<3, 3>(6, 6) += factorB * forceCovariance;
    const Matrix3d rotationA = rotationMatrix(a.orientation);
    const Matrix3d rotationB = rotationMatrix(b.orientation);
    velocityBlock(a.angularCovariance) += factorA * rotationA.transpose() * torqueCovarianceA * rotationA;
    velocityBlock(b.angularCovariance) += factorB * rotationB.transpose() * torqueCovarianceB * rotationB;
}

} // namespace tvk
