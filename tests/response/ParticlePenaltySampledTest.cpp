// Penalty response with the velocity covariance estimated by sampling both positions.
#include "response/ParticleTestPair.h"
#include "response/Responses.h"
#include "support/Approx.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tvk::test {
namespace {

constexpr double kKeptShare = 999.0 / 1000.0; // 999 samples over the divisor 1000

// Centres 0.9 apart along (0.6, 0, 0.8): depth 0.1, s = −3000 · 0.1.
ParticlePair slantedPair()
{
    ParticlePair pair(Vector3(0.2f, 1.0f, -0.3f), Vector3(0.74f, 1.0f, 0.42f));
    pair.state.timeStep = 0.02f;
    pair.a().inverseMass = 2.0f;
    pair.b().inverseMass = 0.5f;
    pair.a().velocity = Vector3(0.3f, -0.1f, 0.0f);
    return pair;
}

void givePositionCovariances(ParticlePair& pair, double scale)
{
    Matrix3d positionA;
    positionA << 2.0, 0.5, -1.0, 0.5, 3.0, 0.0, -1.0, 0.0, 4.0;
    pair.a().covariance.topLeftCorner<3, 3>() = scale * positionA;
    pair.b().covariance.topLeftCorner<3, 3>() = scale * Eigen::Vector3d(1.0, 2.0, 0.5).asDiagonal();
}

TEST(ParticlePenaltySampled, TwoRunsGiveBitIdenticalCovariances)
{
    ParticlePair first = slantedPair();
    givePositionCovariances(first, 1e-3);
    ParticlePair second = first;

    resolveParticlePenaltySampled(first.state, first.contact);
    resolveParticlePenaltySampled(second.state, second.contact);

    for (int i = 0; i < 2; ++i) {
        const Matrix6d& one = first.state.particles[i].covariance;
        const Matrix6d& other = second.state.particles[i].covariance;
        EXPECT_EQ(std::memcmp(one.data(), other.data(), sizeof(Matrix6d)), 0);
    }
    EXPECT_GT(velocityBlockOf(first.a().covariance).trace(), 0.0);
    // Both particles receive the same matrix.
    EXPECT_EQ(velocityBlockOf(first.a().covariance), velocityBlockOf(first.b().covariance));
}

// With exact positions every sample sees the contact's own normal, so the only deviation
// from the reference velocity is a's other force g: Q = (999/1000) (inverseMass Δt)² g gᵀ.
TEST(ParticlePenaltySampled, ExactPositionsLeaveOnlyTheOtherForces)
{
    for (const Vector3 otherForce : {Vector3(0.0f), Vector3(4.0f, -2.0f, 1.0f)}) {
        SCOPED_TRACE(otherForce.getX());
        ParticlePair pair = slantedPair();
        pair.a().force = otherForce;

        resolveParticlePenaltySampled(pair.state, pair.contact);

        const double step = 2.0 * double(pair.state.timeStep);
        const Eigen::Vector3d g = toEigen(otherForce);
        const Matrix3d expected = kKeptShare * step * step * g * g.transpose();
        // The sampled normal is recomputed in single precision: rounding of order 1e-7 of
        // the velocity change s · inverseMass · Δt = 12 m/s.
        EXPECT_LT((velocityBlockOf(pair.a().covariance) - expected).norm(), 1e-10 + 1e-5 * expected.norm());
        EXPECT_TRUE(pair.a().covariance.topLeftCorner(3, 3).isZero(0.0));
    }
}

// Particles at one point with exact positions: every sampled normal is (1, 0, 0), while the
// contact pushed along y; each sample deviates by s · inverseMass · Δt · (ex − ey).
TEST(ParticlePenaltySampled, CoincidentSamplesUseTheXAxis)
{
    ParticlePair pair(Vector3(1.0f), Vector3(1.0f));
    pair.contact.normal = Vector3::yAxis();
    pair.state.timeStep = 0.01f;

    resolveParticlePenaltySampled(pair.state, pair.contact);

    const double change = -3000.0 * 1.0 * 1.0 * double(pair.state.timeStep);
    const Eigen::Vector3d d(change, -change, 0.0);
    const Matrix3d expected = kKeptShare * d * d.transpose();
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(pair.a().covariance), expected, 1e-6);
}

// The sampler draws positions uniformly in the ellipsoid 6 L (unit ball), whose covariance
// is (36/5) Σ rather than Σ. For small uncertainty the sampled normal deviates linearly,
// so the sampled velocity covariance should be (36/5) · (999/1000) times the linearised
// one, up to the sampling error of 999 draws (a few per cent) and the curvature of the
// normal (6σ/ℓ ≈ 5 %, entering squared).
TEST(ParticlePenaltySampled, AgreesWithTheLinearisedCovarianceWithinSamplingError)
{
    ParticlePair sampled = slantedPair();
    givePositionCovariances(sampled, 1e-5);
    ParticlePair linearised = sampled;

    resolveParticlePenaltySampled(sampled.state, sampled.contact);
    resolveParticlePenaltyLinearized(linearised.state, linearised.contact);

    const Matrix3d expected = (36.0 / 5.0) * kKeptShare * velocityBlockOf(linearised.a().covariance);
    EXPECT_PRED_FORMAT3(MatrixNear, velocityBlockOf(sampled.a().covariance), expected, 0.1);
    // Nothing along the line of centres, in either.
    const Eigen::Vector3d u = (toEigen(sampled.b().position) - toEigen(sampled.a().position)).normalized();
    EXPECT_LT(u.dot(velocityBlockOf(sampled.a().covariance) * u), 0.01 * expected.trace());
}

} // namespace
} // namespace tvk::test
