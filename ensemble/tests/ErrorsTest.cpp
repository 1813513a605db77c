// Bad arguments are refused with std::invalid_argument naming them; failures on worker
// threads and in callbacks reach the caller.
#include "support/EnsembleScenes.h"

#include <tvk/PhysicsDebug.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace tvk {
namespace {

// Runs `call`, expecting std::invalid_argument whose message contains `mention`.
void expectRefused(const std::function<void()>& call, const std::string& mention)
{
    // A call that returns is a failure, and one that throws anything other than
    // std::invalid_argument leaves this function and fails the test through gtest's own handling.
    try {
        call();
        ADD_FAILURE() << "accepted; expected a refusal mentioning \"" << mention << "\"";
    } catch (const std::invalid_argument& error) {
        // A substring match, so a case may name just the field (as the NaN dt case does) or quote
        // the whole message.
        EXPECT_NE(std::string(error.what()).find(mention), std::string::npos) << error.what();
    }
}

// 10 members in blocks of 3 make four blocks, the last holding one member; later tests rely on
// that count.
EnsembleRequest smallRequest()
{
    EnsembleRequest request;
    request.members = 10;
    request.blockSize = 3;
    request.steps = 20;
    return request;
}

TEST(Errors, BadRequestsAreRefusedByName)
{
    Physics world;
    test::buildTwoSpheres(world);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case spoils one field of an otherwise valid request, so the refusal must come from that
    // field alone.
    const struct {
        std::function<void(EnsembleRequest&)> spoil;
        const char* mention;
    } cases[] = {
        {[](EnsembleRequest& r) { r.members = 0; }, "request.members must be between 1 and 2^52, got 0"},
        {[](EnsembleRequest& r) { r.dt = -0.01f; }, "request.dt must be finite and positive, got -0.00999"},
        {[nan](EnsembleRequest& r) { r.dt = nan; }, "request.dt"},
        {[](EnsembleRequest& r) { r.contactLaw = ResolveMethod::PenaltySampled; }, "request.contactLaw"},
        {[](EnsembleRequest& r) { r.blockSize = 0; }, "request.blockSize must be positive"},
        {[](EnsembleRequest& r) { r.trajectoryBodies = {BodyRef::particle(2)}; },
         "request.trajectoryBodies[0] is particle 2"},
        {[](EnsembleRequest& r) { r.trajectoryBodies = {BodyRef::particle(0), BodyRef::rigidBody(0)}; },
         "request.trajectoryBodies[1] is rigid body 0"},
        {[](EnsembleRequest& r) { r.targets = {EnsembleTarget::box(Vector3(1.0f), Vector3(0.0f))}; },
         "request.targets[0] is not a box"},
        {[nan](EnsembleRequest& r) { r.targets = {EnsembleTarget::sphere(Vector3(0.0f), 1.0f),
                                                 EnsembleTarget::sphere(Vector3(nan), 1.0f)}; },
         "request.targets[1] is not a sphere"},
        {[](EnsembleRequest& r) { r.targets = {EnsembleTarget::sphere(Vector3(0.0f), -1.0f)}; },
         "radius -1"},
    };
    // A fresh request per case keeps one case's spoiled field from leaking into the next.
    for (const auto& c : cases) {
        EnsembleRequest request = smallRequest();
        c.spoil(request);
        expectRefused([&] { Ensemble ensemble(world, request); }, c.mention);
    }
}

TEST(Errors, StartCovariancesMustBeSymmetricPositiveSemiDefinite)
{
    const struct {
        std::function<void(Matrix6d&)> spoil;
        const char* mention;
    } cases[] = {
        {[](Matrix6d& c) { c(0, 0) = -0.01; }, "particle 1's covariance is not positive semi-definite"},
        {[](Matrix6d& c) { c(0, 1) = 0.01; }, "particle 1's covariance is not symmetric"},
        {[](Matrix6d& c) { c(0, 1) = c(1, 0) = 0.05; }, "not positive semi-definite (smallest eigenvalue"},
        {[](Matrix6d& c) { c(2, 2) = std::numeric_limits<double>::infinity(); }, "particle 1's covariance is not finite"},
    };
    // The world is rebuilt each time, since every case changes particle 1's start covariance in
    // place.
    for (const auto& c : cases) {
        Physics world;
        test::buildTwoSpheres(world);
        c.spoil(world.getParticleState().particles[1].covariance);
        expectRefused([&] { Ensemble ensemble(world, smallRequest()); }, c.mention);
    }
    test::DumbbellScene scene;
    // A negative diagonal entry of the rigid body's angular covariance makes it
    // non-positive-semi-definite, checked like the particles' covariances.
    scene.world.getRigidBodySate().bodies[0].angularCovariance(4, 4) = -1.0;
    expectRefused([&] { Ensemble ensemble(scene.world, smallRequest()); },
                  "rigid body 0's angularCovariance is not positive semi-definite");
}

TEST(Errors, BlocksAndPartialsMustFit)
{
    Physics world;
    test::buildTwoSpheres(world);
    const Ensemble ensemble(world, smallRequest());
    ASSERT_EQ(ensemble.blockCount(), 4u);
    // End 5 passes the four blocks; in the next call the end falls below the start.
    expectRefused([&] { ensemble.runBlocks(3, 5); }, "blocks [3, 5) are not a range within [0, 4)");
    expectRefused([&] { ensemble.runBlocks(2, 1); }, "blocks [2, 1)");

    EnsembleOptions one;
    one.threads = 1;
    const EnsemblePartial first = ensemble.runBlocks(0, 2, one);
    expectRefused([&] { ensemble.finalize(first); }, "holds 2 of the 4 blocks");
    // Blocks [0, 2) and [1, 3) both hold block 1, so merging them must be refused.
    expectRefused([&] { EnsemblePartial::merge(first, ensemble.runBlocks(1, 3, one)); }, "are held twice");

    EnsembleRequest other = smallRequest();
    other.seed = 2;
    const Ensemble otherEnsemble(world, other);
    // Another seed makes another ensemble, even with the same world and shape, so its partials
    // cannot join this one's.
    expectRefused([&] { EnsemblePartial::merge(first, otherEnsemble.runBlocks(2, 4, one)); }, "different ensembles");
    expectRefused([&] { ensemble.finalize(otherEnsemble.runBlocks(0, 4, one)); }, "another ensemble");
}

TEST(Errors, DamagedBytesAreRefused)
{
    Physics world;
    test::buildTwoSpheres(world);
    const Ensemble ensemble(world, smallRequest());
    const std::vector<std::uint8_t> bytes = ensemble.runBlocks(0, 2).toBytes();

    // Flipping one bit mid-stream leaves the stored checksum unmatched. Cutting 9 bytes drops the
    // checksum and one more byte, and 5 bytes are too few to be a partial result at all.
    std::vector<std::uint8_t> flipped = bytes;
    flipped[bytes.size() / 2] ^= 0x10;
    expectRefused([&] { EnsemblePartial::fromBytes(flipped); }, "the bytes are damaged");
    expectRefused([&] { EnsemblePartial::fromBytes(bytes.data(), bytes.size() - 9); }, "damaged");
    expectRefused([&] { EnsemblePartial::fromBytes(bytes.data(), 5); }, "not a partial ensemble result");

    // A later format version, with a checksum that matches: FNV-1a 64 of the bytes before it.
    std::vector<std::uint8_t> later(bytes.begin(), bytes.end() - 8);
    later[8] = 2;
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint8_t byte : later) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    for (int i = 0; i < 8; ++i) {
        later.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
    }
    expectRefused([&] { EnsemblePartial::fromBytes(later); }, "format version 2 is not supported");

    // Two sibling blocks listed as two nodes: a partial result keeps them combined, so these
    // bytes are not what any partial result writes (and would not save back to themselves).
    const std::vector<std::uint8_t> first = ensemble.runBlocks(0, 1).toBytes();
    const std::vector<std::uint8_t> second = ensemble.runBlocks(1, 2).toBytes();
    // 8 + 4 + 56 + 8 = 76, the offset of the first node. The node count starts 8 bytes earlier, at
    // 68.
    constexpr std::size_t NodesAt = 8 + 4 + 7 * 8 + 8; // name, version, shape, node count
    std::vector<std::uint8_t> siblings(first.begin(), first.end() - 8);
    // The count becomes 2. Block 1's node, cut from just after its own count up to its checksum,
    // is appended after block 0's node, then the checksum is recomputed so the bytes pass the
    // damage check.
    siblings[NodesAt - 8] = 2;
    siblings.insert(siblings.end(), second.begin() + NodesAt, second.end() - 8);
    hash = 14695981039346656037ull;
    for (const std::uint8_t byte : siblings) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    for (int i = 0; i < 8; ++i) {
        siblings.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
    }
    expectRefused([&] { EnsemblePartial::fromBytes(siblings); }, "siblings combined");
}

TEST(Errors, FailuresOnWorkersReachTheCaller)
{
    Physics world;
    test::buildTwoSpheres(world);
    const Ensemble ensemble(world, smallRequest());
    for (const unsigned threads : {1u, 2u}) {
        EnsembleOptions options;
        options.threads = threads;
        options.observer = [](const EnsembleStep& step) {
            // With blocks of 3, member 7 sits in block 2, so the throw happens mid-run and, with
            // two threads, on a worker.
            if (step.member == 7 && step.step == 12) {
                throw std::runtime_error("observer gave up at member 7");
            }
        };
        try {
            ensemble.run(options);
            ADD_FAILURE() << "no exception on " << threads << " threads";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "observer gave up at member 7");
        }

        options.observer = nullptr;
        // After the second block the members done reach 6, so the callback throws partway through
        // the run.
        options.progress = [](std::uint64_t done, std::uint64_t) {
            if (done > 5) {
                throw std::runtime_error("enough");
            }
        };
        EXPECT_THROW(ensemble.run(options), std::runtime_error) << threads << " threads";
    }
}

TEST(Errors, DebugRecordingNeedsOneThread)
{
    Physics world;
    test::buildTwoSpheres(world);
    const Ensemble ensemble(world, smallRequest());
    // This flag lives in a global debug store; it is cleared again at the end so later tests run
    // without recording.
    PhysicsDebug::getInfo().recordPenalty = true;
    EnsembleOptions options;
    options.threads = 2;
    expectRefused([&] { ensemble.run(options); }, "options.threads is 2 while the debug store records contacts");
    options.threads = 1;
    EXPECT_NO_THROW(ensemble.run(options));
    PhysicsDebug::getInfo().recordPenalty = false;
    PhysicsDebug::clear();
}

} // namespace
} // namespace tvk
