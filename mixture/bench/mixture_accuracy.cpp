// How close the contact-aware methods come to Monte-Carlo runs of the world's plain step,
// and what they cost: for every scene and contact law, the error of the tracked body's mean
// end position, of its position covariance, the probability of ending in the target against
// the share of runs that do, and the time of one run against one plain run.
#include "AccuracyScenes.h"
#include "MonteCarlo.h"

#include <tvk/Mixture.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace accuracy {
namespace {

// Holds one method's result for the tracked body. Every field except seconds comes from the last
// repetition. components stays 1 for the saltation method, which never sets it.
struct Estimate {
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
    double probability = 0.0;
    double seconds = 0.0;
    int components = 1;
    tvk::BodyStatus status; ///< of the tracked body
};

// scene.tracked.index counts within its own kind, so the status query is chosen by
// scene.tracked.kind.
template <typename Propagator>
tvk::BodyStatus trackedStatus(const Propagator& propagator, const Scene& scene)
{
    return scene.tracked.kind == BodyKind::Particle ? propagator.particleStatus(scene.tracked.index)
                                                    : propagator.rigidBodyStatus(scene.tracked.index);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy so the caller's order is kept. For an even count it returns the upper of the two
// middle values: four timings give index 2. Callers always pass at least one value, because
// --repetitions is at least 1.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Builds a fresh world for each repetition so that every run starts from the scene's start state.
// Only the update loop is timed, not the world's construction, so the figure matches the span that
// trackAndRun times.
double timePlainRun(const Scene& scene, tvk::ResolveMethod law, int repetitions)
{
    std::vector<double> seconds;
    for (int r = 0; r < repetitions; ++r) {
        std::unique_ptr<tvk::Physics> world = scene.makeWorld(law);
        const auto start = std::chrono::steady_clock::now();
        for (int step = 0; step < scene.steps; ++step) {
            world->update(scene.timeStep);
        }
        seconds.push_back(secondsSince(start));
    }
    return median(seconds);
}

// Tracks the scene's body with `propagator` and runs the scene; returns the time of the steps.
template <typename Propagator>
double trackAndRun(const Scene& scene, Propagator& propagator)
{
    // A propagator carries only tracked bodies, so tracking must come before any step. The timer
    // starts afterwards, which leaves the cost of tracking out of the measured time.
    if (scene.tracked.kind == BodyKind::Particle) {
        propagator.trackParticle(scene.tracked.index);
    } else {
        propagator.trackRigidBody(scene.tracked.index);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0; step < scene.steps; ++step) {
        propagator.step(scene.timeStep);
    }
    return secondsSince(start);
}

// The single Gaussian of the saltation-corrected linearisation along the plain run.
Estimate runSaltation(const Scene& scene, tvk::ResolveMethod law, int repetitions)
{
    Estimate estimate;
    std::vector<double> seconds;
    // A fresh world and propagator are built for each repetition. The estimate's fields are
    // overwritten on every pass, while every pass's time is kept for the median.
    for (int r = 0; r < repetitions; ++r) {
        std::unique_ptr<tvk::Physics> world = scene.makeWorld(law);
        tvk::SaltationPropagator propagator(*world);
        seconds.push_back(trackAndRun(scene, propagator));
        estimate.status = trackedStatus(propagator, scene);
        const bool particle = scene.tracked.kind == BodyKind::Particle;
        // The mean is read back from the world's record after the steps. The covariance's top-left
        // 3 × 3 block is the position part, in m².
        estimate.mean = trackedPosition(*world, scene.tracked);
        estimate.covariance = particle ? world->getParticleState().particles[scene.tracked.index].covariance.topLeftCorner<3, 3>()
                                       : world->getRigidBodySate().bodies[scene.tracked.index].covariance.topLeftCorner<3, 3>();
        Eigen::Vector3d boxMin;
        Eigen::Vector3d boxMax;
        scene.targetFor(*world, boxMin, boxMax);
        // A single Gaussian's mass over the target box that the scene computes for this world.
        estimate.probability = tvk::gaussianBoxProbability(estimate.mean, estimate.covariance, boxMin, boxMax);
    }
    estimate.seconds = median(seconds);
    return estimate;
}

// The probability of the scene's target event by the mixture: a particle's centre in the
// box grown by its radius; a rigid body's origin in the box (its position moments).
double targetProbability(tvk::MixturePropagator& propagator, tvk::Physics& world, const Scene& scene)
{
    // A particle is given the raw target box, because particleProbabilityAABB itself grows the box
    // by the particle's radius. The Eigen doubles are narrowed to float for tvk::Vector3.
    if (scene.tracked.kind == BodyKind::Particle) {
        const Eigen::Vector3d& lo = scene.targetMin;
        const Eigen::Vector3d& hi = scene.targetMax;
        return propagator.particleProbabilityAABB(
            scene.tracked.index, tvk::Vector3(static_cast<float>(lo.x()), static_cast<float>(lo.y()), static_cast<float>(lo.z())),
            tvk::Vector3(static_cast<float>(hi.x()), static_cast<float>(hi.y()), static_cast<float>(hi.z())));
    }
    // A rigid body's origin is tested against the box from targetFor, one Gaussian per component.
    Eigen::Vector3d boxMin;
    Eigen::Vector3d boxMax;
    scene.targetFor(world, boxMin, boxMax);
    double probability = 0.0;
    // The result is the weight-averaged box mass. For example, components of weight 0.7 and 0.3
    // with box masses 0.9 and 0.2 give 0.63 + 0.06 = 0.69.
    for (const tvk::RigidBodyComponent& component : propagator.rigidBodyComponents(scene.tracked.index)) {
        const Eigen::Vector3d mean(component.position.getX(), component.position.getY(), component.position.getZ());
        probability += component.weight * tvk::gaussianBoxProbability(mean, component.covariance.topLeftCorner<3, 3>(),
                                                                       boxMin, boxMax);
    }
    return probability;
}

// The Gaussian mixture.
Estimate runMixture(const Scene& scene, tvk::ResolveMethod law, int repetitions, const tvk::MixtureSettings& settings)
{
    Estimate estimate;
    std::vector<double> seconds;
    for (int r = 0; r < repetitions; ++r) {
        std::unique_ptr<tvk::Physics> world = scene.makeWorld(law);
        tvk::MixturePropagator propagator(*world, settings);
        seconds.push_back(trackAndRun(scene, propagator));
        estimate.status = trackedStatus(propagator, scene);
        const bool particle = scene.tracked.kind == BodyKind::Particle;
        // The propagator writes the moment-matched mixture mean to the world's record after each
        // step, so reading the record gives the mixture mean. The covariance comes from the
        // moments and the component count from the mixture after the last step.
        estimate.mean = trackedPosition(*world, scene.tracked);
        if (particle) {
            estimate.covariance = propagator.particleMoments(scene.tracked.index).covariance.topLeftCorner<3, 3>();
            estimate.components = static_cast<int>(propagator.particleComponents(scene.tracked.index).size());
        } else {
            estimate.covariance = propagator.rigidBodyMoments(scene.tracked.index).covariance.topLeftCorner<3, 3>();
            estimate.components = static_cast<int>(propagator.rigidBodyComponents(scene.tracked.index).size());
        }
        estimate.probability = targetProbability(propagator, *world, scene);
    }
    estimate.seconds = median(seconds);
    return estimate;
}

void printRow(const Scene& scene, tvk::ResolveMethod law, const char* method, const Estimate& e,
              const Reference& reference, double plainSeconds)
{
    const char* lawName = law == tvk::ResolveMethod::Impulse ? "impulse" : "penalty";
    // A diverged body is carried no further, so its error columns are left empty. Its cost and
    // component count are still printed.
    if (e.status.diverged) {
        std::printf("| %s | %s | %s | diverged at step %llu: %s | | | | %.2f | %d |\n", scene.name.c_str(), lawName,
                    method, static_cast<unsigned long long>(e.status.step), e.status.reason.c_str(),
                    e.seconds / plainSeconds, e.components);
        return;
    }
    const double meanError = (e.mean - reference.mean).norm();
    const double covarianceError = (e.covariance - reference.covariance).norm() / reference.covariance.norm();
    std::printf("| %s | %s | %s | %.1f (%.1f) | %.1f (%.1f) | %.3f | %.3f (%.3f) | %.2f | %d |\n",
                scene.name.c_str(), lawName, method, 1e3 * meanError, 1e3 * reference.meanNoise, 100.0 * covarianceError,
                100.0 * reference.covarianceNoise, e.probability, reference.targetShare, reference.shareNoise,
                e.seconds / plainSeconds, e.components);
}

} // namespace
} // namespace accuracy

// By default each scene and contact law gets 20000 Monte-Carlo members and the median of 9 timed
// runs. The mixture settings start at MixtureSettings' defaults, and the options below can
// override them.
int main(int argc, char** argv)
{
    int members = 20000;
    int repetitions = 9;
    std::vector<std::string> only;
    int steps = 0;
    tvk::MixtureSettings settings;
    CLI::App app{"Measures the contact-aware methods of TolvekMixture against Monte-Carlo runs."};
    app.add_option("--members", members, "Monte-Carlo runs per scene and contact law")->check(CLI::Range(100, 10000000));
    app.add_option("--repetitions", repetitions, "Timing: the median of this many runs")->check(CLI::Range(1, 1000));
    app.add_option("--budget", settings.componentBudget, "Mixture: components per body")->capture_default_str();
    app.add_option("--split-sigmas", settings.splitSigmas, "Mixture: k of the k-sigma split test")->capture_default_str();
    app.add_option("--steps", steps, "Stop every scene after this many steps (0: its own length)")
        ->check(CLI::Range(0, 100000));
    app.add_option("--scene", only, "Only these scenes (bounce, peg, moved, graze, drop, cube, slab, gate)");
    CLI11_PARSE(app, argc, argv);

    using namespace accuracy;
    std::vector<Scene> scenes = {bounceScene(), pegScene(),         movedPegScene(),     grazeScene(),
                                 dropScene(),   cubeOverPegScene(), slabOverBlockScene(), gateScene()};
    // std::min only ever shortens a scene: a limit longer than a scene leaves that scene's own
    // length.
    if (steps > 0) {
        for (Scene& scene : scenes) {
            scene.steps = std::min(scene.steps, steps);
        }
    }
    std::printf("| scene | law | method | mean err mm (MC noise) | cov err %% (MC noise) | P target | MC share (noise) | x plain run | components |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Scene& scene : scenes) {
        // An empty --scene list keeps every scene; otherwise only scenes whose name is in the list
        // run.
        if (!only.empty() && std::find(only.begin(), only.end(), scene.name) == only.end()) {
            continue;
        }
        for (const tvk::ResolveMethod law : {tvk::ResolveMethod::Impulse, tvk::ResolveMethod::Penalty}) {
            if ((scene.name == "bounce" || scene.name == "cube" || scene.name == "slab") && law == tvk::ResolveMethod::Penalty) {
                continue; // plane contacts are the same under both laws
            }
            // The fixed seed makes the reference repeat from one invocation to the next. The
            // reference and the plain timing are computed once per scene and law and shared by
            // both method rows.
            const Reference reference = runMonteCarlo(scene, law, members, 20240607);
            const double plain = timePlainRun(scene, law, repetitions);
            // A std::runtime_error from one method prints a "stopped" row, and the other method
            // and the later scenes still run. std::invalid_argument derives from std::logic_error,
            // not from std::runtime_error, so it is not caught here and ends the program.
            const auto row = [&](const char* method, const std::function<Estimate()>& run) {
                try {
                    printRow(scene, law, method, run(), reference, plain);
                } catch (const std::runtime_error& failure) {
                    std::printf("| %s | %s | %s | stopped: %s |\n", scene.name.c_str(),
                                law == tvk::ResolveMethod::Impulse ? "impulse" : "penalty", method, failure.what());
                }
            };
            row("Saltation", [&] { return runSaltation(scene, law, repetitions); });
            row("Mixture", [&] { return runMixture(scene, law, repetitions, settings); });
            // Flushes so that each law's rows appear before the next Monte-Carlo reference, which
            // can run for a long time.
            std::fflush(stdout);
        }
    }
    return 0;
}
