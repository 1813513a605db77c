// The linearised global step: a plain step that carries the joint covariance of all
// particles through the Jacobian of the particle-step model, and prints it.
#include "support/Approx.h"
#include "support/LinearizedDenseReference.h"
#include "support/PhysicsProbe.h"
#include "support/TestGeometry.h"

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace tvk::test {
namespace {

constexpr float Dt = 0.01f;

Eigen::MatrixXd randomCovariance(Eigen::Index size, unsigned seed)
{
    std::mt19937 engine(seed);
    Eigen::MatrixXd factor(size, size);
    for (Eigen::Index i = 0; i < factor.size(); ++i) {
        factor.data()[i] = static_cast<double>(engine()) / 4294967296.0 - 0.5;
    }
    return factor * factor.transpose() + 0.01 * Eigen::MatrixXd::Identity(size, size);
}

// One particle at (1, 2, 3) moving with (0.5, 0, −1), no gravity, default damping.
class OneParticle : public testing::Test {
protected:
    OneParticle()
    {
        world.getResolveMethod() = ResolveMethod::LinearizedGlobal;
        world.addParticle(0.5f, true);
        Particle& particle = world.getParticleState().particles[0];
        particle.position = Vector3(1.0f, 2.0f, 3.0f);
        particle.velocity = Vector3(0.5f, 0.0f, -1.0f);
        world.getParticleState().globalCovariance = randomCovariance(6, 3);
    }

    PhysicsProbe world;
};

TEST_F(OneParticle, PrintsInputOutputAndJacobian)
{
    // M = 0.3^0.01 = 0.988032 (six digits); dt prints as 0.01.
    const std::string expected =
        "Input xVal:\n"
        "  1\n"
        "  2\n"
        "  3\n"
        "0.5\n"
        "  0\n"
        " -1\n"
        "\n"
        "Output (value):\n"
        "y(0) = 1.005\n"
        "y(1) = 2\n"
        "y(2) = 2.99\n"
        "y(3) = 0.494016\n"
        "y(4) = 0\n"
        "y(5) = -0.988032\n"
        "\n"
        "Jacobian:\n"
        "       1        0        0     0.01        0        0\n"
        "       0        1        0        0     0.01        0\n"
        "       0        0        1        0        0     0.01\n"
        "       0        0        0 0.988032        0        0\n"
        "       0        0        0        0 0.988032        0\n"
        "       0        0        0        0        0 0.988032\n";
    testing::internal::CaptureStdout();
    world.update(Dt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST_F(OneParticle, PrintoutCanBeSwitchedOff)
{
    world.isLinearizedPrintActive() = false;
    testing::internal::CaptureStdout();
    world.update(Dt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(OneParticle, FreeParticleCovarianceFollowsTheBlockFormula)
{
    world.isLinearizedPrintActive() = false;
    const Eigen::MatrixXd p = world.getParticleState().globalCovariance;
    const int particleSteps = world.getParticleState().stepCount;
    const int rigidSteps = world.getRigidBodySate().stepCount;
    world.update(Dt);

    const double dt = Dt;
    const double m = std::pow(1.0f - 0.7f, Dt);
    const Eigen::Matrix3d ppp = p.topLeftCorner(3, 3);
    const Eigen::Matrix3d ppv = p.topRightCorner(3, 3);
    const Eigen::Matrix3d pvp = p.bottomLeftCorner(3, 3);
    const Eigen::Matrix3d pvv = p.bottomRightCorner(3, 3);
    Matrix6d expected;
    expected << ppp + dt * (ppv + pvp) + dt * dt * pvv, m * (ppv + dt * pvv),
        m * (pvp + dt * pvv), m * m * pvv;

    EXPECT_PRED_FORMAT3(MatrixNear, world.getParticleState().particles[0].covariance, expected, 1e-14);
    EXPECT_PRED_FORMAT3(MatrixNear, world.getParticleState().globalCovariance, expected, 1e-14);
    EXPECT_EQ(world.getParticleState().stepCount, particleSteps + 1);
    EXPECT_EQ(world.getRigidBodySate().stepCount, rigidSteps + 1);
    // The particle itself moved by the plain step.
    EXPECT_PRED_FORMAT3(VectorNear, world.getParticleState().particles[0].position,
                        Vector3(1.005f, 2.0f, 2.99f), 1e-6);
}

// Three overlapping particles in a row, the middle one touching both others.
class TouchingParticles : public testing::Test {
protected:
    TouchingParticles()
    {
        world.getResolveMethod() = ResolveMethod::LinearizedGlobal;
        world.isLinearizedPrintActive() = false;
        const Vector3 positions[] = {Vector3(0.0f, 0.0f, 0.0f), Vector3(0.9f, 0.2f, 0.0f),
                                     Vector3(1.7f, 0.5f, 0.3f)};
        for (const Vector3& position : positions) {
            const unsigned i = world.addParticle(0.5f, true);
            world.getParticleState().particles[i].position = position;
            world.getParticleState().particles[i].velocity = Vector3(0.1f * i, -0.2f, 0.0f);
        }
    }

    PhysicsProbe world;
};

TEST_F(TouchingParticles, JointCovarianceIsCarriedByTheModelsJacobian)
{
    ParticleState& state = world.getParticleState();
    const Eigen::MatrixXd before = randomCovariance(18, 5);
    state.globalCovariance = before;
    // The model is evaluated on the state before the step, with this step's contacts.
    const std::vector<Particle> particlesBefore = state.particles;
    world.update(Dt);
    ASSERT_EQ(world.particleContacts.size(), 2u);

    const LinearizedStepModel model(particlesBefore, world.particleContacts, world.getDamping(), Dt);
    const DenseLinearization dense = linearizeDensely(model, particleStateVector(particlesBefore));
    const Eigen::MatrixXd expected = propagateDensely(dense.jacobian, before);
    EXPECT_PRED_FORMAT3(MatrixNear, state.globalCovariance, expected, 1e-13);
    for (int i = 0; i < 3; ++i) {
        const Matrix6d block = state.globalCovariance.block<6, 6>(6 * i, 6 * i);
        EXPECT_EQ(state.particles[i].covariance, block);
    }
}

TEST_F(TouchingParticles, ContactsCreateCrossCovariances)
{
    // Position uncertainty only, no correlation between particles to begin with.
    ParticleState& state = world.getParticleState();
    state.globalCovariance = Eigen::MatrixXd::Zero(18, 18);
    for (int i = 0; i < 3; ++i) {
        state.globalCovariance.block<3, 3>(6 * i, 6 * i) = 0.01 * Eigen::Matrix3d::Identity();
    }
    world.update(Dt);
    const Eigen::MatrixXd& p = state.globalCovariance;
    // Velocity of 0 against position of 1 (they touch), and 0 against 2 through particle 1.
    EXPECT_GT((p.block<3, 3>(3, 6).norm()), 0.0);
    EXPECT_GT((p.block<6, 6>(0, 12).norm()), 0.0);
    EXPECT_PRED_FORMAT3(MatrixNear, p, Eigen::MatrixXd(p.transpose()), 1e-15);
}

TEST_F(TouchingParticles, WrongSizedCovarianceIsRebuiltFromTheParticles)
{
    PhysicsProbe rebuilt(world);
    PhysicsProbe explicitlySet(world);
    for (PhysicsProbe* probe : {&rebuilt, &explicitlySet}) {
        probe->registerNew();
        for (int i = 0; i < 3; ++i) {
            probe->getParticleState().particles[i].covariance = randomCovariance(6, 10 + i);
        }
    }
    Eigen::MatrixXd blockDiagonal = Eigen::MatrixXd::Zero(18, 18);
    for (int i = 0; i < 3; ++i) {
        blockDiagonal.block<6, 6>(6 * i, 6 * i) = explicitlySet.getParticleState().particles[i].covariance;
    }
    explicitlySet.getParticleState().globalCovariance = blockDiagonal;
    rebuilt.getParticleState().globalCovariance = Eigen::MatrixXd::Identity(12, 12); // two particles' worth

    rebuilt.update(Dt);
    explicitlySet.update(Dt);
    EXPECT_EQ(rebuilt.getParticleState().globalCovariance.rows(), 18);
    EXPECT_EQ(rebuilt.getParticleState().globalCovariance, explicitlySet.getParticleState().globalCovariance);
}

// After a remove and an add the joint covariance is rebuilt from the particles' own
// blocks: each particle keeps its own uncertainty. Formerly the sizes still matched, and
// the particle moved into the freed slot took over the removed particle's rows.
TEST_F(TouchingParticles, RemovingAndAddingRebuildsFromTheParticlesOwnBlocks)
{
    ParticleState& state = world.getParticleState();
    for (int i = 0; i < 3; ++i) {
        state.particles[i].position = Vector3(5.0f * i, 0.0f, 0.0f); // apart: no contacts
        state.particles[i].covariance = randomCovariance(6, 50 + i);
    }
    world.update(Dt);
    const Matrix6d movedBlock = state.particles[2].covariance;
    world.removeParticle(0); // particle 2 moves into slot 0
    EXPECT_EQ(state.globalCovariance.size(), 0);
    const unsigned added = world.addParticle(0.5f, true);
    state.particles[added].position = Vector3(20.0f, 0.0f, 0.0f);
    ASSERT_EQ(state.particles.size(), 3u);

    // The same particles in a fresh world, stepped once from their own blocks.
    PhysicsProbe fresh(world);
    fresh.registerNew();
    world.update(Dt);
    fresh.update(Dt);
    EXPECT_EQ(state.globalCovariance, fresh.getParticleState().globalCovariance);
    const double m = std::pow(1.0f - 0.7f, Dt);
    Matrix6d f = Matrix6d::Identity();
    f.topRightCorner<3, 3>() = double(Dt) * Matrix3d::Identity();
    f.bottomRightCorner<3, 3>() = m * Matrix3d::Identity();
    EXPECT_PRED_FORMAT3(MatrixNear, state.particles[0].covariance, Matrix6d(f * movedBlock * f.transpose()), 1e-14);
}

// A particle whose covariance the host has changed since the last step enters the next
// with the host's block and without cross terms (formerly the step overwrote the edit
// with the joint matrix's old block).
TEST_F(TouchingParticles, HostEditsOfAParticleCovarianceEnterTheNextStep)
{
    ParticleState& state = world.getParticleState();
    state.globalCovariance = Eigen::MatrixXd::Zero(18, 18);
    for (int i = 0; i < 3; ++i) {
        state.globalCovariance.block<3, 3>(6 * i, 6 * i) = 0.01 * Eigen::Matrix3d::Identity();
    }
    world.update(Dt);
    ASSERT_GT((state.globalCovariance.block<6, 6>(0, 6).norm()), 0.0); // cross terms exist

    state.particles[1].covariance = 100.0 * Matrix6d::Identity();
    Eigen::MatrixXd expectedStart = state.globalCovariance;
    expectedStart.middleRows<6>(6).setZero();
    expectedStart.middleCols<6>(6).setZero();
    expectedStart.block<6, 6>(6, 6) = state.particles[1].covariance;

    PhysicsProbe explicitlySet(world);
    explicitlySet.registerNew();
    explicitlySet.getParticleState().globalCovariance = expectedStart;
    explicitlySet.getParticleState().globalCovarianceBlocks.resize(6, 0);
    world.update(Dt);
    explicitlySet.update(Dt);
    EXPECT_EQ(state.globalCovariance, explicitlySet.getParticleState().globalCovariance);
    EXPECT_GT(state.particles[1].covariance(0, 0), 99.0);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(state.globalCovariance);
    EXPECT_GE(solver.eigenvalues()(0), -1e-12 * solver.eigenvalues().maxCoeff());
}

// The bookkeeping is part of the state: a copy steps exactly as the original.
TEST_F(TouchingParticles, ACopyCarriesTheJointCovariance)
{
    world.getParticleState().globalCovariance = randomCovariance(18, 7);
    world.update(Dt);
    PhysicsProbe copy(world);
    copy.registerNew();
    for (PhysicsProbe* w : {&world, &copy}) {
        w->getParticleState().particles[2].covariance(3, 3) += 1.0;
        w->update(Dt);
    }
    EXPECT_EQ(copy.getParticleState().globalCovariance, world.getParticleState().globalCovariance);
}

TEST(LinearizedGlobalStep, WithoutParticlesRigidBodiesTakeAPlainStep)
{
    auto geometry = makeBallGeometry(0.5f);
    Physics linearized;
    Physics plain;
    for (Physics* world : {&linearized, &plain}) {
        world->addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
        world->getRigidBodySate().bodies[0].velocity = Vector3(1.0f, 2.0f, 0.0f);
        world->isGravityActive() = true;
    }
    linearized.getResolveMethod() = ResolveMethod::LinearizedGlobal;
    linearized.update(Dt);
    plain.update(Dt);
    const RigidBody& moved = linearized.getRigidBodySate().bodies[0];
    EXPECT_NE(moved.position.getX(), 0.0f);
    EXPECT_PRED_FORMAT3(VectorNear, moved.position, plain.getRigidBodySate().bodies[0].position, 0.0);
    EXPECT_PRED_FORMAT3(VectorNear, moved.velocity, plain.getRigidBodySate().bodies[0].velocity, 0.0);
    EXPECT_EQ(linearized.getParticleState().stepCount, 1);
}

} // namespace
} // namespace tvk::test
