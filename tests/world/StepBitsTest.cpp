// The plain step's results, pinned to the bit. Each scene is stepped a few hundred times
// and every body's motion state is hashed; the hashes were recorded before the step's
// contact laws, plane check and integrator became templates on the scalar type (the batched
// ensemble stepper instantiates the same templates), and a change of any rounding anywhere
// in the step changes them. The step is IEEE arithmetic without contraction into fused
// multiply-adds, so the bits follow from the source alone, with one exception: the damping
// factor powf(1 − damping, dt) of the damped scenes comes from the C library, which need not
// round it correctly (the hashes were recorded with glibc's). The undamped scenes have the
// factor 1 in every C library.
#include "support/MixedScene.h"
#include "support/TestGeometry.h"

#include <tvk/Physics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace tvk::test {
namespace {

// FNV-1a over the bytes of the values.
class Hash {
public:
    void add(float value)
    {
        unsigned char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        for (const unsigned char byte : bytes) {
            hash_ = (hash_ ^ byte) * 1099511628211ull;
        }
    }
    void add(const Vector3& v)
    {
        add(v.getX());
        add(v.getY());
        add(v.getZ());
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

std::uint64_t stateHash(Physics& world)
{
    Hash hash;
    for (const Particle& particle : world.getParticleState().particles) {
        hash.add(particle.position);
        hash.add(particle.velocity);
    }
    for (const RigidBody& body : world.getRigidBodySate().bodies) {
        hash.add(body.position);
        hash.add(body.velocity);
        hash.add(body.orientation.getXYZ());
        hash.add(body.orientation.getW());
        hash.add(body.angularVelocity);
        for (int column = 0; column < 3; ++column) {
            hash.add(body.inverseInertiaWorld.getCol(column));
        }
    }
    return hash.value();
}

// Particles thrown into a corner of three planes (a floor and two walls, one of them
// leaning) past fixed particles from a box's sphere tree; one fixed particle sits in the
// leaning wall and is pushed out. Particle 1 starts with a force in its accumulator.
void buildCorner(Physics& world, const TvkGeometry& box)
{
    world.isGravityActive() = true;
    world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    world.addInfinitePlane({Vector3(3.0f, 0.0f, 0.0f), Vector3(-1.0f, 0.0f, 0.0f)});
    world.addInfinitePlane({Vector3(0.0f, 0.0f, -2.0f), Vector3(0.0f, 0.6f, 0.8f)});
    const float starts[][6] = {{0.0f, 1.0f, 0.0f, 4.0f, 2.0f, -1.0f},   {-1.0f, 0.5f, 0.3f, 6.0f, 0.0f, -2.0f},
                               {0.5f, 2.0f, -0.5f, 3.0f, -1.0f, -3.0f}, {-2.0f, 0.4f, 0.0f, 8.0f, 1.0f, 0.5f},
                               {1.0f, 0.3f, -1.0f, 2.0f, 0.0f, -4.0f},  {0.0f, 3.0f, 0.0f, 5.0f, -2.0f, -2.0f}};
    for (const auto& start : starts) {
        const unsigned i = world.addParticle(0.2f, true);
        Particle& particle = world.getParticleState().particles[i];
        particle.position = Vector3(start[0], start[1], start[2]);
        particle.velocity = Vector3(start[3], start[4], start[5]);
        particle.restitution = 0.8f;
        particle.stiffness = 300.0f;
    }
    world.getParticleState().particles[1].force = Vector3(30.0f, -5.0f, 2.0f);
    std::vector<const SphereNode*> pending{box.getSphereTree()->getRoot()};
    while (!pending.empty()) {
        const SphereNode* node = pending.back();
        pending.pop_back();
        for (const SphereNode* child : node->children) {
            if (child != nullptr) {
                pending.push_back(child);
            }
        }
        if (node->isLeaf()) {
            const unsigned i = world.addParticle(node->radius, true);
            Particle& particle = world.getParticleState().particles[i];
            particle.position = Vector3(node->center) + Vector3(1.8f, 0.45f, -0.4f);
            particle.inverseMass = 0.0f;
            particle.stiffness = 300.0f;
        }
    }
    const unsigned inWall = world.addParticle(0.3f, true);
    world.getParticleState().particles[inWall].position = Vector3(0.0f, 0.5f, -2.2f);
    world.getParticleState().particles[inWall].inverseMass = 0.0f;
    world.getParticleState().particles[inWall].stiffness = 300.0f;
}

// A box and a ball as rigid bodies that never meet (no watched pair), tumbling onto a floor
// and a leaning plane: free flight and plane contacts only.
void buildTumbling(Physics& world, TvkGeometry* box, TvkGeometry* ball)
{
    world.isGravityActive() = true;
    world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    world.addInfinitePlane({Vector3(2.0f, 0.0f, 0.0f), Vector3(-0.6f, 0.8f, 0.0f)});
    const unsigned a = world.addRigidBody(box, InertiaTensor::TriangleMesh, true, false);
    const unsigned b = world.addRigidBody(ball, InertiaTensor::BoundingBox, true, false);
    RigidBody& boxBody = world.getRigidBodySate().bodies[a];
    boxBody.position = Vector3(0.0f, 1.5f, 0.0f);
    boxBody.velocity = Vector3(3.0f, 0.0f, 0.5f);
    boxBody.angularVelocity = Vector3(1.0f, 2.0f, -3.0f);
    boxBody.orientation = Vectormath::Aos::normalize(Quat(0.1f, 0.2f, 0.3f, 0.9f));
    boxBody.restitution = 0.5f;
    RigidBody& ballBody = world.getRigidBodySate().bodies[b];
    ballBody.position = Vector3(-1.0f, 2.0f, 1.0f);
    ballBody.velocity = Vector3(4.0f, 1.0f, -1.0f);
    ballBody.angularVelocity = Vector3(0.0f, 5.0f, 0.0f);
    ballBody.scale = 1.5f;
    ballBody.torque = Vector3(0.5f, 0.0f, -0.2f);
}

struct Case {
    const char* name;
    ResolveMethod law;
    float damping;
    float dt;
    int steps;
    std::function<void(Physics&)> build;
    std::uint64_t hash;
};

TEST(StepBits, PlainStepsArePinnedToTheBit)
{
    const std::unique_ptr<TvkGeometry> dumbbell = makeDumbbellGeometry();
    const std::unique_ptr<TvkGeometry> box = makeBoxGeometry(Vector3(0.3f, 0.4f, 0.25f), 3);
    const std::unique_ptr<TvkGeometry> ball = makeBallGeometry(0.3f);
    const auto mixed = [&](ResolveMethod law) {
        return [&, law](Physics& world) { buildMixedScene(world, dumbbell.get(), law); };
    };
    const auto corner = [&](Physics& world) { buildCorner(world, *box); };
    const auto tumbling = [&](Physics& world) { buildTumbling(world, box.get(), ball.get()); };
    const Case cases[] = {
        {"mixed, Penalty", ResolveMethod::Penalty, 0.75f, 1.0f / 128.0f, 300, mixed(ResolveMethod::Penalty),
         0x22949f16a1c21e71},
        {"mixed, Impulse", ResolveMethod::Impulse, 0.75f, 1.0f / 128.0f, 300, mixed(ResolveMethod::Impulse),
         0x53651c289273b1b8},
        {"corner, Penalty, damped", ResolveMethod::Penalty, 0.75f, 1.0f / 128.0f, 400, corner,
         0xaf3799b5efa9921f},
        {"corner, Impulse, undamped", ResolveMethod::Impulse, 0.0f, 0.01f, 400, corner,
         0x3bf34c4e17123e1f},
        {"corner, Penalty, undamped", ResolveMethod::Penalty, 0.0f, 0.01f, 400, corner,
         0x28c0f2efb59dae1b},
        {"tumbling, Impulse, damped", ResolveMethod::Impulse, 0.75f, 1.0f / 128.0f, 400, tumbling,
         0xf424e2d70cfd808c},
        {"tumbling, Penalty, undamped", ResolveMethod::Penalty, 0.0f, 0.01f, 400, tumbling,
         0x82731063cc289b74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Physics world;
        c.build(world);
        world.getResolveMethod() = c.law;
        world.getDamping() = c.damping;
        for (int step = 0; step < c.steps; ++step) {
            world.update(c.dt);
        }
        EXPECT_EQ(stateHash(world), c.hash) << std::hex << "0x" << stateHash(world);
    }
}

} // namespace
} // namespace tvk::test
