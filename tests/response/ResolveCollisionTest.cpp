// The response dispatcher: the inertia refresh and the response that each method selects.
#include "response/ResponseTestSupport.h"

#include "response/Responses.h"
#include "support/PhysicsProbe.h"
#include "support/TestGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace tvk::test {
namespace {

using ParticleResponse = void (*)(ParticleState&, const ContactPoint&);
using RigidResponse = void (*)(RigidBodyState&, const ContactPoint&);

// Two approaching, overlapping particles with uncertain positions and two approaching,
// overlapping rigid bodies, each pair with one contact in its list.
class ResolveCollisionTest : public DebugStoreTest {
protected:
    // Each test starts with two particles and two rigid bodies, index 0 and 1, moving towards each
    // other along x. The particle list and the rigid contact list each hold one contact, so any
    // method that resolves contacts has work to do.
    void SetUp() override
    {
        // The base SetUp clears the debug flags and line lists first, so lines from an earlier
        // test cannot reach this one's counts.
        DebugStoreTest::SetUp();
        // Each pass adds one particle and one body before indexing i, so particles[i] and
        // bodies[i] already exist when their references are taken.
        for (unsigned i = 0; i < 2; ++i) {
            world.addParticle(0.5f, false);
            world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, false, false);
            Particle& particle = world.getParticleState().particles[i];
            // For i = 1 the centres are sqrt(0.82) ≈ 0.906 apart, less than the radius sum 1.0, so
            // the particles overlap by about 0.094.
            particle.position = Vector3(0.9f * float(i), 0.1f * float(i), 0.0f);
            // Opposite x velocities make the normal speed of B relative to A negative, so the pair
            // approaches.
            particle.velocity = Vector3(i == 0 ? 1.0f : -1.0f, 0.2f, 0.0f);
            particle.positionUncertainty = 0.05f;
            // Only the position block of the covariance is set; the velocity block keeps its
            // default.
            particle.covariance.topLeftCorner<3, 3>() = 0.01 * Eigen::Matrix3d::Identity();
            RigidBody& body = world.getRigidBodySate().bodies[i];
            body.position = Vector3(1.8f * float(i), 0.0f, 0.1f);
            body.velocity = Vector3(i == 0 ? 0.5f : -0.5f, 0.0f, 0.1f);
            body.positionUncertainty = 0.02f;
            body.covariance.topLeftCorner<3, 3>() = 0.02 * Eigen::Matrix3d::Identity();
            // With the identity orientation the refresh reproduces the body-frame tensor
            // exactly, so the responses called directly below see the same inertia.
            body.inverseInertiaBody = fromEigen(skewedInverseInertia(1.0 + i));
            body.inverseInertiaWorld = body.inverseInertiaBody;
        }
        // The normal here is about (0.994, 0.110, 0), from particle 0's centre towards particle
        // 1's.
        world.particleContacts.push_back(particleContact(world.getParticleState(), 0, 1));
        // The bodies sit at x = 0 and x = 1.8 with radius 1 each, so they overlap by 0.2 along +x.
        // The hand-made contact has that depth and a shared point at x = 0.9, midway. Its radii
        // match the ball geometry.
        const Point3 point(0.9f, 0.05f, 0.1f);
        world.rigidBodyContacts.push_back(
            makeContact(0, 1, Vector3(1.0f, 0.0f, 0.0f), 0.2f, point, point));
        world.rigidBodyContacts.back().radiusA = 1.0f;
        world.rigidBodyContacts.back().radiusB = 1.0f;
    }

    // A tolerance of 0.0 demands bit-equal results, so the dispatcher must run the same float
    // operations as the direct call. Position is not compared.
    void expectSameParticles(const ParticleState& expected)
    {
        for (std::size_t i = 0; i < expected.particles.size(); ++i) {
            const Particle& actual = world.getParticleState().particles[i];
            EXPECT_PRED_FORMAT3(VectorNear, actual.force, expected.particles[i].force, 0.0);
            EXPECT_PRED_FORMAT3(VectorNear, actual.velocity, expected.particles[i].velocity, 0.0);
            EXPECT_EQ(actual.covariance, expected.particles[i].covariance);
        }
    }

    // The comparison is exact, as for particles. inverseInertiaWorld is left out, so a stale copy
    // of it does not fail the check.
    void expectSameBodies(const RigidBodyState& expected)
    {
        for (std::size_t i = 0; i < expected.bodies.size(); ++i) {
            const RigidBody& actual = world.getRigidBodySate().bodies[i];
            const RigidBody& body = expected.bodies[i];
            EXPECT_PRED_FORMAT3(VectorNear, actual.force, body.force, 0.0);
            EXPECT_PRED_FORMAT3(VectorNear, actual.torque, body.torque, 0.0);
            EXPECT_PRED_FORMAT3(VectorNear, actual.velocity, body.velocity, 0.0);
            EXPECT_PRED_FORMAT3(VectorNear, actual.angularVelocity, body.angularVelocity, 0.0);
            EXPECT_EQ(actual.spreadAngle, body.spreadAngle);
            EXPECT_EQ(actual.covariance, body.covariance);
            EXPECT_EQ(actual.angularCovariance, body.angularCovariance);
        }
    }

    // geometry is declared before world, so it is destroyed after world, which received only its
    // raw pointer.
    std::unique_ptr<TvkGeometry> geometry = makeBallGeometry(1.0f);
    PhysicsProbe world;
};

// One resolve method with the particle and rigid responses that it must apply to a single contact.
struct MethodCase {
    ResolveMethod method;
    ParticleResponse particleResponse;
    RigidResponse rigidResponse;
};

class ResolveCollisionMethod : public ResolveCollisionTest,
                               public testing::WithParamInterface<MethodCase> {};

TEST_P(ResolveCollisionMethod, AppliesTheResponsesOfTheMethod)
{
    // The copies get the direct responses and the world gets the dispatcher. Equal results show
    // that the dispatcher applied exactly that response once per contact and changed none of the
    // compared fields otherwise.
    const MethodCase c = GetParam();
    ParticleState particles = world.getParticleState();
    RigidBodyState bodies = world.getRigidBodySate();
    c.particleResponse(particles, world.particleContacts[0]);
    c.rigidResponse(bodies, world.rigidBodyContacts[0]);

    world.getResolveMethod() = c.method;
    world.resolveCollision();
    expectSameParticles(particles);
    expectSameBodies(bodies);
    // The contact lists stay as they were.
    EXPECT_EQ(world.particleContacts.size(), 1u);
    EXPECT_EQ(world.rigidBodyContacts.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ResolveCollisionMethod,
    testing::Values(
        MethodCase{ResolveMethod::Penalty, &resolveParticlePenalty, &resolveRigidPenalty},
        MethodCase{ResolveMethod::PenaltySpread, &resolveParticlePenaltySpread, &resolveRigidPenaltySpread},
        MethodCase{ResolveMethod::Impulse, &resolveParticleImpulse, &resolveRigidImpulse},
        MethodCase{ResolveMethod::ImpulseSpread, &resolveParticleImpulseSpread, &resolveRigidImpulseSpread},
        // The whole-step methods resolve their contacts as Penalty or Impulse.
        MethodCase{ResolveMethod::UnscentedPenalty, &resolveParticlePenalty, &resolveRigidPenalty},
        MethodCase{ResolveMethod::UnscentedImpulse, &resolveParticleImpulse, &resolveRigidImpulse},
        MethodCase{ResolveMethod::LinearizedGlobal, &resolveParticlePenalty, &resolveRigidPenalty}),
    [](const testing::TestParamInfo<MethodCase>& method) {
        // gtest names allow only letters, digits and underscores, so the enumerator's integer
        // value names each case, for example Method0. Each method appears once, so the names are
        // unique.
        return "Method" + std::to_string(static_cast<int>(method.param.method));
    });

class ResolveCollisionOutOfRange : public ResolveCollisionTest,
                                   public testing::WithParamInterface<std::int32_t> {};

TEST_P(ResolveCollisionOutOfRange, OnlyRefreshesTheWorldInertia)
{
    // 90° about z turns diag(1, 2, 3) into diag(2, 1, 3).
    RigidBody& turned = world.getRigidBodySate().bodies[1];
    // Float π/2 is not exact and its cosine is near 4e-8, not 0, hence the 1e-6 tolerance on the
    // refreshed tensor.
    turned.orientation = Quat::rotationZ(float(M_PI / 2.0));
    turned.inverseInertiaBody = Matrix3::scale(Vector3(1.0f, 2.0f, 3.0f));
    // The copies are taken after the turn, so only the refresh can make inverseInertiaWorld
    // differ, and expectSameBodies does not compare it.
    const ParticleState particles = world.getParticleState();
    RigidBodyState bodies = world.getRigidBodySate();

    world.getResolveMethod() = static_cast<ResolveMethod>(GetParam());
    world.resolveCollision();
    expectSameParticles(particles);
    expectSameBodies(bodies);
    EXPECT_PRED_FORMAT3(MatrixNear, toEigen(turned.inverseInertiaWorld),
                        Eigen::Vector3d(2.0, 1.0, 3.0).asDiagonal().toDenseMatrix(), 1e-6);
    // No debug line is written for an unknown method.
    EXPECT_EQ(lineCounts(), (std::array<std::size_t, 4>{0, 0, 0, 0}));
}

// Values just below, well above and far above the known enumerators.
INSTANTIATE_TEST_SUITE_P(Values, ResolveCollisionOutOfRange, testing::Values(10, -1, 1000));

TEST_F(ResolveCollisionTest, WithoutContactsOnlyTheInertiaIsRefreshed)
{
    world.particleContacts.clear();
    world.rigidBodyContacts.clear();
    RigidBody& body = world.getRigidBodySate().bodies[0];
    // Zeroing it first proves that the refresh rewrote the tensor rather than leaving it in place.
    body.inverseInertiaWorld = Matrix3(0.0f);
    const Matrix3 turnedTensor = Matrix3::scale(Vector3(1.0f, 2.0f, 3.0f));
    world.getRigidBodySate().bodies[1].inverseInertiaBody = turnedTensor;
    world.getRigidBodySate().bodies[1].orientation =
        Quat::rotation(0.7f, Vectormath::Aos::normalize(Vector3(1.0f, 2.0f, 2.0f)));
    const ParticleState particles = world.getParticleState();

    // The second method starts from the first one's output. The refresh depends only on the
    // body-frame tensor and the orientation, so it gives the same result again.
    for (ResolveMethod method : {ResolveMethod::Penalty, ResolveMethod::ImpulseSpread}) {
        world.getResolveMethod() = method;
        world.resolveCollision();
        expectSameParticles(particles);
        // The identity orientation reproduces the body-frame tensor exactly.
        EXPECT_EQ(toEigen(body.inverseInertiaWorld), toEigen(body.inverseInertiaBody));
        // R · I⁻¹ · Rᵀ, computed independently.
        const RigidBody& turned = world.getRigidBodySate().bodies[1];
        // The expected value is computed in double precision with Eigen, independently of the
        // float quaternion path.
        const Eigen::Matrix3d rotation =
            Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 2.0, 2.0).normalized()).toRotationMatrix();
        EXPECT_PRED_FORMAT3(MatrixNear, toEigen(turned.inverseInertiaWorld),
                            rotation * toEigen(turnedTensor) * rotation.transpose(), 1e-6);
        // No contacts means the turned body's velocity is untouched, bit for bit.
        EXPECT_PRED_FORMAT3(VectorNear, turned.velocity, Vector3(-0.5f, 0.0f, 0.1f), 0.0);
    }
}

TEST_F(ResolveCollisionTest, SamePairListedTwiceIsResolvedTwiceInPlace)
{
    // Impulse: the first contact exchanges the normal velocities, so the second one sees a
    // separating pair and changes nothing. Resolving both from the state before would
    // apply the impulse twice and bring the approach back.
    world.particleContacts.push_back(world.particleContacts[0]);
    world.rigidBodyContacts.push_back(world.rigidBodyContacts[0]);
    ParticleState particles = world.getParticleState();
    RigidBodyState bodies = world.getRigidBodySate();
    resolveParticleImpulse(particles, world.particleContacts[0]);
    resolveRigidImpulse(bodies, world.rigidBodyContacts[0]);

    world.getResolveMethod() = ResolveMethod::Impulse;
    world.resolveCollision();
    expectSameParticles(particles);
    expectSameBodies(bodies);

    // Penalty: the forces add up.
    const ContactPoint& contact = world.particleContacts[0];
    // With depth ≈ 0.0945 and normal ≈ (0.994, 0.110, 0), once ≈ (−281.6, −31.3, 0). The Impulse
    // run left forces as in the copy, so two Penalty contacts give about (−563.3, −62.6, 0).
    const Vector3 once = -3000.0f * contact.depth * contact.normal;
    world.getResolveMethod() = ResolveMethod::Penalty;
    world.resolveCollision();
    EXPECT_PRED_FORMAT3(VectorNear, world.getParticleState().particles[0].force, 2.0f * once, 1e-4);
}

TEST_F(ResolveCollisionTest, ParticleContactsComeBeforeRigidContacts)
{
    // Only recordPenalty is switched on, yet four lines appear: two for the particle contact and
    // two for the rigid one, all in penaltyLines.
    debug().recordPenalty = true;
    world.getResolveMethod() = ResolveMethod::Penalty;
    world.resolveCollision();
    const std::vector<PhysicsDebug::Line>& lines = debug().penaltyLines;
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_PRED_FORMAT3(VectorNear, lines[0].start, world.getParticleState().particles[0].position, 0.0);
    // Body 0 sits at z = 0.1 and particle 0 at z = 0, so this start tells the rigid lines from the
    // particle lines.
    EXPECT_PRED_FORMAT3(VectorNear, lines[2].start, world.getRigidBodySate().bodies[0].position, 0.0);
}

} // namespace
} // namespace tvk::test
