// Quasi-random draws: every block of 2^m scrambled points is a (t, m, s)-net, scrambles with
// other keys differ, each point is uniform over scramblings; an ensemble that draws them gives
// the start distribution, the same bits on any thread count and split, and member k's start
// whatever the block size; bad settings are refused.
#include "support/EnsembleScenes.h"

#include "ScrambledSobol.h"

#include <gtest/gtest.h>

#include <Eigen/QR>

#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

namespace tvk {
namespace {

using ensemble::ScrambledReplicate;
using ensemble::SobolDirections;

// Counts the points of `points` (n × s, in [0, 1)) in every elementary interval whose side
// along dimension j is 2^−d_j, over all d with Σ d_j = total; returns the smallest and the
// largest count.
std::pair<int, int> elementaryCounts(const std::vector<std::vector<double>>& points, unsigned dims, unsigned total)
{
    int least = 1 << 30;
    int most = 0;
    std::vector<unsigned> d(dims, 0);
    // Every split of `total` into `dims` parts.
    const auto visit = [&](const auto& self, unsigned j, unsigned left) -> void {
        if (j + 1 == dims) {
            d[j] = left;
            std::map<std::vector<unsigned>, int> counts;
            for (const std::vector<double>& x : points) {
                std::vector<unsigned> cell(dims);
                for (unsigned k = 0; k < dims; ++k) {
                    cell[k] = static_cast<unsigned>(std::floor(std::ldexp(x[k], static_cast<int>(d[k]))));
                }
                ++counts[cell];
            }
            const std::size_t cells = std::size_t{1} << total;
            if (counts.size() < cells) {
                least = 0; // an empty interval
            }
            for (const auto& entry : counts) {
                least = std::min(least, entry.second);
                most = std::max(most, entry.second);
            }
            return;
        }
        for (unsigned here = 0; here <= left; ++here) {
            d[j] = here;
            self(self, j + 1, left - here);
        }
    };
    visit(visit, 0, total);
    return {least, most};
}

std::vector<std::vector<double>> replicatePoints(const SobolDirections& directions, unsigned bits,
                                                 std::uint64_t seed, std::uint64_t replicate, std::uint64_t first)
{
    ScrambledReplicate scrambled;
    scrambled.scramble(directions, bits, seed, replicate);
    std::vector<std::vector<double>> points;
    for (std::uint64_t i = 0; i < (std::uint64_t{1} << (bits - 1)); ++i) {
        std::vector<double> x(directions.dimensions());
        scrambled.point(first + i, x.data());
        points.push_back(x);
    }
    return points;
}

TEST(QuasiRandom, EveryBlockOfScrambledPointsIsANet)
{
    // The first four dimensions: primitive polynomials of degrees 0, 1, 2 and 3, so t = 0 for
    // the first two and t = 0 + 1 + 2 = 3 for all four. Blocks of 2^7 points, both halves of a
    // replicate of 2^8 points.
    const SobolDirections directions(4);
    constexpr unsigned m = 7;
    for (const std::uint64_t replicate : {0u, 5u}) {
        for (const std::uint64_t first : {std::uint64_t{0}, std::uint64_t{1} << m}) {
            SCOPED_TRACE(testing::Message() << "replicate " << replicate << ", points from " << first);
            const std::vector<std::vector<double>> points = replicatePoints(directions, m + 1, 42, replicate, first);
            ASSERT_EQ(points.size(), std::size_t{1} << m);
            const std::pair<int, int> two = elementaryCounts(points, 2, m); // (0, m, 2)-net
            EXPECT_EQ(two.first, 1);
            EXPECT_EQ(two.second, 1);
            const std::pair<int, int> four = elementaryCounts(points, 4, m - 3); // (3, m, 4)-net
            EXPECT_EQ(four.first, 8);
            EXPECT_EQ(four.second, 8);
        }
    }
}

TEST(QuasiRandom, ScramblesDifferByKeyAndAreUniform)
{
    const SobolDirections directions(6);
    constexpr unsigned bits = 4;
    const auto first = replicatePoints(directions, bits, 7, 0, 0);
    EXPECT_NE(first, replicatePoints(directions, bits, 7, 1, 0)) << "another replicate";
    EXPECT_NE(first, replicatePoints(directions, bits, 8, 0, 0)) << "another seed";
    EXPECT_EQ(first, replicatePoints(directions, bits, 7, 0, 0)) << "the same key";

    // Point 3 of 4,000 scramblings: every coordinate uniform on (0, 1), mean 1/2 and variance
    // 1/12 (bounds at about 4.5 standard errors).
    constexpr int replicates = 4000;
    std::vector<double> sum(6, 0.0);
    std::vector<double> squares(6, 0.0);
    ScrambledReplicate scrambled;
    std::vector<double> x(6);
    for (int r = 0; r < replicates; ++r) {
        scrambled.scramble(directions, bits, 99, static_cast<std::uint64_t>(r));
        scrambled.point(3, x.data());
        for (int j = 0; j < 6; ++j) {
            ASSERT_GT(x[j], 0.0);
            ASSERT_LT(x[j], 1.0);
            sum[j] += x[j];
            squares[j] += (x[j] - 0.5) * (x[j] - 0.5);
        }
    }
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(sum[j] / replicates, 0.5, 4.5 * std::sqrt(1.0 / 12.0 / replicates)) << "dimension " << j;
        EXPECT_NEAR(squares[j] / replicates, 1.0 / 12.0, 4.5 * std::sqrt(1.0 / 180.0 / replicates)) << "dimension " << j;
    }
}

// The two spheres of the shared scene, with a request for quasi-random starts.
EnsembleRequest quasiRandomRequest()
{
    EnsembleRequest request;
    request.sampling = EnsembleSampling::QuasiRandom;
    request.replicateSize = 16;
    request.members = 5 * 16 + 3;
    request.blockSize = 8;
    request.steps = 30;
    request.seed = 5;
    request.targets = {EnsembleTarget::box(Vector3(-0.5f, 0.0f, -0.5f), Vector3(0.5f, 1.0f, 0.5f))};
    request.keepEndStates = true;
    return request;
}

// A random orthogonal matrix of size d (from the QR factors of a fixed matrix).
std::vector<double> orthogonalAxes(Eigen::Index d)
{
    Eigen::MatrixXd a(d, d);
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        a.data()[i] = std::sin(1.7 * static_cast<double>(i) + 0.3);
    }
    const Eigen::MatrixXd q = Eigen::HouseholderQR<Eigen::MatrixXd>(a).householderQ();
    return std::vector<double>(q.data(), q.data() + q.size());
}

TEST(QuasiRandom, EnsemblesGiveTheSameBitsForAnyThreadsSplitAndBlockSize)
{
    Physics world;
    test::buildTwoSpheres(world);
    for (const bool rotated : {false, true}) {
        SCOPED_TRACE(rotated ? "with axes" : "without axes");
        EnsembleRequest request = quasiRandomRequest();
        if (rotated) {
            request.quasiRandomAxes = orthogonalAxes(12);
        }
        const Ensemble ensemble(world, request);
        EnsembleOptions options;
        options.threads = 1;
        const EnsembleResult one = ensemble.run(options);
        for (const unsigned threads : {2u, 3u}) {
            options.threads = threads;
            EXPECT_TRUE(test::sameBits(one, ensemble.run(options))) << threads << " threads";
        }
        options.threads = 1;
        const EnsemblePartial merged =
            EnsemblePartial::merge(ensemble.runBlocks(4, ensemble.blockCount(), options), ensemble.runBlocks(0, 4, options));
        EXPECT_TRUE(test::sameBits(one, ensemble.finalize(merged)));

        // Member k's start and end do not depend on the block size.
        request.blockSize = 5;
        const EnsembleResult reblocked = Ensemble(world, request).run(options);
        EXPECT_EQ(reblocked.endStates, one.endStates);

        // Another seed, other points.
        request.seed = 6;
        EXPECT_NE(Ensemble(world, request).run(options).endStates, one.endStates);
    }
}

TEST(QuasiRandom, StartsFollowTheStartDistribution)
{
    // Steps 0: the end statistics are those of the drawn starts. 32 replicates of 64 points.
    test::DumbbellScene scene;
    const std::vector<StartBlock> blocks = startBlocks(scene.world);
    ASSERT_EQ(blocks.size(), 3u); // the particle's linear block, the dumbbell's two
    EnsembleRequest request;
    request.sampling = EnsembleSampling::QuasiRandom;
    request.replicateSize = 64;
    request.members = 32 * 64;
    request.steps = 0;
    request.quasiRandomAxes = orthogonalAxes(18);
    const EnsembleResult result = Ensemble(scene.world, request).run();
    const Particle& particle = scene.world.getParticleState().particles[0];
    const RigidBody& body = scene.world.getRigidBodySate().bodies[0];
    const BodyStatistics& p = result.bodies[0];
    const BodyStatistics& r = result.bodies[1];
    // Relative error of the covariances: a few per cent at 2,048 members.
    const auto relative = [](const Matrix6d& estimate, const Matrix6d& exact) {
        return (estimate - exact).norm() / exact.norm();
    };
    EXPECT_LT(relative(p.covariance, particle.covariance), 0.08);
    EXPECT_LT(relative(r.covariance, body.covariance), 0.08);
    EXPECT_LT(relative(r.angularCovariance, body.angularCovariance), 0.08);
    // Means: quasi-random points put the sample mean far closer than 1/√n standard deviations.
    EXPECT_LT((p.meanPosition - Eigen::Vector3d(-1.5, 0.6, 0.0)).norm(), 1e-3 * std::sqrt(1e-3));
    EXPECT_LT(std::abs(r.meanPosition.y() - 0.6), 1e-2 * 1e-2);
}

TEST(QuasiRandom, BadSettingsAreRefused)
{
    Physics world;
    test::buildTwoSpheres(world);
    const auto refused = [&](const EnsembleRequest& request, const char* what) {
        try {
            const Ensemble ensemble(world, request);
            ADD_FAILURE() << "accepted: " << what;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(what), std::string::npos) << error.what();
        }
    };
    EnsembleRequest request = quasiRandomRequest();
    request.replicateSize = 24;
    refused(request, "request.replicateSize");
    request.replicateSize = 0;
    refused(request, "request.replicateSize");
    request = quasiRandomRequest();
    request.quasiRandomAxes = orthogonalAxes(6);
    refused(request, "request.quasiRandomAxes must hold 144");
    request.quasiRandomAxes = orthogonalAxes(12);
    request.quasiRandomAxes[5] += 0.01;
    refused(request, "request.quasiRandomAxes is not orthogonal");
    request.quasiRandomAxes[5] = std::nan("");
    refused(request, "request.quasiRandomAxes is not orthogonal");
}

} // namespace
} // namespace tvk
