#pragma once

// Shared pieces of the contact-response tests: contacts made by hand, widening to double
// precision, and a fixture that gives each test a clean debug store.
#include "support/Approx.h"

#include <tvk/BodyRecords.h>
#include <tvk/PhysicsDebug.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tvk::test {

/// A contact between bodies `a` and `b` with unit normal `normal` (from a towards b),
/// penetration `depth` and the contact points `pointA`, `pointB`.
inline ContactPoint makeContact(unsigned a, unsigned b, const Vector3& normal, float depth = 0.0f,
                                const Point3& pointA = Point3(0.0f),
                                const Point3& pointB = Point3(0.0f))
{
    ContactPoint contact;
    contact.bodyA = a;
    contact.bodyB = b;
    contact.normal = normal;
    contact.depth = depth;
    contact.pointA = pointA;
    contact.pointB = pointB;
    return contact;
}

/// The contact that the particle callback reports for particles a and b of `state`:
/// normal from a's centre to b's, depth from the radii.
inline ContactPoint particleContact(const ParticleState& state, unsigned a, unsigned b)
{
    const Particle& pa = state.particles[a];
    const Particle& pb = state.particles[b];
    const Vector3 between = pb.position - pa.position;
    const float distance = Vectormath::Aos::length(between);
    return makeContact(a, b, between / distance, pa.radius + pb.radius - distance,
                       Point3(pa.position), Point3(pb.position));
}

inline Matrix3 fromEigen(const Eigen::Matrix3d& m)
{
    Matrix3 result;
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            result.setElem(col, row, static_cast<float>(m(row, col)));
        }
    }
    return result;
}

/// A symmetric positive definite inverse inertia with off-diagonal terms (1/(kg·m²)).
inline Eigen::Matrix3d skewedInverseInertia(double scale)
{
    Eigen::Matrix3d m;
    m << 2.0, 0.3, -0.2, 0.3, 1.5, 0.4, -0.2, 0.4, 1.0;
    return scale * m;
}

inline Eigen::Matrix3d velocityBlockOf(const Matrix6d& covariance)
{
    return covariance.block<3, 3>(3, 3);
}

/// I − u uᵀ for the unit vector u.
inline Eigen::Matrix3d projectorAcross(const Eigen::Vector3d& u)
{
    return Eigen::Matrix3d::Identity() - u * u.transpose();
}

/// The strength of a penalty spread, sin θ · k · depth / 3 with tan θ = 3 (eA + eB) / r
/// (`extentSum` = eA + eB, `distance` = r), in double precision.
inline double penaltySpreadStrength(double extentSum, double distance, double stiffness, double depth)
{
    const double tangent = 3.0 * extentSum / distance;
    return tangent / std::sqrt(1.0 + tangent * tangent) * stiffness * depth / 3.0;
}

/// Every flag of the debug store off and every line list empty, before and after a test.
class DebugStoreTest : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static PhysicsDebug::Info& debug() { return PhysicsDebug::getInfo(); }

    /// Both lines of a contact: from A's position along onA, from B's along −onA.
    static void expectContactLines(const std::vector<PhysicsDebug::Line>& lines,
                                   const Vector3& positionA, const Vector3& positionB,
                                   const Vector3& onA, double tolerance = 1e-5)
    {
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_PRED_FORMAT3(VectorNear, lines[0].start, positionA, 0.0);
        EXPECT_PRED_FORMAT3(VectorNear, lines[0].end, positionA + onA, tolerance);
        EXPECT_PRED_FORMAT3(VectorNear, lines[1].start, positionB, 0.0);
        EXPECT_PRED_FORMAT3(VectorNear, lines[1].end, positionB - onA, tolerance);
    }

private:
    static void reset()
    {
        PhysicsDebug::Info& info = PhysicsDebug::getInfo();
        info.recordPenalty = false;
        info.recordPenaltySpread = false;
        info.recordRigidPenalty = false;
        info.recordRigidSpread = false;
        PhysicsDebug::clear();
    }
};

/// Three unit-mass particles at rest: 0 at the origin, 1 one along x, 2 one along y.
class ParticleResponseTest : public DebugStoreTest {
protected:
    void SetUp() override
    {
        DebugStoreTest::SetUp();
        state.particles.resize(3);
        state.particles[1].position = Vector3(1.0f, 0.0f, 0.0f);
        state.particles[2].position = Vector3(0.0f, 1.0f, 0.0f);
        state.timeStep = 0.01f;
    }

    Particle& particle(unsigned index) { return state.particles[index]; }
    Particle& a() { return state.particles[0]; }
    Particle& b() { return state.particles[1]; }

    ParticleState state;
};

/// The sizes of the four line lists of the debug store, in the order penalty,
/// penalty spread, rigid penalty, rigid spread.
inline std::array<std::size_t, 4> lineCounts()
{
    const PhysicsDebug::Info& info = PhysicsDebug::getInfo();
    return {info.penaltyLines.size(), info.penaltySpreadLines.size(),
            info.rigidPenaltyLines.size(), info.rigidSpreadLines.size()};
}

} // namespace tvk::test
