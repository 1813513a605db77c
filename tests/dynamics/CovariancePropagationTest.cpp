// How integrate() carries the covariances of particles and rigid bodies forward, method by
// method. Expectations come from closed forms, from products of dynamic-size matrices
// (a different code path from the fixed-size blocks of the library), and from Eigen's
// closed-form 3 × 3 eigenvalue routine instead of the iterative solver.
#include "support/Approx.h"
#include "support/TestGeometry.h"

#include <tvk/Physics.h>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tvk::test {
namespace {

constexpr float Dt = 0.01f;
constexpr float Damping = 0.7f;
const float A = std::pow(1.0f - Damping, Dt); // the step's velocity factor
const double Aw = A;
const double A2 = static_cast<double>(A * A);

// A symmetric positive definite matrix with entries of both signs, from a fixed seed.
template <int N>
Eigen::Matrix<double, N, N> randomCovariance(unsigned seed)
{
    std::mt19937 engine(seed);
    Eigen::Matrix<double, N, N> m;
    for (int i = 0; i < N * N; ++i) {
        m(i) = 2.0 * (static_cast<double>(engine()) / 4294967296.0) - 1.0;
    }
    return m * m.transpose() + 0.1 * Eigen::Matrix<double, N, N>::Identity();
}

double largestEigenvalueDirect(const Matrix3d& m)
{
    Eigen::SelfAdjointEigenSolver<Matrix3d> solver;
    solver.computeDirect(m, Eigen::EigenvaluesOnly);
    return solver.eigenvalues()(2);
}

// J P Jᵀ with J = [[topLeft, dt I], [0, a I]], as dynamic-size products.
Matrix6d throughStep(const Matrix6d& p, const Matrix3d& topLeft, double dt, double a)
{
    Eigen::MatrixXd j = Eigen::MatrixXd::Zero(6, 6);
    j.topLeftCorner(3, 3) = topLeft;
    j.topRightCorner(3, 3) = dt * Eigen::MatrixXd::Identity(3, 3);
    j.bottomRightCorner(3, 3) = a * Eigen::MatrixXd::Identity(3, 3);
    const Eigen::MatrixXd result = j * Eigen::MatrixXd(p) * j.transpose();
    return result;
}

Matrix3d ppBlock(const Matrix6d& m) { return m.topLeftCorner<3, 3>(); }
Matrix3d pvBlock(const Matrix6d& m) { return m.topRightCorner<3, 3>(); }
Matrix3d vpBlock(const Matrix6d& m) { return m.bottomLeftCorner<3, 3>(); }
Matrix3d vvBlock(const Matrix6d& m) { return m.bottomRightCorner<3, 3>(); }

constexpr ResolveMethod Out = static_cast<ResolveMethod>(10);
constexpr ResolveMethod Negative = static_cast<ResolveMethod>(-1);

const ResolveMethod AllMethods[] = {
    ResolveMethod::Penalty,          ResolveMethod::PenaltySpread,    ResolveMethod::PenaltyLinearized,
    ResolveMethod::Impulse,          ResolveMethod::ImpulseSpread,    ResolveMethod::ImpulseLinearized,
    ResolveMethod::PenaltySampled,   ResolveMethod::UnscentedPenalty, ResolveMethod::UnscentedImpulse,
    ResolveMethod::LinearizedGlobal, Out,                             Negative,
};

// --- Particles ---------------------------------------------------------------------------------

enum class ParticleRule { Unchanged, Spread, Linear };

ParticleRule particleRule(ResolveMethod method)
{
    switch (method) {
    case ResolveMethod::PenaltySpread:
    case ResolveMethod::ImpulseSpread:
        return ParticleRule::Spread;
    case ResolveMethod::PenaltyLinearized:
    case ResolveMethod::ImpulseLinearized:
    case ResolveMethod::PenaltySampled:
        return ParticleRule::Linear;
    default:
        return ParticleRule::Unchanged;
    }
}

class ParticleCovarianceTest : public testing::Test {
protected:
    Particle& addParticle(ResolveMethod method)
    {
        world_.getResolveMethod() = method;
        world_.getDamping() = Damping;
        const unsigned index = world_.addParticle(0.5f, false);
        Particle& particle = world_.getParticleState().particles[index];
        particle.velocity = Vector3(1.0f, -2.0f, 0.5f);
        return particle;
    }

    Physics world_;
};

TEST_F(ParticleCovarianceTest, EachMethodFollowsItsRule)
{
    const Matrix6d before = randomCovariance<6>(7);
    for (ResolveMethod method : AllMethods) {
        SCOPED_TRACE(static_cast<int>(method));
        Particle& particle = addParticle(method);
        particle.covariance = before;
        particle.positionUncertainty = 0.25f;
        world_.integrate(Dt);

        switch (particleRule(method)) {
        case ParticleRule::Unchanged:
            EXPECT_EQ(particle.covariance, before);
            EXPECT_EQ(particle.positionUncertainty, 0.25f);
            break;
        case ParticleRule::Spread: {
            // Linear growth of a standard-deviation-kind matrix; cross blocks stay.
            Matrix6d expected = before;
            expected.topLeftCorner<3, 3>() = ppBlock(before) + Dt * vvBlock(before);
            expected.bottomRightCorner<3, 3>() = Aw * vvBlock(before);
            EXPECT_PRED_FORMAT3(MatrixNear, particle.covariance, expected, 1e-14);
            EXPECT_NEAR(particle.positionUncertainty, largestEigenvalueDirect(ppBlock(expected)),
                        1e-6 * particle.positionUncertainty);
            break;
        }
        case ParticleRule::Linear: {
            const Matrix6d expected = throughStep(before, Matrix3d::Identity(), Dt, Aw);
            EXPECT_PRED_FORMAT3(MatrixNear, particle.covariance, expected, 1e-14);
            EXPECT_NEAR(particle.positionUncertainty,
                        std::sqrt(largestEigenvalueDirect(ppBlock(expected))),
                        1e-6 * particle.positionUncertainty);
            break;
        }
        }
        world_.removeParticle(0);
    }
}

TEST_F(ParticleCovarianceTest, IsotropicBlocksFollowTheClosedForm)
{
    const double sigma2 = 0.04;
    const double tau2 = 0.81;
    for (ResolveMethod method : {ResolveMethod::PenaltyLinearized, ResolveMethod::ImpulseLinearized,
                                 ResolveMethod::PenaltySampled}) {
        SCOPED_TRACE(static_cast<int>(method));
        Particle& particle = addParticle(method);
        particle.covariance.setZero();
        particle.covariance.topLeftCorner<3, 3>() = sigma2 * Matrix3d::Identity();
        particle.covariance.bottomRightCorner<3, 3>() = tau2 * Matrix3d::Identity();
        particle.positionUncertainty = 0.2f;
        world_.integrate(Dt);

        const Matrix6d& p = particle.covariance;
        const double dt = Dt;
        const Matrix3d identity = Matrix3d::Identity();
        EXPECT_PRED_FORMAT3(MatrixNear, ppBlock(p), ((sigma2 + dt * dt * tau2) * identity).eval(), 1e-14);
        EXPECT_PRED_FORMAT3(MatrixNear, pvBlock(p), (Aw * dt * tau2 * identity).eval(), 1e-14);
        EXPECT_PRED_FORMAT3(MatrixNear, vpBlock(p), (Aw * dt * tau2 * identity).eval(), 1e-14);
        EXPECT_PRED_FORMAT3(MatrixNear, vvBlock(p), (Aw * Aw * tau2 * identity).eval(), 1e-14);
        EXPECT_NEAR(particle.positionUncertainty, std::sqrt(sigma2 + dt * dt * tau2), 1e-7);
        world_.removeParticle(0);
    }
}

TEST_F(ParticleCovarianceTest, ZeroUncertaintyStaysZeroOrIsNotPropagated)
{
    // Spread: a zero matrix grows nothing, and the scalar is recomputed from it.
    Particle& spread = addParticle(ResolveMethod::PenaltySpread);
    spread.positionUncertainty = 0.5f;
    world_.integrate(Dt);
    EXPECT_EQ(spread.positionUncertainty, 0.0f);
    EXPECT_TRUE(spread.covariance.isZero(0.0));
    world_.removeParticle(0);

    // Linearised: a zero scalar uncertainty keeps even a non-zero covariance as it is.
    Particle& particle = addParticle(ResolveMethod::PenaltyLinearized);
    const Matrix6d before = randomCovariance<6>(11);
    particle.covariance = before;
    world_.integrate(Dt);
    EXPECT_EQ(particle.covariance, before);
    EXPECT_EQ(particle.positionUncertainty, 0.0f);
}

// --- Rigid bodies ------------------------------------------------------------------------------

enum class RigidRule { Unchanged, PenaltySpread, ImpulseSpread, Linearized, Sampled };

RigidRule rigidRule(ResolveMethod method)
{
    switch (method) {
    case ResolveMethod::PenaltySpread:
        return RigidRule::PenaltySpread;
    case ResolveMethod::ImpulseSpread:
        return RigidRule::ImpulseSpread;
    case ResolveMethod::PenaltyLinearized:
    case ResolveMethod::ImpulseLinearized:
        return RigidRule::Linearized;
    case ResolveMethod::PenaltySampled:
        return RigidRule::Sampled;
    default:
        return RigidRule::Unchanged;
    }
}

Eigen::Quaterniond toEigenQuat(const Quat& q) { return {q.getW(), q.getX(), q.getY(), q.getZ()}; }

// Rotation by angle |v| about v (the identity for v = 0).
Matrix3d rotationOf(const Eigen::Vector3d& v)
{
    const double angle = v.norm();
    return angle == 0.0 ? Matrix3d::Identity()
                        : Eigen::AngleAxisd(angle, v / angle).toRotationMatrix();
}

class RigidCovarianceTest : public testing::Test {
protected:
    RigidCovarianceTest()
        : geometry_(makeBallGeometry(0.5f))
    {
    }

    // A moving, turning body with full covariances and a velocity block of eigenvalues
    // 0.5, 2.5 and 6 in a tilted frame; the position–velocity cross blocks are small enough
    // to fit that block also once it is capped.
    RigidBody& addBody(ResolveMethod method, float positionUncertainty)
    {
        world_.getResolveMethod() = method;
        world_.getDamping() = Damping;
        const unsigned index =
            world_.addRigidBody(geometry_.get(), InertiaTensor::BoundingBox, false, false);
        RigidBody& body = world_.getRigidBodySate().bodies[index];
        body.positionUncertainty = positionUncertainty;
        body.velocity = Vector3(3.0f, 0.0f, 4.0f);
        body.angularVelocity = Vector3(0.4f, -0.8f, 1.0f);
        body.orientation = normalize(Quat(0.3f, -0.2f, 0.6f, 0.7f));
        body.covariance = randomCovariance<6>(3);
        body.covariance.topRightCorner<3, 3>() *= 0.02;
        body.covariance.bottomLeftCorner<3, 3>() *= 0.02;
        body.covariance.bottomRightCorner<3, 3>() =
            velocityFrame() * Eigen::Vector3d(0.5, 2.5, 6.0).asDiagonal() * velocityFrame().transpose();
        body.angularCovariance = randomCovariance<6>(5);
        return body;
    }

    static Matrix3d velocityFrame()
    {
        return Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 2.0, -0.5).normalized()).toRotationMatrix();
    }

    // integrate() once with `method` on a body of `uncertainty`, against the method's rule.
    void expectRigidRule(ResolveMethod method, float uncertainty);

    std::unique_ptr<TvkGeometry> geometry_;
    Physics world_;
};

// Without position uncertainty no method touches either covariance, even non-zero ones.
TEST_F(RigidCovarianceTest, EachMethodFollowsItsRuleOnlyWithPositionUncertainty)
{
    for (const float uncertainty : {0.0f, 0.2f}) {
        for (ResolveMethod method : AllMethods) {
            SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method)
                                            << ", positionUncertainty " << uncertainty);
            expectRigidRule(method, uncertainty);
        }
    }
}

void RigidCovarianceTest::expectRigidRule(ResolveMethod method, float uncertainty)
{
    RigidBody& body = addBody(method, uncertainty);
    const Matrix6d linear = body.covariance;
    const Matrix6d angular = body.angularCovariance;
    const Quat orientationBefore = body.orientation;
    const Eigen::Vector3d omegaBefore = toEigen(body.angularVelocity); // no torque: ω′
    world_.integrate(Dt);

    // The spread methods cap the velocity block at a third of the damped speed.
    const double cap = Vectormath::Aos::length(body.velocity) / 3.0f;
    ASSERT_GT(cap, 0.5);
    ASSERT_LT(cap, 2.5);
    // The rotation over the step at the damped angular velocity.
    const Matrix3d turn = rotationOf(Dt * toEigen(body.angularVelocity));

    Matrix6d expectedLinear = linear;
    Matrix6d expectedAngular = angular;
    double expectedUncertainty = uncertainty;
    const Matrix3d pvv = vvBlock(linear);
    const Matrix3d ptt = ppBlock(angular);
    const Matrix3d pww = vvBlock(angular);
    switch (uncertainty > 0.0f ? rigidRule(method) : RigidRule::Unchanged) {
    case RigidRule::Unchanged:
        break;
    case RigidRule::PenaltySpread: {
        const Matrix3d capped =
            velocityFrame() * Eigen::Vector3d(0.5, cap, cap).asDiagonal() * velocityFrame().transpose();
        expectedLinear.topLeftCorner<3, 3>() += Dt * capped;
        expectedLinear.bottomRightCorner<3, 3>() = Aw * capped;
        expectedUncertainty = largestEigenvalueDirect(ppBlock(expectedLinear));
        expectedAngular.topLeftCorner<3, 3>() = turn * ptt * turn.transpose() + Dt * pww;
        expectedAngular.bottomRightCorner<3, 3>() = Aw * pww;
        break;
    }
    case RigidRule::ImpulseSpread: {
        // Every entry is capped where that leaves a covariance; here it does not, and the
        // eigenvalues are capped instead, as under PenaltySpread.
        Matrix3d clamped = pvv.cwiseMin(cap);
        if (Eigen::SelfAdjointEigenSolver<Matrix3d>(clamped).eigenvalues()(0) < 0.0) {
            clamped = velocityFrame() * Eigen::Vector3d(0.5, cap, cap).asDiagonal() * velocityFrame().transpose();
        }
        expectedLinear.topLeftCorner<3, 3>() += Dt * clamped;
        expectedLinear.bottomRightCorner<3, 3>() = Aw * clamped;
        expectedUncertainty = largestEigenvalueDirect(ppBlock(expectedLinear));
        break;
    }
    case RigidRule::Linearized:
        expectedLinear = throughStep(linear, Matrix3d::Identity(), Dt, Aw);
        expectedUncertainty = std::sqrt(largestEigenvalueDirect(ppBlock(expectedLinear)));
        expectedAngular.topLeftCorner<3, 3>() =
            turn * ptt * turn.transpose() + (double(Dt) * double(Dt)) * pww;
        expectedAngular.bottomRightCorner<3, 3>() = A2 * pww;
        break;
    case RigidRule::Sampled: {
        expectedLinear = throughStep(linear, Matrix3d::Identity(), Dt, Aw);
        expectedUncertainty = std::sqrt(largestEigenvalueDirect(ppBlock(expectedLinear)));
        // The orientation error lives in the body frame: the step's turn seen from the
        // body before the step, at the undamped angular velocity.
        const Eigen::Vector3d theta = Dt * (toEigenQuat(orientationBefore).conjugate() * omegaBefore);
        expectedAngular = throughStep(angular, rotationOf(theta).transpose(), Dt, Aw);
        break;
    }
    }
    EXPECT_PRED_FORMAT3(MatrixNear, body.covariance, expectedLinear, 1e-12);
    EXPECT_PRED_FORMAT3(MatrixNear, body.angularCovariance, expectedAngular, 1e-6);
    EXPECT_NEAR(body.positionUncertainty, expectedUncertainty, 1e-6 * expectedUncertainty);
    if (expectedLinear == linear) {
        EXPECT_EQ(body.covariance, linear);
    }
    if (expectedAngular == angular) {
        EXPECT_EQ(body.angularCovariance, angular);
    }
    world_.removeRigidBody(0);
}

// G P Gᵀ, a congruence: the angular-velocity block is damped by a² like the cross blocks
// by a (formerly by a⁴, which let the matrix turn indefinite).
TEST_F(RigidCovarianceTest, SampledWithoutRotationAddsTheCrossBlocksAndDampsByASquared)
{
    RigidBody& body = addBody(ResolveMethod::PenaltySampled, 0.2f);
    body.angularVelocity = Vector3(0.0f);
    const Matrix6d p = body.angularCovariance;
    world_.integrate(Dt);

    const double dt = Dt;
    const Matrix3d ptt = ppBlock(p);
    const Matrix3d ptw = pvBlock(p);
    const Matrix3d pwt = vpBlock(p);
    const Matrix3d pww = vvBlock(p);
    const Matrix6d& q = body.angularCovariance;
    EXPECT_PRED_FORMAT3(MatrixNear, ppBlock(q), (ptt + dt * (ptw + pwt) + dt * dt * pww).eval(), 1e-14);
    EXPECT_PRED_FORMAT3(MatrixNear, pvBlock(q), (Aw * (ptw + dt * pww)).eval(), 1e-14);
    EXPECT_PRED_FORMAT3(MatrixNear, vvBlock(q), (Aw * Aw * pww).eval(), 1e-14);
}

// A fully correlated orientation and angular velocity, x xᵀ with x = (1, 0, 0, −1, 0, 0):
// the congruence keeps it positive semi-definite step after step (the extra a² made it
// indefinite after 5 steps and gave a negative variance after 22).
TEST_F(RigidCovarianceTest, SampledOrientationStaysACovariance)
{
    RigidBody& body = addBody(ResolveMethod::PenaltySampled, 0.2f);
    Eigen::Matrix<double, 6, 1> x;
    x << 1.0, 0.0, 0.0, -1.0, 0.0, 0.0;
    body.angularCovariance = x * x.transpose();
    for (int step = 0; step < 40; ++step) {
        world_.integrate(0.05f);
        const Matrix6d& p = body.angularCovariance;
        const Eigen::SelfAdjointEigenSolver<Matrix6d> solver(p);
        ASSERT_GE(solver.eigenvalues()(0), -1e-12 * solver.eigenvalues()(5)) << "step " << step << "\n" << p;
        ASSERT_LE((p - p.transpose()).cwiseAbs().maxCoeff(), 1e-13 * p.cwiseAbs().maxCoeff());
    }
}

// At rest the cap is 0. Capping every entry would keep the negative entries off the
// diagonal, an indefinite block; the eigenvalues are capped instead, to zero.
TEST_F(RigidCovarianceTest, ImpulseSpreadAtRestCapsTheVelocityBlockToZero)
{
    RigidBody& body = addBody(ResolveMethod::ImpulseSpread, 0.2f);
    body.velocity = Vector3(0.0f);
    body.covariance.topRightCorner<3, 3>().setZero();
    body.covariance.bottomLeftCorner<3, 3>().setZero();
    const Matrix6d p = body.covariance;
    ASSERT_LT(vvBlock(p).minCoeff(), 0.0); // entries of both signs
    world_.integrate(Dt);

    EXPECT_PRED_FORMAT3(MatrixNear, ppBlock(body.covariance), ppBlock(p), 1e-14);
    EXPECT_LT(vvBlock(body.covariance).cwiseAbs().maxCoeff(), 1e-14 * vvBlock(p).norm());
}

// Where the entrywise cap leaves the block positive semi-definite it stands, bit for bit.
TEST_F(RigidCovarianceTest, ImpulseSpreadCapsEntriesWhereThatKeepsACovariance)
{
    RigidBody& body = addBody(ResolveMethod::ImpulseSpread, 0.2f);
    body.velocity = Vector3(6.0f, 0.0f, 0.0f); // cap 2
    body.covariance.setZero();
    body.covariance.bottomRightCorner<3, 3>() << 3.0, 0.5, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0, 0.5;
    world_.integrate(Dt);

    const double cap = Vectormath::Aos::length(body.velocity) / 3.0f; // of the damped speed
    Matrix3d capped;
    capped << cap, 0.5, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0, 0.5;
    EXPECT_EQ(vvBlock(body.covariance), Matrix3d(Aw * capped));
}

// The spread methods leave the cross blocks as they are while the matrix stays a
// covariance with them, and drop them where it would not: a fully correlated position and
// velocity grows the position block faster than the correlation can follow.
TEST(SpreadPropagation, CrossBlocksGoWhereTheyNoLongerFit)
{
    Physics world;
    world.getResolveMethod() = ResolveMethod::ImpulseSpread;
    world.addParticle(0.5f, false);
    Particle& particle = world.getParticleState().particles[0];
    Eigen::Matrix<double, 6, 1> x;
    x << 0.1, 0.0, 0.0, 0.1, 0.0, 0.0;
    particle.covariance = x * x.transpose();
    world.integrate(Dt);

    const Matrix6d& p = particle.covariance;
    EXPECT_TRUE(pvBlock(p).isZero(0.0));
    EXPECT_TRUE(vpBlock(p).isZero(0.0));
    const double v = x(0) * x(0);
    EXPECT_EQ(p(0, 0), v + double(Dt) * v);
    EXPECT_EQ(p(3, 3), Aw * v);

    // A weaker correlation fits and stays.
    particle.covariance = x * x.transpose();
    particle.covariance.diagonal() += Eigen::Matrix<double, 6, 1>::Constant(0.01);
    const Matrix6d before = particle.covariance;
    world.integrate(Dt);
    EXPECT_EQ(pvBlock(particle.covariance), pvBlock(before));
}

} // namespace
} // namespace tvk::test
