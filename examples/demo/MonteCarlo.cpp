#include "MonteCarlo.h"

#include "Methods.h"
#include "Stopwatch.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

namespace demo {

namespace {

// Standard normal numbers by the Box–Muller transform of a 64-bit Mersenne Twister, written
// out so that the draws are the same with every standard library.
class NormalSource {
public:
    explicit NormalSource(std::uint64_t seed) : engine_(seed) {}

    double next()
    {
        if (cached_) {
            cached_ = false;
            return cache_;
        }
        const double u1 = 1.0 - canonical(); // (0, 1]: the logarithm stays finite
        const double u2 = canonical();
        const double radius = std::sqrt(-2.0 * std::log(u1));
        const double angle = 6.283185307179586 * u2;
        cache_ = radius * std::sin(angle);
        cached_ = true;
        return radius * std::cos(angle);
    }

private:
    double canonical() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; } // [0, 1)

    std::mt19937_64 engine_;
    double cache_ = 0.0;
    bool cached_ = false;
};

constexpr std::uint64_t Seed = 20240607;

} // namespace

Reference runMonteCarlo(const Scene& scene, tvk::ResolveMethod contactLaw, int steps, int samples,
                        ProgressBar& progress)
{
    Reference reference;
    reference.contactLaw = contactLaw;

    // One world for all runs: each run puts the bodies back as they were and draws the
    // uncertain bodies' starts; the collision pipeline is built once.
    std::unique_ptr<tvk::Physics> world = scene.makeWorld(contactLaw);
    const std::vector<tvk::Particle> startParticles = world->getParticleState().particles;
    const std::vector<tvk::RigidBody> startBodies = world->getRigidBodySate().bodies;
    NormalSource normals(Seed);
    const std::function<double()> normal = [&normals] { return normals.next(); };

    std::vector<Moments> moments(static_cast<std::size_t>(steps) + 1);
    reference.finalPositions.reserve(static_cast<std::size_t>(samples));
    int inTarget = 0;
    const Stopwatch stopwatch;
    for (int sample = 0; sample < samples; ++sample) {
        world->getParticleState().particles = startParticles;
        world->getRigidBodySate().bodies = startBodies;
        scene.drawStart(*world, normal);
        moments[0].add(scene.followPosition(*world));
        for (int step = 1; step <= steps; ++step) {
            world->update(scene.timeStep);
            if (!isFinite(*world)) {
                throw std::runtime_error("Monte-Carlo run " + std::to_string(sample + 1) + " (" +
                                         contactLawName(contactLaw) + ") stopped being finite at step " +
                                         std::to_string(step) + "; is dt too large for the stiffness?");
            }
            moments[static_cast<std::size_t>(step)].add(scene.followPosition(*world));
        }
        const Vec3 last = scene.followPosition(*world);
        reference.finalPositions.push_back(last);
        if (scene.followInTarget(*world)) {
            ++inTarget;
        }
        progress.advance();
    }
    reference.seconds = stopwatch.seconds();

    for (const Moments& m : moments) {
        reference.track.append(m.mean(), m.covariance());
    }
    reference.targetFrequency = static_cast<double>(inTarget) / samples;

    Moments even;
    Moments odd;
    splitMoments(reference.finalPositions, even, odd);
    reference.meanNoise = 0.5 * (even.mean() - odd.mean()).norm();
    reference.covarianceNoise =
        0.5 * (even.covariance() - odd.covariance()).norm() / reference.track.covariance.back().norm();
    return reference;
}

} // namespace demo
