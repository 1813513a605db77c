// The start states the members draw: the covariances they come from, also singular ones,
// and the orientation drawn through the rotation vector.
#include "support/EnsembleScenes.h"
#include "support/SamplingBounds.h"

#include <gtest/gtest.h>

namespace tvk {
namespace {

using test::Vector6d;

constexpr std::uint64_t Members = 10000;

EnsembleRequest startOnly()
{
    EnsembleRequest request;
    request.members = Members;
    request.steps = 0;
    request.keepEndStates = true;
    return request;
}

// No spread in z at all, and x and the x velocity perfectly correlated (vx = 2 x): a
// covariance of rank 3 that has no Cholesky factor. Every member keeps z and the z
// velocity to the bit, and vx − 2x stays zero up to the rounding of the floats.
TEST(StartDistribution, SingularCovariancesAreDrawnExactly)
{
    Matrix6d covariance = Matrix6d::Zero();
    covariance(0, 0) = 0.01;
    covariance(0, 3) = covariance(3, 0) = 0.02;
    covariance(3, 3) = 0.04;
    covariance(1, 1) = 0.0025;
    covariance(4, 4) = 0.09;
    Physics world;
    const Vector3 position(1.0f, 2.0f, 3.0f);
    const Vector3 velocity(-1.0f, 0.5f, 0.25f);
    test::addParticle(world, position, velocity, 0.1f, covariance);
    const EnsembleResult result = runEnsemble(world, startOnly());

    Vector6d mean;
    mean << position.getX(), position.getY(), position.getZ(), velocity.getX(), velocity.getY(), velocity.getZ();
    Vector6d sampled;
    sampled << result.bodies[0].meanPosition, result.bodies[0].meanVelocity;
    test::expectMeanWithinSamplingError(sampled, mean, covariance, Members, 1e-7, "start");
    test::expectCovarianceWithinSamplingError(result.bodies[0].covariance, covariance, Members, 1e-12, "start");
    for (std::uint64_t m = 0; m < Members; ++m) {
        const float* state = &result.endStates[m * EnsembleResult::EndStateFloats];
        ASSERT_EQ(state[2], position.getZ()) << "member " << m;
        ASSERT_EQ(state[5], velocity.getZ()) << "member " << m;
        ASSERT_NEAR(state[3] - velocity.getX(), 2.0f * (state[0] - position.getX()), 1e-6f) << "member " << m;
    }
    EXPECT_EQ(result.bodies[0].covariance(2, 2), 0.0);
    EXPECT_EQ(result.bodies[0].covariance(5, 5), 0.0);
}

// Orientation errors δθ and angular velocities with correlations between them, drawn about
// a turned mean orientation q̄ as q = q̄ ⊗ exp(δθ / 2): the body-frame rotation vectors of
// q̄⁻¹ q recover δθ, so their covariance is the one given; and every member's orientation
// is a unit quaternion.
TEST(StartDistribution, RigidOrientationIsDrawnThroughTheBodyFrameRotationVector)
{
    const std::unique_ptr<TvkGeometry> geometry = test::makeDumbbellGeometry();
    Physics world;
    const unsigned index = world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
    RigidBody& body = world.getRigidBodySate().bodies[index];
    const Quat mean = normalize(Quat(0.3f, -0.2f, 0.5f, 0.8f));
    body.orientation = mean;
    body.angularVelocity = Vector3(1.0f, 0.0f, -2.0f);
    Matrix6d angular = test::diagonalCovariance(0.04, 0.01, 0.02, 0.5, 0.3, 0.2);
    angular(0, 4) = angular(4, 0) = 0.05;
    angular(1, 2) = angular(2, 1) = -0.005;
    body.angularCovariance = angular;
    const EnsembleResult result = runEnsemble(world, startOnly());

    const BodyStatistics& start = result.bodies[0];
    const Eigen::Quaterniond meanOrientation(mean.getW(), mean.getX(), mean.getY(), mean.getZ());
    const Eigen::Quaterniond offset = meanOrientation.conjugate() * start.meanOrientation;
    Vector6d sampled;
    sampled << 2.0 * offset.vec(), start.meanAngularVelocity;
    Vector6d expected;
    expected << 0.0, 0.0, 0.0, 1.0, 0.0, -2.0;
    test::expectMeanWithinSamplingError(sampled, expected, angular, Members, 1e-6, "angular start");
    test::expectCovarianceWithinSamplingError(start.angularCovariance, angular, Members, 1e-6, "angular start");
    EXPECT_EQ(start.covariance, Matrix6d::Zero()) << "no linear spread was given";
    for (std::uint64_t m = 0; m < Members; m += 97) {
        const float* q = &result.endStates[m * EnsembleResult::EndStateFloats + 6];
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-6f) << "member " << m;
    }
}

} // namespace
} // namespace tvk
