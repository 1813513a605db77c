// The unscented-transform step: sigma points, recombination, the weighted quaternion
// mean, and the whole step on free bodies, where it must reproduce linear propagation.
#include "support/Approx.h"
#include "support/PhysicsProbe.h"
#include "support/TestGeometry.h"
#include "support/WorldSnapshot.h"
#include "uncertainty/UnscentedTransform.h"

#include <tvk/PhysicsDebug.h>

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

namespace tvk::test {
namespace {

// Step length of every update in this file; freeStepMatrix builds its expected propagation from
// the same value, so both sides always use one step length.
constexpr float Dt = 0.01f;

// Returns scale · (F Fᵀ + 0.1 I) for a Size×Size factor F whose entries are mt19937 outputs
// divided by 2³² and shifted into [−0.5, 0.5); F Fᵀ is positive semi-definite, so every eigenvalue
// is at least 0.1 · scale, and one seed always gives the same matrix.
template <int Size>
Eigen::Matrix<double, Size, Size> randomCovariance(unsigned seed, double scale)
{
    std::mt19937 engine(seed);
    Eigen::Matrix<double, Size, Size> factor;
    for (Eigen::Index i = 0; i < factor.size(); ++i) {
        factor.data()[i] = static_cast<double>(engine()) / 4294967296.0 - 0.5;
    }
    return scale * (factor * factor.transpose() + 0.1 * Eigen::Matrix<double, Size, Size>::Identity());
}

// The matrix of one integration step without forces, on (position, velocity): the position
// moves with the velocity before damping.
Matrix6d freeStepMatrix(float damping)
{
    // Components 0–2 are position and 3–5 velocity; the lower-left block stays zero because
    // without forces the velocity does not depend on the position.
    Matrix6d f = Matrix6d::Zero();
    f.topLeftCorner<3, 3>().setIdentity();
    // The position takes Dt times the velocity it had before damping, not the damped one.
    f.topRightCorner<3, 3>() = double(Dt) * Eigen::Matrix3d::Identity();
    // The velocity factor is evaluated in single precision and then widened; damping 0.5, for
    // example, gives 0.5^0.01 ≈ 0.99309.
    f.bottomRightCorner<3, 3>() = double(std::pow(1.0f - damping, Dt)) * Eigen::Matrix3d::Identity();
    return f;
}

// Midpoint of a debug box's two corners, which the tests compare with the position a run gave the
// body.
Vector3 boxCentre(const PhysicsDebug::Line& box) { return 0.5f * (box.start + box.end); }

// With a zero covariance only the regularisation is left, so the spread factor is √10⁻⁵ on the
// diagonal and zero elsewhere.
TEST(SigmaPoints, ZeroCovarianceSpreadsBySqrtOfTheRegularisation)
{
    const UTParam param;
    Matrix12d factor;
    // sigmaSpread reports success through its return value and writes the factor into its third
    // argument.
    ASSERT_TRUE(sigmaSpread(Matrix12d::Zero(), param, factor));
    EXPECT_PRED_FORMAT3(MatrixNear, factor, std::sqrt(1e-5) * Matrix12d::Identity(), 1e-15);

    UnscentedVector mean;
    // Distinct entries 0…11 make any mix-up of rows or columns show in the exact comparisons
    // below.
    for (int k = 0; k < 12; ++k) {
        mean[k] = k;
    }
    SigmaPoints points;
    placeSigmaPoints(mean, factor, points);
    // Exact equality holds because placement only adds or subtracts a factor column, with no
    // weights applied.
    EXPECT_EQ(points.col(0), mean);
    // Column 0 is the mean, columns 1–12 add factor column j and columns 13–24 subtract it, 25
    // points in all.
    for (int j = 0; j < 12; ++j) {
        EXPECT_EQ(points.col(1 + j), mean + factor.col(j));
        EXPECT_EQ(points.col(13 + j), mean - factor.col(j));
    }
}

TEST(SigmaPoints, RecombinationReproducesALinearMap)
{
    // x ↦ F x + u carries the mean to F x̄ + u and the covariance to F (P + 10⁻⁵/300 I) Fᵀ.
    const UTParam param;
    // Positive definite, so sigmaSpread succeeds on it.
    const Matrix12d covariance = randomCovariance<12>(1, 0.01);
    const Matrix12d map = randomCovariance<12>(2, 1.0) - Matrix12d::Identity();
    UnscentedVector mean;
    UnscentedVector shift;
    for (int k = 0; k < 12; ++k) {
        mean[k] = 0.5 * k - 2.0;
        shift[k] = 1.0 - 0.25 * k;
    }
    Matrix12d factor;
    ASSERT_TRUE(sigmaSpread(covariance, param, factor));
    SigmaPoints points;
    placeSigmaPoints(mean, factor, points);
    // Every sigma point is pushed through the affine map, the way a step pushes it through the
    // dynamics.
    for (int s = 0; s < SigmaPointCount; ++s) {
        points.col(s) = map * points.col(s) + shift;
    }
    UnscentedVector newMean;
    Matrix12d newCovariance;
    recombineSigmaPoints(points, param, newMean, newCovariance);
    // For an affine map the weighted mean of the mapped points equals the mapped mean, so only
    // rounding separates the two.
    EXPECT_PRED_FORMAT3(MatrixNear, newMean, map * mean + shift, 1e-13);
    const Matrix12d expected = map * (covariance + (1e-5 / 300.0) * Matrix12d::Identity()) * map.transpose();
    EXPECT_PRED_FORMAT3(MatrixNear, newCovariance, expected, 1e-10);
}

// A negative diagonal entry and a NaN off the diagonal each make sigmaSpread return false rather
// than throw.
TEST(SigmaPoints, NotPositiveDefiniteOrNotFiniteIsRefused)
{
    const UTParam param;
    Matrix12d factor;
    Matrix12d negative = Matrix12d::Zero();
    negative(7, 7) = -1.0;
    EXPECT_FALSE(sigmaSpread(negative, param, factor));
    Matrix12d notFinite = Matrix12d::Zero();
    notFinite(3, 2) = std::nan("");
    EXPECT_FALSE(sigmaSpread(notFinite, param, factor));
}

// Packs a quaternion w first, then x, y, z and the weight, in the field order OrientationRecord
// takes in braces.
OrientationRecord record(const Eigen::Quaterniond& q, double weight)
{
    return {q.w(), q.x(), q.y(), q.z(), weight};
}

// Twelve pairs of rotations by +0.1 and −0.1 rad about different axes lie symmetrically around the
// centre, so their weighted mean is the centre whichever sign each record carries.
TEST(WeightedQuaternionMean, SymmetricSpreadAveragesToTheCentre)
{
    const UTParam param;
    const Eigen::Vector3d axis = Eigen::Vector3d(1.0, 2.0, -0.5).normalized();
    const Eigen::Quaterniond centre(Eigen::AngleAxisd(0.7, axis));
    // The centre record carries weightMean0 and each of the 24 offset records carries weight.
    std::vector<OrientationRecord> records = {record(centre, param.weightMean0)};
    for (int i = 0; i < 12; ++i) {
        const Eigen::Vector3d tilt = Eigen::Vector3d(std::cos(i), std::sin(i), 0.3 * i).normalized();
        const Eigen::Quaterniond plus = centre * Eigen::Quaterniond(Eigen::AngleAxisd(0.1, tilt));
        const Eigen::Quaterniond minus = centre * Eigen::Quaterniond(Eigen::AngleAxisd(-0.1, tilt));
        records.push_back(record(plus, param.weight));
        // Every other record on the far hemisphere: the same rotation.
        const Eigen::Quaterniond far(-minus.w(), -minus.x(), -minus.y(), -minus.z());
        // Even i store the negated minus rotation; in a plain sum of components it would cancel
        // against its partner instead of averaging with it.
        records.push_back(record(i % 2 == 0 ? far : minus, param.weight));
    }
    const Quat mean = weightedQuaternionMean(records.data(), records.size());
    // Quat takes x, y, z, w, unlike record; the float casts limit agreement to about 1e-7, within
    // the 1e-6 tolerance.
    const Quat expected(float(centre.x()), float(centre.y()), float(centre.z()), float(centre.w()));
    EXPECT_PRED_FORMAT3(QuatNearUpToSign, mean, expected, 1e-6);
    // The mean must also come out normalised, not only point the right way.
    EXPECT_NEAR(length(Vector4(mean)), 1.0, 1e-6);
}

// A NaN component makes the eigen decomposition fail, and weightedQuaternionMean then throws
// std::runtime_error with exactly this text.
TEST(WeightedQuaternionMean, FailedDecompositionThrows)
{
    const UTParam param;
    // 25 identity records, one per sigma point.
    std::vector<OrientationRecord> records(25, OrientationRecord{1.0, 0.0, 0.0, 0.0, param.weight});
    records[3].x = std::nan("");
    try {
        weightedQuaternionMean(records.data(), records.size());
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Eigen decomposition failed!");
    }
}

// A free rigid body, moving and spinning, with a zero state covariance.
class FreeRigidBody : public testing::Test {
protected:
    // world receives only a raw pointer to the geometry; geometry is declared before world, so it
    // is built first and destroyed last.
    FreeRigidBody() : geometry(makeBallGeometry(0.5f))
    {
        world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
        RigidBody& body = world.getRigidBodySate().bodies[0];
        body.position = Vector3(0.5f, -0.25f, 0.125f);
        body.velocity = Vector3(1.0f, 0.5f, -0.75f);
        body.angularVelocity = Vector3(0.0f, 3.0f, 1.0f);
        // plain is copied before the method switch below, so it steps the same body with the
        // method the world had at construction.
        plain = world;
        plain.registerNew();
        // Only world runs the unscented step.
        world.getResolveMethod() = ResolveMethod::UnscentedPenalty;
    }

    std::unique_ptr<TvkGeometry> geometry;
    PhysicsProbe world;
    Physics plain; // the same world, for one plain step
};

TEST_F(FreeRigidBody, MovesLikeOnePlainStepAndSpreadsByTheRegularisation)
{
    // One update of each world: all 25 runs of the unscented step together must still move the
    // body by a single step.
    world.update(Dt);
    plain.update(Dt);
    const RigidBody& body = world.getRigidBodySate().bodies[0];
    const RigidBody& expected = plain.getRigidBodySate().bodies[0];
    EXPECT_PRED_FORMAT3(VectorNear, body.position, expected.position, 1e-6);
    EXPECT_PRED_FORMAT3(VectorNear, body.velocity, expected.velocity, 1e-6);
    // Orientation and angular velocity advance by one step, not by one per run.
    EXPECT_PRED_FORMAT3(QuatNearUpToSign, body.orientation, expected.orientation, 1e-6);
    // Zero tolerance: the angular velocity must match bit for bit.
    EXPECT_PRED_FORMAT3(VectorNear, body.angularVelocity, expected.angularVelocity, 0.0);

    // From a zero starting covariance only the regularisation is propagated, giving (10⁻⁵/300) f
    // fᵀ on components 6–11, position and velocity.
    const Matrix6d f = freeStepMatrix(world.getDamping());
    EXPECT_PRED_FORMAT3(MatrixNear, Matrix6d(body.stateCovariance.bottomRightCorner<6, 6>()),
                        Matrix6d((1e-5 / 300.0) * f * f.transpose()), 1e-3);
    // Rows and columns of the first six components must come out exactly zero, with no
    // regularisation left in them.
    EXPECT_TRUE(body.stateCovariance.topRows<6>().isZero(0.0));
    EXPECT_TRUE(body.stateCovariance.leftCols<6>().isZero(0.0));
}

TEST_F(FreeRigidBody, DrawsTwoBoxesPerStateComponentAndCountsEveryRun)
{
    const Vector3 position = world.getRigidBodySate().bodies[0].position;
    // Three stale entries beforehand; the size check below shows the step replaces the list rather
    // than appending to it.
    PhysicsDebug::getAABBs().assign(3, PhysicsDebug::Line{});
    world.update(Dt);

    const std::vector<PhysicsDebug::Line>& boxes = PhysicsDebug::getAABBs();
    // Two boxes per factor column, 2j for the plus run and 2j + 1 for the minus run, as the
    // indices below show.
    ASSERT_EQ(boxes.size(), 24u);
    // The factor of a zero covariance, so each run moves the body by this much along one axis.
    const float spread = std::sqrt(1e-5f);
    // Pairs j = 0 … 5 perturb the unused components; j = 6 moves the position along +x, −x.
    EXPECT_PRED_FORMAT3(VectorNear, boxCentre(boxes[0]), position, 3e-7);
    EXPECT_PRED_FORMAT3(VectorNear, boxCentre(boxes[12]), position + Vector3(spread, 0.0f, 0.0f), 3e-7);
    EXPECT_PRED_FORMAT3(VectorNear, boxCentre(boxes[13]), position - Vector3(spread, 0.0f, 0.0f), 3e-7);
    // Each box spans 0.2 on every axis, not the ball's diameter.
    EXPECT_PRED_FORMAT3(VectorNear, boxes[12].end - boxes[12].start, Vector3(0.2f), 3e-7);

    // Both counters advance once per run, 25 in all, even though this world holds no particle.
    EXPECT_EQ(world.getParticleState().stepCount, 25);
    EXPECT_EQ(world.getRigidBodySate().stepCount, 25);
    // The debug lists are static and shared by every test, so each test clears what it drew.
    world.clearPhysicsDebug();
}

// One free particle with a covariance and a force, and a third body that is not tracked.
class FreeParticles : public testing::Test {
protected:
    // Each particle gets its own position and velocity, a force along y of 1, 3 and 5, and a
    // positive definite covariance from seeds 20, 21 and 22.
    FreeParticles()
    {
        for (int i = 0; i < 3; ++i) {
            world.addParticle(0.25f, true);
            Particle& particle = world.getParticleState().particles[i];
            particle.position = Vector3(3.0f * i, 0.25f, -0.5f);
            particle.velocity = Vector3(0.5f, -1.0f, 0.25f * i);
            particle.force = Vector3(0.0f, 2.0f * i + 1.0f, 0.0f);
            particle.covariance = randomCovariance<6>(20 + i, 1e-3);
        }
        // Copied before the method switch, as in FreeRigidBody, so plain steps without the
        // unscented method.
        plain = world;
        plain.registerNew();
        world.getResolveMethod() = ResolveMethod::UnscentedImpulse;
    }

    Physics world;
    Physics plain;
};

TEST_F(FreeParticles, FirstTwoParticlesFollowTheExactLinearPropagation)
{
    // The covariances before the step, needed to build the expected ones.
    std::vector<Matrix6d> before;
    for (const Particle& particle : world.getParticleState().particles) {
        before.push_back(particle.covariance);
    }
    world.update(Dt);
    plain.update(Dt);

    const Matrix6d f = freeStepMatrix(world.getDamping());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Particle& particle = world.getParticleState().particles[i];
        const Particle& expected = plain.getParticleState().particles[i];
        // The force acts in every run, so the mean is one step with the force.
        EXPECT_PRED_FORMAT3(VectorNear, particle.position, expected.position, 2e-6);
        EXPECT_PRED_FORMAT3(VectorNear, particle.velocity, expected.velocity, 2e-6);
        // Particles 0 and 1 must get f (P + 10⁻⁵/300 I) fᵀ, the linear result of
        // RecombinationReproducesALinearMap; particle 2 must keep its covariance unchanged.
        const Matrix6d covariance =
            i < 2 ? Matrix6d(f * (before[i] + (1e-5 / 300.0) * Matrix6d::Identity()) * f.transpose())
                  : before[i];
        EXPECT_PRED_FORMAT3(MatrixNear, particle.covariance, covariance, 1e-4);
    }
    // 48 boxes, the same count as the lone-particle and empty worlds below.
    EXPECT_EQ(PhysicsDebug::getAABBs().size(), 48u);
    world.clearPhysicsDebug();
}

// With one particle, or none at all, the step still draws 48 boxes and, in the empty world, still
// counts 25 runs.
TEST(UnscentedStep, LoneParticleAndEmptyWorldStillDrawAllBoxes)
{
    Physics lone;
    lone.getResolveMethod() = ResolveMethod::UnscentedPenalty;
    lone.addParticle(0.5f, true);
    lone.getParticleState().particles[0].position = Vector3(5.0f, 0.0f, 0.0f);
    lone.update(Dt);
    const std::vector<PhysicsDebug::Line>& boxes = PhysicsDebug::getAABBs();
    ASSERT_EQ(boxes.size(), 48u);
    // Order per j: particle 0 plus, minus, then the empty slot plus, minus (near the origin).
    EXPECT_NEAR(boxCentre(boxes[0]).getX(), 5.0f, 1e-2);
    // Boxes 2 and 3 belong to the empty slot, centred near the origin although no particle is
    // there.
    EXPECT_NEAR(length(boxCentre(boxes[2])), 0.0f, 1e-2);
    // Starting from the particle's default covariance, the step leaves it finite.
    EXPECT_TRUE(lone.getParticleState().particles[0].covariance.allFinite());

    Physics empty;
    empty.getResolveMethod() = ResolveMethod::UnscentedImpulse;
    empty.update(Dt);
    EXPECT_EQ(PhysicsDebug::getAABBs().size(), 48u);
    EXPECT_EQ(empty.getParticleState().stepCount, 25);
    empty.clearPhysicsDebug();
}

// Invalid parameters or covariances leave the world exactly as it was.
TEST(UnscentedStep, RejectsInvalidInputBeforeChangingAnything)
{
    // Each case spoils one input; message is the part the exception text must contain, and
    // invalidArgument says which of the two exception types is expected.
    struct Case {
        std::string name;
        std::function<void(Physics&)> spoil;
        std::string message; // part of the exception's text
        bool invalidArgument;
    };
    const std::vector<Case> cases = {
        {"dimension", [](Physics& w) { w.getUTParam().dimension = 11; }, "dimension", true},
        {"rigid covariance",
         [](Physics& w) { w.getRigidBodySate().bodies[1].stateCovariance(8, 8) = -1.0; },
         "rigid body 1", false},
        {"particle covariance",
         [](Physics& w) {
             // Removing the rigid bodies leaves the particles as the only records to check; the
             // loop over bodies below reads the list's size, so it copes with the empty list.
             w.getRigidBodySate().bodies.clear();
             w.getParticleState().particles[1].covariance(0, 0) = std::nan("");
         },
         "particle 1", false},
    };
    // Declared outside the loop so the geometry outlives every world built inside it.
    auto geometry = makeBallGeometry(0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Physics world;
        world.getResolveMethod() = ResolveMethod::UnscentedPenalty;
        // Two particles and two rigid bodies, apart and moving, so a step that ran would change
        // their positions.
        for (int i = 0; i < 2; ++i) {
            world.addParticle(0.5f, false);
            world.getParticleState().particles[i].position = Vector3(2.0f * i, 0.0f, 0.0f);
            world.getParticleState().particles[i].velocity = Vector3(1.0f, 0.0f, 0.0f);
            world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, false, false);
            world.getRigidBodySate().bodies[i].position = Vector3(0.0f, 5.0f * i, 0.0f);
            world.getRigidBodySate().bodies[i].velocity = Vector3(0.0f, 1.0f, 0.0f);
        }
        c.spoil(world);
        // Copied after spoiling, so the checks below compare with the spoiled but unstepped state.
        Physics before = world;
        // A single sentinel line: a rejected step must leave this list untouched.
        PhysicsDebug::getAABBs().assign(1, PhysicsDebug::Line{});
        try {
            world.update(Dt);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            // std::invalid_argument is right only for the parameter case and std::runtime_error
            // only for the covariance cases; either way the text must name what was wrong.
            EXPECT_TRUE(c.invalidArgument);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(c.invalidArgument);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        // No debug box drawn and no run counted.
        EXPECT_EQ(PhysicsDebug::getAABBs().size(), 1u);
        EXPECT_EQ(world.getParticleState().stepCount, 0);
        for (int i = 0; i < 2; ++i) {
            // Zero tolerance: positions must be unchanged bit for bit.
            EXPECT_PRED_FORMAT3(VectorNear, world.getParticleState().particles[i].position,
                                before.getParticleState().particles[i].position, 0.0);
        }
        for (std::size_t i = 0; i < world.getRigidBodySate().bodies.size(); ++i) {
            EXPECT_PRED_FORMAT3(VectorNear, world.getRigidBodySate().bodies[i].position,
                                before.getRigidBodySate().bodies[i].position, 0.0);
        }
    }
    // Removes the sentinel so later tests start with an empty list.
    PhysicsDebug::getAABBs().clear();
}

// A rigid body whose angular velocity is not a number: the runs leave its orientation
// without a mean. The step throws and leaves every record, counter, contact list and the
// debug boxes as they were (formerly positions advanced with every failing call).
TEST(UnscentedStep, AFailedStepChangesNothing)
{
    auto geometry = makeBallGeometry(0.5f);
    PhysicsProbe world;
    world.getResolveMethod() = ResolveMethod::UnscentedPenalty;
    for (int i = 0; i < 2; ++i) {
        world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
        // With radius 0.5 and centres 0.8 apart the balls overlap by 0.2, so penalty contacts
        // exist.
        world.getRigidBodySate().bodies[i].position = Vector3(0.8f * i, 0.0f, 0.0f); // touching
        world.getRigidBodySate().bodies[i].velocity = Vector3(1.0f, 0.0f, 0.0f);
    }
    // A particle too, so particle records are part of the snapshot.
    world.addParticle(0.25f, true);
    // A first, valid step fills contacts, debug boxes and counters, so the failing steps below
    // have state to preserve.
    world.update(Dt);
    // Only body 1 gets the NaN, and the error must name that body.
    world.getRigidBodySate().bodies[1].angularVelocity = Vector3(std::nanf(""), 0.0f, 0.0f);
    // Penalty lines are recorded, so any line the failing step wrote would show in the count
    // below.
    PhysicsDebug::getInfo().recordRigidPenalty = true;
    const WorldSnapshot before(world);
    const std::vector<PhysicsDebug::Line> boxes = PhysicsDebug::getAABBs();
    const std::size_t lines = PhysicsDebug::getInfo().rigidPenaltyLines.size();
    // Two attempts: the second must fail on exactly the same state, so the first left nothing
    // behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            world.update(Dt);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("rigid body 1"), std::string::npos) << error.what();
        }
        EXPECT_TRUE(before.sameAs(world));
        EXPECT_EQ(PhysicsDebug::getAABBs().size(), boxes.size());
        EXPECT_EQ(PhysicsDebug::getInfo().rigidPenaltyLines.size(), lines);
    }
    // With the flag, the debug lists and a finite angular velocity restored, a normal step runs
    // again and validate reports no problem.
    PhysicsDebug::getInfo().recordRigidPenalty = false;
    world.clearPhysicsDebug();
    world.getRigidBodySate().bodies[1].angularVelocity = Vector3(0.0f);
    world.update(Dt);
    EXPECT_FALSE(world.validate().has_value());
}

// A gtest predicate formatter; text is the argument as written at the call, and the checks run in
// order: finite and symmetric, then the diagonal, then the eigenvalues.
testing::AssertionResult IsCovariance(const char* text, const Matrix12d& m)
{
    // Asymmetry may be at most 1e-12 times the largest absolute entry; for an all-zero matrix that
    // bound is 0, so exact symmetry is needed.
    if (!m.allFinite() || (m - m.transpose()).cwiseAbs().maxCoeff() > 1e-12 * m.cwiseAbs().maxCoeff()) {
        return testing::AssertionFailure() << text << " is not symmetric:\n" << m;
    }
    if (m.diagonal().minCoeff() < 0.0) {
        return testing::AssertionFailure() << text << " has a negative variance:\n" << m;
    }
    // SelfAdjointEigenSolver returns eigenvalues in increasing order, so index 0 is the smallest
    // and 11 the largest.
    const auto eigenvalues = Eigen::SelfAdjointEigenSolver<Matrix12d>(m).eigenvalues();
    // The smallest may fall below zero only by 1e-12 times the largest; when the largest is not
    // positive the bound is 0, and any negative eigenvalue fails.
    if (eigenvalues(0) < -1e-12 * std::max(eigenvalues(11), 0.0)) {
        return testing::AssertionFailure() << text << " has eigenvalue " << eigenvalues(0);
    }
    return testing::AssertionSuccess();
}

// Parameters whose weights cancel heavily, and sigma points closer together than single
// precision resolves around a position of 10⁵ m: the recombined covariance is still
// symmetric with non-negative variances and eigenvalues (formerly relative asymmetry 4e-9
// and variances of −5e-21).
TEST(UnscentedStep, RecombinedCovarianceStaysACovariance)
{
    // The scaled formulas with dimension 12: λ = 10⁻⁶ · 15 − 12 = −11.999985 and 12 + λ =
    // 1.5·10⁻⁵, so weightMean0 ≈ −799999 and weight ≈ 33333.3, whose 24 copies sum to about 800000
    // and nearly cancel the centre.
    UTParam cancelling;
    cancelling.alpha = 1e-3;
    cancelling.beta = 0.0;
    cancelling.kappa = 3.0;
    cancelling.lambda = cancelling.alpha * cancelling.alpha * (12 + cancelling.kappa) - 12;
    // gamma = √(1.5·10⁻⁵) ≈ 0.00387, which places the sigma points very close to the mean.
    cancelling.gamma = std::sqrt(12 + cancelling.lambda);
    cancelling.weightMean0 = cancelling.lambda / (12 + cancelling.lambda);
    // With beta 0 and alpha² = 10⁻⁶, weightCovariance0 ≈ −799998.
    cancelling.weightCovariance0 = cancelling.weightMean0 + 1.0 - cancelling.alpha * cancelling.alpha + cancelling.beta;
    cancelling.weight = 1.0 / (2.0 * (12 + cancelling.lambda));
    struct Case {
        const char* name;
        UTParam param;
        Vector3 position;
    };
    auto geometry = makeBallGeometry(0.5f);
    // Near 3·10⁵ single-precision values are 2⁻⁵ ≈ 0.031 apart, coarser than spreads drawn from a
    // covariance of order 10⁻⁶.
    for (const Case& c : {Case{"cancelling weights", cancelling, Vector3(0.5f, -0.25f, 1.0f)},
                          Case{"below float resolution", UTParam(), Vector3(1e5f, -2e5f, 3e5f)}}) {
        SCOPED_TRACE(c.name);
        Physics world;
        world.getResolveMethod() = ResolveMethod::UnscentedImpulse;
        world.getUTParam() = c.param;
        world.addRigidBody(geometry.get(), InertiaTensor::BoundingBox, true, true);
        RigidBody& body = world.getRigidBodySate().bodies[0];
        body.position = c.position;
        body.velocity = Vector3(1.0f, 0.5f, -0.75f);
        body.angularVelocity = Vector3(0.0f, 3.0f, 1.0f);
        // Positive definite with entries of order 10⁻⁶ from seed 9, the same in both cases.
        body.stateCovariance = randomCovariance<12>(9, 1e-6);
        for (int step = 0; step < 5; ++step) {
            world.update(Dt);
            // ASSERT ends the case at the first step whose covariance fails, naming that step.
            ASSERT_PRED_FORMAT1(IsCovariance, body.stateCovariance) << "step " << step;
        }
        EXPECT_FALSE(world.validate().has_value());
    }
}

// A particle covariance that is not positive semi-definite: the message says that a matrix
// of standard-deviation kind, from a spread method, needs converting.
TEST(UnscentedStep, AnIndefiniteCovarianceIsExplained)
{
    Physics world;
    world.getResolveMethod() = ResolveMethod::UnscentedImpulse;
    world.addParticle(0.5f, true);
    Particle& particle = world.getParticleState().particles[0];
    // If the diagonal entries of position x and velocity x are zero, this 2×2 block has
    // eigenvalues +0.1 and −0.1, so the matrix is indefinite.
    particle.covariance(0, 3) = particle.covariance(3, 0) = 0.1;
    try {
        world.update(Dt);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("particle 0"), std::string::npos) << text;
        EXPECT_NE(text.find("not positive semi-definite"), std::string::npos) << text;
        // The message must point to covarianceOfSpread as the conversion to apply.
        EXPECT_NE(text.find("covarianceOfSpread"), std::string::npos) << text;
    }
}

} // namespace
} // namespace tvk::test
