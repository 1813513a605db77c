// A host program built against an installed copy of the libraries: it builds a small world,
// steps it once and reads it back, then runs a small ensemble of it.
#include <tvk/Ensemble.h>
#include <tvk/Physics.h>
#include <tvk/PhysicsDebug.h>

#include <cstdio>

int main()
{
    tvk::Physics world;
    world.addParticle(0.5f, true);
    const unsigned b = world.addParticle(0.5f, true);
    world.getParticleState().particles[b].position = tvk::Vector3(0.9f, 0.0f, 0.0f);
    world.getParticleState().particles[b].covariance(0, 0) = 1e-4;
    tvk::PhysicsDebug::getInfo().recordPenalty = true;

    world.update(0.01f);
    tvk::PhysicsDebug::getInfo().recordPenalty = false;

    tvk::EnsembleRequest request;
    request.members = 20;
    request.steps = 5;
    request.targets = {tvk::EnsembleTarget::sphere(tvk::Vector3(0.0f), 1.0f)};
    const tvk::EnsembleResult result = tvk::runEnsemble(world, request);

    std::printf("steps: %d, particles: %zu, ensemble members: %llu\n", world.getParticleState().stepCount,
                world.getParticleState().particles.size(), static_cast<unsigned long long>(result.members));
    return world.getParticleState().stepCount == 1 && result.members == 20 && result.bodies.size() == 2 &&
                   result.overlap(0, 0).hits == 20
               ? 0
               : 1;
}
