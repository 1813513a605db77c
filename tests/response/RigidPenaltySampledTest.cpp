// Rigid-body penalty response with the force and torque covariances of the first
// contact's bodies estimated by sampling their poses.
#include "response/Responses.h"
#include "response/RigidTestScene.h"
#include "support/Approx.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tvk::test {
namespace {

// A at the origin, B at (1, 0, 0), spheres of radius 0.25 at (0.3, 0, 0) on A and
// (−0.3, 0, 0) on B: centres 0.4 apart, depth 0.1, force 60000 · 0.1 along x.
// Bodies 2 and 3 touch likewise further along x.
class RigidPenaltySampled : public testing::Test {
protected:
    RigidBodyState state = makeBodies(4);
    std::vector<ContactPoint> contacts;

    void SetUp() override
    {
        for (unsigned i = 0; i < 4; ++i) {
            state.bodies[i].position = Vector3(float(i), 0.0f, 0.0f);
        }
        state.bodies[1].inverseMass = 0.5f;
        state.bodies[1].orientation = Quat::rotationY(0.7f);
        contacts.push_back(firstContact());
    }

    ContactPoint firstContact() const
    {
        return sphereContact(state, 0, 1, Vector3(0.3f, 0.0f, 0.0f),
                             rotate(conj(state.bodies[1].orientation), Vector3(-0.3f, 0.0f, 0.0f)));
    }

    void givePoseCovariances(double position, double orientation)
    {
        for (RigidBody& body : state.bodies) {
            body.covariance.topLeftCorner<3, 3>() = position * Matrix3d::Identity();
            body.angularCovariance.topLeftCorner<3, 3>() = orientation * Matrix3d::Identity();
        }
    }

    static Matrix3d forceBlock(const RigidBody& body) { return body.stateCovariance.block<3, 3>(6, 6); }
};

TEST_F(RigidPenaltySampled, TwoRunsGiveBitIdenticalCovariances)
{
    givePoseCovariances(1e-4, 1e-3);
    RigidBodyState other = state;

    resolveRigidPenaltySampled(state, contacts);
    resolveRigidPenaltySampled(other, contacts);

    for (int i = 0; i < 2; ++i) {
        const RigidBody& one = state.bodies[i];
        const RigidBody& two = other.bodies[i];
        EXPECT_EQ(std::memcmp(one.stateCovariance.data(), two.stateCovariance.data(), sizeof(Matrix12d)), 0);
        EXPECT_EQ(std::memcmp(one.angularCovariance.data(), two.angularCovariance.data(), sizeof(Matrix6d)), 0);
    }
    EXPECT_GT(forceBlock(state.bodies[0]).trace(), 0.0);
}

// The force samples go to rows and columns 6–8 of stateCovariance, the torque samples to
// the angular-velocity blocks; nothing else changes.
TEST_F(RigidPenaltySampled, WritesOnlyTheForceBlockOfTheStateAndTheAngularVelocityBlocks)
{
    givePoseCovariances(1e-4, 1e-3);
    const RigidBodyState before = state;

    resolveRigidPenaltySampled(state, contacts);

    for (int i = 0; i < 2; ++i) {
        const RigidBody& body = state.bodies[i];
        Matrix12d stateChange = body.stateCovariance - before.bodies[i].stateCovariance;
        EXPECT_GT(stateChange.block(6, 6, 3, 3).trace(), 0.0);
        stateChange.block<3, 3>(6, 6).setZero();
        EXPECT_TRUE(stateChange.isZero(0.0));

        Matrix6d angularChange = body.angularCovariance - before.bodies[i].angularCovariance;
        EXPECT_GT(angularChange.block(3, 3, 3, 3).trace(), 0.0);
        angularChange.block<3, 3>(3, 3).setZero();
        EXPECT_TRUE(angularChange.isZero(0.0));

        EXPECT_EQ(body.covariance, before.bodies[i].covariance);
    }
    // Force scaled by (0.01 · inverseMass)²: B's block is a quarter of A's.
    EXPECT_PRED_FORMAT3(MatrixNear, forceBlock(state.bodies[1]), 0.25 * forceBlock(state.bodies[0]), 1e-12);
}

// For small isotropic position uncertainty σ² on A alone, the sampled normal tilts by
// (I − n nᵀ)(−δpA)/ℓ, so the force covariance is about (k d / ℓ)² σ² (I − n nᵀ) · 99/100:
// none along n. 99 samples: a sampling error of order 10 %.
TEST_F(RigidPenaltySampled, ForceCovarianceFollowsThePositionUncertainty)
{
    state.bodies[0].covariance.topLeftCorner<3, 3>() = 1e-6 * Matrix3d::Identity();

    resolveRigidPenaltySampled(state, contacts);

    const double ell = 0.4;
    const double force = 60000.0 * 0.1;
    const Eigen::Vector3d n(1.0, 0.0, 0.0);
    const Matrix3d expected = 0.99 * (force / ell) * (force / ell) * 1e-6 *
                              (Matrix3d::Identity() - n * n.transpose()) * (0.01 * 0.01);
    const Matrix3d sampled = forceBlock(state.bodies[0]);
    EXPECT_NEAR(sampled.trace(), expected.trace(), 0.35 * expected.trace());
    EXPECT_LT(n.dot(sampled * n), 1e-3 * expected.trace());
}

TEST_F(RigidPenaltySampled, ExactPosesChangeNothing)
{
    const RigidBodyState before = state;

    resolveRigidPenaltySampled(state, contacts);

    // Every sample equals the reference up to single-precision rounding of the recomputed
    // contact point and normal.
    const double forceScale = 0.01 * 0.01 * 6000.0 * 6000.0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_LT(state.bodies[i].stateCovariance.norm(), 1e-12 * forceScale);
        EXPECT_LT(state.bodies[i].angularCovariance.norm(), 1e-12 * forceScale);
    }
    EXPECT_NE(state.bodies[0].force.getX(), before.bodies[0].force.getX());
}

TEST_F(RigidPenaltySampled, BodiesOfLaterContactsGetTheirForceButNoCovariance)
{
    givePoseCovariances(1e-4, 1e-3);
    contacts.push_back(sphereContact(state, 2, 3, Vector3(0.3f, 0.0f, 0.0f), Vector3(-0.3f, 0.0f, 0.0f)));
    const RigidBodyState before = state;

    resolveRigidPenaltySampled(state, contacts);

    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(state.bodies[i].stateCovariance, before.bodies[i].stateCovariance);
        EXPECT_EQ(state.bodies[i].angularCovariance, before.bodies[i].angularCovariance);
        EXPECT_EQ(state.bodies[i].covariance, before.bodies[i].covariance);
    }
    EXPECT_PRED_FORMAT3(VectorNear, state.bodies[2].force, Vector3(-6000.0f, 0.0f, 0.0f), 0.1);

    // An empty list changes nothing at all.
    const RigidBodyState after = state;
    resolveRigidPenaltySampled(state, {});
    EXPECT_EQ(std::memcmp(&state.bodies[0].force, &after.bodies[0].force, sizeof(Vector3)), 0);
    EXPECT_EQ(state.bodies[0].stateCovariance, after.bodies[0].stateCovariance);
}

// Only the contacts of the first contact's bodies are sampled, and only those bodies'
// poses are perturbed. A contact between two other bodies 10 m away, with uncertain poses
// of its own, changes nothing (formerly it was sampled with A's and B's perturbations and
// measured against A's force, and took A's force variance from 1e-8 to thousands).
TEST_F(RigidPenaltySampled, AnUnrelatedContactChangesNothing)
{
    givePoseCovariances(1e-4, 1e-3);
    RigidBodyState alone = state;
    resolveRigidPenaltySampled(alone, contacts);

    state.bodies[2].position = Vector3(12.0f, 0.0f, 0.0f);
    state.bodies[3].position = Vector3(13.0f, 0.0f, 0.0f);
    state.bodies[3].stiffness = 20000.0f;
    contacts.push_back(sphereContact(state, 2, 3, Vector3(0.3f, 0.0f, 0.0f), Vector3(-0.3f, 0.0f, 0.0f)));
    resolveRigidPenaltySampled(state, contacts);

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(state.bodies[i].stateCovariance, alone.bodies[i].stateCovariance);
        EXPECT_EQ(state.bodies[i].angularCovariance, alone.bodies[i].angularCovariance);
    }
}

// A second contact of B with a third body counts towards B's loads; the third body is not
// perturbed and keeps its covariances. Listed with B second or first, it gives the same.
// With exactly known poses every sample equals the reference, however many contacts the
// bodies have (formerly the reference was A's accumulated force while the samples summed
// every contact's force on its first body, so B's second contact showed up as spread).
TEST_F(RigidPenaltySampled, ContactsOfTheSampledBodiesWithOthersAreSampledToo)
{
    state.bodies[2].position = Vector3(2.0f, 0.0f, 0.0f);
    const Vector3 onB = rotate(conj(state.bodies[1].orientation), Vector3(0.3f, 0.0f, 0.0f));
    std::vector<ContactPoint> reversedContacts = contacts;
    contacts.push_back(sphereContact(state, 1, 2, onB, Vector3(-0.3f, 0.0f, 0.0f)));
    reversedContacts.push_back(sphereContact(state, 2, 1, Vector3(-0.3f, 0.0f, 0.0f), onB));

    RigidBodyState exact = state;
    resolveRigidPenaltySampled(exact, contacts);
    const double forceScale = 0.01 * 0.01 * 6000.0 * 6000.0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_LT(exact.bodies[i].stateCovariance.norm(), 1e-12 * forceScale);
        EXPECT_LT(exact.bodies[i].angularCovariance.norm(), 1e-12 * forceScale);
    }

    givePoseCovariances(1e-4, 1e-3);
    RigidBodyState alone = state;
    resolveRigidPenaltySampled(alone, {contacts.front()});
    RigidBodyState reversed = state;
    const RigidBodyState before = state;
    resolveRigidPenaltySampled(state, contacts);
    resolveRigidPenaltySampled(reversed, reversedContacts);

    EXPECT_PRED_FORMAT3(MatrixNear, forceBlock(state.bodies[0]), forceBlock(alone.bodies[0]), 1e-12);
    EXPECT_GT((forceBlock(state.bodies[1]) - forceBlock(alone.bodies[1])).norm(),
              0.1 * forceBlock(alone.bodies[1]).norm());
    EXPECT_EQ(state.bodies[2].stateCovariance, before.bodies[2].stateCovariance);
    EXPECT_EQ(state.bodies[2].angularCovariance, before.bodies[2].angularCovariance);
    for (int i = 0; i < 2; ++i) {
        EXPECT_PRED_FORMAT3(MatrixNear, forceBlock(reversed.bodies[i]), forceBlock(state.bodies[i]), 1e-12);
        EXPECT_PRED_FORMAT3(MatrixNear, Matrix6d(reversed.bodies[i].angularCovariance),
                            Matrix6d(state.bodies[i].angularCovariance), 1e-12);
    }
}

} // namespace
} // namespace tvk::test
