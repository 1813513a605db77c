#pragma once

// Worlds shared by the estimator's tests, and a plain-ensemble reference of their figures.
#include <tvk/Estimate.h>
#include <tvk/Tolvek.h>

#include <memory>

namespace tvk::test {

/// A ball (r 0.1 m) uncertain by `positionSigma` and `velocitySigma` in every direction.
inline unsigned addUncertainBall(Physics& world, const Vector3& position, const Vector3& velocity,
                                 double positionSigma, double velocitySigma, float restitution = 0.8f)
{
    const unsigned index = world.addParticle(0.1f, true);
    Particle& particle = world.getParticleState().particles[index];
    particle.position = position;
    particle.velocity = velocity;
    particle.inverseMass = 1.0f;
    particle.restitution = restitution;
    particle.covariance.setZero();
    particle.covariance.diagonal() << positionSigma * positionSigma, positionSigma * positionSigma,
        positionSigma * positionSigma, velocitySigma * velocitySigma, velocitySigma * velocitySigma,
        velocitySigma * velocitySigma;
    return index;
}

inline std::unique_ptr<Physics> gravityWorld(ResolveMethod law)
{
    auto world = std::make_unique<Physics>();
    world->isGravityActive() = true;
    world->getResolveMethod() = law;
    world->isLinearizedPrintActive() = false;
    return world;
}

inline void addFloor(Physics& world)
{
    world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
}

/// Free flight under gravity and damping: no contact at all.
inline std::unique_ptr<Physics> freeFlightWorld()
{
    std::unique_ptr<Physics> world = gravityWorld(ResolveMethod::Impulse);
    world->getDamping() = 0.4f;
    addUncertainBall(*world, Vector3(0.0f, 2.0f, 0.0f), Vector3(1.0f, 2.0f, -0.5f), 0.02, 0.05);
    return world;
}

/// A ball thrown down onto a floor, one bounce within 0.4 s (40 steps).
inline std::unique_ptr<Physics> bounceWorld()
{
    std::unique_ptr<Physics> world = gravityWorld(ResolveMethod::Impulse);
    addUncertainBall(*world, Vector3(0.0f, 0.5f, 0.0f), Vector3(1.0f, -1.0f, 0.5f), 0.02, 0.05);
    addFloor(*world);
    return world;
}

/// A ball thrown past a fixed sphere, then onto a floor that sends it up under the sphere,
/// which part of the runs graze (100 steps).
inline std::unique_ptr<Physics> grazeWorld()
{
    std::unique_ptr<Physics> world = gravityWorld(ResolveMethod::Impulse);
    addUncertainBall(*world, Vector3(0.0f, 0.8f, 0.0f), Vector3(2.5f, 0.5f, 0.0f), 0.02, 0.05);
    const unsigned fixed = world->addParticle(0.2f, true);
    Particle& sphere = world->getParticleState().particles[fixed];
    sphere.position = Vector3(1.0f, 0.65f, 0.0f);
    sphere.inverseMass = 0.0f;
    sphere.restitution = 1.0f;
    addFloor(*world);
    return world;
}

} // namespace tvk::test
