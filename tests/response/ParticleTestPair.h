#pragma once

// Two particles in contact, for the particle response tests: a at `positionA`, b at
// `positionB`, radius 0.5 each, and the contact that the particle callback reports for
// them (for coincident centres, with the normal (1, 0, 0)).
#include "response/ResponseTestSupport.h"

#include <tvk/BodyRecords.h>

namespace tvk::test {

struct ParticlePair {
    ParticleState state;
    ContactPoint contact;

    Particle& a() { return state.particles[0]; }
    Particle& b() { return state.particles[1]; }

    ParticlePair(const Vector3& positionA, const Vector3& positionB, float radius = 0.5f)
    {
        state.particles.resize(2);
        for (Particle& p : state.particles) {
            p.radius = radius;
        }
        state.particles[0].position = positionA;
        state.particles[1].position = positionB;
        contact = Vectormath::Aos::lengthSqr(positionB - positionA) > 0.0f
                      ? particleContact(state, 0, 1)
                      : makeContact(0, 1, Vector3::xAxis(), 2.0f * radius, Point3(positionA), Point3(positionB));
    }
};

} // namespace tvk::test
