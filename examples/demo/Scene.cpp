#include "Scene.h"

#include <tvk/Tolvek.h>

namespace demo {

namespace {

// The box builder's leaf spheres touch their neighbours. As fixed particles they would be
// reported as touching pairs in every step (contacts between two immovable particles, which
// do nothing but cost time), so each is made this much smaller (m).
constexpr float LeafGap = 0.001f;

// The leaf spheres of a geometry's sphere tree, moved by `offset` into the world.
std::vector<FixedSphere> leafSpheres(const tvk::TvkGeometry& geometry, const tvk::Vector3& offset)
{
    std::vector<FixedSphere> leaves;
    std::vector<const tvk::SphereNode*> pending{geometry.getSphereTree()->getRoot()};
    while (!pending.empty()) {
        const tvk::SphereNode* node = pending.back();
        pending.pop_back();
        if (node->isLeaf()) {
            leaves.push_back({tvk::Vector3(node->center) + offset, node->radius - LeafGap});
        }
        for (const tvk::SphereNode* child : node->children) {
            if (child != nullptr) {
                pending.push_back(child);
            }
        }
    }
    return leaves;
}

unsigned addFixedParticle(tvk::Physics& world, const FixedSphere& sphere)
{
    const unsigned index = world.addParticle(sphere.radius, true);
    tvk::Particle& particle = world.getParticleState().particles[index];
    particle.position = sphere.centre;
    particle.inverseMass = 0.0f;
    return index;
}

} // namespace

bool Box::containsGrown(const Vec3& centre, double margin) const
{
    for (int axis = 0; axis < 3; ++axis) {
        if (centre[axis] < min.getElem(axis) - margin || centre[axis] > max.getElem(axis) + margin) {
            return false;
        }
    }
    return true;
}

Scene makeScene()
{
    Scene scene;
    scene.timeStep = 0.01f;
    scene.damping = 0.7f;

    scene.ballRadius = 0.2f;
    scene.ballMass = 1.0f;
    scene.ballPosition = tvk::Vector3(0.4f, 1.0f, 0.0f);
    scene.ballVelocity = tvk::Vector3(5.0f, 3.5f, 0.0f);
    // The throw is uncertain within its vertical plane (x, y) only, and every obstacle is
    // centred on that plane, so the ball stays in it and the picture shows all of it.
    const double positionSigma = 0.02; // m
    const double velocitySigma = 0.05; // m/s
    scene.ballCovariance.setZero();
    scene.ballCovariance.diagonal() << positionSigma * positionSigma, positionSigma * positionSigma, 0.0,
        velocitySigma * velocitySigma, velocitySigma * velocitySigma, 0.0;

    scene.pegs = {{tvk::Vector3(2.35f, 0.7f, 0.0f), 0.25f}};

    // A block 0.7 m wide, 1.2 m high and 0.3 m deep on the floor, filled by the collision
    // library with spheres of 0.15 m.
    const tvk::Vector3 blockHalf(0.35f, 0.6f, 0.15f);
    const tvk::Vector3 blockCentre(5.0f, 0.6f, 0.0f);
    const std::unique_ptr<tvk::TvkGeometry> block = tvk::makeBoxGeometry(blockHalf, 4, "block");
    scene.blockSpheres = leafSpheres(*block, blockCentre);
    scene.block = {blockCentre - blockHalf, blockCentre + blockHalf};

    // The floor, and a wall that the block stands in front of.
    scene.planes = {{tvk::Vector3(0.0f, 0.0f, 0.0f), tvk::Vector3(0.0f, 1.0f, 0.0f)},
                    {tvk::Vector3(5.4f, 0.0f, 0.0f), tvk::Vector3(-1.0f, 0.0f, 0.0f)}};

    // A strip of floor in front of the block.
    scene.target = {tvk::Vector3(4.4f, 0.0f, -0.5f), tvk::Vector3(4.65f, 0.3f, 0.5f)};
    return scene;
}

std::unique_ptr<tvk::Physics> Scene::makeWorld(tvk::ResolveMethod method) const
{
    auto world = std::make_unique<tvk::Physics>();
    world->isGravityActive() = true;
    world->getDamping() = damping;
    world->getResolveMethod() = method;
    world->isLinearizedPrintActive() = false;

    const unsigned ball = world->addParticle(ballRadius, true);
    tvk::Particle& particle = world->getParticleState().particles[ball];
    particle.inverseMass = 1.0f / ballMass;
    particle.position = ballPosition;
    particle.velocity = ballVelocity;
    particle.covariance = ballCovariance;

    for (const FixedSphere& peg : pegs) {
        addFixedParticle(*world, peg);
    }
    for (const FixedSphere& sphere : blockSpheres) {
        addFixedParticle(*world, sphere);
    }
    for (const tvk::InifitePlane& plane : planes) {
        world->addInfinitePlane(plane);
    }
    return world;
}

BallState meanStart(const Scene& scene)
{
    BallState state;
    for (int axis = 0; axis < 3; ++axis) {
        state[axis] = scene.ballPosition.getElem(axis);
        state[3 + axis] = scene.ballVelocity.getElem(axis);
    }
    return state;
}

} // namespace demo
