// Impulse response of the rigid-body contacts that also carries the bodies' position and
// velocity uncertainty into their velocity uncertainty. Consecutive contacts that share a
// body form a run; after a run, a two-point impulse law is linearised around the pair of
// its last contact and the pair's covariances are propagated through it.
#include "response/ContactLaws.h"
#include "response/JacobianPropagation.h"
#include "response/PairJacobians.h"
#include "response/Responses.h"
#include "response/RigidContact.h"
#include "response/Spread.h"

#include <algorithm>

namespace tvk {
namespace {

constexpr Eigen::Index kOutputCount = 3; // the impulse vector

// Distance between the contact's two sphere centres in the world frame (m, float).
float sphereCentreDistance(const RigidBodyState& state, const ContactPoint& contact)
{
    const Vector3 centreA = worldPoint(state.bodies[contact.bodyA], contact.localA);
    const Vector3 centreB = worldPoint(state.bodies[contact.bodyB], contact.localB);
    return Vectormath::Aos::length(centreB - centreA);
}

// Whether `next` continues the run of `previous`: the two share bodyA or share bodyB.
bool continuesRun(const ContactPoint& previous, const ContactPoint& next)
{
    return previous.bodyA == next.bodyA || previous.bodyB == next.bodyB;
}

// The covariance update of the run that ends with `contact`; `distance` is the largest
// sphere-centre distance of the run's contacts, `snapshot` every body's velocity before
// the first impulse.
void updatePair(RigidBodyState& state, const ContactPoint& contact,
                const std::vector<Vector3>& snapshot, float distance)
{
    const RigidContact c(state, contact);
    // B placed relative to A along the direction in which the impulses pushed B. A B that
    // was not pushed gives no direction, and a pair that no impulse can move no law.
    const Vector3 pushed = c.b.velocity - snapshot[contact.bodyB];
    const float pushedLength = Vectormath::Aos::length(pushed);
    const float inverseMassSum = c.a.inverseMass + c.b.inverseMass;
    if (!(pushedLength > 0.0f) || inverseMassSum == 0.0f) {
        return;
    }
    const Vector3 offset = distance * (pushed * (1.0f / pushedLength));

    const Eigen::Matrix<double, 3, 12> jacobian = rigidPointImpulseJacobian(
        Vector3(0.0f), snapshot[contact.bodyA], offset, snapshot[contact.bodyB],
        -(1.0f + c.restitution()), inverseMassSum);
    Eigen::MatrixXd& accumulated = pairJacobian(state.pairJacobians, contact, kOutputCount);
    accumulated += jacobian;

    const Matrix3d impulseCovariance = propagateCovariance(
        Eigen::Matrix<double, 3, 12>(accumulated), blockDiagonal<12>(c.a.covariance, c.b.covariance));
    // Velocity change: inverseMass · impulse.
    addScaledToVelocityBlock(c.a.covariance, c.a.inverseMass, impulseCovariance);
    addScaledToVelocityBlock(c.b.covariance, c.b.inverseMass, impulseCovariance);
}

} // namespace

Eigen::Matrix<double, 3, 12> rigidPointImpulseJacobian(const Vector3& positionA, const Vector3& velocityA,
                                                       const Vector3& positionB, const Vector3& velocityB,
                                                       double restitutionFactor, double inverseMassSum)
{
    return jacobianOf(rigidPointImpulse(seedInputs<AutoDiff12>(positionA, 0, 12),
                                        seedInputs<AutoDiff12>(velocityA, 3, 12),
                                        seedInputs<AutoDiff12>(positionB, 6, 12),
                                        seedInputs<AutoDiff12>(velocityB, 9, 12), restitutionFactor,
                                        inverseMassSum));
}

void resolveRigidImpulseLinearizedContacts(RigidBodyState& state,
                                           const std::vector<ContactPoint>& contacts)
{
    if (contacts.empty()) {
        state.pairJacobians.clear();
        return;
    }
    resetPairJacobians(state.pairJacobians, kOutputCount);

    std::vector<Vector3> snapshot(state.bodies.size());
    std::transform(state.bodies.begin(), state.bodies.end(), snapshot.begin(),
                   [](const RigidBody& body) { return body.velocity; });

    // Every run gets one update, with the largest distance of its own contacts. A run that
    // ends before contact i is updated after contact i's impulse.
    float runDistance = 0.0f;
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        resolveRigidImpulse(state, contacts[i]);
        const float distance = sphereCentreDistance(state, contacts[i]);
        if (i > 0 && !continuesRun(contacts[i - 1], contacts[i])) {
            updatePair(state, contacts[i - 1], snapshot, runDistance);
            runDistance = 0.0f;
        }
        runDistance = std::max(runDistance, distance);
    }
    updatePair(state, contacts.back(), snapshot, runDistance);
    dropUnusedPairJacobians(state.pairJacobians);
}

} // namespace tvk
