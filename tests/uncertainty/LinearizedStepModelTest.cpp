// The particle-step model of the linearised global step, its sparse Jacobian and the
// sparse covariance propagation, against finite differences and the dense evaluation.
#include "support/Approx.h"
#include "support/FiniteDifferences.h"
#include "support/LinearizedDenseReference.h"
#include "uncertainty/LinearizedStepModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tvk::test {
namespace {

// Shared by the model's construction and the hand-computed expected values, so the two agree.
constexpr float Dt = 0.01f;
constexpr float Damping = 0.7f;

// Particles and contacts written by hand: the model reads nothing else.
struct Scene {
    std::string name;
    std::vector<Particle> particles;
    // Each contact names its particles by index into particles.
    std::vector<ContactPoint> contacts;
};

// By default the particle has inverse mass 0.25 and stiffness 3000. Every other field keeps its
// default.
Particle particleAt(const Vector3& position, const Vector3& velocity, float inverseMass = 0.25f,
                    float stiffness = 3000.0f)
{
    Particle particle;
    particle.position = position;
    particle.velocity = velocity;
    particle.inverseMass = inverseMass;
    particle.stiffness = stiffness;
    return particle;
}

ContactPoint contactBetween(unsigned a, unsigned b, float depth)
{
    ContactPoint contact;
    contact.bodyA = a;
    contact.bodyB = b;
    contact.depth = depth;
    // Every contact gets the normal +x, whichever pair it joins.
    contact.normal = Vector3(1.0f, 0.0f, 0.0f);
    return contact;
}

std::vector<Scene> scenes()
{
    std::vector<Scene> result;
    result.push_back({"one free particle", {particleAt(Vector3(1.0f, 2.0f, 3.0f), Vector3(0.5f, 0.0f, -1.0f))}, {}});
    result.push_back({"two in contact",
                      {particleAt(Vector3(0.1f, 0.2f, -0.3f), Vector3(1.0f, 0.0f, 0.0f)),
                       particleAt(Vector3(0.7f, 0.9f, 0.1f), Vector3(-0.5f, 0.2f, 0.0f), 0.5f, 5000.0f)},
                      {contactBetween(0, 1, 0.05f)}});
    // Aligned on x: d.y = d.z = 0 and zero velocities, exact zeros everywhere.
    result.push_back({"two aligned at rest",
                      {particleAt(Vector3(0.0f), Vector3(0.0f)), particleAt(Vector3(0.9f, 0.0f, 0.0f), Vector3(0.0f))},
                      {contactBetween(0, 1, 0.1f)}});
    // A chain in which particles 1 and 2 have several contacts, one pair listed twice,
    // and an immovable particle 3.
    Scene chain{"chain", {}, {}};
    chain.particles = {particleAt(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.1f, 0.0f, 0.0f)),
                       particleAt(Vector3(0.9f, 0.1f, 0.0f), Vector3(0.0f, -0.2f, 0.0f), 0.5f),
                       particleAt(Vector3(1.7f, 0.4f, 0.2f), Vector3(0.0f, 0.0f, 0.3f), 0.125f, 1000.0f),
                       particleAt(Vector3(2.5f, 0.3f, -0.1f), Vector3(0.0f), 0.0f)};
    // The pair (1, 2) appears twice, and (3, 1) names its particles in reverse order. Particle 3
    // has inverse mass 0.
    chain.contacts = {contactBetween(0, 1, 0.1f), contactBetween(1, 2, 0.05f), contactBetween(2, 3, 0.02f),
                      contactBetween(0, 2, 0.01f), contactBetween(1, 2, 0.03f), contactBetween(3, 1, 0.04f)};
    result.push_back(chain);
    // A random cluster of six particles with many contacts.
    Scene cluster{"cluster", {}, {}};
    std::mt19937 engine(11);
    // Shifting right by 8 keeps the top 24 bits, and multiplying by 2^-24 gives a float in [0, 1)
    // that can be represented exactly.
    const auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * static_cast<float>(engine() >> 8) * 0x1.0p-24f; };
    for (int i = 0; i < 6; ++i) {
        cluster.particles.push_back(particleAt(Vector3(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)),
                                               Vector3(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)),
                                               uniform(0.1f, 1.0f), uniform(1000.0f, 5000.0f)));
    }
    for (unsigned a = 0; a < 6; ++a) {
        // b steps by 2 from a+1, which gives nine pairs (0-1, 0-3, 0-5, 1-2, 1-4, 2-3, 2-5, 3-4,
        // 4-5). Each pair is pushed with the higher index first.
        for (unsigned b = a + 1; b < 6; b += 2) {
            cluster.contacts.push_back(contactBetween(b, a, uniform(0.0f, 0.1f)));
        }
    }
    result.push_back(cluster);
    return result;
}

// A random square matrix, entries in [−0.5, 0.5).
Eigen::MatrixXd randomMatrix(Eigen::Index size, unsigned seed)
{
    std::mt19937 engine(seed);
    Eigen::MatrixXd matrix(size, size);
    for (Eigen::Index i = 0; i < matrix.size(); ++i) {
        matrix.data()[i] = static_cast<double>(engine()) / 4294967296.0 - 0.5;
    }
    return matrix;
}

TEST(LinearizedStepModel, SparseJacobianMatchesFiniteDifferencesAndTheDenseEvaluation)
{
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        const LinearizedStepModel model(scene.particles, scene.contacts, Damping, Dt);
        const Eigen::VectorXd x = particleStateVector(scene.particles);
        const Eigen::MatrixXd sparse(model.jacobian(x));
        const DenseLinearization dense = linearizeDensely(model, x);

        // The sparse and dense Jacobians must agree to rounding. The finite-difference comparison
        // allows 1e-8 for its truncation error.
        EXPECT_PRED_FORMAT3(MatrixNear, sparse, dense.jacobian, 1e-14);
        EXPECT_PRED_FORMAT3(MatrixNear, sparse, centralDifferenceJacobian(model, x), 1e-8);
        // The values on plain doubles are those of the derivative-carrying evaluation.
        EXPECT_EQ(model(x), dense.output);
    }
}

TEST(LinearizedStepModel, SparsePropagationMatchesTheDenseProducts)
{
    // The seed advances once per scene, so each scene gets a different factor.
    unsigned seed = 1;
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        const LinearizedStepModel model(scene.particles, scene.contacts, Damping, Dt);
        const Eigen::VectorXd x = particleStateVector(scene.particles);
        const Eigen::MatrixXd factor = randomMatrix(x.size(), seed++);
        // A covariance, and a matrix that is not symmetric: the product assumes nothing.
        for (const Eigen::MatrixXd& before : {Eigen::MatrixXd(factor * factor.transpose()), factor}) {
            // propagateCovariance works in place, so it runs on a copy and before stays the input
            // of the dense reference.
            Eigen::MatrixXd covariance = before;
            propagateCovariance(model.jacobian(x), covariance);
            EXPECT_PRED_FORMAT3(MatrixNear, covariance,
                                propagateDensely(linearizeDensely(model, x).jacobian, before), 1e-14);
        }
    }
}

TEST(LinearizedStepModel, FreeParticleIsTheIntegrationStep)
{
    const std::vector<Particle> particles = {particleAt(Vector3(1.0f, 2.0f, 3.0f), Vector3(0.5f, 0.0f, -1.0f))};
    const std::vector<ContactPoint> contacts;
    const LinearizedStepModel model(particles, contacts, Damping, Dt);
    const Eigen::VectorXd x = particleStateVector(particles);

    const double dt = Dt;
    // m is the per-step velocity factor, (1 − 0.7)^0.01 ≈ 0.988032.
    const double m = std::pow(1.0f - Damping, Dt);
    Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(6, 6);
    expected.topLeftCorner(3, 3).setIdentity();
    expected.topRightCorner(3, 3) = dt * Eigen::Matrix3d::Identity();
    expected.bottomRightCorner(3, 3) = m * Eigen::Matrix3d::Identity();
    // With no contacts, the Jacobian must match the integration step exactly, with a tolerance of
    // 0.
    EXPECT_PRED_FORMAT3(MatrixNear, Eigen::MatrixXd(model.jacobian(x)), expected, 0.0);

    Eigen::VectorXd y(6);
    // The positions advance by dt·v, giving (1.005, 2, 2.99), and the velocities scale by m.
    y << 1.0 + 0.5 * dt, 2.0, 3.0 - dt, 0.5 * m, 0.0, -m;
    EXPECT_PRED_FORMAT3(MatrixNear, model(x), y, 1e-15);
}

TEST(LinearizedStepModel, CoincidentCentresPushAlongTheContactNormalWithoutDerivative)
{
    std::vector<Particle> particles = {particleAt(Vector3(1.0f), Vector3(0.0f)),
                                       particleAt(Vector3(1.0f), Vector3(0.0f))};
    std::vector<ContactPoint> contacts = {contactBetween(0, 1, 0.2f)};
    contacts[0].normal = Vector3(0.0f, 1.0f, 0.0f);
    // With damping 0, m = 1^dt = 1, so the velocities change only by the push.
    const LinearizedStepModel model(particles, contacts, 0.0f, Dt);
    const Eigen::VectorXd x = particleStateVector(particles);

    const Eigen::VectorXd y = model(x);
    // 0.2 · 3000 · 0.25 · 0.01 = 1.5.
    const double push = double(0.2f) * 3000.0 * double(0.25f * Dt); // depth · stiffness · inverseMass dt
    // Index 4 is particle 0's velocity y and index 10 is particle 1's. They get equal and opposite
    // pushes along the +y normal.
    EXPECT_DOUBLE_EQ(y[4], -push);
    EXPECT_DOUBLE_EQ(y[10], push);
    EXPECT_EQ(y[3], 0.0);

    const Eigen::MatrixXd jacobian(model.jacobian(x));
    // The centres coincide, so no direction comes from them, yet every entry of the Jacobian must
    // still be finite.
    ASSERT_TRUE(jacobian.allFinite());
    // The integration alone: positions do not reach the velocities.
    EXPECT_TRUE(jacobian.block(3, 0, 3, 3).isZero(0.0));
    // Rows 3–5 and 9–11 are the two velocities, and columns 0–2 are particle 0's position.
    EXPECT_TRUE(jacobian.block(9, 0, 3, 3).isZero(0.0));
}

} // namespace
} // namespace tvk::test
