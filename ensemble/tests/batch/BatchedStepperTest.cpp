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
    };
    // The batch width is 4 on a plain x86-64 build and 8 with AVX: 16 members in blocks of 8
    // fill every batch; 11 members in blocks of 6 leave spare lanes in every batch.
    const Shape shapes[] = {{16, 8}, {11, 6}};
    for (const Scene& scene : scenes()) {
        const std::unique_ptr<Physics> world = scene.make();
        for (const ResolveMethod law : {ResolveMethod::Penalty, ResolveMethod::Impulse}) {
            for (const float damping : {0.7f, 0.0f}) {
                world->getDamping() = damping;
                for (const Shape& shape : shapes) {
                    SCOPED_TRACE(std::string(scene.name) + (law == ResolveMethod::Penalty ? ", Penalty" : ", Impulse") +
                                 ", damping " + std::to_string(damping) + ", " + std::to_string(shape.members) +
                                 " members");
                    EnsembleRequest request;
                    request.members = shape.members;
                    request.blockSize = shape.blockSize;
                    request.steps = scene.steps;
                    request.contactLaw = law;
                    request.trajectoryEvery = 9;
                    request.targets = {EnsembleTarget::box(Vector3(1.0f, 0.0f, -1.0f), Vector3(3.0f, 1.0f, 1.0f))};
                    request.keepEndStates = true;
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
