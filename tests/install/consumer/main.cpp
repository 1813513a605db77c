// A host program built against an installed copy of the library: it builds a small world,
// steps it once and reads it back.
#include <tvk/Physics.h>
#include <tvk/PhysicsDebug.h>

#include <cstdio>

int main()
{
    tvk::Physics world;
    world.addParticle(0.5f, true);
    const unsigned b = world.addParticle(0.5f, true);
    world.getParticleState().particles[b].position = tvk::Vector3(0.9f, 0.0f, 0.0f);
    tvk::PhysicsDebug::getInfo().recordPenalty = true;

    world.update(0.01f);

    std::printf("steps: %d, particles: %zu\n", world.getParticleState().stepCount,
                world.getParticleState().particles.size());
    return world.getParticleState().stepCount == 1 ? 0 : 1;
}
