/*
 * Builds the benchmark scenes: each function fills a Scene with a name, a description, a step
 * count, the tracked body, a factory that builds a fresh world under a given resolve method, and a
 * target box. The factories rest on shared helpers: gravityWorld() makes the empty world,
 * addBall() and addFixedParticle() add particles, and throwWorld() sets up the rigid throws.
 * Layouts are captured by value in the returned lambdas, so each call of makeWorld builds an
 * independent world. After a run, inTarget() combines trackedPosition() and targetFor() to test
 * whether the tracked body ended in the target.
 */
#include "AccuracyScenes.h"

#include <tvk/Tolvek.h>

namespace accuracy {
namespace {

// Puts the variance σ² on the diagonal: position in the first three entries, velocity in the last
// three. For example, 0.02 m and 0.05 m/s give 4e-4 m² and 2.5e-3 (m/s)². With `planar`, the z
// variances are zero, so the uncertainty stays in the x–y plane.
tvk::Matrix6d diagonalCovariance(double positionSigma, double velocitySigma, bool planar)
{
    tvk::Matrix6d covariance = tvk::Matrix6d::Zero();
    const double p = positionSigma * positionSigma;
    const double v = velocitySigma * velocitySigma;
    covariance.diagonal() << p, p, planar ? 0.0 : p, v, v, planar ? 0.0 : v;
    return covariance;
}

// A world under gravity whose contacts follow `law`.
std::unique_ptr<tvk::Physics> gravityWorld(tvk::ResolveMethod law)
{
    // Every scene starts from this world: gravity on, `law` as the resolve method, and the
    // linearised printing switched off so that benchmark runs produce no console output.
    auto world = std::make_unique<tvk::Physics>();
    world->isGravityActive() = true;
    world->getResolveMethod() = law;
    world->isLinearizedPrintActive() = false;
    return world;
}

// Adds a ball uncertain by σ 20 mm and 0.05 m/s in every direction.
tvk::Particle& addBall(tvk::Physics& world, float radius, const tvk::Vector3& position, const tvk::Vector3& velocity,
                       float restitution)
{
    // The ball keeps the particle defaults except for the fields set here. It returns a reference
    // into the particle list, and the caller (ballOverSphereWorld) uses it at once, before adding
    // the next particle.
    const unsigned ball = world.addParticle(radius, true);
    tvk::Particle& particle = world.getParticleState().particles[ball];
    particle.position = position;
    particle.velocity = velocity;
    particle.covariance = diagonalCovariance(0.02, 0.05, false);
    particle.restitution = restitution;
    return particle;
}

unsigned addFixedParticle(tvk::Physics& world, const tvk::Vector3& centre, float radius)
{
    // An inverse mass of zero makes the particle immovable under contact. Restitution keeps its
    // default, so the callers that need another value set it through the returned index.
    const unsigned index = world.addParticle(radius, true);
    tvk::Particle& particle = world.getParticleState().particles[index];
    particle.position = centre;
    particle.inverseMass = 0.0f;
    return index;
}

// A rigid body thrown past a fixed rigid obstacle and onto a floor at y = 0: the body's
// start (uncertain in position, velocity, orientation and spin, each isotropic) and the
// obstacle's position, both with the same restitution.
struct RigidThrow {
    tvk::TvkGeometry* body = nullptr;
    tvk::TvkGeometry* obstacle = nullptr;
    tvk::Vector3 position;
    tvk::Vector3 velocity;
    tvk::Vector3 angularVelocity;
    tvk::Vector3 obstaclePosition;
    float restitution = 1.0f;
    double positionSigma = 0.0; ///< m
    double velocitySigma = 0.0; ///< m/s
    double angleSigma = 0.0;    ///< rad
    double spinSigma = 0.0;     ///< rad/s
};

std::unique_ptr<tvk::Physics> throwWorld(const RigidThrow& t, tvk::ResolveMethod law)
{
    std::unique_ptr<tvk::Physics> world = gravityWorld(law);
    const unsigned index = world->addRigidBody(t.body, tvk::InertiaTensor::TriangleMesh, true, true);
    const unsigned fixed = world->addRigidBody(t.obstacle, tvk::InertiaTensor::TriangleMesh, true, true);
    std::vector<tvk::RigidBody>& bodies = world->getRigidBodySate().bodies;
    tvk::RigidBody& body = bodies[index];
    body.position = t.position;
    body.velocity = t.velocity;
    body.angularVelocity = t.angularVelocity;
    body.restitution = t.restitution;
    body.covariance = diagonalCovariance(t.positionSigma, t.velocitySigma, false);
    body.angularCovariance.setZero();
    const double angle = t.angleSigma * t.angleSigma;
    const double spin = t.spinSigma * t.spinSigma;
    // The orientation variances fill the first three diagonal entries and the spin variances the
    // last three. With cubeOverPegScene's 0.02 rad and 0.1 rad/s, these are 4e-4 and 0.01.
    body.angularCovariance.diagonal() << angle, angle, angle, spin, spin, spin;
    body.positionUncertainty = static_cast<float>(t.positionSigma);
    tvk::RigidBody& post = bodies[fixed];
    post.position = t.obstaclePosition;
    // A zero inverse mass together with a zero inverse inertia tensor fixes the obstacle in both
    // translation and rotation.
    post.inverseMass = 0.0f;
    post.inverseInertiaBody = tvk::Matrix3(0.0f);
    post.restitution = t.restitution;
    // The floor is the plane through the origin with normal +y, i.e. y = 0.
    world->addInfinitePlane({tvk::Vector3(0.0f), tvk::Vector3(0.0f, 1.0f, 0.0f)});
    return world;
}

} // namespace

// Reads the particle centre or the rigid body origin according to `kind`, then widens the float
// components to double for the Eigen comparisons.
Eigen::Vector3d trackedPosition(tvk::Physics& world, const BodyRef& body)
{
    const tvk::Vector3 p = body.kind == BodyKind::Particle
                               ? world.getParticleState().particles[body.index].position
                               : world.getRigidBodySate().bodies[body.index].position;
    return Eigen::Vector3d(p.getX(), p.getY(), p.getZ());
}

// Only a particle gets a margin. In bounceScene, radius 0.1 turns the x range [0.25, 0.35] into
// [0.15, 0.45]. A rigid body keeps the box as it stands.
void Scene::targetFor(tvk::Physics& world, Eigen::Vector3d& boxMin, Eigen::Vector3d& boxMax) const
{
    double margin = 0.0;
    if (tracked.kind == BodyKind::Particle) {
        margin = world.getParticleState().particles[tracked.index].radius;
    }
    boxMin = targetMin - Eigen::Vector3d::Constant(margin);
    boxMax = targetMax + Eigen::Vector3d::Constant(margin);
}

bool Scene::inTarget(tvk::Physics& world) const
{
    Eigen::Vector3d boxMin;
    Eigen::Vector3d boxMax;
    targetFor(world, boxMin, boxMax);
    const Eigen::Vector3d p = trackedPosition(world, tracked);
    // Both bounds are inclusive and every axis must pass, so a point exactly on a face counts as
    // inside.
    return (p.array() >= boxMin.array()).all() && (p.array() <= boxMax.array()).all();
}

// 40 steps at the default time step of 0.01 s give the 0.4 s in the description. The ball is the
// only particle, so it is index 0.
Scene bounceScene()
{
    Scene scene;
    scene.name = "bounce";
    scene.description = "a ball (r 0.1 m) thrown down onto a floor, one bounce in 0.4 s; restitution 0.8, sigma 20 mm, 0.05 m/s";
    scene.steps = 40;
    scene.tracked = {BodyKind::Particle, 0};
    scene.makeWorld = [](tvk::ResolveMethod law) {
        std::unique_ptr<tvk::Physics> world = gravityWorld(law);
        addBall(*world, 0.1f, tvk::Vector3(0.0f, 0.5f, 0.0f), tvk::Vector3(1.0f, -1.0f, 0.5f), 0.8f);
        world->addInfinitePlane({tvk::Vector3(0.0f), tvk::Vector3(0.0f, 1.0f, 0.0f)});
        return world;
    };
    scene.targetMin = Eigen::Vector3d(0.25, 0.0, -1.0);
    scene.targetMax = Eigen::Vector3d(0.35, 0.6, 1.0);
    return scene;
}

namespace {

// The demo's kind of scene: a ball (r 0.2 m, σ 20 mm and 0.05 m/s in the vertical plane)
// thrown from (0.4, 1, 0) at (5, 3.5, 0) m/s over a fixed peg towards a block of fixed
// spheres in front of a wall, under gravity and damping 0.7, for 2 s.
struct PegLayout {
    // Peg, block and wall are the parts that vary between pegScene and movedPegScene. The ball and
    // everything else come from pegWorld.
    tvk::Vector3 pegCentre;
    float pegRadius = 0.0f;
    tvk::Vector3 blockCentre;
    tvk::Vector3 wallPoint;
    tvk::Vector3 wallNormal;
};

std::function<std::unique_ptr<tvk::Physics>(tvk::ResolveMethod)> pegWorld(const PegLayout& layout)
{
    // The layout is captured by copy, so the returned function outlives the argument. The ball is
    // added before any fixed particle, which keeps it at the tracked index 0.
    return [layout](tvk::ResolveMethod law) {
        std::unique_ptr<tvk::Physics> world = gravityWorld(law);
        world->getDamping() = 0.7f;
        const unsigned ball = world->addParticle(0.2f, true);
        tvk::Particle& particle = world->getParticleState().particles[ball];
        particle.inverseMass = 1.0f;
        particle.position = tvk::Vector3(0.4f, 1.0f, 0.0f);
        particle.velocity = tvk::Vector3(5.0f, 3.5f, 0.0f);
        particle.covariance = diagonalCovariance(0.02, 0.05, true);
        addFixedParticle(*world, layout.pegCentre, layout.pegRadius);
        // The block: the leaf spheres of the collision library's box, each 1 mm smaller.
        const std::unique_ptr<tvk::TvkGeometry> block =
            tvk::makeBoxGeometry(tvk::Vector3(0.35f, 0.6f, 0.15f), 4, "block");
        // The box geometry lives only until this lambda returns. The particles copy the leaf
        // centres (shifted by blockCentre) and radii, so the world keeps no pointer to the
        // geometry.
        tvk::SphereTreeStack stack;
        tvk::forEachSphereLeaf(block->getSphereTree()->getRoot(), stack, [&](const tvk::SphereNode& leaf) {
            addFixedParticle(*world, tvk::Vector3(leaf.center) + layout.blockCentre, leaf.radius - 0.001f);
        });
        world->addInfinitePlane({tvk::Vector3(0.0f), tvk::Vector3(0.0f, 1.0f, 0.0f)});
        world->addInfinitePlane({layout.wallPoint, layout.wallNormal});
        return world;
    };
}

} // namespace

// 200 steps of 0.01 s give 2 s. The wall is the plane through x = 5.4 with normal −x.
Scene pegScene()
{
    Scene scene;
    scene.name = "peg";
    scene.description = "the demo's scene: a ball (r 0.2 m) over a peg towards a block of spheres, 2 s";
    scene.steps = 200;
    scene.tracked = {BodyKind::Particle, 0};
    scene.makeWorld = pegWorld({tvk::Vector3(2.35f, 0.7f, 0.0f), 0.25f, tvk::Vector3(5.0f, 0.6f, 0.0f),
                                tvk::Vector3(5.4f, 0.0f, 0.0f), tvk::Vector3(-1.0f, 0.0f, 0.0f)});
    scene.targetMin = Eigen::Vector3d(4.4, 0.0, -0.5);
    scene.targetMax = Eigen::Vector3d(4.65, 0.3, 0.5);
    return scene;
}

Scene movedPegScene()
{
    Scene scene;
    scene.name = "moved";
    scene.description = "the demo's kind of scene rearranged: a smaller peg (r 0.2 m) lower and nearer, the block "
                        "at x 4.4, the wall leaning back 20 degrees from x 5.0, 2 s";
    scene.steps = 200;
    scene.tracked = {BodyKind::Particle, 0};
    // The wall normal (−0.9396926, 0.3420201, 0) is (−cos 20°, sin 20°, 0). It has unit length and
    // tilts the wall by the 20 degrees named in the description.
    scene.makeWorld = pegWorld({tvk::Vector3(2.1f, 0.6f, 0.0f), 0.2f, tvk::Vector3(4.4f, 0.6f, 0.0f),
                                tvk::Vector3(5.0f, 0.0f, 0.0f), tvk::Vector3(-0.9396926f, 0.3420201f, 0.0f)});
    scene.targetMin = Eigen::Vector3d(3.5, 0.0, -0.5);
    scene.targetMax = Eigen::Vector3d(3.9, 0.4, 0.5);
    return scene;
}

namespace {

// A ball (σ 20 mm and 0.05 m/s in every direction) and a fixed sphere above a floor, under
// gravity without damping.
struct BallOverSphere {
    // inverseMass replaces the ball's value after addBall(); the drop scene sets 2.
    float ballRadius = 0.0f;
    float inverseMass = 1.0f;
    tvk::Vector3 position;
    tvk::Vector3 velocity;
    float restitution = 1.0f;
    tvk::Vector3 sphereCentre;
    float sphereRadius = 0.0f;
    float sphereRestitution = 1.0f;
};

std::function<std::unique_ptr<tvk::Physics>(tvk::ResolveMethod)> ballOverSphereWorld(const BallOverSphere& layout)
{
    // The inverse mass is written through addBall()'s reference before addFixedParticle() adds
    // another particle. The fixed sphere's restitution is then set through its index.
    return [layout](tvk::ResolveMethod law) {
        std::unique_ptr<tvk::Physics> world = gravityWorld(law);
        addBall(*world, layout.ballRadius, layout.position, layout.velocity, layout.restitution).inverseMass =
            layout.inverseMass;
        const unsigned fixed = addFixedParticle(*world, layout.sphereCentre, layout.sphereRadius);
        world->getParticleState().particles[fixed].restitution = layout.sphereRestitution;
        world->addInfinitePlane({tvk::Vector3(0.0f), tvk::Vector3(0.0f, 1.0f, 0.0f)});
        return world;
    };
}

} // namespace

// 100 steps give 1 s. Both the ball and the sphere start in the plane z = 0.
Scene grazeScene()
{
    Scene scene;
    scene.name = "graze";
    scene.description = "a ball (r 0.1 m) thrown past a fixed sphere (r 0.2 m), then onto a floor that sends it "
                        "up under the sphere, restitution 0.8, 1 s";
    scene.steps = 100;
    scene.tracked = {BodyKind::Particle, 0};
    // Ball: radius, inverse mass, position, velocity, restitution; sphere: centre, radius, restitution.
    scene.makeWorld = ballOverSphereWorld({0.1f, 1.0f, tvk::Vector3(0.0f, 0.8f, 0.0f), tvk::Vector3(2.5f, 0.5f, 0.0f),
                                           0.8f, tvk::Vector3(1.0f, 0.65f, 0.0f), 0.2f, 1.0f});
    scene.targetMin = Eigen::Vector3d(1.5, 0.0, -1.0);
    scene.targetMax = Eigen::Vector3d(2.5, 1.0, 1.0);
    return scene;
}

// With zero start velocity, the 0.03 m x offset from the sphere's top decides which side the runs
// fall to. 80 steps give 0.8 s.
Scene dropScene()
{
    Scene scene;
    scene.name = "drop";
    scene.description = "a ball (r 0.08 m) dropped onto a fixed sphere (r 0.15 m) 30 mm off its top, which sends "
                        "the runs off to either side (most to one), then onto a floor, restitution 0.6, 0.8 s";
    scene.steps = 80;
    scene.tracked = {BodyKind::Particle, 0};
    scene.makeWorld = ballOverSphereWorld({0.08f, 2.0f, tvk::Vector3(0.03f, 1.2f, 0.0f), tvk::Vector3(0.0f),
                                           0.6f, tvk::Vector3(0.0f, 0.5f, 0.0f), 0.15f, 0.6f});
    scene.targetMin = Eigen::Vector3d(0.1, 0.0, -1.0);
    scene.targetMax = Eigen::Vector3d(1.0, 1.0, 1.0);
    return scene;
}

// The box is built from half extents: 0.1 gives the 0.2 m cube of the description. The static
// geometries are made on the first call and shared by every world and every later call; `t` holds
// only raw pointers to them.
Scene cubeOverPegScene()
{
    Scene scene;
    scene.name = "cube";
    scene.description = "a rigid cube (0.2 m) thrown over a fixed rigid sphere (r 0.15 m) that half of the runs "
                        "graze, then onto a floor (one bounce), restitution 0.8, 0.6 s";
    scene.steps = 60;
    scene.tracked = {BodyKind::RigidBody, 0};
    // The geometries are shared by every world of the scene and live as long as the program.
    static const std::shared_ptr<tvk::TvkGeometry> cube =
        tvk::makeBoxGeometry(tvk::Vector3(0.1f, 0.1f, 0.1f), 2, "cube");
    static const std::shared_ptr<tvk::TvkGeometry> peg = tvk::makeSphereGeometry(0.15f, 8, "peg");
    RigidThrow t;
    t.body = cube.get();
    t.obstacle = peg.get();
    t.position = tvk::Vector3(0.0f, 1.17f, 0.0f);
    t.velocity = tvk::Vector3(4.0f, 0.0f, 0.0f);
    t.angularVelocity = tvk::Vector3(0.0f, 0.0f, 1.0f);
    t.obstaclePosition = tvk::Vector3(1.0f, 0.4f, 0.0f);
    t.restitution = 0.8f;
    t.positionSigma = 0.02;
    t.velocitySigma = 0.05;
    t.angleSigma = 0.02;
    t.spinSigma = 0.1;
    scene.makeWorld = [t](tvk::ResolveMethod law) { return throwWorld(t, law); };
    scene.targetMin = Eigen::Vector3d(1.5, 0.0, -1.0);
    // The target is the box itself, with no margin, because the tracked body is rigid.
    scene.targetMax = Eigen::Vector3d(1.8, 1.0, 1.0);
    return scene;
}

Scene slabOverBlockScene()
{
    Scene scene;
    scene.name = "slab";
    scene.description = "a flat rigid box (0.3 x 0.06 x 0.2 m) tossed up and over the edge of a fixed rigid block "
                        "that part of the runs clip, then onto a floor (one bounce), restitution 0.7, 0.8 s";
    scene.steps = 80;
    scene.tracked = {BodyKind::RigidBody, 0};
    // The half extents (0.15, 0.03, 0.1) give the 0.3 x 0.06 x 0.2 m slab of the description.
    static const std::shared_ptr<tvk::TvkGeometry> slab =
        tvk::makeBoxGeometry(tvk::Vector3(0.15f, 0.03f, 0.1f), 2, "slab");
    static const std::shared_ptr<tvk::TvkGeometry> block =
        tvk::makeBoxGeometry(tvk::Vector3(0.1f, 0.4f, 0.3f), 2, "block");
    RigidThrow t;
    t.body = slab.get();
    t.obstacle = block.get();
    t.position = tvk::Vector3(0.0f, 1.0f, 0.05f);
    t.velocity = tvk::Vector3(3.5f, 1.5f, 0.0f);
    t.angularVelocity = tvk::Vector3(0.5f, 0.0f, -2.0f);
    t.obstaclePosition = tvk::Vector3(0.95f, 0.42f, 0.0f);
    t.restitution = 0.7f;
    t.positionSigma = 0.015;
    t.velocitySigma = 0.04;
    t.angleSigma = 0.03;
    t.spinSigma = 0.2;
    scene.makeWorld = [t](tvk::ResolveMethod law) { return throwWorld(t, law); };
    scene.targetMin = Eigen::Vector3d(1.85, 0.0, -1.0);
    scene.targetMax = Eigen::Vector3d(2.2, 1.0, 1.0);
    return scene;
}

// 120 steps give 1.2 s. The second plane is a wall through x = 2 with normal −x.
Scene gateScene()
{
    Scene scene;
    scene.name = "gate";
    scene.description = "a ball (r 0.1 m) thrown between two fixed spheres (r 0.12 m) side by side that part of the "
                        "runs pass and part hit, then onto a floor and against a wall, restitution 0.7, 1.2 s";
    scene.steps = 120;
    scene.tracked = {BodyKind::Particle, 0};
    scene.makeWorld = [](tvk::ResolveMethod law) {
        std::unique_ptr<tvk::Physics> world = gravityWorld(law);
        addBall(*world, 0.1f, tvk::Vector3(0.0f, 0.9f, 0.0f), tvk::Vector3(3.0f, 0.3f, 0.0f), 0.7f);
        for (const float side : {-1.0f, 1.0f}) {
            // The spheres sit at z = ±0.24 with radius 0.12. Looking at z alone, a ball of radius
            // 0.1 clears both only while its centre stays within 0.24 − 0.12 − 0.1 = 0.02 m of z =
            // 0, which is one σ of its start.
            const unsigned fixed = addFixedParticle(*world, tvk::Vector3(1.0f, 0.46f, 0.24f * side), 0.12f);
            world->getParticleState().particles[fixed].restitution = 0.7f;
        }
        world->addInfinitePlane({tvk::Vector3(0.0f), tvk::Vector3(0.0f, 1.0f, 0.0f)});
        world->addInfinitePlane({tvk::Vector3(2.0f, 0.0f, 0.0f), tvk::Vector3(-1.0f, 0.0f, 0.0f)});
        return world;
    };
    scene.targetMin = Eigen::Vector3d(1.2, 0.0, -0.1);
    scene.targetMax = Eigen::Vector3d(1.8, 1.0, 0.1);
    return scene;
}

// Both balls carry the same start covariance through addBall(). The first one added, starting at x
// −0.6, is index 0 and is the one tracked.
Scene pairScene()
{
    Scene scene;
    scene.name = "pair";
    scene.description = "two uncertain balls (r 0.1 m, sigma 20 mm and 0.05 m/s each) thrown at each other, which "
                        "meet off-centre (by half a radius) in the air, then land on a floor, restitution 0.8, 0.9 s";
    scene.steps = 90;
    scene.tracked = {BodyKind::Particle, 0};
    scene.makeWorld = [](tvk::ResolveMethod law) {
        std::unique_ptr<tvk::Physics> world = gravityWorld(law);
        addBall(*world, 0.1f, tvk::Vector3(-0.6f, 1.0f, 0.0f), tvk::Vector3(2.0f, 1.0f, 0.0f), 0.8f);
        addBall(*world, 0.1f, tvk::Vector3(0.6f, 1.1f, 0.03f), tvk::Vector3(-2.0f, 1.0f, 0.0f), 0.8f);
        world->addInfinitePlane({tvk::Vector3(0.0f), tvk::Vector3(0.0f, 1.0f, 0.0f)});
        return world;
    };
    scene.targetMin = Eigen::Vector3d(-0.3, 0.0, -1.0);
    scene.targetMax = Eigen::Vector3d(-0.15, 1.0, 1.0);
    return scene;
}

// 110 steps give 1.1 s. The wall is the plane through x = 1 with normal −x, between the two floor
// bounces.
Scene doubleBounceScene()
{
    Scene scene;
    scene.name = "double";
    scene.description = "a ball (r 0.1 m) thrown down onto a floor, off a wall and onto the floor again, "
                        "restitution 0.8, 1.1 s";
    scene.steps = 110;
    scene.tracked = {BodyKind::Particle, 0};
    scene.makeWorld = [](tvk::ResolveMethod law) {
        std::unique_ptr<tvk::Physics> world = gravityWorld(law);
        addBall(*world, 0.1f, tvk::Vector3(0.0f, 0.6f, 0.0f), tvk::Vector3(2.0f, -1.0f, 0.3f), 0.8f);
        world->addInfinitePlane({tvk::Vector3(0.0f), tvk::Vector3(0.0f, 1.0f, 0.0f)});
        world->addInfinitePlane({tvk::Vector3(1.0f, 0.0f, 0.0f), tvk::Vector3(-1.0f, 0.0f, 0.0f)});
        return world;
    };
    scene.targetMin = Eigen::Vector3d(0.55, 0.0, -1.0);
    scene.targetMax = Eigen::Vector3d(0.75, 1.0, 1.0);
    return scene;
}

} // namespace accuracy
