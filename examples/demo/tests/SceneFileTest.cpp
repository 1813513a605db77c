// The scene files of the demo: the built-in scene file against the world the demo built by
// hand before it read files, and files that the reader must refuse, each naming its key.
#include "Methods.h"
#include "SceneFile.h"

#include <tvk/Tolvek.h>
#include <tvk/WorldFile.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace demo {
namespace {

// A world whose planes the test can read.
class PlaneProbe : public tvk::Physics {
public:
    using Physics::planes;
};

// The demo's scene as it was written in code before scene files: a ball thrown over a peg
// towards a box geometry's leaf spheres (each 1 mm smaller) in front of a wall.
void buildPegSceneByHand(tvk::Physics& world)
{
    // These four settings are copied from the scene-file world in the test below, so each must
    // match what populate() sets for the penalty law.
    world.isGravityActive() = true;
    world.getDamping() = 0.7f;
    world.getResolveMethod() = tvk::ResolveMethod::Penalty;
    world.isLinearizedPrintActive() = false;

    // The ball is added first, so it is particle 0, which is the index the scene's follow entry
    // must name; particles are compared index by index, so the order of every addParticle call
    // here matters.
    const unsigned ball = world.addParticle(0.2f, true);
    tvk::Particle& particle = world.getParticleState().particles[ball];
    // An inverse mass of 1 gives the ball a mass of 1; the fixed bodies below get 0.
    particle.inverseMass = 1.0f / 1.0f;
    particle.position = tvk::Vector3(0.4f, 1.0f, 0.0f);
    particle.velocity = tvk::Vector3(5.0f, 3.5f, 0.0f);
    // Only the diagonal is set, in position x, y, z then velocity x, y, z order: position
    // variances 0.02² = 0.0004, velocity variances 0.05² = 0.0025, and zero along z, so the ball
    // is uncertain only in the x-y plane.
    const double positionSigma = 0.02;
    const double velocitySigma = 0.05;
    // setZero first, so the off-diagonal entries are exactly zero; the covariance is compared with
    // exact equality below.
    particle.covariance.setZero();
    particle.covariance.diagonal() << positionSigma * positionSigma, positionSigma * positionSigma, 0.0,
        velocitySigma * velocitySigma, velocitySigma * velocitySigma, 0.0;

    // An inverse mass of 0 makes each added sphere immovable.
    const auto addFixed = [&](const tvk::Vector3& centre, float radius) {
        const unsigned index = world.addParticle(radius, true);
        world.getParticleState().particles[index].position = centre;
        world.getParticleState().particles[index].inverseMass = 0.0f;
    };
    // The peg: centre (2.35, 0.7, 0), radius 0.25.
    addFixed(tvk::Vector3(2.35f, 0.7f, 0.0f), 0.25f);

    // The leaf spheres are shifted by (5, 0.6, 0) and shrunk by 0.001 each; they become particles
    // in the order the traversal visits them, and the file's order must match that order.
    const std::unique_ptr<tvk::TvkGeometry> block =
        tvk::makeBoxGeometry(tvk::Vector3(0.35f, 0.6f, 0.15f), 4, "block");
    tvk::SphereTreeStack stack;
    tvk::forEachSphereLeaf(block->getSphereTree()->getRoot(), stack, [&](const tvk::SphereNode& leaf) {
        addFixed(tvk::Vector3(leaf.center) + tvk::Vector3(5.0f, 0.6f, 0.0f), leaf.radius - 0.001f);
    });

    // The ground through the origin facing +y, then a wall at x = 5.4 facing −x; planes are also
    // compared by index.
    world.addInfinitePlane({tvk::Vector3(0.0f, 0.0f, 0.0f), tvk::Vector3(0.0f, 1.0f, 0.0f)});
    world.addInfinitePlane({tvk::Vector3(5.4f, 0.0f, 0.0f), tvk::Vector3(-1.0f, 0.0f, 0.0f)});
}

// Bit-for-bit equality of floats, so that −0 and 0 or two NaNs are told apart honestly.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Equal only when all three components pass the bitwise float comparison.
bool sameBits(const tvk::Vector3& a, const tvk::Vector3& b)
{
    return sameBits(a.getX(), b.getX()) && sameBits(a.getY(), b.getY()) && sameBits(a.getZ(), b.getZ());
}

TEST(DemoSceneFile, BuiltInSceneGivesTheWorldTheDemoBuiltByHand)
{
    const Scene scene = builtInScene();
    PlaneProbe fromFile;
    scene.populate(fromFile, tvk::ResolveMethod::Penalty);
    PlaneProbe byHand;
    buildPegSceneByHand(byHand);

    // Same count, then field by field per index, so a reordered file fails even when it holds the
    // same bodies.
    const std::vector<tvk::Particle>& read = fromFile.getParticleState().particles;
    const std::vector<tvk::Particle>& expected = byHand.getParticleState().particles;
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE("particle " + std::to_string(i));
        EXPECT_TRUE(sameBits(read[i].position, expected[i].position));
        EXPECT_TRUE(sameBits(read[i].velocity, expected[i].velocity));
        EXPECT_TRUE(sameBits(read[i].force, expected[i].force));
        EXPECT_TRUE(sameBits(read[i].inverseMass, expected[i].inverseMass));
        EXPECT_TRUE(sameBits(read[i].restitution, expected[i].restitution));
        EXPECT_TRUE(sameBits(read[i].stiffness, expected[i].stiffness));
        EXPECT_TRUE(sameBits(read[i].radius, expected[i].radius));
        EXPECT_TRUE(sameBits(read[i].positionUncertainty, expected[i].positionUncertainty));
        // Exact matrix equality, so the variances the reader computes from its sigmas must equal
        // the hand-computed squares bit for bit.
        EXPECT_EQ(read[i].covariance, expected[i].covariance);
    }
    // The built-in scene holds no rigid bodies.
    EXPECT_TRUE(fromFile.getRigidBodySate().bodies.empty());
    ASSERT_EQ(fromFile.planes.size(), byHand.planes.size());
    for (std::size_t i = 0; i < byHand.planes.size(); ++i) {
        EXPECT_TRUE(sameBits(fromFile.planes[i].point, byHand.planes[i].point));
        EXPECT_TRUE(sameBits(fromFile.planes[i].normal, byHand.planes[i].normal));
    }
    EXPECT_TRUE(sameBits(fromFile.getDamping(), byHand.getDamping()));
    EXPECT_TRUE(sameBits(fromFile.getGravity(), byHand.getGravity()));
    EXPECT_EQ(fromFile.isGravityActive(), byHand.isGravityActive());
    EXPECT_EQ(fromFile.isLinearizedPrintActive(), byHand.isLinearizedPrintActive());

    // These settings live in the Scene rather than the world, so they are checked separately: 0.01
    // time step, 200 steps, 2000 Monte-Carlo runs, the target box, and the ball as the followed
    // body.
    EXPECT_TRUE(sameBits(scene.timeStep, 0.01f));
    EXPECT_EQ(scene.steps, 200);
    EXPECT_EQ(scene.monteCarloRuns, 2000);
    EXPECT_TRUE(sameBits(scene.target.min, tvk::Vector3(4.4f, 0.0f, -0.5f)));
    EXPECT_TRUE(sameBits(scene.target.max, tvk::Vector3(4.65f, 0.3f, 0.5f)));
    EXPECT_EQ(scene.follow.kind, BodyRef::Kind::Particle);
    EXPECT_EQ(scene.follow.index, 0u);
}

TEST(DemoSceneFile, BuiltInSceneIsTheShippedFile)
{
    // The shipped file must equal builtInSceneText() byte for byte, so editing one without the
    // other fails this test.
    std::ifstream file(TVK_DEMO_SCENE_DIR "/peg.json");
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), builtInSceneText());
}

TEST(DemoSceneFile, GeometryFilesAreFoundBesideTheSceneFile)
{
    // The test runs in the build tree; the scene names its sphere-packing file relatively.
    const Scene scene = readSceneFile(TVK_DEMO_SCENE_DIR "/crate.json");
    // Two bodies, following a rigid body; the second body's geometry, read from a file named
    // relative to the scene, yields 5 leaf spheres.
    ASSERT_EQ(scene.bodies.size(), 2u);
    EXPECT_EQ(scene.follow.kind, BodyRef::Kind::RigidBody);
    EXPECT_EQ(leafSpheres(*scene.bodies[1].geometry).size(), 5u);
    // In a world with rigid bodies the unscented step carries no particle, and the linearised
    // global step no rigid body: on this scene the table skips the latter's row only.
    for (const Method& method : uncertaintyMethods()) {
        // An empty skip reason means the method runs, so this expects every method except the one
        // using LinearizedGlobal to run.
        EXPECT_EQ(skipReason(scene, method).empty(), method.resolveMethod != tvk::ResolveMethod::LinearizedGlobal)
            << method.name;
    }
}

// A small valid scene: one uncertain ball, a target, and `members` added at the top level.
std::string sceneWith(const std::string& members, const std::string& ballFields = "")
{
    // ballFields replaces the default covariance rather than adding to it. For example,
    // sceneWith(R"("steps": 2.5)") gives the ball and target followed by , "steps": 2.5 inside the
    // top-level object.
    return R"({"particles": [{"name": "ball", "radius": 0.2, "position": [0, 1, 0], )" +
           (ballFields.empty() ? std::string(R"("covariance": {"sigma": [0.01, 0.01, 0, 0.1, 0.1, 0]})")
                               : ballFields) +
           R"(}], "target": {"min": [1, 0, -1], "max": [2, 1, 1]})" + (members.empty() ? "" : ", " + members) +
           "}";
}

// Any fields given replace the default covariance, so a ball given other fields has no covariance
// entry unless the fields include one.
std::string ballWith(const std::string& fields) { return sceneWith("", fields); }

std::string bodyWith(const std::string& fields)
{
    // One box body at (0, 1, 0) is added next to the ball, which keeps its default covariance;
    // fields are appended inside that body.
    return sceneWith(R"("bodies": [{"geometry": {"type": "box", "halfExtents": [0.1, 0.1, 0.1]},
                                     "position": [0, 1, 0], )" + fields + "}]");
}

TEST(DemoSceneFile, BadFilesNameTheOffendingKey)
{
    // rows5 has five rows instead of six; in notPsd the leading block [[1,2],[2,1]] has eigenvalue
    // −1; in shortRow the row at index 2 has five entries, which is why that case expects
    // covariance[2].
    const std::string rows5 = R"([[1,0,0,0,0,0],[0,1,0,0,0,0],[0,0,1,0,0,0],[0,0,0,1,0,0],[0,0,0,0,1,0]])";
    const std::string notPsd = R"([[1,2,0,0,0,0],[2,1,0,0,0,0],[0,0,1,0,0,0],[0,0,0,1,0,0],[0,0,0,0,1,0],[0,0,0,0,0,1]])";
    const std::string shortRow = R"([[1,0,0,0,0,0],[0,1,0,0,0,0],[0,0,1,0,0],[0,0,0,1,0,0],[0,0,0,0,1,0],[0,0,0,0,0,1]])";
    // Each case pairs a scene text with the key that error.key() must return when the reader
    // refuses it.
    const struct {
        std::string text;
        std::string key;
    } cases[] = {
        {"{\"particles\": [", ""},
        {"[1, 2]", ""},
        {sceneWith(R"("gravity": [0, -9.81, 0], "dampnig": 0.5)"), "dampnig"},
        {R"({"particles": []})", "target"},
        {sceneWith("", R"("covariance": {"sigma": [0.01, 0.01, 0, 0.1, 0.1, 0]}, "name": "")"), "particles[0].name"},
        {sceneWith(R"("target": {"min": [1, 0, 0], "max": [0, 1, 1]})"), "target.max"},
        {sceneWith(R"("steps": 1000000000000)"), "steps"},
        {sceneWith(R"("steps": 2.5)"), "steps"},
        {sceneWith(R"("monteCarloRuns": 3)"), "monteCarloRuns"},
        {sceneWith(R"("dt": 0)"), "dt"},
        {sceneWith(R"("damping": 1)"), "damping"},
        {sceneWith(R"("gravity": [0, "down", 0])"), "gravity[1]"},
        {sceneWith(R"("view": "xx")"), "view"},
        {sceneWith(R"("follow": "nobody")"), "follow"},
        {sceneWith(R"("planes": [{"point": [0, 0, 0], "normal": [0, 0, 0]}])"), "planes[0].normal"},
        {ballWith(R"("radius": -0.2)"), "particles[0].radius"},
        {ballWith(R"("velocity": [1e999, 0, 0])"), ""},
        {ballWith(R"("velocity": [0, "nan", 0])"), "particles[0].velocity[1]"},
        {ballWith(R"("mass": 0)"), "particles[0].mass"},
        {ballWith(R"("positon": [0, 0, 0])"), "particles[0].positon"},
        {ballWith(R"("restitution": 1.5, "covariance": {"sigma": [1, 1, 1, 1, 1, 1]})"), "particles[0].restitution"},
        {ballWith(R"("covariance": )" + rows5), "particles[0].covariance"},
        {ballWith(R"("covariance": )" + shortRow), "particles[0].covariance[2]"},
        {ballWith(R"("covariance": )" + notPsd), "particles[0].covariance"},
        {ballWith(R"("covariance": {"sigma": [1, 1, 1, 1, 1]})"), "particles[0].covariance.sigma"},
        {ballWith(R"("covariance": {"sigma": [0, 0, 0, 0, 0, 0]})"), ""},
        {sceneWith(R"("fixedParticles": [{"name": "ball", "radius": 0.1, "position": [0, 0, 0]}])"),
         "fixedParticles[0].name"},
        {sceneWith(R"("fixedParticles": [{"radius": 0.1, "geometry": {"type": "sphere", "radius": 1},
                                          "position": [0, 0, 0]}])"),
         "fixedParticles[0]"},
        {sceneWith(R"("fixedParticles": [{"geometry": {"type": "box", "halfExtents": [0.1, 0.1, 0.1]},
                                          "gap": 0.5, "position": [0, 0, 0]}])"),
         "fixedParticles[0].gap"},
        {sceneWith(R"("fixedParticles": [{"geometry": {"type": "box", "halfExtents": [0.1, 0.1, 0.1],
                                          "cellsPerLongestSide": 100000}, "position": [0, 0, 0]}])"),
         "fixedParticles[0].geometry.cellsPerLongestSide"},
        {bodyWith(R"("geometry": {"type": "cone"})"), "bodies[0].geometry.type"},
        {bodyWith(R"("geometry": {"type": "obj", "file": "no-such-mesh.obj"})"), "bodies[0].geometry.file"},
        {bodyWith(R"("inertia": "spherePacking")"), "bodies[0].inertia"},
        {bodyWith(R"("covariance": )" + rows5), "bodies[0].covariance"},
        {bodyWith(R"("orientation": {"axis": [0, 0, 0], "angle": 1})"), "bodies[0].orientation.axis"},
        {bodyWith(R"("fixed": true, "velocity": [1, 0, 0])"), "bodies[0].velocity"},
        {R"({"bodies": [{"fixed": true, "position": [0, 0, 0],
                         "geometry": {"type": "sphere", "radius": 1}}],
             "target": {"min": [0, 0, 0], "max": [1, 1, 1]}})",
         ""},
        {sceneWith(R"("follow": "rock", "bodies": [{"name": "rock", "fixed": true, "position": [0, 0, 0],
                                                    "geometry": {"type": "sphere", "radius": 1}}])"),
         "follow"},
    };
    // Every case must throw SceneError: acceptance is reported as a failure, and any other
    // exception escapes and fails the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // The "test.json" name must appear as a prefix in the message; the third argument is
            // the directory used to resolve relative geometry files, such as no-such-mesh.obj.
            readSceneText(c.text, "test.json", TVK_DEMO_SCENE_DIR);
            ADD_FAILURE() << "accepted";
        } catch (const SceneError& error) {
            EXPECT_EQ(error.key(), c.key) << error.what();
            // The error text must start its location with the file name passed to the reader.
            EXPECT_NE(std::string(error.what()).find("test.json: "), std::string::npos) << error.what();
        }
    }
}

// With a body covariance given as a sigma list and no follow key, the scene is accepted and
// follows the ball.
TEST(DemoSceneFile, AValidVariantOfTheBadFilesIsAccepted)
{
    // The table above fails for the stated reason only: the scene it varies is valid.
    const Scene scene = readSceneText(bodyWith(R"("covariance": {"sigma": [0.01, 0.01, 0.01, 0, 0, 0]})"),
                                      "test.json", TVK_DEMO_SCENE_DIR);
    // The ball stays a particle, and the box is the only body.
    EXPECT_EQ(scene.bodies.size(), 1u);
    // With no follow key, the followed body is the ball, a particle.
    EXPECT_EQ(scene.follow.kind, BodyRef::Kind::Particle);
}

// --save writes the world the scene builds, geometries included: loaded, it is that world.
TEST(SceneFile, SavedStartWorldLoadsAsTheSceneBuildsIt)
{
    const Scene scene = builtInScene();
    // The file is removed right after loading, before any expectation is checked.
    const std::string path = (std::filesystem::temp_directory_path() / "tvk_demo_scene_world.tvkw").string();
    scene.saveStartWorld(path);
    const tvk::Physics loaded = tvk::loadWorldFile(path);
    std::filesystem::remove(path);
    // Saved bytes hold every record and setting, so equal bytes mean the loaded world equals a
    // freshly built penalty world, geometries included.
    EXPECT_EQ(tvk::saveWorld(loaded), tvk::saveWorld(*scene.makeWorld(tvk::ResolveMethod::Penalty)));
    // Body and plane counts are also checked directly against the scene.
    EXPECT_EQ(loaded.getRigidBodySate().bodies.size(), scene.bodies.size());
    EXPECT_EQ(loaded.getInfinitePlanes().size(), scene.planes.size());
}

} // namespace
} // namespace demo
