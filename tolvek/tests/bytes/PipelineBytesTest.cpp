// A pipeline's set-up as bytes: a pipeline read back reports what the one written reports,
// pass after pass and through later changes, and set-ups no pipeline can have are refused.
#include "support/TestScenes.h"

#include <tvk/tolvek/Bytes.h>

#include <gtest/gtest.h>

#include <string>

namespace tvk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A pipeline with objects of three geometries, two groups, explicit pairs that override
// group pairs (one switched off, one with another algorithm), removed and reused ids, and an
// inactive object; and the callbacks it reports to.
struct Scene {
    std::unique_ptr<TvkGeometry> sphere = test::unitSphere();
    std::unique_ptr<TvkGeometry> pair = test::geometryOf({{Point3(-0.6f, 0.0f, 0.0f), 0.5f},
                                                          {Point3(0.6f, 0.0f, 0.0f), 0.5f}});
    // Maps each id to the geometry it was made with; setup and readFrom pass it as the geometry
    // lookup, so it must cover every id in use.
    std::vector<TvkGeometry*> geometryOfId;
    test::RecordingCallback a;
    test::RecordingCallback b;
    CollisionPipeline pipeline;

    void build()
    {
        // The pair geometry goes to ids 0, 3 and 6 and the sphere to the rest; ids 3 and 7 join
        // group B and the others group A, with ids 2 and 7 joining switched off (i % 5 == 2), and
        // id 1 then joins group B as well.
        const int groupA = pipeline.createCallbackGroup(&a, LevelOfDetectionLeaves, AlgoSphereTrees, true);
        const int groupB = pipeline.createCallbackGroup(&b, LevelOfDetectionRoot, AlgoSphereTrees, true);
        for (int i = 0; i < 9; ++i) {
            make(i % 3 == 0 ? pair.get() : sphere.get());
        }
        for (int i = 0; i < 9; ++i) {
            pipeline.joinCallbackGroup(i % 4 == 3 ? groupB : groupA, i, i % 5 != 2);
        }
        pipeline.joinCallbackGroup(groupB, 1, true);
        pipeline.addCallbackDirect(4, 0, &b, LevelOfDetectionLeaves, AlgoSphereTrees, true);
        pipeline.addCallbackDirect(1, 2, &a, LevelOfDetectionLeaves, AlgoSphereTrees, false);
        pipeline.addCallbackDirect(5, 6, &a, LevelOfDetectionInner, AlgoNone, true);
        pipeline.removeObjectDirect(2);
        pipeline.removeObjectDirect(7);
        make(sphere.get()); // takes id 7
        pipeline.joinCallbackGroup(groupA, 7, true);
        pipeline.addCallbackDirect(7, 8, &b, LevelOfDetectionLeaves, AlgoSphereTrees, true);
        pipeline.addCallbackDirect(4, 0, &a, LevelOfDetectionLeaves, AlgoSphereTrees, true); // replaces
        pipeline.deactivateDirect(5);
    }

    void make(TvkGeometry* geometry)
    {
        const int id = pipeline.makeCollidableDirect(geometry);
        // Grows the table only when the id is new; a reused id keeps the size and its slot is
        // overwritten.
        geometryOfId.resize(std::max<std::size_t>(geometryOfId.size(), static_cast<std::size_t>(id) + 1));
        geometryOfId[static_cast<std::size_t>(id)] = geometry;
    }

    Bytes setup() const
    {
        ByteWriter out;
        // Callbacks are found by their place in this table, with slot 0 null; readFrom passes the
        // same table so places map back to a and b.
        pipeline.writeSetup(out, {nullptr, &a, &b},
                            [this](int id) -> const TvkGeometry* { return geometryOfId[static_cast<std::size_t>(id)]; });
        return out.take();
    }

    void readFrom(const Bytes& bytes, const std::vector<TvkGeometry*>& geometries)
    {
        ByteReader in(bytes.data(), bytes.size(), "test");
        pipeline.readSetup(in, {nullptr, &a, &b}, [&](int id) { return geometries[static_cast<std::size_t>(id)]; });
        // Fails if any bytes follow the set-up, so a read that stops early is not taken as sound.
        in.expectEnd();
        geometryOfId = geometries;
    }

    // Places every object along a line, close enough for neighbours to touch.
    void place(test::Random& random)
    {
        for (int id = 0; id < static_cast<int>(geometryOfId.size()); ++id) {
            const Matrix4 pose = test::pose(Point3(1.1f * static_cast<float>(id) + random.uniform(-0.3f, 0.3f),
                                                   random.uniform(-0.3f, 0.3f), 0.0f),
                                            random.rotation(), 1.0f);
            pipeline.moveObjectDirect(id, &pose);
        }
    }
};

std::vector<std::string> callsOf(const test::RecordingCallback& callback)
{
    std::vector<std::string> calls;
    for (const test::Call& call : callback.calls) {
        calls.push_back(std::to_string(call.first) + "-" + std::to_string(call.second) + ":" +
                        std::to_string(call.pairs.size()));
    }
    return calls;
}

TEST(PipelineBytes, ReadBackReportsAsTheOriginalThroughLaterChanges)
{
    Scene original;
    original.build();
    const Bytes bytes = original.setup();
    Scene loaded;
    loaded.readFrom(bytes, original.geometryOfId);
    // Writing the read pipeline gives the original bytes, so nothing the format records is lost or
    // reordered by reading.
    EXPECT_EQ(loaded.setup(), bytes);
    EXPECT_EQ(loaded.pipeline.getObjectCount(), original.pipeline.getObjectCount());
    EXPECT_EQ(loaded.pipeline.getIdCount(), original.pipeline.getIdCount());
    EXPECT_EQ(loaded.pipeline.getWatchedPairCount(), original.pipeline.getWatchedPairCount());

    test::Random random(3);
    for (int round = 0; round < 12; ++round) {
        for (Scene* scene : {&original, &loaded}) {
            // Each scene places its objects from a copy of the same generator, so both get
            // identical poses; advancing the master once after both scenes makes the next round's
            // poses differ.
            test::Random same = random;
            scene->place(same);
            if (round == 6) {
                // The same changes on both: a freed id taken over, a registration replaced.
                scene->pipeline.removeObjectDirect(4);
                scene->make(scene->pair.get());
                scene->pipeline.joinCallbackGroup(0, 4, true);
                scene->make(scene->sphere.get());
                scene->pipeline.addCallbackDirect(8, 7, &scene->a, LevelOfDetectionLeaves, AlgoSphereTrees, false);
                scene->pipeline.activateDirect(5);
            }
            scene->pipeline.checkPipeline(nullptr);
        }
        random.uniform(0.0f, 1.0f);
    }
    // Lower bounds show the callbacks fired in many rounds, so the equal call lists below are not
    // equal by being empty.
    EXPECT_GT(original.a.calls.size(), 20u);
    EXPECT_GT(original.b.calls.size(), 5u);
    EXPECT_EQ(callsOf(loaded.a), callsOf(original.a));
    EXPECT_EQ(callsOf(loaded.b), callsOf(original.b));
    EXPECT_EQ(loaded.setup(), original.setup());
}

TEST(PipelineBytes, OnlyKnownCallbacksAndGeometriesAreWritten)
{
    Scene scene;
    scene.build();
    ByteWriter out;
    // Writing is refused when a registered callback is missing from the table (b here), or when
    // the lookup returns the sphere for every id though ids 0, 3 and 6 were made with the pair;
    // out.size() staying 0 shows a refused write adds nothing.
    EXPECT_THROW(scene.pipeline.writeSetup(out, {nullptr, &scene.a}, [&](int id) -> const TvkGeometry* {
        return scene.geometryOfId[static_cast<std::size_t>(id)];
    }),
                 std::invalid_argument);
    EXPECT_THROW(scene.pipeline.writeSetup(out, {nullptr, &scene.a, &scene.b},
                                           [&](int) -> const TvkGeometry* { return scene.sphere.get(); }),
                 std::invalid_argument);
    EXPECT_EQ(out.size(), 0u);
}

// A small set-up (two objects, one group both join, one explicit pair) damaged one field at
// a time. Layout: ids 8 + 2, free ids 8, groups 8 + 13, counts 16, joins 2 × 17, pair 29.
TEST(PipelineBytes, SetupsThatNoPipelineCanHaveAreRefused)
{
    Scene scene;
    const int group = scene.pipeline.createCallbackGroup(&scene.a, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    scene.make(scene.sphere.get());
    scene.make(scene.sphere.get());
    scene.pipeline.joinCallbackGroup(group, 0, true);
    scene.pipeline.joinCallbackGroup(group, 1, true);
    scene.pipeline.addCallbackDirect(0, 1, &scene.b, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    const Bytes bytes = scene.setup();
    // 118 = 10 for ids + 8 free ids + 21 groups + 16 counts + 34 joins + 29 for the pair, the
    // layout stated above.
    ASSERT_EQ(bytes.size(), 118u);
    const struct {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        const char* message;
    } cases[] = {
        {"free id active", 8, 2, "byte 8: id 0 has flags 2"},
        {"free id count", 10, 1, "byte 10: 1 free ids, but 0 ids are not objects"},
        {"group of none", 59, 5, "byte 59: group 5 of 1"},
        {"join of no object", 55, 5, "byte 55: a group join names id 5, which is not an object"},
        {"order repeated", 81, 1, "byte 81: registration order 1 is not a new place after 1"},
        {"order taken", 110, 2, "byte 110: registration order 2 is not a new place"},
        {"pair with itself", 93, 0, "an explicit pair of object 0 with itself"},
        {"callback of none", 97, 9, "byte 97: callback 9 of 3"},
        {"level of detection", 101, 7, "level of detection 7 is not 0, 1 or 2"},
        {"flag", 109, 2, "byte 109: a registration's enabled flag is 2"},
    };
    // Offsets follow the layout: joins start at 55 and run 17 bytes each, so 59 lies in the first
    // join and 81 in the second, and the pair spans 89 to 117, holding 93, 97, 101, 109 and 110.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = bytes;
        // Changes a single byte, so each case breaks exactly one field.
        damaged[c.at] = c.value;
        Scene target;
        try {
            target.readFrom(damaged, scene.geometryOfId);
            ADD_FAILURE() << "read";
        } catch (const FormatError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(target.pipeline.getIdCount(), 0u) << "a refused set-up leaves the pipeline new";
    }
    Scene twice;
    twice.readFrom(bytes, scene.geometryOfId);
    // A pipeline that has read a set-up refuses a second one with XCollision rather than
    // FormatError, since the bytes are sound and the pipeline is not new.
    EXPECT_THROW(twice.readFrom(bytes, scene.geometryOfId), XCollision) << "only a new pipeline reads";
}

} // namespace
} // namespace tvk
