#pragma once

// The small scenes of the ensemble benchmarks, where a user wants the brute-force
// covariance: spheres of radius 0.5 m on a floor y = 0 under gravity, default damping,
// dt 0.01 s, x and z of every start uncertain with σ 0.02 m.
//
//   two spheres: A at rest at (0, 0.5, 0), B at (−2, 0.5, 0.25) moving at (3, 0, 0);
//   rack:        a 3 × 3 rack at x = 2, 1.02 m apart, hit by a cue at (0, 0.5, 0.1)
//                moving at (5, 0, 0) (ten spheres).
#include <tvk/Ensemble.h>

#include <vector>

namespace tvk::bench {

constexpr float EnsembleRadius = 0.5f;
constexpr float EnsembleTimeStep = 0.01f;
constexpr double StartSigma = 0.02; // m, of x and z

/// A sphere's start in the ensemble scenes.
struct SphereStart {
    Vector3 position;
    Vector3 velocity;
};

inline std::vector<SphereStart> twoSphereStarts()
{
    return {{Vector3(0.0f, 0.5f, 0.0f), Vector3(0.0f)}, {Vector3(-2.0f, 0.5f, 0.25f), Vector3(3.0f, 0.0f, 0.0f)}};
}

inline std::vector<SphereStart> rackStarts()
{
    std::vector<SphereStart> starts = {{Vector3(0.0f, 0.5f, 0.1f), Vector3(5.0f, 0.0f, 0.0f)}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            starts.push_back({Vector3(2.0f + 1.02f * static_cast<float>(i), 0.5f, 1.02f * static_cast<float>(j - 1)),
                              Vector3(0.0f)});
        }
    }
    return starts;
}

/// The world of `starts`: collidable particles with x and z uncertain, a floor, gravity.
/// Without `contacts`, the same particles not collidable and no floor: the same members with
/// no contact test at all.
inline void buildSpheres(Physics& world, const std::vector<SphereStart>& starts, bool contacts = true)
{
    for (const SphereStart& start : starts) {
        const unsigned index = world.addParticle(EnsembleRadius, contacts);
        Particle& particle = world.getParticleState().particles[index];
        particle.position = start.position;
        particle.velocity = start.velocity;
        particle.covariance(0, 0) = StartSigma * StartSigma;
        particle.covariance(2, 2) = StartSigma * StartSigma;
    }
    if (contacts) {
        world.addInfinitePlane({Vector3(0.0f), Vector3(0.0f, 1.0f, 0.0f)});
    }
    world.isGravityActive() = true;
}

/// `members` members of `steps` steps with `contactLaw`.
inline EnsembleRequest ensembleRequest(std::uint64_t members, std::uint32_t steps, ResolveMethod contactLaw)
{
    EnsembleRequest request;
    request.members = members;
    request.steps = steps;
    request.dt = EnsembleTimeStep;
    request.contactLaw = contactLaw;
    request.seed = 2024;
    return request;
}

} // namespace tvk::bench
