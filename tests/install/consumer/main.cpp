// A host program built against an installed copy of the libraries: it builds a small world,
// steps it once and reads it back, runs a small ensemble of it, and carries one particle's
// covariance through a few steps as a Gaussian mixture.
#include <tvk/Ensemble.h>
#include <tvk/Mixture.h>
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

    std::printf("steps: %lld, particles: %zu, ensemble members: %llu\n",
                static_cast<long long>(world.getParticleState().stepCount),
                world.getParticleState().particles.size(), static_cast<unsigned long long>(result.members));
    const bool stepped = world.getParticleState().stepCount == 1 && result.members == 20 &&
                         result.bodies.size() == 2 && result.overlap(0, 0).hits == 20;

    tvk::MixturePropagator mixture(world);
    mixture.trackParticle(b);
    mixture.step(0.01f);
    const double probability = mixture.particleProbabilitySphere(b, tvk::Vector3(0.0f), 10.0f);
    std::printf("mixture components: %zu, probability: %.3f\n", mixture.particleComponents(b).size(), probability);
    return stepped && world.getParticleState().stepCount == 2 && probability > 0.999 ? 0 : 1;
}
