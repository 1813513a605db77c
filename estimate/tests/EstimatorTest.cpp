// The estimator as a whole: the same bits for 1, 2 and 3 threads, for splits merged in any
// order and through their bytes, and through the stopping rule; bytes that are not a partial
// result are refused; bad requests are refused; the end-state map is in the ensemble's
// conventions (body-frame orientation errors), checked against finite differences of whole runs.
#include "support/EstimateScenes.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cstring>
#include <stdexcept>
#include <string>

namespace tvk {
namespace {

bool sameFigure(const EstimateFigure& a, const EstimateFigure& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameBits(const Estimate& a, const Estimate& b)
{
    if (a.members != b.members || a.bodies.size() != b.bodies.size() ||
        a.probabilities.size() != b.probabilities.size() || a.heldBy != b.heldBy || a.precisionMet != b.precisionMet) {
        return false;
    }
    for (std::size_t i = 0; i < a.bodies.size(); ++i) {
        for (int k = 0; k < 6; ++k) {
            if (!sameFigure(a.bodies[i].mean[k], b.bodies[i].mean[k])) {
                return false;
            }
        }
        for (int k = 0; k < 36; ++k) {
            if (!sameFigure(a.bodies[i].covariance[k], b.bodies[i].covariance[k])) {
                return false;
            }
        }
    }
    for (std::size_t i = 0; i < a.probabilities.size(); ++i) {
        if (!sameFigure(a.probabilities[i].probability, b.probabilities[i].probability)) {
            return false;
        }
    }
    return true;
}

// Two uncertain balls that meet, then a floor, with a box target: cross terms in the map.
std::unique_ptr<Physics> pairWorld()
{
    std::unique_ptr<Physics> world = test::gravityWorld(ResolveMethod::Impulse);
    test::addUncertainBall(*world, Vector3(-0.6f, 1.0f, 0.0f), Vector3(2.0f, 1.0f, 0.0f), 0.02, 0.05);
    test::addUncertainBall(*world, Vector3(0.6f, 1.1f, 0.03f), Vector3(-2.0f, 1.0f, 0.0f), 0.02, 0.05);
    test::addFloor(*world);
    return world;
}

EstimateRequest pairRequest(EnsembleSampling sampling)
{
    EstimateRequest request;
    request.steps = 60;
    request.contactLaw = ResolveMethod::Impulse;
    request.sampling = sampling;
    request.blockSize = 8;
    request.members = 8 * 7;
    request.linearisation = EstimateLinearisation::Always;
    request.seed = 21;
    request.targets = {EnsembleTarget::box(Vector3(-0.3f, 0.0f, -1.0f), Vector3(-0.1f, 1.0f, 1.0f)),
                       EnsembleTarget::sphere(Vector3(0.2f, 0.5f, 0.0f), 0.2f)};
    return request;
}

TEST(Estimator, GivesTheSameBitsForAnyThreadsAndSplit)
{
    const std::unique_ptr<Physics> world = pairWorld();
    for (const EnsembleSampling sampling : {EnsembleSampling::Independent, EnsembleSampling::QuasiRandom}) {
        SCOPED_TRACE(sampling == EnsembleSampling::Independent ? "independent" : "quasi-random");
        const Estimator estimator(*world, pairRequest(sampling));
        ASSERT_EQ(estimator.bodies().size(), 2u);
        EnsembleOptions options;
        options.threads = 1;
        const Estimate one = estimator.run(options);
        EXPECT_TRUE(one.controlled) << one.controlNote;
        for (const unsigned threads : {2u, 3u}) {
            options.threads = threads;
            EXPECT_TRUE(sameBits(one, estimator.run(options))) << threads << " threads";
        }
        options.threads = 1;
        const EstimatePartial a = estimator.runBlocks(0, 3, options);
        const EstimatePartial b = estimator.runBlocks(3, 5, options);
        const EstimatePartial c = estimator.runBlocks(5, 7, options);
        const EstimatePartial merged = EstimatePartial::merge(c, EstimatePartial::merge(a, b));
        EXPECT_TRUE(sameBits(one, estimator.finalize(merged)));
        const EstimatePartial carried =
            EstimatePartial::merge(EstimatePartial::fromBytes(EstimatePartial::merge(b, a).toBytes()),
                                   EstimatePartial::fromBytes(c.toBytes()));
        EXPECT_EQ(carried.toBytes(), merged.toBytes());
        EXPECT_TRUE(sameBits(one, estimator.finalize(carried)));

        // Only the first blocks can be finalised, and a block only once.
        EXPECT_THROW(estimator.finalize(EstimatePartial::merge(a, c)), std::invalid_argument);
        EXPECT_THROW(EstimatePartial::merge(a, a), std::invalid_argument);
        EXPECT_EQ(estimator.finalize(EstimatePartial::merge(a, b)).members, 40u);
    }
}

TEST(Estimator, StoppingRuleGivesTheSameMembersAndBitsOnAnyThreads)
{
    const std::unique_ptr<Physics> world = pairWorld();
    EstimateRequest request = pairRequest(EnsembleSampling::QuasiRandom);
    request.members = 8 * 64;
    const Estimator estimator(*world, request);
    EstimatePrecision precision;
    precision.probabilityHalfWidth = 0.15;
    precision.meanHalfWidth = 0.01;
    EnsembleOptions options;
    options.threads = 1;
    const Estimate one = estimator.runUntil(precision, options);
    EXPECT_TRUE(one.precisionMet);
    EXPECT_TRUE(one.heldBy.empty());
    EXPECT_LT(one.members, request.members);
    for (const EstimateFigure* f : {&one.probability(0, 0).probability, &one.probability(1, 1).probability}) {
        EXPECT_LE(f->halfWidth(), 0.15);
    }
    options.threads = 3;
    EXPECT_TRUE(sameBits(one, estimator.runUntil(precision, options)));
    // The same decisions taken step by step, as a distributed host does.
    std::uint64_t blocks = estimator.firstBlocks(precision);
    EstimatePartial partial = estimator.runBlocks(0, blocks);
    for (;;) {
        Estimate estimate = estimator.finalize(partial);
        const std::uint64_t next = estimator.nextBlocks(estimate, blocks, precision);
        if (next == blocks) {
            estimator.judge(estimate, precision);
            EXPECT_TRUE(sameBits(one, estimate));
            break;
        }
        partial = EstimatePartial::merge(partial, estimator.runBlocks(blocks, next));
        blocks = next;
    }

    // A budget too small: the rule stops there and names the figure that held it up.
    precision.probabilityHalfWidth = 0.001;
    precision.memberBudget = 8 * 6;
    const Estimate short_ = estimator.runUntil(precision, options);
    EXPECT_FALSE(short_.precisionMet);
    EXPECT_EQ(short_.members, 48u);
    EXPECT_EQ(short_.heldBy.rfind("probability of target", 0), 0u) << short_.heldBy;
}

TEST(Estimator, RefusesBytesThatAreNotAPartialResult)
{
    const std::unique_ptr<Physics> world = pairWorld();
    const Estimator estimator(*world, pairRequest(EnsembleSampling::Independent));
    const std::vector<std::uint8_t> bytes = estimator.runBlocks(0, 2).toBytes();
    EXPECT_NO_THROW(EstimatePartial::fromBytes(bytes));
    for (const std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{30}, bytes.size() / 2, bytes.size() - 1}) {
        std::vector<std::uint8_t> corrupted = bytes;
        corrupted[at] ^= 0x10;
        EXPECT_THROW(EstimatePartial::fromBytes(corrupted), std::invalid_argument) << "byte " << at;
    }
    for (const std::size_t size : {std::size_t{0}, std::size_t{20}, bytes.size() - 9, bytes.size() - 1}) {
        EXPECT_THROW(EstimatePartial::fromBytes(bytes.data(), size), std::invalid_argument) << size << " bytes";
    }
    // Another estimator's blocks (another seed) neither merge nor finalise here.
    EstimateRequest other = pairRequest(EnsembleSampling::Independent);
    other.seed = 22;
    const EstimatePartial foreign = Estimator(*world, other).runBlocks(2, 7);
    EXPECT_THROW(EstimatePartial::merge(EstimatePartial::fromBytes(bytes), foreign), std::invalid_argument);
    EXPECT_THROW(estimator.finalize(Estimator(*world, other).runBlocks(0, 2)), std::invalid_argument);
}

TEST(Estimator, RefusesBadRequests)
{
    const std::unique_ptr<Physics> world = pairWorld();
    const auto refused = [&](const EstimateRequest& request, const char* what) {
        try {
            const Estimator estimator(*world, request);
            ADD_FAILURE() << "accepted: " << what;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(what), std::string::npos) << error.what();
        }
    };
    EstimateRequest request = pairRequest(EnsembleSampling::QuasiRandom);
    request.blockSize = 12;
    request.members = 48;
    refused(request, "request.blockSize");
    request = pairRequest(EnsembleSampling::Independent);
    request.members = 60;
    refused(request, "request.members");
    request.members = 8;
    refused(request, "request.members");
    request = pairRequest(EnsembleSampling::Independent);
    request.bodies = {BodyRef::rigidBody(0)};
    refused(request, "request.bodies[0]");
    request = pairRequest(EnsembleSampling::Independent);
    request.dt = -0.01f;
    refused(request, "request.dt");
    request = pairRequest(EnsembleSampling::Independent);
    request.targets[1].radius = -1.0f;
    refused(request, "request.targets[1]");

    const Estimator estimator(*world, pairRequest(EnsembleSampling::Independent));
    EstimatePrecision nothing;
    EXPECT_THROW(estimator.runUntil(nothing), std::invalid_argument);
    EstimatePrecision tooSmall;
    tooSmall.meanHalfWidth = 0.01;
    tooSmall.memberBudget = 8;
    EXPECT_THROW(estimator.runUntil(tooSmall), std::invalid_argument);
    EXPECT_THROW(estimator.runBlocks(3, 9), std::invalid_argument);
    EXPECT_THROW(estimator.endStateMap(2), std::invalid_argument);
}

Eigen::Quaterniond quaternion(const Quat& q)
{
    return Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ());
}

Quat narrowed(const Eigen::Quaterniond& q)
{
    return Quat(static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z()),
                static_cast<float>(q.w()));
}

Eigen::Vector3d widened(const Vector3& v)
{
    return Eigen::Vector3d(v.getX(), v.getY(), v.getZ());
}

// The linearisation costs about 40 plain runs of a scene of particles (the model's units:
// 40 per tracked particle against 1 per moving particle of a run) and 7 of one rigid body
// (210 against 30); on its own it is made only where it costs at most a quarter of the
// members, and an estimate without it says why.
TEST(Estimator, MakesTheLinearisationWhereItPays)
{
    const std::unique_ptr<Physics> pair = pairWorld();
    EXPECT_DOUBLE_EQ(linearisationCostInRuns(*pair, {}), 40.0);
    EXPECT_DOUBLE_EQ(linearisationCostInRuns(*pair, {BodyRef::particle(0)}), 40.0) << "both balls are uncertain";
    EXPECT_THROW(linearisationCostInRuns(*pair, {BodyRef::particle(2)}), std::invalid_argument);

    struct Case {
        EstimateLinearisation linearisation;
        std::uint64_t members;
        bool controlVariate;
        bool made;
    };
    const Case cases[] = {
        {EstimateLinearisation::WhenItPays, 8 * 19, true, false}, // 4 · 40 > 152
        {EstimateLinearisation::WhenItPays, 8 * 20, true, true},  // 4 · 40 = 160
        {EstimateLinearisation::Always, 8 * 2, true, true},
        {EstimateLinearisation::Never, 8 * 64, true, false},
        {EstimateLinearisation::Always, 8 * 64, false, true}, // the axis order asks for it
    };
    for (const Case& c : cases) {
        EstimateRequest request = pairRequest(EnsembleSampling::QuasiRandom);
        request.linearisation = c.linearisation;
        request.members = c.members;
        request.controlVariate = c.controlVariate;
        const Estimator estimator(*pair, request);
        SCOPED_TRACE(testing::Message() << c.members << " members");
        EXPECT_EQ(estimator.linearised(), c.made);
        EXPECT_EQ(estimator.endStateMap(0).isZero(), !c.made);
        const Estimate estimate = estimator.finalize(estimator.runBlocks(0, 2));
        EXPECT_EQ(estimate.controlled, c.made && c.controlVariate);
        EXPECT_EQ(estimate.controlNote.empty(), c.made || !c.controlVariate) << estimate.controlNote;
    }
    EstimateRequest plain = pairRequest(EnsembleSampling::Independent);
    plain.controlVariate = false;
    EXPECT_FALSE(Estimator(*pair, plain).linearised()) << "nothing asks for it";
    plain.linearisation = static_cast<EstimateLinearisation>(7);
    EXPECT_THROW(Estimator(*pair, plain), std::invalid_argument);
}

TEST(Estimator, EndStateMapUsesTheEnsemblesBodyFrameOrientationError)
{
    // A tilted box tumbling in flight (its inertia is not a sphere's, so its end orientation
    // and spin depend on the start's orientation error and spin in every direction). The map
    // is the plain run's Jacobian, here by central differences with start turns q̄ ⊗ exp(δθ / 2)
    // and end errors q̄ₑ⁻¹ q (body frame), as the ensemble draws and measures. (Contacts of a
    // sphere tree change leaves under such small turns, so whole-run differences through a
    // landing are not smooth; the world-frame map through contacts is checked in the
    // mixture's tests.)
    static const std::unique_ptr<TvkGeometry> box = makeBoxGeometry(Vector3(0.2f, 0.1f, 0.1f), 4, "box");
    std::unique_ptr<Physics> world = test::gravityWorld(ResolveMethod::Impulse);
    const unsigned index = world->addRigidBody(box.get(), InertiaTensor::TriangleMesh, true, true);
    RigidBody& body = world->getRigidBodySate().bodies[index];
    body.position = Vector3(0.0f, 0.5f, 0.0f);
    body.velocity = Vector3(0.5f, 0.0f, 0.0f);
    body.orientation = narrowed(Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.3, 0.2, 1.0).normalized())));
    body.angularVelocity = Vector3(1.5f, -3.0f, 4.0f);
    body.restitution = 0.5f;
    body.covariance = Matrix6d::Identity() * 1e-14;
    body.angularCovariance = Matrix6d::Identity() * 1e-14;
    constexpr std::uint32_t steps = 35;
    EstimateRequest request;
    request.steps = steps;
    request.contactLaw = ResolveMethod::Impulse;
    request.blockSize = 2;
    request.members = 4;
    request.sampling = EnsembleSampling::Independent;
    request.linearisation = EstimateLinearisation::Always;
    EXPECT_DOUBLE_EQ(linearisationCostInRuns(*world, {}), 7.0) << "one rigid body: 210 units against 30";
    const Estimator estimator(*world, request);
    const Eigen::MatrixXd& map = estimator.endStateMap(0);
    ASSERT_EQ(map.rows(), 12);
    ASSERT_EQ(map.cols(), 12);

    const auto run = [&](const Eigen::Matrix<double, 12, 1>& d) {
        Physics copy(*world);
        RigidBody& b = copy.getRigidBodySate().bodies[0];
        const auto shift = [](const Vector3& v, const Eigen::Vector3d& by) {
            return Vector3(static_cast<float>(v.getX() + by.x()), static_cast<float>(v.getY() + by.y()),
                           static_cast<float>(v.getZ() + by.z()));
        };
        b.position = shift(b.position, d.segment<3>(0));
        b.velocity = shift(b.velocity, d.segment<3>(3));
        const Eigen::Vector3d theta = d.segment<3>(6);
        const Eigen::Quaterniond turn = theta.norm() > 0.0
                                            ? Eigen::Quaterniond(Eigen::AngleAxisd(theta.norm(), theta.normalized()))
                                            : Eigen::Quaterniond::Identity();
        b.orientation = narrowed((quaternion(b.orientation) * turn).normalized());
        b.angularVelocity = shift(b.angularVelocity, d.segment<3>(9));
        for (std::uint32_t step = 0; step < steps; ++step) {
            copy.update(0.01f);
        }
        return copy.getRigidBodySate().bodies[0];
    };
    const RigidBody mean = run(Eigen::Matrix<double, 12, 1>::Zero());
    Eigen::MatrixXd differences(12, 12);
    constexpr double h = 1e-3;
    for (int column = 0; column < 12; ++column) {
        Eigen::Matrix<double, 12, 1> d = Eigen::Matrix<double, 12, 1>::Zero();
        d[column] = h;
        const RigidBody up = run(d);
        const RigidBody down = run(-d);
        const auto error = [&](const RigidBody& b) {
            Eigen::Matrix<double, 12, 1> e;
            const Eigen::AngleAxisd turn(quaternion(mean.orientation).inverse() * quaternion(b.orientation));
            e << widened(b.position) - widened(mean.position), widened(b.velocity) - widened(mean.velocity),
                turn.angle() * turn.axis(), widened(b.angularVelocity) - widened(mean.angularVelocity);
            return e;
        };
        differences.col(column) = (error(up) - error(down)) / (2.0 * h);
    }
    const double scale = 1.0 + differences.cwiseAbs().maxCoeff();
    EXPECT_LT((map - differences).cwiseAbs().maxCoeff(), 2e-2 * scale) << "map\n" << map << "\ndifferences\n" << differences;
    // The box turns far: in the world frame an orientation error turns with it, in the body
    // frame it does not, so a map left in the world frame fails above.
    const Eigen::AngleAxisd turned(quaternion(mean.orientation) * quaternion(body.orientation).inverse());
    EXPECT_GT(turned.angle(), 1.0);
}

} // namespace
} // namespace tvk
