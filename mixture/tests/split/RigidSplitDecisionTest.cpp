// Which contact a rigid-body component straddles: a body meets another one when any of its
// leaf spheres does, so a surface that one leaf surely reaches splits nothing, however
// ambiguous its other leaves are.
#include "step/RigidEnvironment.h"
#include "split/RigidSplitDecision.h"

#include <tvk/Tolvek.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tvk {
namespace mixture {
namespace {

struct StraddleCase {
    std::string name;
    float lateral = 0.0f; ///< the fixed sphere's offset along the rod (m)
    bool straddles = false;
};

TEST(RigidSplitDecision, ASurfaceStraddlesByItsLikeliestLeafContact)
{
    // A rod (0.6 m long) falls flat at 1 m/s onto a fixed sphere (r 0.15 m) 5 mm below it,
    // its position uncertain by 30 mm along the rod and across. Under the rod's middle the
    // sphere is met unless the rod moves more than 0.15 m sideways: P(miss) < e^(−12.5), yet
    // the leaves around the one above the sphere's top straddle its rim; likewise under the
    // rod's end. With the sphere's rim under the rod's end, the end leaves meet it when the
    // rod is displaced towards it: about half of the time.
    const StraddleCase cases[] = {
        {"sphere under the middle: surely met", 0.0f, false},
        {"sphere under the end: surely met", 0.3f, false},
        {"sphere beside the end: met about half of the time", 0.45f, true},
    };
    static const std::unique_ptr<TvkGeometry> rod = makeBoxGeometry(Vector3(0.3f, 0.02f, 0.02f), 3, "rod");
    static const std::unique_ptr<TvkGeometry> ball = makeSphereGeometry(0.15f, 6, "ball");
    for (const StraddleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Physics world;
        world.isGravityActive() = false;
        world.isLinearizedPrintActive() = false;
        const unsigned index = world.addRigidBody(rod.get(), InertiaTensor::TriangleMesh, true, true);
        const unsigned fixed = world.addRigidBody(ball.get(), InertiaTensor::TriangleMesh, true, true);
        RigidBody& body = world.getRigidBodySate().bodies[index];
        body.position = Vector3(0.0f, 0.175f, 0.0f);
        body.velocity = Vector3(0.0f, -1.0f, 0.0f);
        RigidBody& post = world.getRigidBodySate().bodies[fixed];
        post.position = Vector3(c.lateral, 0.0f, 0.0f);
        post.inverseMass = 0.0f;
        post.inverseInertiaBody = Matrix3(0.0f);

        StepConstants constants;
        constants.dt = 0.01;
        RigidPairDetector detector;
        std::vector<unsigned> partners;
        RigidEnvironment environment;
        gatherRigidEnvironment(world, index, 1.0, detector, partners, environment);
        ASSERT_EQ(partners.size(), 1u);
        const RigidMotion<double> mean{widen(body.position), widen(body.velocity),
                                       QuatT<double>{1.0, Eigen::Vector3d::Zero()}, Eigen::Vector3d::Zero()};
        Matrix12d covariance = Matrix12d::Zero();
        covariance.diagonal() << 9e-4, 1e-4, 9e-4, 1e-4, 1e-4, 1e-4, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6;
        const RigidBodyModel model = rigidBodyModel(world, index, worldInverseInertia(body, Eigen::Quaterniond::Identity()));
        RigidSplitStacks stacks;
        const SplitChoice<12> choice =
            chooseRigidSplit(mean, covariance, model, environment, partners, world, constants, stacks);
        if (c.straddles) {
            EXPECT_GT(choice.ambiguity, 0.25);
            EXPECT_LE(choice.ambiguity, 0.5);
            EXPECT_GT(std::abs(choice.direction[0]), 0.5 * choice.direction.head<3>().norm())
                << "the split should part the rod's positions along it";
        } else {
            EXPECT_EQ(choice.ambiguity, 0.0);
        }
    }
}

} // namespace
} // namespace mixture
} // namespace tvk
