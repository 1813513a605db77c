// The two kinds of uncertainty matrix: standard-deviation kind (the spread methods) and
// covariance, the conversions between them, and a method switch through them.
#include "support/Approx.h"

#include <tvk/Physics.h>

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace tvk::test {
namespace {

Matrix6d randomSpread(unsigned seed, int rank)
{
    std::mt19937 engine(seed);
    Eigen::Matrix<double, 6, Eigen::Dynamic> factor(6, rank);
    for (Eigen::Index i = 0; i < factor.size(); ++i) {
        factor.data()[i] = static_cast<double>(engine()) / 4294967296.0 - 0.5;
    }
    // Symmetric positive semi-definite, like every spread matrix the library writes.
    const Matrix6d covariance = factor * factor.transpose();
    const Eigen::SelfAdjointEigenSolver<Matrix6d> solver(covariance);
    const Matrix6d& q = solver.eigenvectors();
    const Matrix6d root = q * solver.eigenvalues().cwiseMax(0.0).cwiseSqrt().asDiagonal() * q.transpose();
    return 0.5 * (root + root.transpose());
}

TEST(SpreadCovariance, ConversionsAreInverseSquareAndRoot)
{
    for (const int rank : {6, 3, 1}) {
        SCOPED_TRACE(rank);
        const Matrix6d spread = randomSpread(rank, rank);
        const Matrix6d covariance = covarianceOfSpread(spread);
        EXPECT_PRED_FORMAT3(MatrixNear, covariance, Matrix6d(spread * spread), 1e-14);
        EXPECT_EQ(covariance, covariance.transpose());
        EXPECT_PRED_FORMAT3(MatrixNear, spreadOfCovariance(covariance), spread, 1e-7);
        EXPECT_PRED_FORMAT3(MatrixNear, covarianceOfSpread(spreadOfCovariance(covariance)), covariance, 1e-13);
    }
    // Diagonal blocks of standard deviations give their variances; zero stays zero.
    Matrix6d spread = Matrix6d::Zero();
    spread.diagonal() << 0.1, 0.2, 0.0, 3.0, 0.5, 0.25;
    Matrix6d variances = Matrix6d::Zero();
    variances.diagonal() << 0.01, 0.04, 0.0, 9.0, 0.25, 0.0625;
    EXPECT_PRED_FORMAT3(MatrixNear, covarianceOfSpread(spread), variances, 1e-15);
    EXPECT_PRED_FORMAT3(MatrixNear, spreadOfCovariance(variances), spread, 1e-15);
    EXPECT_TRUE(covarianceOfSpread(Matrix6d::Zero()).isZero(0.0));
}

// One ImpulseSpread step of a particle whose position and velocity the host correlated
// fully, then a switch to a covariance method. Formerly the spread step left the matrix
// indefinite: UnscentedImpulse refused it and ImpulseLinearized carried it on. Converted
// with covarianceOfSpread, as the switch asks, both methods carry a covariance.
TEST(SpreadCovariance, SwitchingFromASpreadMethodToACovarianceMethod)
{
    for (const ResolveMethod next : {ResolveMethod::UnscentedImpulse, ResolveMethod::ImpulseLinearized}) {
        SCOPED_TRACE(static_cast<int>(next));
        Physics world;
        world.isLinearizedPrintActive() = false;
        world.addParticle(0.5f, true);
        Particle& particle = world.getParticleState().particles[0];
        Eigen::Matrix<double, 6, 1> x;
        x << 0.1, 0.0, 0.0, 0.1, 0.0, 0.0;
        particle.covariance = x * x.transpose();
        particle.positionUncertainty = 0.1f;
        world.getResolveMethod() = ResolveMethod::ImpulseSpread;
        world.update(0.01f);
        EXPECT_FALSE(world.validate().has_value());

        particle.covariance = covarianceOfSpread(particle.covariance);
        world.getResolveMethod() = next;
        for (int step = 0; step < 50; ++step) {
            world.update(0.01f);
        }
        const Eigen::SelfAdjointEigenSolver<Matrix6d> solver(particle.covariance);
        EXPECT_GE(solver.eigenvalues()(0), -1e-12 * solver.eigenvalues()(5));
        EXPECT_FALSE(world.validate().has_value());
    }
}

} // namespace
} // namespace tvk::test
