// Impulse response with the covariance carried through the Jacobian of the impulse.
#include "response/ContactLaws.h"
#include "response/ParticleTestPair.h"
#include "response/Responses.h"
#include "support/Approx.h"
#include "support/FiniteDifferences.h"

#include <tvk/PhysicsDebug.h>

#include <gtest/gtest.h>

namespace tvk::test {
namespace {

using Vector12d = Eigen::Matrix<double, 12, 1>;
using Jacobian = Eigen::Matrix<double, 3, 12>;

// J = [−A | −B | A | B] with A = (β/ℓ)((Δv·u)(I − u uᵀ) + u Δvᵀ (I − u uᵀ)), B = β u uᵀ.
Jacobian closedFormJacobian(const Eigen::Vector3d& deltaP, const Eigen::Vector3d& deltaV, double beta)
{
    const double ell = deltaP.norm();
    // u is the unit normal from a to b; ell must be nonzero, so this is used only for centres that
    // are apart.
    const Eigen::Vector3d u = deltaP / ell;
    // p is the projector I − u uᵀ from the formula above.
    const Matrix3d p = projectorAcross(u);
    const Matrix3d a = (beta / ell) * (deltaV.dot(u) * p + u * deltaV.transpose() * p);
    const Matrix3d b = beta * u * u.transpose();
    Jacobian j;
    // The columns follow the state order position A, velocity A, position B, velocity B, the same
    // order x is packed in below.
    j << -a, -b, a, b;
    return j;
}

struct ImpulseJacobianCase {
    const char* name;
    Vector3 positionA, velocityA, positionB, velocityB;
    double beta;
};

TEST(ParticleImpulseJacobian, MatchesClosedFormAndFiniteDifferences)
{
    // "relative rest" has Δv = 0, so A vanishes and only B remains; in "axis-aligned" Δvᵀ(I − u
    // uᵀ) is zero, leaving A = −3β(I − u uᵀ); in "sliding" Δv·u is zero and only the u Δvᵀ term of
    // A survives.
    const ImpulseJacobianCase cases[] = {
        {"general", Vector3(0.1f, -0.2f, 0.3f), Vector3(1.0f, 0.5f, -0.25f), Vector3(1.1f, 0.4f, -0.5f),
         Vector3(-2.0f, 0.75f, 0.5f), -1.5},
        {"relative rest", Vector3(0.0f), Vector3(1.0f, 2.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f),
         Vector3(1.0f, 2.0f, 0.0f), -2.0},
        {"axis-aligned with zeros", Vector3(0.0f), Vector3(0.0f), Vector3(1.0f, 0.0f, 0.0f),
         Vector3(-3.0f, 0.0f, 0.0f), -1.0},
        {"sliding across the normal", Vector3(0.0f), Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f),
         Vector3(2.0f, 0.0f, 0.0f), -0.5},
    };
    for (const ImpulseJacobianCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Jacobian jacobian =
            particleImpulseJacobian(c.positionA, c.velocityA, c.positionB, c.velocityB, c.beta);
        const Jacobian closedForm =
            closedFormJacobian(toEigen(c.positionB) - toEigen(c.positionA),
                               toEigen(c.velocityB) - toEigen(c.velocityA), c.beta);
        // The closed form and the library agree to rounding, while the central differences below
        // carry truncation error and get the looser 1e-7.
        EXPECT_PRED_FORMAT3(MatrixNear, jacobian, closedForm, 1e-12);

        Vector12d x;
        x << toEigen(c.positionA), toEigen(c.velocityA), toEigen(c.positionB), toEigen(c.velocityB);
        // The impulse is evaluated in double on the four 3-vector segments of the 12-vector state.
        const auto impulse = [&c](const Vector12d& s) {
            return particleImpulse<double>(s.segment<3>(0), s.segment<3>(3), s.segment<3>(6),
                                           s.segment<3>(9), c.beta);
        };
        EXPECT_PRED_FORMAT3(MatrixNear, jacobian, centralDifferenceJacobian(impulse, x), 1e-7);
    }
}

// b approaches a along x at 2 m/s; centres 0.9 apart; e = 0.5, M = 2.5.
ParticlePair approachingPair()
{
    ParticlePair pair(Vector3(0.0f), Vector3(0.9f, 0.0f, 0.0f));
    pair.b().velocity = Vector3(-2.0f, 0.0f, 0.0f);
    // The inverse masses 2 and 0.5 sum to M = 2.5.
    pair.a().inverseMass = 2.0f;
    pair.b().inverseMass = 0.5f;
    pair.a().restitution = 0.5f;
    return pair;
}

// β = −(1 + e)/M = −1.5/2.5 = −0.6.
constexpr double kBeta = -(0.5 + 1.0) / 2.5;

class ParticleImpulseLinearized : public testing::Test {
protected:
    ParticlePair pair = approachingPair();

    // This is built from the current pair, so it must be taken before the response changes the
    // velocities.
    Jacobian jacobianNow()
    {
        return closedFormJacobian(toEigen(pair.b().position) - toEigen(pair.a().position),
                                  toEigen(pair.b().velocity) - toEigen(pair.a().velocity), kBeta);
    }
};

TEST_F(ParticleImpulseLinearized, AddsTheImpulseCovarianceThenAppliesTheImpulse)
{
    Matrix6d covarianceA;
    covarianceA.setZero();
    covarianceA.diagonal() << 0.01, 0.02, 0.03, 0.1, 0.2, 0.3;
    // The entry is set on both sides to keep the matrix symmetric.
    covarianceA(0, 4) = covarianceA(4, 0) = 0.01; // position–velocity correlation
    Matrix6d covarianceB = 0.5 * Matrix6d::Identity();
    covarianceB(1, 2) = covarianceB(2, 1) = 0.1;
    pair.a().covariance = covarianceA;
    pair.b().covariance = covarianceB;
    // This is the Jacobian of the state before the response.
    const Jacobian j = jacobianNow();

    resolveParticleImpulseLinearized(pair.state, pair.contact);

    // The joint covariance is block diagonal, with no correlation between a and b.
    Eigen::Matrix<double, 12, 12> joint = Eigen::Matrix<double, 12, 12>::Zero();
    joint.topLeftCorner<6, 6>() = covarianceA;
    joint.bottomRightCorner<6, 6>() = covarianceB;
    // Q = J Σ Jᵀ is the covariance of the impulse.
    const Matrix3d q = j * joint * j.transpose();
    const Matrix3d addedA = velocityBlockOf(pair.a().covariance) - covarianceA.block<3, 3>(3, 3);
    const Matrix3d addedB = velocityBlockOf(pair.b().covariance) - covarianceB.block<3, 3>(3, 3);
    // Each particle gets Q scaled by its inverse mass squared: 2² = 4 for a, and 0.5² = 0.25 for b
    // below.
    EXPECT_PRED_FORMAT3(MatrixNear, addedA, 4.0 * q, 1e-12);
    EXPECT_PRED_FORMAT3(MatrixNear, addedB, 0.25 * q, 1e-12);
    // j = −(1 + e) vn / M = 1.5 · 2 / 2.5 = 1.2.
    EXPECT_PRED_FORMAT3(VectorNear, pair.a().velocity, Vector3(-2.4f, 0.0f, 0.0f), 1e-6);
    EXPECT_PRED_FORMAT3(VectorNear, pair.b().velocity, Vector3(-1.4f, 0.0f, 0.0f), 1e-6);
}

// With position blocks zero, Q = B (Va + Vb) Bᵀ = β² (uᵀ (Va + Vb) u) u uᵀ: nothing across
// u. That holds for an approaching pair and for one at relative rest along the normal,
// which gets no impulse but still the covariance.
TEST(ParticleImpulseLinearizedVelocityOnly, AddsOnlyAlongTheNormal)
{
    Matrix3d velocityCovariance;
    velocityCovariance << 0.3, 0.1, 0.0, 0.1, 0.2, 0.05, 0.0, 0.05, 0.4;
    // The second velocity is across the normal, so vn = 0 and there is no impulse.
    for (const Vector3 velocityB : {Vector3(-2.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)}) {
        SCOPED_TRACE(velocityB.getX());
        ParticlePair pair = approachingPair();
        pair.b().velocity = velocityB;
        // Only the velocity blocks are set; the position blocks stay at zero.
        pair.a().covariance.block<3, 3>(3, 3) = velocityCovariance;
        pair.b().covariance.block<3, 3>(3, 3) = velocityCovariance;

        resolveParticleImpulseLinearized(pair.state, pair.contact);

        Matrix3d expected = Matrix3d::Zero();
        // With u along x, uᵀ V u is 0.3 for each particle, so the expected entry is 0.36 · 0.6 =
        // 0.216, and 0.864 for a.
        expected(0, 0) = kBeta * kBeta * (0.3 + 0.3);
        const Matrix3d addedA = velocityBlockOf(pair.a().covariance) - velocityCovariance;
        EXPECT_PRED_FORMAT3(MatrixNear, addedA, 4.0 * expected, 1e-12);
        // a starts at rest, so a zero velocity afterwards means it received no impulse.
        if (velocityB.getX() == 0.0f) {
            EXPECT_EQ(Vectormath::Aos::lengthSqr(pair.a().velocity), 0.0f); // no impulse
        }
    }
}

TEST_F(ParticleImpulseLinearized, SeparatingPairIsLeftAloneEntirely)
{
    // b moves away from a along the normal, so the pair is separating.
    pair.b().velocity = Vector3(0.5f, 0.0f, 0.0f);
    pair.a().covariance = Matrix6d::Identity();
    PhysicsDebug::Info& debug = PhysicsDebug::getInfo();
    debug.recordPenalty = true;
    // The lines are counted rather than checked for emptiness because the store is not cleared
    // first.
    const std::size_t linesBefore = debug.penaltyLines.size();

    resolveParticleImpulseLinearized(pair.state, pair.contact);

    debug.recordPenalty = false;
    EXPECT_EQ(debug.penaltyLines.size(), linesBefore);
    EXPECT_EQ(pair.a().covariance, Matrix6d::Identity());
    // b's covariance starts at zero and must stay exactly zero.
    EXPECT_TRUE(pair.b().covariance.isZero(0.0));
    EXPECT_PRED_FORMAT3(VectorNear, pair.b().velocity, Vector3(0.5f, 0.0f, 0.0f), 0.0);
}

TEST_F(ParticleImpulseLinearized, ParticleOfInfiniteMassGetsNoCovariance)
{
    // With a zero inverse mass, a's added covariance is 0² Q, so its covariance is unchanged.
    pair.a().inverseMass = 0.0f;
    pair.a().covariance = 0.1 * Matrix6d::Identity();
    pair.b().covariance = 0.1 * Matrix6d::Identity();

    resolveParticleImpulseLinearized(pair.state, pair.contact);

    EXPECT_EQ(pair.a().covariance, (0.1 * Matrix6d::Identity()).eval());
    // M is b's inverse mass alone: β = −1.5 / 0.5.
    const Jacobian j = closedFormJacobian(Eigen::Vector3d(0.9f, 0.0, 0.0), Eigen::Vector3d(-2.0, 0.0, 0.0),
                                          -1.5 / 0.5);
    // The joint covariance is 0.1 times the 12 × 12 identity, so Q = 0.1 J Jᵀ.
    const Matrix3d q = 0.1 * j * j.transpose();
    const Matrix3d addedB = velocityBlockOf(pair.b().covariance) - 0.1 * Matrix3d::Identity();
    EXPECT_PRED_FORMAT3(MatrixNear, addedB, 0.25 * q, 1e-12);
}

TEST(ParticleImpulseLinearizedDegenerate, UndefinedJacobianAddsNoCovarianceAndStaysFinite)
{
    // Coincident centres: the plain impulse still acts along the contact's normal.
    ParticlePair coincident(Vector3(1.0f), Vector3(1.0f));
    // With coincident centres ell is zero and u is undefined.
    coincident.b().velocity = Vector3(-1.0f, 0.0f, 0.0f);
    // Two particles of infinite mass: no impulse at all.
    ParticlePair immovable(Vector3(0.0f), Vector3(0.9f, 0.0f, 0.0f));
    immovable.b().velocity = Vector3(-1.0f, 0.0f, 0.0f);
    // Two zero inverse masses give M = 0, so β is undefined.
    immovable.a().inverseMass = 0.0f;
    immovable.b().inverseMass = 0.0f;

    for (ParticlePair* pair : {&coincident, &immovable}) {
        pair->a().covariance = 0.1 * Matrix6d::Identity();
        pair->b().covariance = 0.1 * Matrix6d::Identity();
        resolveParticleImpulseLinearized(pair->state, pair->contact);
        // Neither covariance may change, even by rounding.
        EXPECT_EQ(pair->a().covariance, (0.1 * Matrix6d::Identity()).eval());
        EXPECT_EQ(pair->b().covariance, (0.1 * Matrix6d::Identity()).eval());
    }
    // Equal masses, restitution 1: the velocities are exchanged.
    EXPECT_PRED_FORMAT3(VectorNear, coincident.a().velocity, Vector3(-1.0f, 0.0f, 0.0f), 1e-6);
    EXPECT_PRED_FORMAT3(VectorNear, coincident.b().velocity, Vector3(0.0f), 1e-6);
    // The immovable b keeps its velocity exactly.
    EXPECT_PRED_FORMAT3(VectorNear, immovable.b().velocity, Vector3(-1.0f, 0.0f, 0.0f), 0.0);
}

} // namespace
} // namespace tvk::test
