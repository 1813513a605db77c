// Rigid-body impulse response with the covariances carried through the Jacobian of a
// two-point impulse law, once per run of contacts.
#include "response/ContactLaws.h"
#include "response/Responses.h"
#include "response/RigidTestScene.h"
#include "support/Approx.h"
#include "support/FiniteDifferences.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tvk::test {
namespace {

using Vector12d = Eigen::Matrix<double, 12, 1>;
using Jacobian = Eigen::Matrix<double, 3, 12>;

struct PointImpulseCase {
    const char* name;
    Vector3 positionA, velocityA, positionB, velocityB;
    double tolerance;
};

TEST(RigidPointImpulseJacobian, MatchesFiniteDifferences)
{
    const PointImpulseCase cases[] = {
        {"general", Vector3(0.0f), Vector3(0.5f, -0.25f, 0.1f), Vector3(0.3f, 0.2f, -0.1f),
         Vector3(-1.0f, 0.4f, 0.2f), 1e-7},
        {"axis-aligned with zeros", Vector3(0.0f), Vector3(0.0f), Vector3(0.4f, 0.0f, 0.0f),
         Vector3(-2.0f, 0.0f, 0.0f), 1e-7},
        // B at A: |r| has no derivative there, n = r / (|r| + 0.001) has (I / 0.001).
        {"zero distance", Vector3(0.0f), Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f), Vector3(0.0f, 2.0f, 0.0f), 1e-5},
    };
    for (const PointImpulseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double restitutionFactor = -1.5;
        const double inverseMassSum = 1.5;
        const Jacobian jacobian = rigidPointImpulseJacobian(c.positionA, c.velocityA, c.positionB, c.velocityB,
                                                            restitutionFactor, inverseMassSum);
        Vector12d x;
        x << toEigen(c.positionA), toEigen(c.velocityA), toEigen(c.positionB), toEigen(c.velocityB);
        const auto impulse = [&](const Vector12d& s) {
            return rigidPointImpulse<double>(s.segment<3>(0), s.segment<3>(3), s.segment<3>(6), s.segment<3>(9),
                                             restitutionFactor, inverseMassSum);
        };
        EXPECT_PRED_FORMAT3(MatrixNear, jacobian, centralDifferenceJacobian(impulse, x, 1e-9), c.tolerance);
        EXPECT_TRUE(jacobian.allFinite());
    }
}

// Five bodies on the x axis at 0, 1, 3, 6 and 10, body i moving at −i m/s along x, so
// that in every contact (a, b) with a < b the two approach. Spheres of radius 0.25 at the
// body origins; contacts from a to b along +x.
class RigidImpulseLinearized : public testing::Test {
protected:
    RigidBodyState state = makeBodies(5);

    void SetUp() override
    {
        const float xs[] = {0.0f, 1.0f, 3.0f, 6.0f, 10.0f};
        for (unsigned i = 0; i < 5; ++i) {
            RigidBody& body = state.bodies[i];
            body.position = Vector3(xs[i], 0.0f, 0.0f);
            body.velocity = Vector3(-float(i), 0.0f, 0.0f);
            body.inverseMass = 1.0f / float(i + 1);
            body.restitution = 0.5f;
            body.covariance = 1e-3 * Matrix6d::Identity();
            body.covariance(0, 3) = body.covariance(3, 0) = 2e-4;
        }
    }

    ContactPoint contact(unsigned a, unsigned b) const
    {
        return sphereContact(state, a, b, Vector3(0.0f), Vector3(0.0f));
    }

    // The update's Jacobian for the pair (a, b) at run distance m: B placed at m along the
    // direction in which B's velocity changed, both at their velocities before.
    Jacobian expectedJacobian(const RigidBodyState& before, unsigned a, unsigned b, float m) const
    {
        const Vector3 pushed = state.bodies[b].velocity - before.bodies[b].velocity;
        const Vector3 offset = m * Vectormath::Aos::normalize(pushed);
        const float e = 0.5f;
        return rigidPointImpulseJacobian(Vector3(0.0f), before.bodies[a].velocity, offset, before.bodies[b].velocity,
                                         -(1.0f + e), before.bodies[a].inverseMass + before.bodies[b].inverseMass);
    }
};

TEST_F(RigidImpulseLinearized, SingleContactGetsItsImpulseAndOneUpdate)
{
    const ContactPoint c = contact(0, 1);
    const RigidBodyState before = state;
    RigidBodyState plain = state;
    resolveRigidImpulse(plain, c);

    resolveRigidImpulseLinearizedContacts(state, {c});

    for (int i = 0; i < 2; ++i) {
        EXPECT_PRED_FORMAT3(VectorNear, state.bodies[i].velocity, plain.bodies[i].velocity, 0.0);
        EXPECT_PRED_FORMAT3(VectorNear, state.bodies[i].angularVelocity, plain.bodies[i].angularVelocity, 0.0);
    }
    const Jacobian j = expectedJacobian(before, 0, 1, 1.0f);
    EXPECT_PRED_FORMAT3(MatrixNear, state.pairJacobians.at(BodyPair{0, 1}), j, 1e-12);

    Eigen::Matrix<double, 12, 12> joint = Eigen::Matrix<double, 12, 12>::Zero();
    joint.topLeftCorner<6, 6>() = before.bodies[0].covariance;
    joint.bottomRightCorner<6, 6>() = before.bodies[1].covariance;
    const Matrix3d d = j * joint * j.transpose();
    const Matrix3d addedA = state.bodies[0].covariance.bottomRightCorner<3, 3>() - 1e-3 * Matrix3d::Identity();
    const Matrix3d addedB = state.bodies[1].covariance.bottomRightCorner<3, 3>() - 1e-3 * Matrix3d::Identity();
    EXPECT_PRED_FORMAT3(MatrixNear, addedA, d, 1e-12);
    EXPECT_PRED_FORMAT3(MatrixNear, addedB, 0.25 * d, 1e-12);
}

// Consecutive contacts sharing bodyA or bodyB form a run; each run gets exactly one
// update, for its last contact, with the largest distance among its own contacts.
TEST_F(RigidImpulseLinearized, UpdatesEveryRunOnceWithItsOwnDistance)
{
    struct Update {
        unsigned a, b;
        float distance;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned, unsigned>> contacts;
        std::vector<Update> updates;
    };
    const Case cases[] = {
        {"two runs sharing no body", {{0, 1}, {2, 3}}, {{0, 1, 1.0f}, {2, 3, 3.0f}}},
        {"one run through a shared bodyA", {{0, 1}, {0, 2}}, {{0, 2, 3.0f}}},
        {"last run starts at the last contact", {{0, 1}, {0, 2}, {3, 4}}, {{0, 2, 3.0f}, {3, 4, 4.0f}}},
        {"one run through a shared bodyB", {{0, 2}, {1, 2}}, {{1, 2, 3.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        state.pairJacobians.clear();
        std::vector<ContactPoint> contacts;
        for (const auto& [a, b] : c.contacts) {
            contacts.push_back(contact(a, b));
        }
        const RigidBodyState before = state;

        resolveRigidImpulseLinearizedContacts(state, contacts);

        for (const auto& [a, b] : c.contacts) {
            const auto found = state.pairJacobians.find(BodyPair{a, b});
            const auto update = std::find_if(c.updates.begin(), c.updates.end(),
                                             [a = a, b = b](const Update& u) { return u.a == a && u.b == b; });
            if (update == c.updates.end()) {
                EXPECT_TRUE(found == state.pairJacobians.end() || found->second.isZero(0.0)) << a << "-" << b;
            } else {
                ASSERT_NE(found, state.pairJacobians.end()) << a << "-" << b;
                EXPECT_PRED_FORMAT3(MatrixNear, found->second, expectedJacobian(before, a, b, update->distance),
                                    1e-12);
            }
        }
    }
}

TEST_F(RigidImpulseLinearized, PairWhoseBWasNotPushedIsNotUpdated)
{
    state.bodies[1].velocity = Vector3(2.0f, 0.0f, 0.0f); // separating: no impulse
    const RigidBodyState before = state;

    resolveRigidImpulseLinearizedContacts(state, {contact(0, 1)});

    EXPECT_EQ(state.pairJacobians.count(BodyPair{0, 1}), 0u);
    EXPECT_EQ(state.bodies[0].covariance, before.bodies[0].covariance);
    EXPECT_EQ(state.bodies[1].covariance, before.bodies[1].covariance);
}

// The map holds the pairs of the latest resolution only: entries of earlier ones go, the
// one of the pair in contact now is rebuilt from zeros.
TEST_F(RigidImpulseLinearized, HoldsThePairsOfThisResolutionOnly)
{
    state.pairJacobians[BodyPair{0, 1}] = Eigen::MatrixXd::Ones(9, 12);
    state.pairJacobians[BodyPair{2, 3}] = Eigen::MatrixXd::Ones(3, 12);
    state.pairJacobians[BodyPair{5, 7}] = Eigen::MatrixXd(); // indices of removed bodies
    const RigidBodyState before = state;

    RigidBodyState scene = state;
    resolveRigidImpulseLinearizedContacts(scene, {contact(0, 1)});
    std::swap(scene, state); // expectedJacobian() reads the state after the impulse
    ASSERT_EQ(state.pairJacobians.size(), 1u);
    EXPECT_PRED_FORMAT3(MatrixNear, state.pairJacobians.at(BodyPair{0, 1}),
                        expectedJacobian(before, 0, 1, 1.0f), 1e-12);

    resolveRigidImpulseLinearizedContacts(scene, {});
    EXPECT_TRUE(scene.pairJacobians.empty());
    EXPECT_EQ(scene.bodies[0].covariance, before.bodies[0].covariance);
}

} // namespace
} // namespace tvk::test
