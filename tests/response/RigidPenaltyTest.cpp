// The rigid-body penalty response and its variant that spreads the covariances.
#include "response/ResponseTestSupport.h"

#include "response/Responses.h"

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

namespace tvk::test {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

// Two bodies one apart along x touching off-centre, normal along x.
class RigidPenaltyTest : public DebugStoreTest {
protected:
    // The contact point (0.5, 0.2, 0.1) lies off the line between the origins, so both lever arms
    // have y and z components. The depth is 0.01, and the time step of 0.02 is used only by the
    // spread variant.
    void SetUp() override
    {
        DebugStoreTest::SetUp();
        state.bodies.resize(2);
        b().position = Vector3(1.0f, 0.0f, 0.0f);
        state.timeStep = 0.02f;
        contact = makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f), 0.01f, Point3(0.5f, 0.2f, 0.1f),
                              Point3(0.5f, 0.2f, 0.1f));
    }

    RigidBody& a() { return state.bodies[0]; }
    RigidBody& b() { return state.bodies[1]; }

    // The force on A and the torques about both origins, in double precision.
    void expectForceAndTorques(const Vector3d& forceOnA)
    {
        // B's force must be equal and opposite to A's, and each torque is taken about that body's
        // own origin. The tolerance scales with the force magnitude.
        const Vector3d rA = toEigen(Vector3(contact.pointA)) - toEigen(a().position);
        const Vector3d rB = toEigen(Vector3(contact.pointB)) - toEigen(b().position);
        const double tolerance = 1e-6 * forceOnA.norm();
        EXPECT_PRED_FORMAT3(VectorNear, a().force, toVector3(forceOnA), tolerance);
        EXPECT_PRED_FORMAT3(VectorNear, b().force, toVector3(-forceOnA), tolerance);
        EXPECT_PRED_FORMAT3(VectorNear, a().torque, toVector3(rA.cross(forceOnA)), tolerance);
        EXPECT_PRED_FORMAT3(VectorNear, b().torque, toVector3(rB.cross(-forceOnA)), tolerance);
    }

    RigidBodyState state;
    ContactPoint contact;
};

struct StiffnessCase {
    float stiffnessA;
    float stiffnessB;
    // 2ab / (a + b): for 60000 and 20000 this gives 2·60000·20000 / 80000 = 30000, and for 1000
    // and 3000 it gives 1500.
    double penalty; // the plain response's stiffness: the harmonic mean
    double spread;  // the spread response's: the larger one
};

class RigidPenaltyStiffness : public RigidPenaltyTest,
                              public testing::WithParamInterface<StiffnessCase> {};

TEST_P(RigidPenaltyStiffness, PushesTheBodiesApartAtTheContactPoints)
{
    const StiffnessCase c = GetParam();
    a().stiffness = c.stiffnessA;
    b().stiffness = c.stiffnessB;
    const RigidBodyState before = state;
    resolveRigidPenalty(state, contact);
    // The force on A is −k·depth·n, for instance −30000·0.01 = −300 along x.
    expectForceAndTorques(-c.penalty * 0.01 * toEigen(contact.normal));
    // The penalty response only sets forces and torques; the velocity stays at zero.
    EXPECT_PRED_FORMAT3(VectorNear, a().velocity, Vector3(0.0f), 0.0);

    // The state is restored, so the spread variant starts from the same bodies and does not add to
    // forces that are already set.
    state = before;
    resolveRigidPenaltySpread(state, contact);
    expectForceAndTorques(-c.spread * 0.01 * toEigen(contact.normal));
}

INSTANTIATE_TEST_SUITE_P(Cases, RigidPenaltyStiffness,
                         testing::Values(StiffnessCase{60000.0f, 60000.0f, 60000.0, 60000.0},
                                         StiffnessCase{60000.0f, 20000.0f, 30000.0, 60000.0},
                                         StiffnessCase{20000.0f, 60000.0f, 30000.0, 60000.0},
                                         StiffnessCase{1000.0f, 3000.0f, 1500.0, 3000.0}));

TEST_F(RigidPenaltyTest, ContactAtTheOriginsTurnsNothing)
{
    // Contacting at each body's origin removes both lever arms. −600 is the default stiffness
    // 60000 times the depth 0.01.
    contact.pointA = Point3(a().position);
    contact.pointB = Point3(b().position);
    resolveRigidPenalty(state, contact);
    EXPECT_PRED_FORMAT3(VectorNear, a().force, Vector3(-600.0f, 0.0f, 0.0f), 1e-3);
    EXPECT_PRED_FORMAT3(VectorNear, a().torque, Vector3(0.0f), 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, b().torque, Vector3(0.0f), 0.0);
}

TEST_F(RigidPenaltyTest, NegativeDepthPullsTheBodiesTogether)
{
    // A negative depth reverses the sign of −k·depth·n, so the force on A points along +x.
    contact.depth = -0.01f;
    resolveRigidPenalty(state, contact);
    EXPECT_GT(a().force.getX(), 0.0f);
    EXPECT_LT(b().force.getX(), 0.0f);
}

TEST_F(RigidPenaltyTest, DebugLinesGoToEveryListWhoseFlagIsSet)
{
    // With no flags set, no list receives a line.
    resolveRigidPenalty(state, contact);
    EXPECT_EQ(lineCounts(), (std::array<std::size_t, 4>{0, 0, 0, 0}));

    debug().recordPenalty = true;
    debug().recordRigidPenalty = true;
    resolveRigidPenalty(state, contact);
    // Each set flag gives its own list two lines, one per body.
    EXPECT_EQ(lineCounts(), (std::array<std::size_t, 4>{2, 0, 2, 0}));
    const Vector3 forceOnA(-600.0f, 0.0f, 0.0f);
    expectContactLines(debug().rigidPenaltyLines, a().position, b().position, forceOnA, 1e-3);
    expectContactLines(debug().penaltyLines, a().position, b().position, forceOnA, 1e-3);

    // A triangle contact (depth 0) still draws, with zero length.
    PhysicsDebug::clear();
    debug().recordPenalty = false;
    contact.depth = 0.0f;
    resolveRigidPenalty(state, contact);
    expectContactLines(debug().rigidPenaltyLines, a().position, b().position, Vector3(0.0f), 0.0);

    PhysicsDebug::clear();
    debug().recordRigidPenalty = false;
    debug().recordRigidSpread = true;
    contact.depth = 0.01f;
    // The spread variant draws only into the spread list, and with the same force as the plain
    // response.
    resolveRigidPenaltySpread(state, contact);
    EXPECT_EQ(lineCounts(), (std::array<std::size_t, 4>{0, 0, 0, 2}));
    expectContactLines(debug().rigidSpreadLines, a().position, b().position, forceOnA, 1e-3);
}

// ----- Spread variant ---------------------------------------------------------------------

TEST_F(RigidPenaltyTest, SpreadOfATriangleContactOnlyAddsARightAngle)
{
    // At depth 0 the spread variant adds π/2 to both angles and applies no force. Although A has
    // position covariance, no velocity or angular covariance is spread.
    contact.depth = 0.0f;
    a().covariance.topLeftCorner<3, 3>() = 0.1 * Matrix3d::Identity();
    a().spreadAngle = 0.5f;
    resolveRigidPenaltySpread(state, contact);
    EXPECT_FLOAT_EQ(a().spreadAngle, 0.5f + 1.5707964f);
    EXPECT_FLOAT_EQ(b().spreadAngle, 1.5707964f);
    EXPECT_PRED_FORMAT3(VectorNear, a().force, Vector3(0.0f), 0.0);
    EXPECT_TRUE(velocityBlockOf(a().covariance).isZero(0.0));
    EXPECT_TRUE(b().angularCovariance.isZero(0.0));
}

TEST_F(RigidPenaltyTest, SpreadOfExactlyKnownBodiesKeepsTheCovariancesAtZero)
{
    // A has velocity and the normal lies along z, yet with zero pose covariances every covariance
    // must stay exactly zero.
    a().velocity = Vector3(0.3f, 0.0f, 0.0f);
    contact.normal = Vector3(0.0f, 0.0f, 1.0f); // the other branch of the perpendicular
    resolveRigidPenaltySpread(state, contact);
    for (const RigidBody& body : state.bodies) {
        EXPECT_TRUE(body.covariance.isZero(0.0)) << body.covariance;
        EXPECT_TRUE(body.angularCovariance.isZero(0.0)) << body.angularCovariance;
    }
}

TEST_F(RigidPenaltyTest, SpreadFollowsTheClosedForm)
{
    // The position variances 0.02 and 0.05 sum to the 0.07 passed to penaltySpreadStrength.
    a().covariance.topLeftCorner<3, 3>() = 0.02 * Matrix3d::Identity();
    b().covariance.topLeftCorner<3, 3>() = 0.05 * Matrix3d::Identity();
    a().velocity = Vector3(0.5f, 1.0f, -0.5f);
    a().inverseMass = 0.5f;
    b().inverseMass = 0.25f;
    a().inverseInertiaWorld = fromEigen(skewedInverseInertia(1.0));
    b().inverseInertiaWorld = fromEigen(skewedInverseInertia(2.0));
    // The spread variant uses the larger stiffness, so k stays at 60000 (B's default) even though
    // A's is lowered to 20000.
    a().stiffness = 20000.0f;
    const Matrix6d positionBlocksA = a().covariance;
    resolveRigidPenaltySpread(state, contact);

    const double k = 60000.0;
    const double dt = 0.02;
    const double strength = penaltySpreadStrength(0.07, 1.0, k, 0.01);
    // A's predicted velocity includes this contact's force.
    const Vector3d predicted = toEigen(Vector3(0.5f, 1.0f, -0.5f)) + Vector3d(-k * 0.01, 0.0, 0.0) * 0.5 * dt;
    const Matrix3d across = projectorAcross(predicted.normalized());
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(a().covariance), strength * 0.5 * dt * across, 1e-5);
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(b().covariance), strength * 0.25 * dt * across, 1e-5);

    // Angular spread across the direction of the world contact point: I⁻¹ P is not
    // symmetric for an anisotropic inertia (formerly added as it is); the spread is its
    // symmetric part with the negative eigenvalues set to zero.
    const Matrix3d acrossPoint = projectorAcross(Vector3d(0.5, 0.2, 0.1).normalized());
    // This symmetrises the matrix and clamps its negative eigenvalues to zero, giving the nearest
    // symmetric positive semidefinite matrix in eigen-decomposition form.
    const auto covariancePart = [](const Matrix3d& m) {
        const Eigen::SelfAdjointEigenSolver<Matrix3d> solver(0.5 * (m + m.transpose()));
        const Matrix3d& q = solver.eigenvectors();
        return Matrix3d(q * solver.eigenvalues().cwiseMax(0.0).asDiagonal() * q.transpose());
    };
    const Matrix3d spreadA = velocityBlockOf(a().angularCovariance);
    EXPECT_PRED_FORMAT3(MatrixNear, spreadA,
                        covariancePart(dt / 6.0 * strength * skewedInverseInertia(1.0) * acrossPoint), 1e-5);
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(b().angularCovariance),
                        covariancePart(dt / 6.0 * strength * skewedInverseInertia(2.0) * acrossPoint), 1e-5);
    // Symmetry must hold exactly, and the smallest eigenvalue may fall below zero only by
    // rounding.
    EXPECT_EQ(spreadA, spreadA.transpose());
    EXPECT_GE(Eigen::SelfAdjointEigenSolver<Matrix3d>(spreadA).eigenvalues()(0), -1e-12 * spreadA.norm());

    // Position and orientation blocks and the mixed blocks stay.
    EXPECT_TRUE((a().covariance - positionBlocksA).topRows<3>().isZero(0.0));
    EXPECT_TRUE((a().covariance - positionBlocksA).leftCols<3>().isZero(0.0));
    EXPECT_TRUE(a().angularCovariance.topRows<3>().isZero(0.0));
}

TEST_F(RigidPenaltyTest, SpreadWithoutMotionOrLeverIsIsotropic)
{
    // A has no predicted motion (infinite mass, at rest) and the contact lies at the world
    // origin: both projectors are the identity.
    a().covariance.topLeftCorner<3, 3>() = 0.02 * Matrix3d::Identity();
    // With zero inverse mass and no velocity, A's predicted velocity is zero. The contact at the
    // world origin likewise has no direction, so both projectors are the identity.
    a().inverseMass = 0.0f;
    contact.pointA = contact.pointB = Point3(0.0f);
    resolveRigidPenaltySpread(state, contact);

    // Only A's position variance 0.02 enters the strength, because B's covariance is zero.
    const double strength = penaltySpreadStrength(0.02, 1.0, 60000.0, 0.01);
    const double dt = 0.02;
    // A's velocity spread is scaled by its zero inverse mass. B, with its default inverse mass of
    // 1, gets strength·dt·I.
    EXPECT_TRUE(velocityBlockOf(a().covariance).isZero(0.0));
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(b().covariance), strength * dt * Matrix3d::Identity(), 1e-5);
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(a().angularCovariance),
                        dt / 6.0 * strength * Matrix3d::Identity(), 1e-5);
}

} // namespace
} // namespace tvk::test
