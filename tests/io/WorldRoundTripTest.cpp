// Saved and loaded worlds step bit for bit like the worlds saved, under every method.
#include "support/MixedScene.h"
#include "support/SameWorld.h"
#include "support/TestGeometry.h"

#include <tvk/WorldFile.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tvk::test {
namespace {

// The ten resolve methods every scene runs under; combined with the three Scenes they give thirty
// test cases, and the name table in caseName lists the same methods in the same order.
const ResolveMethod AllMethods[] = {
    ResolveMethod::Penalty,          ResolveMethod::PenaltySpread,    ResolveMethod::PenaltyLinearized,
    ResolveMethod::Impulse,          ResolveMethod::ImpulseSpread,    ResolveMethod::ImpulseLinearized,
    ResolveMethod::PenaltySampled,   ResolveMethod::UnscentedPenalty, ResolveMethod::UnscentedImpulse,
    ResolveMethod::LinearizedGlobal,
};

// Debug builds (the sanitizer build of CI among them) run Eigen unoptimised and take a tenth
// of the steps.
#ifdef NDEBUG
constexpr int Steps = 200;
#else
// Steps sets only the stepping after the round trip; the three warm-up steps before saving stay
// fixed in every build.
constexpr int Steps = 20;
#endif

// The build passes the data directory as a macro, and the mesh and sphere-packing files below are
// read relative to it.
const std::string TolvekData = TVK_TOLVEK_TEST_DATA_DIR;

// The geometries the scenes are built on; they outlive every world of a test.
struct Geometries {
    std::unique_ptr<TvkGeometry> dumbbell = makeDumbbellGeometry();
    std::unique_ptr<TvkGeometry> box = makeBoxGeometry(Vector3(0.3f, 0.2f, 0.25f), 4, "box");
    std::unique_ptr<TvkGeometry> ball = makeSphereGeometry(0.3f, 4, "ball");
    std::unique_ptr<TvkGeometry> mesh = loadObjGeometry(TolvekData + "/obj/tetrahedron.obj", 5);
    std::unique_ptr<TvkGeometry> packing = loadSpherePackingGeometry(TolvekData + "/sphere_packing/two.sph");
    std::unique_ptr<TvkGeometry> bare = boxWithoutTree();

    // Builds a geometry with two corner points and no primitives, so the BoundingBox inertia model
    // still has a box of side 0.4 to read (mass 0.4³ = 0.064 at unit density) while no tree is
    // built for it.
    static std::unique_ptr<TvkGeometry> boxWithoutTree()
    {
        auto geometry = std::make_unique<TvkGeometry>("no tree");
        geometry->editPointsRef() = {Point3(-0.2f), Point3(0.2f)};
        geometry->updateBBox();
        return geometry;
    }
};

// A cluster of particles falling onto a floor and into each other.
void buildParticles(Physics& world, Geometries&, ResolveMethod method)
{
    world.getResolveMethod() = method;
    world.isGravityActive() = true;
    world.isLinearizedPrintActive() = false;
    world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    for (int i = 0; i < 6; ++i) {
        // The first argument grows by 0.02 per particle, from 0.2 to 0.3; the returned index is
        // how the new particle is reached in the state.
        const unsigned k = world.addParticle(0.2f + 0.02f * static_cast<float>(i), true);
        Particle& p = world.getParticleState().particles[k];
        // i % 3 picks the column (x = 0, 0.3 or 0.6) and i / 3 the layer (y = 0.25 or 0.66), so
        // particles 3 to 5 start above particles 0 to 2.
        p.position = Vector3(0.3f * static_cast<float>(i % 3), 0.25f + 0.41f * static_cast<float>(i / 3), 0.05f * i);
        p.velocity = Vector3(0.1f * static_cast<float>(i), -0.2f, 0.0f);
        p.stiffness = 400.0f;
        p.covariance = 1e-4 * Matrix6d::Identity();
        // Both mirrored entries are set so the covariance stays symmetric, and the saved matrix
        // carries an off-diagonal value as well as its diagonal.
        p.covariance(1, 4) = p.covariance(4, 1) = 1e-5;
    }
}

// Rigid bodies of every builder and loader under each inertia model, a body without a
// sphere tree that is never collidable, a tilted plane, and a body switched off.
void buildBuilders(Physics& world, Geometries& g, ResolveMethod method)
{
    world.getResolveMethod() = method;
    world.isGravityActive() = true;
    world.isLinearizedPrintActive() = false;
    world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    world.addInfinitePlane({Vector3(-2.0f, 0.0f, 0.0f), normalize(Vector3(1.0f, 0.2f, 0.0f))});
    // The ball appears twice under different inertia models; both bodies point at one geometry,
    // which the ownership test later relies on.
    const struct {
        TvkGeometry* geometry;
        InertiaTensor model;
        float x, y;
    } bodies[] = {{g.box.get(), InertiaTensor::TriangleMesh, 0.0f, 0.2f},
                  {g.ball.get(), InertiaTensor::TriangleMesh, 1.5f, 0.3f},
                  {g.ball.get(), InertiaTensor::BoundingBox, 1.5f, 0.8995f},
                  {g.mesh.get(), InertiaTensor::BoundingBox, 0.1f, 0.9f},
                  {g.packing.get(), InertiaTensor::SpherePacking, 4.0f, 0.75f},
                  {g.dumbbell.get(), InertiaTensor::BoundingBox, -1.2f, 0.3f}};
    for (const auto& placed : bodies) {
        const unsigned i = world.addRigidBody(placed.geometry, placed.model, true, true);
        RigidBody& b = world.getRigidBodySate().bodies[i];
        b.position = Vector3(placed.x, placed.y, 0.0f);
        b.stiffness = 3000.0f;
        b.velocity = Vector3(-0.02f, 0.0f, 0.01f);
        b.angularVelocity = Vector3(0.0f, 0.05f, 0.03f);
        b.positionUncertainty = 0.02f;
        // Only the lower three diagonal entries are set here; the rest of the matrix keeps what
        // addRigidBody gave it.
        b.covariance(3, 3) = b.covariance(4, 4) = b.covariance(5, 5) = 1e-3;
        b.angularCovariance = 1e-3 * Matrix6d::Identity();
        b.stateCovariance = 1e-4 * Matrix12d::Identity();
    }
    world.addRigidBody(g.bare.get(), InertiaTensor::BoundingBox, false, false);
    // Bodies take indices 0 to 5 in table order and the bare body takes 6, so the body switched
    // off is the dumbbell.
    world.deactivateCollision(5);
    world.addParticle(0.2f, true);
    // This particle is the first in this world, so it is index 0, placed above the box at x = 0.
    world.getParticleState().particles[0].position = Vector3(0.0f, 1.2f, 0.0f);
}

// A mixed scene whose particle step counter starts at the largest signed 32-bit value, so one
// update must carry it to 2147483648.
void buildMixed(Physics& world, Geometries& g, ResolveMethod method)
{
    buildMixedScene(world, g.dumbbell.get(), method);
    world.getParticleState().stepCount = 2147483647; // steps past what 32 bits count
}

using Build = void (*)(Physics&, Geometries&, ResolveMethod);
// The name becomes the prefix of each generated test name; build fills an empty world for the
// chosen method.
struct Scene {
    const char* name;
    Build build;
};
const Scene Scenes[] = {{"Particles", buildParticles}, {"Builders", buildBuilders}, {"Mixed", buildMixed}};

class WorldRoundTrip : public testing::TestWithParam<std::tuple<Scene, ResolveMethod>> {};

TEST_P(WorldRoundTrip, LoadedWorldStepsBitForBitLikeTheOriginal)
{
    const auto& [scene, method] = GetParam();
    // Declared before the worlds, so it is destroyed after them and every geometry pointer a world
    // holds stays valid.
    Geometries geometries;
    Physics original;
    scene.build(original, geometries, method);
    // Stepping before saving puts contacts, Jacobians and grown covariances into the bytes instead
    // of only the freshly built fields.
    for (int step = 0; step < 3; ++step) {
        original.update(0.01f); // contact lists, pair Jacobians, joint covariance in use
    }
    const std::vector<std::uint8_t> bytes = saveWorld(original);
    Physics loaded = loadWorld(bytes);
    // Saving what was loaded must give back the same bytes, so load and save lose or add nothing
    // for this world.
    EXPECT_EQ(saveWorld(loaded), bytes) << "a loaded world saves to the bytes it was loaded from";
    EXPECT_PRED_FORMAT2(SameWorld, original, loaded);
    EXPECT_EQ(loaded.getRigidBodySate().geometries.size(), original.getRigidBodySate().geometries.size());

    for (int step = 0; step < Steps; ++step) {
        original.update(0.01f);
        loaded.update(0.01f);
        // ASSERT stops at the first step where the worlds differ and reports that step instead of
        // repeating the failure for every later step.
        ASSERT_PRED_FORMAT2(SameWorld, original, loaded) << "step " << step;
    }
    EXPECT_EQ(saveWorld(loaded), saveWorld(original)) << "every saved field agrees after the steps";
    // validate yields an optional that holds a value only when the world fails its checks; an
    // empty result skips this branch.
    if (original.validate()) {
        // The linearised impulse law lets the covariances of resting bodies grow without
        // bound, past what a positionUncertainty holds: such a world saves but does not load.
        EXPECT_EQ(method, ResolveMethod::ImpulseLinearized);
        EXPECT_THROW(loadWorld(saveWorld(original)), FormatError);
    }
}

std::string caseName(const testing::TestParamInfo<std::tuple<Scene, ResolveMethod>>& info)
{
    static const char* const methods[] = {"Penalty",          "PenaltySpread",   "PenaltyLinearized",
                                          "Impulse",          "ImpulseSpread",   "ImpulseLinearized",
                                          "PenaltySampled",   "UnscentedPenalty", "UnscentedImpulse",
                                          "LinearizedGlobal"};
    // Names come out as e.g. "Particles_Penalty"; the method is looked up by its enum's integer
    // value.
    return std::string(std::get<0>(info.param).name) + "_" + methods[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(EverySceneAndMethod, WorldRoundTrip,
                         testing::Combine(testing::ValuesIn(Scenes), testing::ValuesIn(AllMethods)), caseName);

// The scenes exercise what the round trip must carry: pair Jacobians under the linearised
// rigid penalty law, a joint covariance under the global step, contacts of both kinds.
TEST(WorldRoundTripScenes, UseWhatTheFormatCarries)
{
    Geometries geometries;
    Physics mixed;
    buildMixed(mixed, geometries, ResolveMethod::PenaltyLinearized);
    mixed.update(0.01f);
    // PenaltyLinearized is the law that builds pair Jacobians, and at least two must exist after
    // one step.
    EXPECT_GE(mixed.getRigidBodySate().pairJacobians.size(), 2u);
    EXPECT_FALSE(mixed.getParticleContacts().empty());
    EXPECT_FALSE(mixed.getRigidBodyContacts().empty());

    Physics particles;
    buildParticles(particles, geometries, ResolveMethod::LinearizedGlobal);
    particles.update(0.01f);
    // Six particles with a 6×6 covariance each give a joint covariance of 6 · 6 = 36 rows under
    // the global step.
    EXPECT_EQ(particles.getParticleState().globalCovariance.rows(), 36);

    Physics builders;
    buildBuilders(builders, geometries, ResolveMethod::Penalty);
    int contactSteps = 0;
    for (int step = 0; step < 30; ++step) {
        builders.update(0.01f);
        // Counts the steps that have any rigid-body contact; at least 5 of 30 must, so rigid
        // contacts really occur in this scene.
        contactSteps += builders.getRigidBodyContacts().empty() ? 0 : 1;
    }
    EXPECT_GE(contactSteps, 5);
}

TEST(WorldRoundTripScenes, StepCountersCountPast32Bits)
{
    Geometries geometries;
    Physics world;
    buildMixed(world, geometries, ResolveMethod::Penalty);
    Physics loaded = loadWorld(saveWorld(world));
    loaded.update(0.01f);
    // 2147483647 + 1 = 2147483648 survives the save, the load and one update, so neither the file
    // nor the counter truncates it to 32 bits.
    EXPECT_EQ(loaded.getParticleState().stepCount, 2147483648LL);
    loaded.getRigidBodySate().stepCount = INT64_MAX;
    loaded.update(0.01f);
    EXPECT_EQ(loaded.getRigidBodySate().stepCount, INT64_MAX) << "the counter stops at its largest value";
}

TEST(WorldRoundTripScenes, LoadedWorldOwnsItsGeometriesAndCopiesShareThem)
{
    Geometries geometries;
    std::vector<std::uint8_t> bytes;
    {
        Physics world;
        buildBuilders(world, geometries, ResolveMethod::Impulse);
        // The world is destroyed when this scope ends, so the loaded world cannot borrow anything
        // from it.
        bytes = saveWorld(world);
    }
    std::unique_ptr<Physics> copy;
    {
        // Seven bodies use six distinct geometries: box, the shared ball, mesh, packing, dumbbell
        // and the bare box.
        Physics loaded = loadWorld(bytes);
        // Two bodies share the ball: one geometry, saved once.
        ASSERT_EQ(loaded.getOwnedGeometries().size(), 6u);
        EXPECT_EQ(loaded.getRigidBodySate().geometries[1], loaded.getRigidBodySate().geometries[2]);
        EXPECT_STREQ(loaded.getRigidBodySate().geometries[0]->getName(), "box");
        // The copy is made while the loaded world still exists; the update below runs after the
        // loaded world is destroyed.
        copy = std::make_unique<Physics>(loaded);
    }
    copy->update(0.01f); // the loaded world is gone; its geometries live on in the copy
    EXPECT_EQ(copy->getOwnedGeometries().size(), 6u);
    EXPECT_FALSE(copy->validate().has_value());
}

TEST(WorldFiles, SaveAndLoadThroughAFile)
{
    Geometries geometries;
    Physics world;
    buildMixed(world, geometries, ResolveMethod::Impulse);
    const std::string path = (std::filesystem::temp_directory_path() / "tvk_world_file_test.tvkw").string();
    saveWorldFile(world, path);
    const Physics loaded = loadWorldFile(path);
    // The file is removed right after loading, so the later load of the same path must fail.
    std::filesystem::remove(path);
    EXPECT_EQ(saveWorld(loaded), saveWorld(world));

    EXPECT_THROW(loadWorldFile(path), std::runtime_error);
    // Saving into a folder that does not exist throws rather than failing silently.
    EXPECT_THROW(saveWorldFile(world, "/nonexistent-folder/world.tvkw"), std::runtime_error);
}

TEST(WorldFiles, ContentLeavesOutTheStepCountersAndNothingElse)
{
    Geometries geometries;
    Physics world;
    buildParticles(world, geometries, ResolveMethod::Penalty);
    // A copy that runs one collision check and then drops its contacts; it differs from the
    // original in its step counters, as the next check confirms.
    Physics counted = world;
    counted.checkCollision();
    counted.clearContacts();
    const auto bytes = saveWorld(world);
    const auto countedBytes = saveWorld(counted);
    ASSERT_NE(bytes, countedBytes);
    const WorldContent a = savedWorldContent(bytes);
    const WorldContent b = savedWorldContent(countedBytes);
    // The content excludes the step counters, so both saves give identical content.
    EXPECT_EQ(std::vector<std::uint8_t>(a.data, a.data + a.size), std::vector<std::uint8_t>(b.data, b.data + b.size));
    // Three bytes cannot hold a saved world, so extracting content from them throws.
    EXPECT_THROW(savedWorldContent({1, 2, 3}), FormatError);
}

} // namespace
} // namespace tvk::test
