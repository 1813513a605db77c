// The batched stepper against the plain one: every member's end state, every statistic and
// what the observer sees are the same bits, on the scenes it is made for, under both contact
// laws, with and without damping, for member counts and block sizes that fill the batches
// and that leave lanes spare; and the worlds it cannot step fall back to the plain stepper.
#include "support/EnsembleScenes.h"

#include <tvk/PhysicsDebug.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace tvk {
namespace {

using test::sameBits;

// A particle's end state in member `member`: position, then velocity (m, m/s).
const float* endState(const EnsembleResult& result, std::uint64_t member, std::size_t particle)
{
    return &result.endStates[(member * result.bodies.size() + particle) * EnsembleResult::EndStateFloats];
}

struct Scene {
    const char* name;
    std::function<std::unique_ptr<Physics>()> make;
    std::uint32_t steps;
    // Whether contacts shaped the members' ends: a sphere that starts at rest ends moving, the
    // ball ends on its way back.
    std::function<bool(const EnsembleResult&)> contactsHappened;
};

// Whether body slot `slot` ends above height `y` in every member (m).
bool endsAbove(const EnsembleResult& result, std::size_t slot, float y)
{
    for (std::uint64_t m = 0; m < result.members; ++m) {
        if (!(endState(result, m, slot)[1] > y)) {
            return false;
        }
    }
    return true;
}

// A box (three levels of sphere tree) and a ball, rigid bodies that never meet, thrown
// turning onto a floor and a leaning plane, their starts uncertain in every component.
struct TumblingScene {
    std::unique_ptr<TvkGeometry> box = makeBoxGeometry(Vector3(0.3f, 0.4f, 0.25f), 3);
    std::unique_ptr<TvkGeometry> ball = makeSphereGeometry(0.3f);
    Physics world;

    TumblingScene()
    {
        world.isGravityActive() = true;
        world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
        world.addInfinitePlane({Vector3(2.0f, 0.0f, 0.0f), Vector3(-0.6f, 0.8f, 0.0f)});
        const unsigned a = world.addRigidBody(box.get(), InertiaTensor::TriangleMesh, true, false);
        const unsigned b = world.addRigidBody(ball.get(), InertiaTensor::BoundingBox, true, false);
        RigidBody& boxBody = world.getRigidBodySate().bodies[a];
        boxBody.position = Vector3(0.0f, 1.5f, 0.0f);
        boxBody.velocity = Vector3(3.0f, 0.0f, 0.5f);
        boxBody.angularVelocity = Vector3(1.0f, 2.0f, -3.0f);
        boxBody.restitution = 0.5f;
        boxBody.covariance = test::diagonalCovariance(1e-3, 1e-3, 1e-3, 1e-2, 1e-2, 1e-2);
        boxBody.angularCovariance = test::diagonalCovariance(0.02, 0.02, 0.02, 0.1, 0.1, 0.1);
        RigidBody& ballBody = world.getRigidBodySate().bodies[b];
        ballBody.position = Vector3(-1.0f, 2.0f, 1.0f);
        ballBody.velocity = Vector3(4.0f, 1.0f, -1.0f);
        ballBody.angularVelocity = Vector3(0.0f, 5.0f, 0.0f);
        ballBody.scale = 1.5f;
        ballBody.torque = Vector3(0.5f, 0.0f, -0.2f);
        ballBody.covariance = test::diagonalCovariance(1e-3, 1e-3, 1e-3, 1e-2, 1e-2, 1e-2);
    }
};

bool endsMoving(const EnsembleResult& result, std::size_t particle)
{
    for (std::uint64_t m = 0; m < result.members; ++m) {
        if (endState(result, m, particle)[3] != 0.0f) {
            return true;
        }
    }
    return false;
}

std::vector<Scene> scenes()
{
    return {
        {"two spheres", [] {
             auto world = std::make_unique<Physics>();
             test::buildTwoSpheres(*world);
             return world;
         }, 120, [](const EnsembleResult& result) { return endsMoving(result, 0); }},
        {"rack", [] {
             auto world = std::make_unique<Physics>();
             test::buildRack(*world);
             return world;
         }, 120, [](const EnsembleResult& result) { return endsMoving(result, 1) && endsMoving(result, 8); }},
        {"dumbbell and particle", [] {
             static const test::DumbbellScene scene; // its geometry outlives the ensembles
             return std::make_unique<Physics>(scene.world);
         }, 120, [](const EnsembleResult& result) { return endsAbove(result, 1, -0.5f); }},
        {"tumbling box and ball", [] {
             static const TumblingScene scene; // its geometries outlive the ensembles
             return std::make_unique<Physics>(scene.world);
         }, 150, [](const EnsembleResult& result) { return endsAbove(result, 0, -0.5f) && endsAbove(result, 1, -0.5f); }},
        {"peg", [] {
             const test::PegScene scene;
             return std::make_unique<Physics>(scene.world);
         }, 200, [](const EnsembleResult& result) {
             for (std::uint64_t m = 0; m < result.members; ++m) {
                 if (endState(result, m, 0)[3] < 0.0f) {
                     return true;
                 }
             }
             return false;
         }},
    };
}

TEST(BatchedStepper, GivesThePlainStepsBitsOnItsScenes)
{
    struct Shape {
        std::uint64_t members;
        std::uint32_t blockSize;
        EnsembleSampling sampling;
    };
    // The batch width is 4 on a plain x86-64 build and 8 with AVX: 16 members in blocks of 8
    // fill every batch; 11 members in blocks of 6 leave spare lanes in every batch. Quasi-random
    // starts (replicates of 8) are drawn in the batched worker as in the plain one.
    const Shape shapes[] = {{16, 8, EnsembleSampling::Independent},
                            {11, 6, EnsembleSampling::Independent},
                            {16, 8, EnsembleSampling::QuasiRandom}};
    for (const Scene& scene : scenes()) {
        const std::unique_ptr<Physics> world = scene.make();
        for (const ResolveMethod law : {ResolveMethod::Penalty, ResolveMethod::Impulse}) {
            for (const float damping : {0.7f, 0.0f}) {
                world->getDamping() = damping;
                for (const Shape& shape : shapes) {
                    SCOPED_TRACE(std::string(scene.name) + (law == ResolveMethod::Penalty ? ", Penalty" : ", Impulse") +
                                 ", damping " + std::to_string(damping) + ", " + std::to_string(shape.members) +
                                 " members" +
                                 (shape.sampling == EnsembleSampling::QuasiRandom ? ", quasi-random" : ""));
                    EnsembleRequest request;
                    request.members = shape.members;
                    request.blockSize = shape.blockSize;
                    request.steps = scene.steps;
                    request.contactLaw = law;
                    request.trajectoryEvery = 9;
                    request.targets = {EnsembleTarget::box(Vector3(1.0f, 0.0f, -1.0f), Vector3(3.0f, 1.0f, 1.0f))};
                    request.keepEndStates = true;
                    request.sampling = shape.sampling;
                    request.replicateSize = 8;
                    const Ensemble ensemble(*world, request);
                    ASSERT_EQ(ensemble.stepper(), EnsembleStepper::Batched) << ensemble.plainStepperReason();
                    EXPECT_TRUE(ensemble.plainStepperReason().empty());
                    EnsembleOptions options;
                    options.threads = 1;
                    options.batched = false;
                    const EnsembleResult plain = ensemble.run(options);
                    options.batched = true;
                    const EnsembleResult batched = ensemble.run(options);
                    EXPECT_TRUE(sameBits(plain, batched));
                    EXPECT_TRUE(scene.contactsHappened(plain)) << "the scene's contacts did not happen";
                }
            }
        }
    }
}

} // namespace
} // namespace tvk

namespace tvk {
namespace {

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameBits(const Vector3& a, const Vector3& b)
{
    return sameBits(a.getX(), b.getX()) && sameBits(a.getY(), b.getY()) && sameBits(a.getZ(), b.getZ());
}

// Every field of the records that a step can change or that an observer reads.
bool sameRecords(const std::vector<Particle>& a, const std::vector<Particle>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameBits(a[i].position, b[i].position) || !sameBits(a[i].velocity, b[i].velocity) ||
            !sameBits(a[i].force, b[i].force) || !sameBits(a[i].inverseMass, b[i].inverseMass) ||
            !sameBits(a[i].radius, b[i].radius) || !sameBits(a[i].positionUncertainty, b[i].positionUncertainty) ||
            std::memcmp(a[i].covariance.data(), b[i].covariance.data(), sizeof(double) * 36) != 0) {
            return false;
        }
    }
    return true;
}

bool sameBits(const Quat& a, const Quat& b)
{
    return sameBits(a.getXYZ(), b.getXYZ()) && sameBits(a.getW(), b.getW());
}

bool sameBits(const Matrix3& a, const Matrix3& b)
{
    return sameBits(a.getCol0(), b.getCol0()) && sameBits(a.getCol1(), b.getCol1()) &&
           sameBits(a.getCol2(), b.getCol2());
}

bool sameRecords(const std::vector<RigidBody>& a, const std::vector<RigidBody>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameBits(a[i].position, b[i].position) || !sameBits(a[i].velocity, b[i].velocity) ||
            !sameBits(a[i].force, b[i].force) || !sameBits(a[i].orientation, b[i].orientation) ||
            !sameBits(a[i].angularVelocity, b[i].angularVelocity) || !sameBits(a[i].torque, b[i].torque) ||
            !sameBits(a[i].spreadAngle, b[i].spreadAngle) ||
            !sameBits(a[i].inverseInertiaWorld, b[i].inverseInertiaWorld) ||
            !sameBits(a[i].inverseInertiaBody, b[i].inverseInertiaBody) ||
            std::memcmp(a[i].covariance.data(), b[i].covariance.data(), sizeof(double) * 36) != 0 ||
            std::memcmp(a[i].angularCovariance.data(), b[i].angularCovariance.data(), sizeof(double) * 36) != 0) {
            return false;
        }
    }
    return true;
}

// The observer sees the same records at every (member, step) from both steppers, also the
// start's force and torque accumulators (the template's) at step 0 and cleared ones after.
TEST(BatchedStepper, ObserverSeesThePlainRecords)
{
    test::DumbbellScene scene;
    scene.world.getParticleState().particles[0].force = Vector3(0.5f, -2.0f, 0.0f);
    scene.world.getRigidBodySate().bodies[0].torque = Vector3(0.0f, 0.0f, 0.3f);
    EnsembleRequest request;
    request.members = 7;
    request.blockSize = 7;
    request.steps = 90;
    const Ensemble ensemble(scene.world, request);
    ASSERT_EQ(ensemble.stepper(), EnsembleStepper::Batched);
    const std::size_t slots = request.members * (request.steps + 1);
    struct Seen {
        std::vector<Particle> particles;
        std::vector<RigidBody> rigidBodies;
    };
    std::vector<Seen> seen[2];
    for (int batched = 0; batched < 2; ++batched) {
        seen[batched].resize(slots);
        EnsembleOptions options;
        options.threads = 1;
        options.batched = batched == 1;
        options.observer = [&](const EnsembleStep& step) {
            Seen& slot = seen[batched][step.member * (request.steps + 1) + step.step];
            EXPECT_TRUE(slot.particles.empty()) << "member " << step.member << " seen twice at step " << step.step;
            slot = {step.particles, step.rigidBodies};
        };
        ensemble.run(options);
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
        ASSERT_TRUE(sameRecords(seen[0][slot].particles, seen[1][slot].particles) &&
                    sameRecords(seen[0][slot].rigidBodies, seen[1][slot].rigidBodies))
            << "member " << slot / (request.steps + 1) << ", step " << slot % (request.steps + 1);
    }
    EXPECT_EQ(seen[1][0].particles[0].force.getY(), -2.0f);
    EXPECT_EQ(seen[1][1].particles[0].force.getY(), 0.0f);
    EXPECT_EQ(seen[1][0].rigidBodies[0].torque.getZ(), 0.3f);
    EXPECT_EQ(seen[1][1].rigidBodies[0].torque.getZ(), 0.0f);
}

// A fixed particle that an infinite impulse reaches moves from then on (its velocity is not a
// number), as it does in the plain step: a ball so fast that the impulse overflows. (Debug
// builds of both steppers report the state that is not finite to the assertion handler,
// which counts here.)
TEST(BatchedStepper, FixedParticleSetMovingByAnInfiniteImpulse)
{
    static int reports = 0;
    const AssertHandler previous = setAssertHandler([](const char*, const char*, int) { ++reports; });
    Physics world;
    const unsigned ball = test::addParticle(world, Vector3(-1.0f, 0.0f, 0.0f), Vector3(3e38f, 0.0f, 0.0f), 0.5f,
                                            test::diagonalCovariance(1e-4, 1e-4, 1e-4, 0.0, 0.0, 0.0));
    world.getParticleState().particles[ball].restitution = 1.0f;
    const unsigned fixed = test::addParticle(world, Vector3(-0.2f, 0.0f, 0.0f), Vector3(0.0f), 0.5f);
    world.getParticleState().particles[fixed].inverseMass = 0.0f;
    EnsembleRequest request;
    request.members = 5;
    request.steps = 3;
    request.dt = 1e-3f;
    request.contactLaw = ResolveMethod::Impulse;
    request.keepEndStates = true;
    const Ensemble ensemble(world, request);
    ASSERT_EQ(ensemble.stepper(), EnsembleStepper::Batched);
    EnsembleOptions options;
    options.batched = false;
    const EnsembleResult plain = ensemble.run(options);
    options.batched = true;
    const EnsembleResult batched = ensemble.run(options);
    ASSERT_EQ(plain.endStates.size(), batched.endStates.size());
    setAssertHandler(previous);
#ifndef NDEBUG
    EXPECT_GT(reports, 0);
#endif
    const float* fixedEnd = &plain.endStates[EnsembleResult::EndStateFloats];
    ASSERT_TRUE(std::isnan(fixedEnd[3])) << "the plain step set the fixed particle moving";
    for (std::size_t k = 0; k < plain.endStates.size(); ++k) {
        const float p = plain.endStates[k];
        const float b = batched.endStates[k];
        EXPECT_TRUE(sameBits(p, b) || (std::isnan(p) && std::isnan(b))) << "end state value " << k;
    }
}

// Worlds whose step the batched stepper cannot reproduce are stepped member by member, and
// say why.
TEST(BatchedStepper, FallsBackWhereItMust)
{
    struct Case {
        const char* name;
        std::function<void(Physics&)> build;
        const char* reason; // a part of the reason
    };
    const std::unique_ptr<TvkGeometry> dumbbell = test::makeDumbbellGeometry();
    const Case cases[] = {
        {"two rigid bodies that can touch",
         [&](Physics& world) {
             test::buildTwoSpheres(world);
             for (int i = 0; i < 2; ++i) {
                 const unsigned body = world.addRigidBody(dumbbell.get(), InertiaTensor::BoundingBox, true, true);
                 world.getRigidBodySate().bodies[body].position = Vector3(0.0f, 2.0f + i, 3.0f);
             }
         },
         "rigid"},
        {"a pair of particles switched off in the pipeline",
         [](Physics& world) {
             test::buildTwoSpheres(world);
             const std::vector<unsigned>& ids = world.getParticleState().collisionIds;
             world.getCollisionPipeline()->addCallbackDirect(static_cast<int>(ids[0]), static_cast<int>(ids[1]),
                                                             nullptr, LevelOfDetectionLeaves, AlgoSphereTrees, false);
         },
         "watches pairs"},
        {"a collidable particle whose radius the pipeline rounds",
         [](Physics& world) {
             test::buildTwoSpheres(world);
             world.getParticleState().particles[1].radius = 1e-20f;
         },
         "radius"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Physics world;
        c.build(world);
        EnsembleRequest request;
        request.members = 6;
        request.steps = 20;
        request.keepEndStates = true;
        const Ensemble ensemble(world, request);
        EXPECT_EQ(ensemble.stepper(), EnsembleStepper::Plain);
        EXPECT_NE(ensemble.plainStepperReason().find(c.reason), std::string::npos) << ensemble.plainStepperReason();
        EnsembleOptions options;
        options.batched = false;
        const EnsembleResult plain = ensemble.run(options);
        options.batched = true;
        EXPECT_TRUE(sameBits(plain, ensemble.run(options)));
    }
}

// While the debug store records contacts, the members are stepped one by one, which records
// the lines of their contacts.
TEST(BatchedStepper, RecordingTheDebugStoreStepsMembersOneByOne)
{
    Physics world;
    test::buildTwoSpheres(world);
    EnsembleRequest request;
    request.members = 4;
    request.steps = 100;
    const Ensemble ensemble(world, request);
    ASSERT_EQ(ensemble.stepper(), EnsembleStepper::Batched);
    const EnsembleResult quiet = ensemble.run();
    PhysicsDebug::Info& debug = PhysicsDebug::getInfo();
    PhysicsDebug::clear();
    debug.recordPenalty = true;
    EnsembleOptions options;
    options.threads = 1;
    const EnsembleResult recorded = ensemble.run(options);
    debug.recordPenalty = false;
    EXPECT_FALSE(debug.penaltyLines.empty());
    PhysicsDebug::clear();
    EXPECT_TRUE(sameBits(quiet, recorded));
}

} // namespace
} // namespace tvk
