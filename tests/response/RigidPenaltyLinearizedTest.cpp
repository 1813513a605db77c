// Rigid-body penalty response with the covariances carried through the Jacobian of the
// contact force and torques, accumulated per pair.
#include "response/ContactLaws.h"
#include "response/Responses.h"
#include "response/RigidTestScene.h"
#include "support/Approx.h"
#include "support/FiniteDifferences.h"

#include <gtest/gtest.h>

namespace tvk::test {
namespace {

using Vector6d = Eigen::Matrix<double, 6, 1>;
using Jacobian = Eigen::Matrix<double, 9, 12>;

// A single case: the world origins of A and B, the contact law, and the tolerance for comparing
// against finite differences.
struct PenaltyJacobianCase {
    const char* name;
    Vector3 originA, originB;
    RigidPenaltyContact law;
    double tolerance;
};

// The Jacobian is 9×12. Its rows are the force and then the torques on A and B. Its columns are
// A's and B's positions followed by the two orientations. Only the six position columns are
// checked numerically.
TEST(RigidPenaltyJacobian, MatchesFiniteDifferences)
{
    // The force coefficients are negative, as in jacobianOf below, where the coefficient is −60000
    // times the depth.
    const PenaltyJacobianCase cases[] = {
        {"general", Vector3(0.1f, 0.2f, 0.3f), Vector3(1.0f, 0.1f, 0.2f),
         {Eigen::Vector3d(0.3, 0.1, -0.2), Eigen::Vector3d(-0.25, 0.0, 0.1), 0.3, 0.35, -150.0}, 1e-7},
        {"axis-aligned with zeros", Vector3(0.0f), Vector3(1.0f, 0.0f, 0.0f),
         {Eigen::Vector3d(0.3, 0.0, 0.0), Eigen::Vector3d(-0.3, 0.0, 0.0), 0.25, 0.25, -6000.0}, 1e-7},
        // r = 0: the length has no derivative, but n = r / (|r| + 0.001) has, I / 0.001;
        // the central difference approaches it to first order in the step.
        {"coincident sphere centres", Vector3(0.0f), Vector3(0.6f, 0.0f, 0.0f),
         {Eigen::Vector3d(0.3, 0.0, 0.0), Eigen::Vector3d(-0.3, 0.0, 0.0), 0.25, 0.25, -6000.0}, 1e-5},
    };
    for (const PenaltyJacobianCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Jacobian jacobian = rigidPenaltyJacobian(c.originA, c.originB, c.law);
        Vector6d x;
        // x stacks A's origin before B's, matching the order of the left six Jacobian columns.
        x << toEigen(c.originA), toEigen(c.originB);
        // The outputs are instantiated in double, so the 1e-9 step is not drowned by
        // single-precision rounding.
        const auto outputs = [&c](const Vector6d& p) {
            return rigidPenaltyOutputs<double>(p.head<3>(), p.tail<3>(), c.law);
        };
        const Eigen::Matrix<double, 9, 6> positions = jacobian.leftCols<6>();
        EXPECT_PRED_FORMAT3(MatrixNear, positions, centralDifferenceJacobian(outputs, x, 1e-9), c.tolerance);
        // The orientation columns must be exactly zero. The propagation test with zero position
        // covariance depends on this.
        EXPECT_TRUE(jacobian.rightCols<6>().isZero(0.0)); // the orientations are held fixed
        EXPECT_TRUE(jacobian.allFinite());
    }
}

// A at the origin, B at (1, 0, 0) turned half a turn about z, spheres of radius 0.25 at
// (0.3, 0, 0) in both frames: centres 0.4 apart, depth 0.1, at rest (vn = 0).
class RigidPenaltyLinearized : public testing::Test {
protected:
    RigidBodyState state = makeBodies(2);
    ContactPoint contact;

    void SetUp() override
    {
        RigidBody& b = state.bodies[1];
        b.position = Vector3(1.0f, 0.0f, 0.0f);
        // A half turn about z maps B's local (0.3, 0, 0) to world x = 0.7. A's sphere centre is at
        // 0.3, so the centres are 0.4 apart, and with radius sum 0.5 the depth is 0.1.
        b.orientation = Quat::rotationZ(3.14159265f);
        b.inverseMass = 0.5f;
        // A gets an anisotropic inverse inertia so that the angular propagation, which multiplies
        // by it on both sides, is tested with distinct diagonal values.
        state.bodies[0].inverseInertiaWorld = Matrix3::scale(Vector3(2.0f, 3.0f, 4.0f));
        contact = sphereContact(state, 0, 1, Vector3(0.3f, 0.0f, 0.0f), Vector3(0.3f, 0.0f, 0.0f));
        for (RigidBody& body : state.bodies) {
            // Only the top-left blocks are filled: a non-diagonal position covariance and an
            // isotropic orientation covariance. The bottom-right velocity blocks start at zero and
            // receive the propagated terms.
            body.covariance.topLeftCorner<3, 3>() << 2.0, 0.5, 0.0, 0.5, 1.0, 0.2, 0.0, 0.2, 3.0;
            body.covariance.topLeftCorner<3, 3>() *= 1e-4;
            body.angularCovariance.topLeftCorner<3, 3>() = 1e-3 * Matrix3d::Identity();
        }
    }

    // The Jacobian of `c` at the current poses, its law built independently here.
    Jacobian jacobianOf(const ContactPoint& c) const
    {
        const RigidBody& a = state.bodies[c.bodyA];
        const RigidBody& b = state.bodies[c.bodyB];
        RigidPenaltyContact law;
        law.rotatedLocalA = rotationOf(a.orientation) * toEigen(c.localA);
        law.rotatedLocalB = rotationOf(b.orientation) * toEigen(c.localB);
        law.radiusA = c.radiusA;
        law.radiusB = c.radiusB;
        // The coefficient is formed in float, as the code under test does, so the 1e-12
        // comparisons are not spoiled by rounding: −60000·0.1 = −6000.
        law.forceCoefficient = -60000.0f * c.depth; // formed in single precision
        return rigidPenaltyJacobian(a.position, b.position, law);
    }

    // The joint covariance is block-diagonal in the Jacobian's column order (A position, B
    // position, A orientation, B orientation), with no cross-body correlation.
    Eigen::Matrix<double, 12, 12> jointCovariance() const
    {
        Eigen::Matrix<double, 12, 12> joint = Eigen::Matrix<double, 12, 12>::Zero();
        joint.block<3, 3>(0, 0) = state.bodies[0].covariance.topLeftCorner<3, 3>();
        joint.block<3, 3>(3, 3) = state.bodies[1].covariance.topLeftCorner<3, 3>();
        joint.block<3, 3>(6, 6) = state.bodies[0].angularCovariance.topLeftCorner<3, 3>();
        joint.block<3, 3>(9, 9) = state.bodies[1].angularCovariance.topLeftCorner<3, 3>();
        return joint;
    }

    // Checks both bodies' velocity and angular-velocity blocks against one propagation
    // through `jacobian` from `before`.
    void expectPropagated(const RigidBodyState& before, const Jacobian& jacobian) const
    {
        const Eigen::Matrix<double, 12, 12> joint = jointCovariance();
        // The scale is 0.01 times each body's inverse mass: 1.0 for A (its default) and 0.5 for B.
        // The velocity covariance added is (s F) Σ (s F)ᵀ.
        const double scales[] = {0.01 * 1.0, 0.01 * 0.5};
        for (int i = 0; i < 2; ++i) {
            const Eigen::Matrix<double, 3, 12> force = jacobian.topRows<3>();
            // Torque rows start at 3 for body 0 and at 6 for body 1.
            const Eigen::Matrix<double, 3, 12> torque = jacobian.middleRows<3>(3 + 3 * i);
            const Matrix3d inertia = toEigen(state.bodies[i].inverseInertiaWorld);
            const Matrix3d expectedVelocity = scales[i] * scales[i] * force * joint * force.transpose();
            // 1e-4 is 0.01². The inverse inertia appears on both sides, I⁻¹ T Σ Tᵀ I⁻¹.
            const Matrix3d expectedAngular = 1e-4 * inertia * torque * joint * torque.transpose() * inertia;
            // The comparison uses differences, so whatever was in the velocity blocks before does
            // not enter the expected value.
            const Matrix3d addedVelocity = state.bodies[i].covariance.bottomRightCorner<3, 3>() -
                                           before.bodies[i].covariance.bottomRightCorner<3, 3>();
            const Matrix3d addedAngular = state.bodies[i].angularCovariance.bottomRightCorner<3, 3>() -
                                          before.bodies[i].angularCovariance.bottomRightCorner<3, 3>();
            EXPECT_PRED_FORMAT3(MatrixNear, addedVelocity, expectedVelocity, 1e-9) << "body " << i;
            EXPECT_PRED_FORMAT3(MatrixNear, addedAngular, expectedAngular, 1e-9) << "body " << i;
        }
    }
};

TEST_F(RigidPenaltyLinearized, CreatesThePairEntryAndPropagatesThroughIt)
{
    const RigidBodyState before = state;
    const Jacobian expected = jacobianOf(contact);

    resolveRigidPenaltyLinearizedContacts(state, {contact});

    ASSERT_EQ(state.pairJacobians.count(BodyPair{0, 1}), 1u);
    const Eigen::MatrixXd& entry = state.pairJacobians.at(BodyPair{0, 1});
    EXPECT_PRED_FORMAT3(MatrixNear, entry, expected, 1e-12);
    expectPropagated(before, entry);
    // Index (4, 4) lies inside A's velocity block, so it must have grown.
    EXPECT_GT(state.bodies[0].covariance(4, 4), 0.0);
    // The penalty force with the harmonic mean of the stiffnesses, 60000.
    EXPECT_PRED_FORMAT3(VectorNear, state.bodies[0].force, Vector3(-6000.0f, 0.0f, 0.0f), 0.1);
}

TEST_F(RigidPenaltyLinearized, TwoContactsOfAPairAreSummedBeforeThePropagation)
{
    // The second contact uses offset sphere centres, so its Jacobian differs from the first.
    // Propagating the sum once gives cross terms that two separate propagations would not.
    const ContactPoint second = sphereContact(state, 0, 1, Vector3(0.3f, 0.1f, 0.0f), Vector3(0.3f, -0.1f, 0.0f));
    const RigidBodyState before = state;
    const Jacobian sum = jacobianOf(contact) + jacobianOf(second);

    resolveRigidPenaltyLinearizedContacts(state, {contact, second});

    EXPECT_PRED_FORMAT3(MatrixNear, state.pairJacobians.at(BodyPair{0, 1}), sum, 1e-12);
    expectPropagated(before, sum);
}

// Resting and separating contacts get a pair entry and a covariance change; the approaching one,
// with B moving towards A, gets neither. All three still receive the penalty force of −6000 along
// x.
TEST_F(RigidPenaltyLinearized, OnlyContactsWhosePointsApproachAreNotLinearised)
{
    struct Case {
        const char* name;
        Vector3 velocityB;
        bool linearised;
    };
    for (const Case& c : {Case{"resting", Vector3(0.0f), true}, Case{"separating", Vector3(1.0f, 0.0f, 0.0f), true},
                          Case{"approaching", Vector3(-1.0f, 0.0f, 0.0f), false}}) {
        SCOPED_TRACE(c.name);
        // Each case works on its own copy, so the cases do not affect one another.
        RigidBodyState scene = state;
        scene.bodies[1].velocity = c.velocityB;

        resolveRigidPenaltyLinearizedContacts(scene, {contact});

        EXPECT_EQ(scene.pairJacobians.count(BodyPair{0, 1}), c.linearised ? 1u : 0u);
        EXPECT_EQ(scene.bodies[0].covariance != state.bodies[0].covariance, c.linearised);
        EXPECT_PRED_FORMAT3(VectorNear, scene.bodies[0].force, Vector3(-6000.0f, 0.0f, 0.0f), 0.1);
    }
}

TEST_F(RigidPenaltyLinearized, ExactPositionsChangeNoCovarianceWhateverTheOrientationBlocks)
{
    for (RigidBody& body : state.bodies) {
        // With the whole position covariance at zero, and the orientation columns of the Jacobian
        // exactly zero, J Σ Jᵀ vanishes whatever the orientation blocks hold. The pair entry
        // itself is still nonzero.
        body.covariance.setZero();
    }
    const RigidBodyState before = state;

    resolveRigidPenaltyLinearizedContacts(state, {contact});

    EXPECT_FALSE(state.pairJacobians.at(BodyPair{0, 1}).isZero(0.0));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(state.bodies[i].covariance.isZero(0.0));
        EXPECT_EQ(state.bodies[i].angularCovariance, before.bodies[i].angularCovariance);
    }
}

// The map holds the pairs of the latest resolution only: entries of earlier ones go, the
// one of the pair in contact now is rebuilt from zeros.
TEST_F(RigidPenaltyLinearized, HoldsThePairsOfThisResolutionOnly)
{
    // The stale entries are a wrongly sized matrix for (0, 1), the reversed pair (1, 0), and a
    // pair whose indices do not exist. The entry for (0, 1) must match a freshly computed
    // Jacobian, so the old ones were not accumulated into it.
    state.pairJacobians[BodyPair{0, 1}] = Eigen::MatrixXd::Ones(3, 12);
    state.pairJacobians[BodyPair{1, 0}] = Eigen::MatrixXd::Ones(9, 12);
    state.pairJacobians[BodyPair{5, 7}] = Eigen::MatrixXd(); // indices of removed bodies
    const RigidBodyState before = state;

    RigidBodyState scene = state;
    resolveRigidPenaltyLinearizedContacts(scene, {contact});
    ASSERT_EQ(scene.pairJacobians.size(), 1u);
    EXPECT_PRED_FORMAT3(MatrixNear, scene.pairJacobians.at(BodyPair{0, 1}), jacobianOf(contact), 1e-12);

    // An empty contact list clears the map and leaves every covariance as it was.
    resolveRigidPenaltyLinearizedContacts(state, {});
    EXPECT_TRUE(state.pairJacobians.empty());
    EXPECT_EQ(state.bodies[0].covariance, before.bodies[0].covariance);
    EXPECT_EQ(state.bodies[0].angularCovariance, before.bodies[0].angularCovariance);
}

} // namespace
} // namespace tvk::test
