// The pipeline's bookkeeping: construction, objects and ids, watched pairs and groups,
// active flags. Every object here is a unit sphere, and unless moved they all sit at the
// origin, so every watched pair of active objects collides.
#include "support/TestScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tvk {
namespace {

using test::RecordingCallback;

using IdPairs = std::vector<std::pair<unsigned, unsigned>>;

// Collects (first, second) of every recorded call in call order, so comparing with an expected
// list checks the order of the reports as well as the ids and which object came first.
IdPairs pairsOf(const RecordingCallback& callback)
{
    IdPairs pairs;
    for (const test::Call& call : callback.calls) {
        pairs.emplace_back(call.first, call.second);
    }
    return pairs;
}

// The (nullptr, 0) constructor reads the static algorithm setting and throws unless it is 3, which
// PipelineStatics restores after each of its tests.
class PipelineTest : public ::testing::Test {
protected:
    PipelineTest() : pipeline(nullptr, 0) {}

    // Ids come out as 0, 1, 2, ... only while no id has been freed, so helpers that join objects
    // by index must run on a fresh pipeline.
    void addObjects(int count)
    {
        for (int i = 0; i < count; ++i) {
            pipeline.makeCollidableDirect(sphere.get());
        }
    }

    // A group reporting to `to`.
    int group(RecordingCallback& to)
    {
        // Group handles count from 0, so the first group a test makes is group 0; later tests join
        // it by the literal 0.
        return pipeline.createCallbackGroup(&to, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    }

    // `count` objects, every pair of them watched by one group reporting to `callback`.
    void addWatchedObjects(int count)
    {
        // Every member joins watching, so n objects give n(n−1)/2 watched pairs: 3 give (0, 1),
        // (0, 2), (1, 2), and 4 give 6.
        addObjects(count);
        const int all = group(callback);
        for (int i = 0; i < count; ++i) {
            pipeline.joinCallbackGroup(all, i, true);
        }
    }

    unsigned check()
    {
        // A value no test expects, so a pass that failed to write the count would show up in the
        // comparisons.
        unsigned count = 12345;
        pipeline.checkPipeline(&count);
        return count;
    }

    std::unique_ptr<TvkGeometry> sphere = test::unitSphere();
    CollisionPipeline pipeline;
    RecordingCallback callback;
    RecordingCallback other;
};

TEST_F(PipelineTest, ObjectsAreNumberedInOrder)
{
    EXPECT_EQ(pipeline.getObjectCount(), 0u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pipeline.makeCollidableDirect(sphere.get()), i);
    }
    EXPECT_EQ(pipeline.getObjectCount(), 4u);
    EXPECT_EQ(check(), 0u) << "nothing is watched yet";
}

TEST_F(PipelineTest, ExplicitPairKeepsItsOrderAndReportsFirstObjectsLeavesAsA)
{
    // The root is an inner node over two leaves of radius 0.5 whose centres are one unit from the
    // origin; the pointer check below assumes the leaves lie in the same node array just after the
    // root.
    auto twoLeaves = test::geometryOf({{Point3(-1.0f, 0.0f, 0.0f), 0.5f},
                                       {Point3(1.0f, 0.0f, 0.0f), 0.5f}});
    addObjects(1);                                                // id 0: unit sphere
    const int pair = pipeline.makeCollidableDirect(twoLeaves.get()); // id 1
    // Registered as (1, 0), so object 1 is reported first and its tree is taken as tree A,
    // although its id is the larger one.
    pipeline.addCallbackDirect(pair, 0, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    EXPECT_EQ(pipeline.getWatchedPairCount(), 1u);

    // Each leaf meets the unit sphere's single-leaf root with depth rA + rB − distance = 0.5 + 1 −
    // 1 = 0.5.
    EXPECT_EQ(check(), 1u);
    ASSERT_EQ(callback.calls.size(), 1u);
    const test::Call& call = callback.calls[0];
    EXPECT_EQ(call.first, 1u);
    EXPECT_EQ(call.second, 0u);
    EXPECT_EQ(call.kind, CollisionReport::SpherePairs);
    // Both leaves (radius 0.5, one unit from the centre) touch the unit sphere: depth 0.5.
    ASSERT_EQ(call.pairs.size(), 2u);
    const SphereNode* root = twoLeaves->getSphereTree()->getRoot();
    for (const SpherePair& leafPair : call.pairs) {
        EXPECT_TRUE(leafPair.nodeA > root && leafPair.nodeA < root + 3) << "A is object 1's";
        EXPECT_EQ(leafPair.nodeB, sphere->getSphereTree()->getRoot());
        EXPECT_FLOAT_EQ(leafPair.depth, 0.5f);
    }
}

TEST_F(PipelineTest, GroupWatchesEarlierMembersOnlyForJoinsWithTheFlag)
{
    addObjects(5);
    const int watching = group(callback);
    // Join order 3, 1, 0, 4, 2; objects 0 and 2 join watching the earlier members.
    pipeline.joinCallbackGroup(watching, 3, true);
    pipeline.joinCallbackGroup(watching, 1, false);
    pipeline.joinCallbackGroup(watching, 0, true);
    pipeline.joinCallbackGroup(watching, 4, false);
    pipeline.joinCallbackGroup(watching, 2, true);
    pipeline.joinCallbackGroup(watching, 2, true); // joining twice changes nothing
    // Object 3 joins first, so its flag adds nothing; 0 adds (3, 0) and (1, 0); 2 adds (3, 2), (1,
    // 2), (0, 2) and (4, 2): 2 + 4; objects 1 and 4 add none.
    EXPECT_EQ(pipeline.getWatchedPairCount(), 2u + 4u);

    // Sorted by (smaller id, larger id) the expected list reads (0,1), (0,2), (0,3), (1,2), (2,3),
    // (2,4), while each entry keeps the earlier joiner first.
    EXPECT_EQ(check(), 6u);
    // In order of (smaller id, larger id); first is the member that joined earlier.
    const IdPairs expected{{1, 0}, {0, 2}, {3, 0}, {1, 2}, {3, 2}, {4, 2}};
    EXPECT_EQ(pairsOf(callback), expected);
}

TEST_F(PipelineTest, GroupPairCountGrowsArithmetically)
{
    // Objects 1, 5, 9, ... join without the flag; the first four joins add 0, 0, 2 and 3 pairs, so
    // expected is 5 after them.
    addObjects(200);
    const int watching = group(callback);
    // Member i watches the i members before it, unless it joins without the flag.
    std::size_t expected = 0;
    for (int i = 0; i < 200; ++i) {
        const bool watches = i % 4 != 1;
        pipeline.joinCallbackGroup(watching, i, watches);
        expected += watches ? static_cast<std::size_t>(i) : 0;
    }
    EXPECT_EQ(pipeline.getWatchedPairCount(), expected);
}

TEST_F(PipelineTest, LatestRegistrationOfAPairWins)
{
    // Three pairs from one group; an explicit registration of one of them carries a later stamp,
    // so it replaces that pair without adding a distinct pair.
    addWatchedObjects(3);
    // Explicit after the group: replaces the group's pair (0, 2), in its own order.
    pipeline.addCallbackDirect(2, 0, &other, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    EXPECT_EQ(pipeline.getWatchedPairCount(), 3u) << "still three distinct pairs";
    check();
    EXPECT_EQ(pairsOf(callback), (IdPairs{{0, 1}, {1, 2}}));
    EXPECT_EQ(pairsOf(other), (IdPairs{{2, 0}}));

    // A later explicit registration of the same pair replaces the earlier one.
    pipeline.addCallbackDirect(0, 2, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    callback.calls.clear();
    other.calls.clear();
    check();
    EXPECT_EQ(pairsOf(callback), (IdPairs{{0, 1}, {0, 2}, {1, 2}}));
    EXPECT_TRUE(other.calls.empty());

    // A join that makes the pair watched after the explicit registration replaces it.
    const int second = group(other);
    pipeline.joinCallbackGroup(second, 2, false);
    pipeline.joinCallbackGroup(second, 0, true);
    EXPECT_EQ(pipeline.getWatchedPairCount(), 3u);
    callback.calls.clear();
    check();
    EXPECT_EQ(pairsOf(callback), (IdPairs{{0, 1}, {1, 2}}));
    EXPECT_EQ(pairsOf(other), (IdPairs{{2, 0}}));
}

// Each row counts as a watched pair, yet none is reported: one is switched off, two use algorithms
// with no detector, one has no callback.
TEST_F(PipelineTest, WatchedPairsWithoutReports)
{
    addObjects(5);
    const struct {
        int first, second;
        CallbackTiny* callback;
        AlgoE algorithm;
        bool enabled;
    } rows[] = {
        {0, 1, &callback, AlgoSphereTrees, false}, // registered switched off
        {1, 2, &callback, AlgoTriangles, true},    // no detector for triangles
        {2, 3, &callback, AlgoBoundingSpheres, true},
        {3, 4, nullptr, AlgoSphereTrees, true}, // nobody to tell
    };
    for (const auto& row : rows) {
        pipeline.addCallbackDirect(row.first, row.second, row.callback, LevelOfDetectionLeaves,
                                   row.algorithm, row.enabled);
    }
    EXPECT_EQ(pipeline.getWatchedPairCount(), 4u);
    EXPECT_EQ(check(), 0u);
    EXPECT_TRUE(callback.calls.empty());

    // Every level of detection reports leaves.
    for (LevelOfDetectionE level : {LevelOfDetectionRoot, LevelOfDetectionInner}) {
        // The new registration of (0, 1) is the latest, so it replaces the switched-off one; the
        // unit spheres are single leaves, hence exactly one sphere pair at any level.
        pipeline.addCallbackDirect(0, 1, &callback, level, AlgoSphereTrees, true);
        callback.calls.clear();
        EXPECT_EQ(check(), 1u);
        ASSERT_EQ(callback.calls.size(), 1u);
        EXPECT_EQ(callback.calls[0].pairs.size(), 1u);
    }
}

TEST_F(PipelineTest, InactiveObjectsAreLeftOut)
{
    addWatchedObjects(3);
    // Deactivation leaves the registrations alone: the pairs with object 1 are skipped in the pass
    // and come back after activateDirect.
    pipeline.deactivateDirect(1);
    check();
    EXPECT_EQ(pairsOf(callback), (IdPairs{{0, 2}}));

    pipeline.activateDirect(1);
    callback.calls.clear();
    check();
    EXPECT_EQ(pairsOf(callback), (IdPairs{{0, 1}, {0, 2}, {1, 2}}));
}

TEST_F(PipelineTest, CallsWithUnknownIdsAreIgnored)
{
    addObjects(2);
    const int watching = group(callback);
    const Matrix4 far = test::translation(100.0f, 0.0f, 0.0f);
    // Two negative ids, 2 (one past the last object) and 1000; in the last call `bad` stands as
    // the group handle, and only group 0 exists.
    for (int bad : {-1, -7, 2, 1000}) {
        pipeline.moveObjectDirect(bad, &far);
        pipeline.activateDirect(bad);
        pipeline.deactivateDirect(bad);
        pipeline.addCallbackDirect(bad, 0, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
        pipeline.addCallbackDirect(1, bad, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
        pipeline.joinCallbackGroup(watching, bad, true);
        pipeline.joinCallbackGroup(bad, 0, true);
    }
    // A pair of an object with itself is refused like the unknown ids, and a null matrix leaves
    // object 0 at the origin, as the final check shows.
    pipeline.addCallbackDirect(1, 1, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    pipeline.moveObjectDirect(0, nullptr);
    EXPECT_EQ(pipeline.getObjectCount(), 2u);
    EXPECT_EQ(pipeline.getWatchedPairCount(), 0u);

    pipeline.joinCallbackGroup(watching, 0, true);
    pipeline.joinCallbackGroup(watching, 1, true);
    EXPECT_EQ(check(), 1u) << "both objects still at the origin and active";
}

TEST_F(PipelineTest, MovedApartObjectsStopColliding)
{
    addObjects(2);
    pipeline.addCallbackDirect(0, 1, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    // Unit spheres: touching at distance 2 is no overlap, just below is.
    const Matrix4 touching = test::translation(2.0f, 0.0f, 0.0f);
    const Matrix4 overlapping = test::translation(1.999f, 0.0f, 0.0f);
    pipeline.moveObjectDirect(1, &touching);
    EXPECT_EQ(check(), 0u);
    pipeline.moveObjectDirect(1, &overlapping);
    EXPECT_EQ(check(), 1u);
    ASSERT_EQ(callback.calls.size(), 1u);
    // The depth is 2 − 1.999 = 0.001, up to float rounding of the translation, hence the
    // tolerance.
    EXPECT_NEAR(callback.calls[0].pairs.at(0).depth, 0.001f, 1e-6f);
    pipeline();
    EXPECT_EQ(callback.calls.size(), 2u) << "operator() runs a pass too";
}

TEST_F(PipelineTest, ObjectsWithoutFinitePosesCollideWithNothing)
{
    addWatchedObjects(3);
    // Object 2 stays finite at the origin, yet all three pairs involve object 0 or 1, so no pair
    // may be reported.
    const Matrix4 broken = test::translation(NAN, 0.0f, 0.0f);
    const Matrix4 huge = test::translation(0.0f, 0.0f, 0.0f, INFINITY);
    pipeline.moveObjectDirect(0, &broken);
    pipeline.moveObjectDirect(1, &huge);
    EXPECT_EQ(check(), 0u);
}

// Calls checkPipeline from inside a pass, which the pipeline refuses with XCollision.
class ReentrantCallback : public CallbackTiny {
public:
    void onCollision(unsigned, unsigned, const CollisionReport*) override
    {
        pipeline->checkPipeline(nullptr);
    }
    CollisionPipeline* pipeline = nullptr;
};

TEST_F(PipelineTest, CheckFromInsideACallbackThrows)
{
    addObjects(2);
    ReentrantCallback reentrant;
    reentrant.pipeline = &pipeline;
    pipeline.addCallbackDirect(0, 1, &reentrant, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    EXPECT_THROW(check(), XCollision);
    // The latest registration replaces the reentrant callback; the working check shows that the
    // in-pass state does not stay set after the pass ended by an exception.
    pipeline.addCallbackDirect(0, 1, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    EXPECT_EQ(check(), 1u) << "the pipeline works again afterwards";
}

TEST_F(PipelineTest, RemovedObjectLeavesEveryPairAndItsIdGoesToTheNextObject)
{
    addWatchedObjects(4);
    const int watching = group(other);
    pipeline.joinCallbackGroup(watching, 1, false);
    // Both later registrations replace pairs of the first group, so the count stays at six
    // distinct pairs.
    pipeline.joinCallbackGroup(watching, 3, true); // (1, 3) now reports to `other`
    pipeline.addCallbackDirect(2, 1, &other, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    EXPECT_EQ(pipeline.getWatchedPairCount(), 6u);

    // Removal drops (0, 1), (1, 2) and (1, 3), along with the only registrations that report to
    // `other`.
    pipeline.removeObjectDirect(1);
    EXPECT_EQ(pipeline.getObjectCount(), 3u);
    EXPECT_EQ(pipeline.getWatchedPairCount(), 3u);
    EXPECT_EQ(check(), 3u);
    EXPECT_EQ(pairsOf(callback), (IdPairs{{0, 2}, {0, 3}, {2, 3}}));
    EXPECT_TRUE(other.calls.empty());

    // Calls with the freed id are ignored, a second removal included.
    pipeline.removeObjectDirect(1);
    pipeline.addCallbackDirect(0, 1, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    pipeline.joinCallbackGroup(watching, 1, true);
    EXPECT_EQ(pipeline.getObjectCount(), 3u);
    EXPECT_EQ(pipeline.getWatchedPairCount(), 3u);

    // The next object takes the id over, with no registration of its predecessor.
    pipeline.removeObjectDirect(3);
    EXPECT_EQ(pipeline.makeCollidableDirect(sphere.get()), 3);
    EXPECT_EQ(pipeline.makeCollidableDirect(sphere.get()), 1);
    EXPECT_EQ(pipeline.makeCollidableDirect(sphere.get()), 4);
    EXPECT_EQ(pipeline.getObjectCount(), 5u);
    EXPECT_EQ(pipeline.getWatchedPairCount(), 1u);
    callback.calls.clear();
    check();
    EXPECT_EQ(pairsOf(callback), (IdPairs{{0, 2}}));

    // Group 0 now holds 0 and 2, so the new object 1, joining watching, adds (0, 1) and (2, 1),
    // with the earlier member first.
    pipeline.joinCallbackGroup(0, 1, true); // group 0 reports to `callback`
    callback.calls.clear();
    check();
    EXPECT_EQ(pairsOf(callback), (IdPairs{{0, 1}, {0, 2}, {2, 1}}));
}

// Random registrations and removals with every object at the origin, so that every
// watched pair is reported: the count the registry keeps must equal the pairs reported.
TEST_F(PipelineTest, WatchedPairCountFollowsRemovalsWhateverTheRegistrations)
{
    // Each round joins a random group (watching three times in four), registers a pair (ignored
    // when a equals b), removes a live object (keeping at least two), or adds one.
    test::Random random(7);
    addObjects(12);
    const int groups[] = {group(callback), group(callback), group(callback)};
    std::vector<int> live{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int round = 0; round < 300; ++round) {
        const int a = live[static_cast<std::size_t>(random.integer(0, int(live.size()) - 1))];
        const int b = live[static_cast<std::size_t>(random.integer(0, int(live.size()) - 1))];
        switch (random.integer(0, 3)) {
        case 0:
            pipeline.joinCallbackGroup(groups[random.integer(0, 2)], a, random.integer(0, 3) > 0);
            break;
        case 1:
            pipeline.addCallbackDirect(a, b, &callback, LevelOfDetectionLeaves, AlgoSphereTrees, true);
            break;
        case 2:
            if (live.size() > 2) {
                pipeline.removeObjectDirect(a);
                // `live` mirrors the pipeline's ids so the object count can be checked and
                // removals only pick existing objects.
                live.erase(std::find(live.begin(), live.end(), a));
            }
            break;
        default:
            live.push_back(pipeline.makeCollidableDirect(sphere.get()));
            break;
        }
        ASSERT_EQ(pipeline.getObjectCount(), live.size());
        callback.calls.clear();
        ASSERT_EQ(check(), pipeline.getWatchedPairCount()) << "round " << round;
    }
}

TEST_F(PipelineTest, CopyReportsTheSamePairsAndReplaceCallbackRedirectsThem)
{
    addWatchedObjects(4);
    // Before the copy: 2 is inactive, 1 is gone, and object 0 sits at x = 10, so only pairs with
    // object 3 near it can collide.
    pipeline.addCallbackDirect(3, 0, &other, LevelOfDetectionLeaves, AlgoSphereTrees, true);
    pipeline.deactivateDirect(2);
    pipeline.removeObjectDirect(1);
    const Matrix4 far = test::translation(10.0f, 0.0f, 0.0f);
    const Matrix4 near = test::translation(10.5f, 0.0f, 0.0f);
    pipeline.moveObjectDirect(0, &far);

    CollisionPipeline copy(pipeline);
    RecordingCallback copyCallback;
    RecordingCallback copyOther;
    // The copy keeps its registrations with the original callbacks, so both are redirected here to
    // tell the two pipelines' reports apart.
    copy.replaceCallback(&callback, &copyCallback);
    copy.replaceCallback(&other, &copyOther);
    EXPECT_EQ(copy.getObjectCount(), 3u);
    EXPECT_EQ(copy.getWatchedPairCount(), pipeline.getWatchedPairCount());

    for (CollisionPipeline* p : {&pipeline, &copy}) {
        // With 3 at x = 10.5 the centres of 0 and 3 are 0.5 apart; the explicit (3, 0) is their
        // registration, and 2, though at the origin, is inactive.
        p->moveObjectDirect(3, &near);
        p->checkPipeline(nullptr);
    }
    EXPECT_EQ(pairsOf(callback), (IdPairs{}));
    EXPECT_EQ(pairsOf(other), (IdPairs{{3, 0}}));
    EXPECT_EQ(pairsOf(copyOther), pairsOf(other));
    EXPECT_TRUE(copyCallback.calls.empty());

    // The two are independent: the freed id, the active flags and the poses.
    EXPECT_EQ(copy.makeCollidableDirect(sphere.get()), 1);
    copy.activateDirect(2);
    copy.joinCallbackGroup(0, 1, true);
    other.calls.clear();
    copyOther.calls.clear();
    check();
    copy.checkPipeline(nullptr);
    // The original still has 2 inactive and no object 1, so it reports just the explicit pair.
    EXPECT_EQ(pairsOf(other), (IdPairs{{3, 0}}));
    EXPECT_TRUE(callback.calls.empty());
    EXPECT_EQ(pairsOf(copyCallback), (IdPairs{{2, 1}}));

    // Assignment replaces everything.
    copy = pipeline;
    EXPECT_EQ(copy.getObjectCount(), 3u);
    // After assignment the copy takes the original's free ids too, so id 1 is handed out again.
    EXPECT_EQ(copy.makeCollidableDirect(sphere.get()), 1);
}

TEST_F(PipelineTest, GeometryWithoutSphereTreeIsRefused)
{
    TvkGeometry bare("bare box");
    try {
        // A geometry without a sphere tree is refused with its name quoted in the message.
        pipeline.makeCollidableDirect(&bare);
        FAIL() << "no exception";
    } catch (const XCollision& error) {
        EXPECT_NE(std::string(error.what()).find("\"bare box\""), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(pipeline.makeCollidableDirect(nullptr), XCollision);
    EXPECT_EQ(pipeline.getObjectCount(), 0u);
}

// Restores the statics that the constructor reads.
class PipelineStatics : public ::testing::Test {
protected:
    // Restores the values the (nullptr, 0) constructor accepts, so that later tests can build
    // pipelines.
    ~PipelineStatics() override
    {
        CollisionPipeline::M_PipelineAlgorithm = 3;
        CollisionPipeline::M_PipelineShareGeomData = true;
    }
};

TEST_F(PipelineStatics, OnlySphereTreesWithoutConfigurationFile)
{
    // Every algorithm value but 3 is refused by name; the default constructor succeeds since it
    // reads no static.
    for (int algorithm : {0, 1, 2, 4}) {
        CollisionPipeline::M_PipelineAlgorithm = algorithm;
        EXPECT_NO_THROW(CollisionPipeline()) << "the default constructor reads no static";
        try {
            CollisionPipeline pipeline(nullptr, 0);
            FAIL() << "algorithm " << algorithm << " accepted";
        } catch (const XCollision& error) {
            EXPECT_NE(std::string(error.what()).find("algorithm " + std::to_string(algorithm)),
                      std::string::npos)
                << error.what();
        }
    }
    CollisionPipeline::M_PipelineAlgorithm = 3;
    try {
        // A configuration file name is refused and named in the message.
        CollisionPipeline pipeline("pipeline.cfg", 0);
        FAIL() << "configuration file accepted";
    } catch (const XCollision& error) {
        EXPECT_NE(std::string(error.what()).find("pipeline.cfg"), std::string::npos);
    }
    // The shared-geometry setting and the second argument are accepted with any value tried here.
    CollisionPipeline::M_PipelineShareGeomData = false;
    EXPECT_NO_THROW(CollisionPipeline(nullptr, 7));
}

} // namespace
} // namespace tvk
