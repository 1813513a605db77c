// Fingerprints are hashes of the saved world: any saved field that differs, a plane
// included, keeps partial results apart; the step counters, which no step reads, do not.
#include "Fingerprint.h"
#include "support/EnsembleScenes.h"

#include <tvk/WorldFile.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tvk {
namespace {

// Eight members in blocks of four make two blocks, so runBlocks(0, 1) and runBlocks(1, 2) below
// each run one disjoint half of the same ensemble.
EnsembleRequest smallRequest()
{
    EnsembleRequest request;
    request.members = 8;
    request.blockSize = 4;
    request.steps = 10;
    return request;
}

TEST(Fingerprint, WorldsThatDifferOnlyInAPlaneDoNotMerge)
{
    Physics world;
    test::buildTwoSpheres(world);
    Physics tilted = world;
    // A normal tilted by 10⁻³ toward z changes one saved plane field and nothing else.
    tilted.getInfinitePlanes()[0].normal = normalize(Vector3(0.0f, 1.0f, 1e-3f));
    EXPECT_NE(ensemble::worldFingerprint(world), ensemble::worldFingerprint(tilted));
    Physics moreFloors = world;
    // A second floor five below the first: only the plane count and the new plane change in the
    // saved content.
    moreFloors.addInfinitePlane({Vector3(0.0f, -5.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    EXPECT_NE(ensemble::worldFingerprint(world), ensemble::worldFingerprint(moreFloors));

    EnsembleOptions one;
    one.threads = 1;
    const Ensemble a(world, smallRequest());
    const Ensemble b(tilted, smallRequest());
    // Partials from worlds with different fingerprints must be refused with invalid_argument
    // naming different ensembles; a merge that returns is reported as a failure.
    try {
        EnsemblePartial::merge(a.runBlocks(0, 1, one), b.runBlocks(1, 2, one));
        ADD_FAILURE() << "merged";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("different ensembles"), std::string::npos) << error.what();
    }
    // The same ensemble's two disjoint blocks merge and finalize without throwing, so the refusal
    // above comes from the world, not from the block split.
    EXPECT_NO_THROW(a.finalize(EnsemblePartial::merge(a.runBlocks(0, 1, one), a.runBlocks(1, 2, one))));
}

TEST(Fingerprint, IsTheHashOfTheSavedContentWithoutStepCounters)
{
    Physics world;
    test::buildTwoSpheres(world);
    Physics stepped = world;
    // Both step counters change, yet the world and request fingerprints must still match.
    stepped.getParticleState().stepCount = 12345;
    stepped.getRigidBodySate().stepCount = 7;
    EXPECT_EQ(ensemble::worldFingerprint(world), ensemble::worldFingerprint(stepped));
    EXPECT_EQ(ensemble::fingerprintOf(smallRequest(), world), ensemble::fingerprintOf(smallRequest(), stepped));

    const std::vector<std::uint8_t> bytes = saveWorld(world);
    const WorldContent content = savedWorldContent(bytes);
    // The fingerprint of saved bytes is hashBytes over the content savedWorldContent extracts, and
    // a loaded copy fingerprints as the original.
    EXPECT_EQ(ensemble::worldFingerprint(bytes), hashBytes(content.data, content.size));
    EXPECT_EQ(ensemble::worldFingerprint(loadWorld(bytes)), ensemble::worldFingerprint(world));

    // Any other saved field counts: a setting, a body's record, the collision set-up.
    Physics damped = world;
    damped.getDamping() = 0.5f;
    Physics moved = world;
    // A change near float resolution in one coordinate must still change the fingerprint.
    moved.getParticleState().particles[1].position.setZ(0.2500001f);
    Physics switchedOff = world;
    // Removed, re-added as not collidable, then given back its old record, so only the collision
    // set-up differs from the world.
    switchedOff.removeParticle(1);
    switchedOff.addParticle(0.5f, false);
    switchedOff.getParticleState().particles[1] = world.getParticleState().particles[1];
    for (const Physics* other : {&damped, &moved, &switchedOff}) {
        EXPECT_NE(ensemble::worldFingerprint(*other), ensemble::worldFingerprint(world));
    }
}

TEST(Fingerprint, AWorldThatCannotBeSavedIsRefused)
{
    Physics world;
    test::buildTwoSpheres(world);
    auto ball = makeSphereGeometry(0.5f);
    // A collidable made for a geometry outside the world leaves a world that cannot be saved, so
    // constructing the Ensemble must throw.
    world.getCollisionPipeline()->makeCollidableDirect(ball.get()); // not the world's object
    try {
        Ensemble ensemble(world, smallRequest());
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("the world cannot be fingerprinted"), std::string::npos)
            << error.what();
    }
}

} // namespace
} // namespace tvk
