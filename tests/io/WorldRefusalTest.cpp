// What loading refuses, one damaged input per reason, each with its message; and worlds that
// a host has broken, which save as they are and are refused when loaded.
//
// The byte positions below are those docs/WorldFormat.md gives for a world of one particle
// and no geometry (header 32 bytes, settings 90, geometry count 8, particle count 8, one
// particle record of 348 bytes).
#include "support/TestGeometry.h"

#include <tvk/WorldFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tvk::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t VersionAt = 8;
constexpr std::size_t FlagsAt = 12;
constexpr std::size_t ParticleStepsAt = 16;
constexpr std::size_t DampingAt = 48;
// 32 header bytes, plus 90 settings bytes, plus the 8-byte geometry count give 130.
constexpr std::size_t ParticleCountAt = 130;
// The particle record follows the 8-byte particle count.
constexpr std::size_t ParticlePositionAt = 138;
// 344 bytes into the 348-byte record, so the id is the record's last 4 bytes.
constexpr std::size_t ParticleIdAt = ParticlePositionAt + 344;
// The rows and columns are written as 8-byte counts.
constexpr std::size_t CovarianceRowsAt = ParticleIdAt + 4 + 4;
constexpr std::size_t CovarianceColumnsAt = CovarianceRowsAt + 8;
constexpr std::size_t BucketCountAt = CovarianceColumnsAt + 8 + 8 + 8 + 4;

template <typename T>
void put(Bytes& bytes, std::size_t at, T value)
{
    // memcpy allows any offset without alignment. Nothing checks bounds, so at + sizeof value must
    // lie within the bytes.
    std::memcpy(bytes.data() + at, &value, sizeof value); // this machine is little-endian, as the format
}

template <typename T>
T get(const Bytes& bytes, std::size_t at)
{
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// A checksum that matches the damaged bytes again, so that the reader gets to the damage.
void reseal(Bytes& bytes)
{
    // The last 8 bytes hold a hash of all bytes before them. Inputs shorter than 8 bytes cannot be
    // resealed.
    put(bytes, bytes.size() - 8, hashBytes(bytes.data(), bytes.size() - 8));
}

Bytes oneParticleWorld()
{
    Physics world;
    world.addParticle(0.5f, true);
    world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    return saveWorld(world);
}

struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
    const char* message;
};

// Every entry except WrongMagic and BadChecksum reseals its bytes. In Truncated, resizing to 56
// bytes turns bytes 48 to 55 into the checksum, so reading stops at byte 48. The comma operator
// writes the damage first and reseals after it.
const Damage Damages[] = {
    {"WrongMagic", [](Bytes& b) { b[0] = 'X'; }, "byte 0: not world bytes"},
    {"OtherVersion", [](Bytes& b) { put<std::uint32_t>(b, VersionAt, 2), reseal(b); },
     "byte 8: format version 2, but this library reads version 1"},
    {"BadChecksum", [](Bytes& b) { b[ParticlePositionAt] ^= 1; }, "the checksum does not match"},
    {"Truncated", [](Bytes& b) { b.resize(DampingAt + 8), reseal(b); }, "byte 48: the bytes end early"},
    {"Trailing", [](Bytes& b) { b.insert(b.end() - 8, 4, 0), reseal(b); }, "4 bytes left over"},
    {"UnknownFlags", [](Bytes& b) { put<std::uint32_t>(b, FlagsAt, 1), reseal(b); }, "byte 12: flags 1"},
    {"CountBeyondTheBytes", [](Bytes& b) { put<std::uint64_t>(b, ParticleCountAt, 1000000), reseal(b); },
     "byte 130: a count of 1000000 particles"},
    {"NotFinite",
     [](Bytes& b) { put(b, ParticlePositionAt, std::numeric_limits<float>::quiet_NaN()), reseal(b); },
     "byte 138: particle 0: position (nan, 0, 0) is not finite"},
    {"OutOfRange", [](Bytes& b) { put(b, DampingAt, 2.0f), reseal(b); }, "damping 2 lies outside [0, 1]"},
    {"StepCounterBelowZero", [](Bytes& b) { put<std::int64_t>(b, ParticleStepsAt, -1), reseal(b); },
     "byte 16: the particle step counter is -1"},
    // A matrix of 0 rows and 2^64 - 1 columns once passed a size check as -1 columns.
    {"MatrixOfHugeSize",
     [](Bytes& b) { put<std::uint64_t>(b, CovarianceColumnsAt, ~std::uint64_t{0}), reseal(b); },
     "a count of 18446744073709551615 columns of globalCovariance"},
    {"MatrixNotSquare", [](Bytes& b) { put<std::uint64_t>(b, CovarianceColumnsAt, 1), reseal(b); },
     "globalCovariance is 0 x 1, not square"},
    // A bucket count read without bound once made the reader allocate gigabytes.
    {"BucketCountBeyondTheInput",
     [](Bytes& b) { put<std::uint64_t>(b, BucketCountAt, std::uint64_t{1} << 40), reseal(b); },
     "the pair Jacobians' map has 1099511627776 buckets"},
    {"CollisionIdOfNoObject", [](Bytes& b) { put<std::uint32_t>(b, ParticleIdAt, 7), reseal(b); },
     "collision pipeline object 0 belongs to no body"},
    {"CollisionIdNeitherIdNorNone",
     [](Bytes& b) { put<std::uint32_t>(b, ParticleIdAt, 0x80000000u), reseal(b); },
     "has collision id 2147483648, neither an id nor all ones"},
};

class DamagedWorld : public testing::TestWithParam<Damage> {};

TEST_P(DamagedWorld, IsRefusedSayingWhatAndWhere)
{
    Bytes bytes = oneParticleWorld();
    ASSERT_EQ(get<std::uint64_t>(bytes, ParticleCountAt), 1u) << "the layout the positions assume";
    ASSERT_EQ(get<std::uint32_t>(bytes, ParticleIdAt), 0u);
    ASSERT_EQ(get<std::uint64_t>(bytes, BucketCountAt), Physics().getRigidBodySate().pairJacobians.bucket_count());
    ASSERT_NO_THROW(loadWorld(bytes));
    GetParam().apply(bytes);
    try {
        loadWorld(bytes);
        FAIL() << "loaded";
    } catch (const FormatError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
        // rfind at position 0 tests that the message starts with the prefix.
        EXPECT_EQ(std::string(error.what()).rfind("tvk::loadWorld: byte ", 0), 0u) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(OnePerReason, DamagedWorld, testing::ValuesIn(Damages),
                         [](const testing::TestParamInfo<Damage>& p) { return p.param.name; });

// A sphere-tree node that names a child outside the tree.
TEST(DamagedWorld, SphereTreeIndexOutsideTheTreeIsRefused)
{
    auto ball = makeBallGeometry(0.4f);
    Physics world;
    world.addRigidBody(ball.get(), InertiaTensor::BoundingBox, true, true);
    Bytes bytes = saveWorld(world);
    // The geometry's record: name "ball", 2 points, no primitive, one node.
    const char name[] = {4, 0, 0, 0, 0, 0, 0, 0, 'b', 'a', 'l', 'l'};
    // This finds the first occurrence of these 12 bytes and assumes they appear nowhere before the
    // geometry record.
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(name), std::end(name)) - bytes.begin();
    const std::size_t nodesAt = static_cast<std::size_t>(at) + sizeof name + 8 + 24 + 8;
    // Node count 1 and a child field of -1 confirm the offset before it is overwritten with 5.
    ASSERT_EQ(get<std::uint64_t>(bytes, nodesAt), 1u);
    ASSERT_EQ(get<std::int32_t>(bytes, nodesAt + 8 + 16), -1);
    put<std::int32_t>(bytes, nodesAt + 8 + 16, 5);
    reseal(bytes);
    try {
        loadWorld(bytes);
        FAIL() << "loaded";
    } catch (const FormatError& error) {
        EXPECT_NE(std::string(error.what()).find("node 0 names child 5, which is not a node after it among the 1 nodes"),
                  std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("byte " + std::to_string(nodesAt)), std::string::npos) << error.what();
    }
}

TEST(DamagedWorld, EveryCutOfTheBytesIsRefused)
{
    const Bytes bytes = oneParticleWorld();
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THROW(loadWorld(cut), FormatError) << size << " bytes";
        // Only cuts of at least 8 bytes have room for a checksum. Each cut must be refused both
        // with its stale checksum and resealed.
        if (size >= 8) {
            reseal(cut);
            EXPECT_THROW(loadWorld(cut), FormatError) << size << " bytes, resealed";
        }
    }
}

// A world that a host has broken saves as it is, and loading refuses it, naming the fault;
// what the format cannot hold at all is refused by saving.
struct Broken {
    const char* name;
    std::function<void(Physics&)> spoil;
    const char* message;
    // True when saveWorld already refuses. Refusals from saving and loading are both caught as
    // std::invalid_argument.
    bool saveRefuses;
};

const Broken BrokenWorlds[] = {
    {"NotFinite", [](Physics& w) { w.getParticleState().particles[0].velocity = Vector3(0.0f, INFINITY, 0.0f); },
     "particle 0: velocity (0, inf, 0) is not finite", false},
    {"NegativeVariance", [](Physics& w) { w.getParticleState().particles[0].covariance(2, 2) = -1.0; },
     "particle 0: covariance has a negative variance", false},
    {"NotFiniteBeyondValidate", [](Physics& w) { w.getParticleState().particles[0].stiffness = NAN; },
     "particle 0: stiffness nan is not finite", false},
    {"DampingOutOfRange", [](Physics& w) { w.getDamping() = 1.5f; }, "damping 1.5 lies outside [0, 1]", false},
    {"StepCounterBelowZero", [](Physics& w) { w.getRigidBodySate().stepCount = -3; },
     "the rigid-body step counter is -3", false},
    {"NonSquareJointCovariance", [](Physics& w) { w.getParticleState().globalCovariance.resize(6, 12); },
     "globalCovariance is 6 x 12, not square", false},
    {"ContactOfNoBody", [](Physics& w) { w.getRigidBodyContacts().emplace_back().bodyB = 4; },
     "rigid-body contact 0 names body 0 of 0", false},
    {"ObjectMadeByTheHost",
     [](Physics& w) {
         // static creates the geometry once and keeps it alive after the lambda returns, while the
         // pipeline may still refer to it.
         static auto ball = makeBallGeometry(1.0f);
         // The particle added by the test took object 0, so this object is number 1, which no body
         // owns.
         w.getCollisionPipeline()->makeCollidableDirect(ball.get());
     },
     "tvk::saveWorld: collision pipeline object 1 belongs to no body of the world", true},
};

class BrokenWorld : public testing::TestWithParam<Broken> {};

TEST_P(BrokenWorld, IsRefusedNamingTheFault)
{
    Physics world;
    world.addParticle(0.5f, true);
    // The unspoiled world round-trips, so the refusal comes from spoil().
    ASSERT_NO_THROW(loadWorld(saveWorld(world)));
    GetParam().spoil(world);
    try {
        const Bytes bytes = saveWorld(world);
        // Reaching this line means saving succeeded, which fails the cases where saving should
        // refuse.
        EXPECT_FALSE(GetParam().saveRefuses) << "saved";
        loadWorld(bytes);
        FAIL() << "loaded";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(OnePerReason, BrokenWorld, testing::ValuesIn(BrokenWorlds),
                         [](const testing::TestParamInfo<Broken>& p) { return p.param.name; });

} // namespace
} // namespace tvk::test
