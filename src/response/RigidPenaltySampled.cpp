// Penalty response of the rigid-body contacts that also estimates, by sampling the poses
// of the first contact's two bodies A and B, how their position and orientation
// uncertainty spreads the force and torques that their contacts exert on them, and adds
// the sample covariances to those two bodies.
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

// A perturbation of one body's pose: a position offset, world frame (m), and a turn of the
// orientation, applied on the right.
struct PosePerturbation {
    Vector3 position;
    Quat turn;
};

const PosePerturbation kUnperturbed{Vector3(0.0f), Quat::identity()};

// Force on a contact's first body and the contact torques on both (N, N·m).
struct ContactLoad {
    Vector3 force;
    Vector3 torqueA;
    Vector3 torqueB;
};

// The penalty force and torques of `contact` with its first body moved by `onA` and its
// second by `onB`, the contact point and normal recomputed from the moved sphere centres.
// Single precision.
ContactLoad sampledContactResponse(const RigidBodyState& state, const ContactPoint& contact,
                                   const PosePerturbation& onA, const PosePerturbation& onB)
{
    using Vectormath::Aos::cross;
    using Vectormath::Aos::rotate;
    const RigidBody& a = state.bodies[contact.bodyA];
    const RigidBody& b = state.bodies[contact.bodyB];
    const Vector3 positionA = a.position + onA.position;
    const Vector3 positionB = b.position + onB.position;
    const Quat orientationA = a.orientation * onA.turn;
    const Quat orientationB = b.orientation * onB.turn;

    const Vector3 centreA = positionA + rotate(orientationA, contact.localA);
    const Vector3 centreB = positionB + rotate(orientationB, contact.localB);
    const SphereContact touch = sphereContact(centreA, contact.radiusA, centreB, contact.radiusB);
    const Vector3 force = -std::max(a.stiffness, b.stiffness) * contact.depth * touch.normal;
    return {force, cross(touch.point - positionA, force), cross(touch.point - positionB, -force)};
}

// Force and torque on each of the two sampled bodies, summed over their contacts (N, N·m).
struct SampledLoads {
    Eigen::Vector3d forceA = Eigen::Vector3d::Zero();
    Eigen::Vector3d torqueA = Eigen::Vector3d::Zero();
    Eigen::Vector3d forceB = Eigen::Vector3d::Zero();
    Eigen::Vector3d torqueB = Eigen::Vector3d::Zero();
};

// The loads on bodies `a` and `b` from every contact that involves either, with a's pose
// moved by `onA` and b's by `onB`; the other body of such a contact stays where it is.
// Contacts between other bodies take no part.
SampledLoads sampleLoads(const RigidBodyState& state, const std::vector<ContactPoint>& contacts,
                         unsigned a, unsigned b, const PosePerturbation& onA,
                         const PosePerturbation& onB)
{
    SampledLoads loads;
    const auto perturbationOf = [&](unsigned body) -> const PosePerturbation& {
        return body == a ? onA : body == b ? onB : kUnperturbed;
    };
    const auto add = [&](unsigned body, const Vector3& force, const Vector3& torque) {
        if (body == a) {
            loads.forceA += toEigen(force);
            loads.torqueA += toEigen(torque);
        } else if (body == b) {
            loads.forceB += toEigen(force);
            loads.torqueB += toEigen(torque);
        }
    };
    for (const ContactPoint& contact : contacts) {
        if (contact.bodyA != a && contact.bodyA != b && contact.bodyB != a && contact.bodyB != b) {
            continue;
        }
        const ContactLoad load = sampledContactResponse(state, contact, perturbationOf(contact.bodyA),
                                                        perturbationOf(contact.bodyB));
        add(contact.bodyA, load.force, load.torqueA);
        add(contact.bodyB, -load.force, load.torqueB);
    }
    return loads;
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

    const unsigned indexA = contacts.front().bodyA;
    const unsigned indexB = contacts.front().bodyB;
    RigidBody& a = contactBody(state, indexA);
    RigidBody& b = contactBody(state, indexB);
    // The reference: the same contacts' loads at the unperturbed poses.
    const SampledLoads reference = sampleLoads(state, contacts, indexA, indexB, kUnperturbed, kUnperturbed);

    // The covariance blocks do not change while sampling: factor each once.
    const Matrix3d positionFactorA = covarianceFactor(positionBlock(a.covariance));
    const Matrix3d positionFactorB = covarianceFactor(positionBlock(b.covariance));
    const Matrix3d orientationFactorA = covarianceFactor(positionBlock(a.angularCovariance));
    const Matrix3d orientationFactorB = covarianceFactor(positionBlock(b.angularCovariance));

    Matrix3d forceSumA = Matrix3d::Zero();
    Matrix3d forceSumB = Matrix3d::Zero();
    Matrix3d torqueSumA = Matrix3d::Zero();
    Matrix3d torqueSumB = Matrix3d::Zero();
    for (int k = 1; k < kSampleSlots; ++k) {
        PosePerturbation onA;
        PosePerturbation onB;
        onA.position = sampleGaussian(engine, positionFactorA);
        onB.position = sampleGaussian(engine, positionFactorB);
        // Half rotation vectors (rad), turned into quaternions once for all contacts.
        onA.turn = quaternionExp(sampleGaussian(engine, orientationFactorA), kQuaternionExpEpsilon);
        onB.turn = quaternionExp(sampleGaussian(engine, orientationFactorB), kQuaternionExpEpsilon);

        const SampledLoads loads = sampleLoads(state, contacts, indexA, indexB, onA, onB);
        addDeviation(forceSumA, loads.forceA, reference.forceA);
        addDeviation(forceSumB, loads.forceB, reference.forceB);
        addDeviation(torqueSumA, loads.torqueA, reference.torqueA);
        addDeviation(torqueSumB, loads.torqueB, reference.torqueB);
    }

    const double scaleA = kPropagationStep * static_cast<double>(a.inverseMass);
    const double scaleB = kPropagationStep * static_cast<double>(b.inverseMass);
    const double factorA = scaleA * scaleA;
    const double factorB = scaleB * scaleB;
    // The force part goes to rows and columns 6–8 of the state covariances.
    a.stateCovariance.block<3, 3>(6, 6) += factorA * (forceSumA / kSampleDivisor);
    b.stateCovariance.block<3, 3>(6, 6) += factorB * (forceSumB / kSampleDivisor);
    const Matrix3d rotationA = rotationMatrix(a.orientation);
    const Matrix3d rotationB = rotationMatrix(b.orientation);
    velocityBlock(a.angularCovariance) +=
        factorA * rotationA.transpose() * (torqueSumA / kSampleDivisor) * rotationA;
    velocityBlock(b.angularCovariance) +=
        factorB * rotationB.transpose() * (torqueSumB / kSampleDivisor) * rotationB;
}

} // namespace tvk
