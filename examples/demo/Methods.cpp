/*
 * Runs each uncertainty method over a scene and records the followed body's mean position and
 * position covariance after every step, along with its final σ and target probability. runMethod
 * checks skipReason, then repeats runOnce and keeps the median time. runOnce either hands the run
 * to a propagator of the mixture library (runCarried), or seeds the world's covariances in the
 * method's form and steps the world itself. Both paths share runSteps, which ends a run with a
 * reason on a throw, a non-finite state or a covariance beyond single precision.
 * uncarriedUncertainty names the bodies whose start uncertainty a method leaves out, and
 * timePlainRun times the plain run from the mean start.
 */
#include "Methods.h"

#include "Stopwatch.h"

#include <tvk/Mixture.h>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <type_traits>

namespace demo {

namespace {

using tvk::Matrix6d;
using tvk::ResolveMethod;

// The σ a body gets when its start has velocity or orientation spread but no position
// spread (m): the steps carry a covariance only while σ is positive.
constexpr float SigmaFloor = 1e-9f;

bool isUnscented(const Method& method)
{
    return method.resolveMethod == ResolveMethod::UnscentedPenalty ||
           method.resolveMethod == ResolveMethod::UnscentedImpulse;
}

// The unscented step tracks the rigid bodies when the world has any, else world particles
// 0 and 1.
bool unscentedTracksParticle(const Scene& scene, unsigned index)
{
    // Rigid bodies take precedence: a particle is tracked only when the scene has no rigid bodies
    // and it is particle 0 or 1.
    return scene.bodies.empty() && index < 2;
}

// A covariance as the method's record holds it: its position block (m²).
Mat3 positionCovariance(const Matrix6d& covariance, UncertaintyForm form)
{
    // The Spread form holds the covariance's matrix square root, so squaring it gives the
    // covariance back. A position σ of 0.02 m stored as 0.02 returns 0.0004 m².
    if (form == UncertaintyForm::Spread) {
        const Matrix6d squared = covariance * covariance;
        return squared.topLeftCorner<3, 3>();
    }
    return covariance.topLeftCorner<3, 3>();
}

// Puts a body's start uncertainty into the form that `form` expects. The unscented and
// the linearised global step read the covariances as they are.
void seedBody(Matrix6d& covariance, Matrix6d* angularCovariance, float& positionUncertainty, UncertaintyForm form)
{
    // An exact-zero check: a body with no start uncertainty keeps its covariances and σ as the
    // world set them.
    const bool uncertain = !covariance.isZero(0.0) || (angularCovariance && !angularCovariance->isZero(0.0));
    if (!uncertain) {
        return;
    }
    switch (form) {
    case UncertaintyForm::Spread: {
        // Replaces the covariance with its symmetric square root, the form that the Spread
        // methods' records are read back from.
        covariance = Eigen::SelfAdjointEigenSolver<Matrix6d>(covariance).operatorSqrt();
        if (angularCovariance) {
            *angularCovariance = Eigen::SelfAdjointEigenSolver<Matrix6d>(*angularCovariance).operatorSqrt();
        }
        const Eigen::SelfAdjointEigenSolver<Mat3> position(covariance.topLeftCorner<3, 3>(),
                                                           Eigen::EigenvaluesOnly);
        // Eigen returns eigenvalues in increasing order, so index 2 is the root's widest position
        // spread, which becomes σ.
        positionUncertainty = static_cast<float>(position.eigenvalues()[2]);
        break;
    }
    case UncertaintyForm::Covariance:
        positionUncertainty = static_cast<float>(widestStandardDeviation(covariance.topLeftCorner<3, 3>()));
        break;
    // These steps read the covariance as it is. σ is left alone here and is set from the final
    // covariance in runOnce.
    case UncertaintyForm::CovarianceOnly:
        return;
    }
    // Keeps σ positive when only velocity or orientation is uncertain, for example a zero position
    // block with a velocity σ of 0.05.
    positionUncertainty = std::max(positionUncertainty, SigmaFloor);
}

void seedUncertainty(tvk::Physics& world, UncertaintyForm form)
{
    // Particles have no angular covariance to seed.
    for (tvk::Particle& particle : world.getParticleState().particles) {
        seedBody(particle.covariance, nullptr, particle.positionUncertainty, form);
    }
    for (tvk::RigidBody& body : world.getRigidBodySate().bodies) {
        seedBody(body.covariance, &body.angularCovariance, body.positionUncertainty, form);
    }
}

// The followed body's mean position and position covariance, and its σ for the query.
struct Followed {
    Vec3 mean;
    Mat3 covariance;
};

Followed followed(tvk::Physics& world, const Scene& scene, UncertaintyForm form)
{
    if (scene.follow.kind == BodyRef::Kind::Particle) {
        const tvk::Particle& particle = world.getParticleState().particles[scene.follow.index];
        return {toVec3(particle.position), positionCovariance(particle.covariance, form)};
    }
    const tvk::RigidBody& body = world.getRigidBodySate().bodies[scene.follow.index];
    // Under CovarianceOnly, a rigid body's position covariance is read from stateCovariance rows
    // and columns 6 to 8 rather than from its covariance field.
    if (form == UncertaintyForm::CovarianceOnly) {
        return {toVec3(body.position), body.stateCovariance.block<3, 3>(6, 6)};
    }
    return {toVec3(body.position), positionCovariance(body.covariance, form)};
}

// Returns a reference, so callers can write σ before the world's probability query uses it.
float& followedSigma(tvk::Physics& world, const Scene& scene)
{
    if (scene.follow.kind == BodyRef::Kind::Particle) {
        return world.getParticleState().particles[scene.follow.index].positionUncertainty;
    }
    return world.getRigidBodySate().bodies[scene.follow.index].positionUncertainty;
}

// The world's probability query for the followed body against the target box. Callers set that
// body's σ before calling it when the step left σ unset.
double targetProbability(tvk::Physics& world, const Scene& scene)
{
    if (scene.follow.kind == BodyRef::Kind::Particle) {
        return world.particleCollisionProbabilityAABB(scene.follow.index, scene.target.min, scene.target.max);
    }
    return world.rigidBodyCollisionProbabilityAABB(scene.follow.index, scene.target.min, scene.target.max);
}

double median(std::vector<double> values)
{
    // Sorts a copy. For an even count it returns the upper of the two middle values, for example
    // index 2 of four.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Records the start, then takes `steps` steps with `step`, recording after each, and times
// them into run.seconds; false, with the reason in run.skipped, when a step throws, the mean
// state stops being finite or the followed body's covariance leaves single precision (a
// linearisation that diverges, as for a rigid body rattling on several contacts).
template <typename Step, typename Record>
bool runSteps(MethodRun& run, tvk::Physics& world, int steps, const Step& step, const Record& record)
{
    run.track.mean.reserve(static_cast<std::size_t>(steps) + 1);
    run.track.covariance.reserve(static_cast<std::size_t>(steps) + 1);
    // The start is recorded before the stopwatch starts, so only the steps and their records are
    // timed.
    record();
    const Stopwatch stopwatch;
    for (int index = 1; index <= steps; ++index) {
        try {
            step();
        } catch (const std::exception& error) {
            run.skipped = "its step failed at step " + std::to_string(index) + ": " + error.what();
            return false;
        }
        if (!isFinite(world)) {
            run.skipped = "its mean state stopped being finite at step " + std::to_string(index);
            return false;
        }
        record();
        // Casting the widest standard deviation to float turns a value beyond float range into
        // infinity, which the check catches.
        if (!std::isfinite(static_cast<float>(widestStandardDeviation(run.track.covariance.back())))) {
            run.skipped = "its covariance grew beyond single precision at step " + std::to_string(index);
            return false;
        }
    }
    // Seconds are written only when every step has completed.
    run.seconds = stopwatch.seconds();
    return true;
}

// The target probability under a propagator of the mixture library: the mixture's own
// query, or (one Gaussian) the followed particle's full position covariance over the box
// grown by its radius; a rigid body's is the world's query with σ = √λmax.
double carriedProbability(tvk::Physics& world, const Scene& scene, const tvk::MixturePropagator* mixture,
                          const Mat3& covariance)
{
    const unsigned index = scene.follow.index;
    const bool particle = scene.follow.kind == BodyRef::Kind::Particle;
    if (mixture != nullptr) {
        return particle ? mixture->particleProbabilityAABB(index, scene.target.min, scene.target.max)
                        : mixture->rigidBodyProbabilityAABB(index, scene.target.min, scene.target.max);
    }
    if (!particle) {
        // A rigid body's σ is overwritten with the widest standard deviation of the carried
        // covariance, so the world's query works from the propagator's result.
        followedSigma(world, scene) = static_cast<float>(widestStandardDeviation(covariance));
        return targetProbability(world, scene);
    }
    const tvk::Particle& record = world.getParticleState().particles[index];
    // Growing the box by the radius on every side turns "the ball overlaps the box" into "the
    // centre lies in the grown box".
    const Vec3 margin = Vec3::Constant(record.radius);
    return tvk::gaussianBoxProbability(toVec3(record.position), covariance, toVec3(scene.target.min) - margin,
                                       toVec3(scene.target.max) + margin);
}

// The followed body's components under a mixture propagator: weight, mean position and
// position covariance of each.
std::vector<Component> followedComponents(const tvk::MixturePropagator& mixture, const Scene& scene)
{
    std::vector<Component> components;
    // A generic lambda, so one body of code serves both the particle and the rigid-body component
    // lists. Each component keeps its weight, mean position and 3×3 position block.
    const auto add = [&components](const auto& all) {
        for (const auto& component : all) {
            components.push_back({component.weight, toVec3(component.position),
                                  component.covariance.template topLeftCorner<3, 3>()});
        }
    };
    if (scene.follow.kind == BodyRef::Kind::Particle) {
        add(mixture.particleComponents(scene.follow.index));
    } else {
        add(mixture.rigidBodyComponents(scene.follow.index));
    }
    return components;
}

// One run under a propagator of the mixture library, which tracks every uncertain body and
// writes its mean (the mixture's) and covariance into the world's records after each step.
template <typename Propagator>
MethodRun runCarried(const Scene& scene, const Method& method, int steps)
{
    MethodRun run;
    // The world steps with the method's plain contact law; the propagator carries the uncertainty.
    std::unique_ptr<tvk::Physics> world = scene.makeWorld(method.contactLaw);
    Propagator propagator(*world);
    for (unsigned i = 0; i < scene.particles.size(); ++i) {
        const bool followedOne = scene.follow.kind == BodyRef::Kind::Particle && scene.follow.index == i;
        // The followed particle is tracked even with a zero start covariance; other particles are
        // tracked only when uncertain.
        if (followedOne || !scene.particles[i].covariance.isZero(0.0)) {
            propagator.trackParticle(i);
        }
    }
    for (unsigned i = 0; i < scene.bodies.size(); ++i) {
        const RigidBodySetup& body = scene.bodies[i];
        const bool followedOne = scene.follow.kind == BodyRef::Kind::RigidBody && scene.follow.index == i;
        // Fixed bodies are tracked only when followed; moving bodies are tracked when their
        // position or angular covariance is nonzero.
        if (followedOne || (!body.fixed && (!body.covariance.isZero(0.0) || !body.angularCovariance.isZero(0.0)))) {
            propagator.trackRigidBody(i);
        }
    }
    const auto record = [&] {
        // Records in the Covariance form, reading the covariance the propagator wrote into the
        // world.
        const Followed state = followed(*world, scene, UncertaintyForm::Covariance);
        run.track.append(state.mean, state.covariance);
        if constexpr (std::is_same_v<Propagator, tvk::MixturePropagator>) {
            run.components.push_back(followedComponents(propagator, scene));
        }
    };
    if (!runSteps(run, *world, steps, [&] { propagator.step(scene.timeStep); }, record)) {
        return run;
    }
    const tvk::BodyStatus& status = scene.follow.kind == BodyRef::Kind::Particle
                                        ? propagator.particleStatus(scene.follow.index)
                                        : propagator.rigidBodyStatus(scene.follow.index);
    // Divergence is noted but does not end the run: the track, σ and probability are still filled
    // in.
    if (status.diverged) {
        run.diverged = "diverged at step " + std::to_string(status.step) + ": " + status.reason;
    }
    run.sigma = widestStandardDeviation(run.track.covariance.back());
    // Only the mixture propagator has its own probability query; the saltation propagator takes
    // the covariance path.
    if constexpr (std::is_same_v<Propagator, tvk::MixturePropagator>) {
        run.probability = carriedProbability(*world, scene, &propagator, run.track.covariance.back());
    } else {
        run.probability = carriedProbability(*world, scene, nullptr, run.track.covariance.back());
    }
    return run;
}

// One run: the track, or the reason it ended early.
MethodRun runOnce(const Scene& scene, const Method& method, int steps)
{
    if (method.carrier == Carrier::Saltation) {
        return runCarried<tvk::SaltationPropagator>(scene, method, steps);
    }
    if (method.carrier == Carrier::Mixture) {
        return runCarried<tvk::MixturePropagator>(scene, method, steps);
    }
    MethodRun run;
    std::unique_ptr<tvk::Physics> world = scene.makeWorld(method.resolveMethod);
    // Converts every body's start uncertainty into the form this method's step reads, before the
    // first record.
    seedUncertainty(*world, method.form);
    const auto record = [&] {
        const Followed state = followed(*world, scene, method.form);
        run.track.append(state.mean, state.covariance);
    };
    if (!runSteps(run, *world, steps, [&] { world->update(scene.timeStep); }, record)) {
        return run;
    }

    float& sigma = followedSigma(*world, scene);
    // For CovarianceOnly methods, σ is taken from the last recorded covariance before the
    // probability query uses it.
    if (method.form == UncertaintyForm::CovarianceOnly) {
        sigma = static_cast<float>(widestStandardDeviation(run.track.covariance.back()));
    }
    run.sigma = sigma;
    run.probability = targetProbability(*world, scene);
    return run;
}

} // namespace

const char* contactLawName(tvk::ResolveMethod contactLaw)
{
    // Every law other than Impulse is named penalty.
    return contactLaw == ResolveMethod::Impulse ? "impulse" : "penalty";
}

const std::vector<Method>& uncertaintyMethods()
{
    using F = UncertaintyForm;
    // Built on first use and kept. Each entry gives the label, the step the world runs, the plain
    // contact law that propagator runs build their world with, and the form of the covariance
    // records. The last four entries also name a propagator.
    static const std::vector<Method> methods = {
        {"PenaltySpread", ResolveMethod::PenaltySpread, ResolveMethod::Penalty, F::Spread},
        {"PenaltyLinearized", ResolveMethod::PenaltyLinearized, ResolveMethod::Penalty, F::Covariance},
        {"PenaltySampled", ResolveMethod::PenaltySampled, ResolveMethod::Penalty, F::Covariance},
        {"UnscentedPenalty", ResolveMethod::UnscentedPenalty, ResolveMethod::Penalty, F::CovarianceOnly},
        {"LinearizedGlobal", ResolveMethod::LinearizedGlobal, ResolveMethod::Penalty, F::CovarianceOnly},
        {"ImpulseSpread", ResolveMethod::ImpulseSpread, ResolveMethod::Impulse, F::Spread},
        {"ImpulseLinearized", ResolveMethod::ImpulseLinearized, ResolveMethod::Impulse, F::Covariance},
        {"UnscentedImpulse", ResolveMethod::UnscentedImpulse, ResolveMethod::Impulse, F::CovarianceOnly},
        // The mixture library's propagators over the plain steps.
        {"SaltationPenalty", ResolveMethod::Penalty, ResolveMethod::Penalty, F::Covariance, Carrier::Saltation},
        {"MixturePenalty", ResolveMethod::Penalty, ResolveMethod::Penalty, F::Covariance, Carrier::Mixture},
        {"SaltationImpulse", ResolveMethod::Impulse, ResolveMethod::Impulse, F::Covariance, Carrier::Saltation},
        {"MixtureImpulse", ResolveMethod::Impulse, ResolveMethod::Impulse, F::Covariance, Carrier::Mixture},
    };
    return methods;
}

std::string skipReason(const Scene& scene, const Method& method)
{
    const bool particle = scene.follow.kind == BodyRef::Kind::Particle;
    if (method.resolveMethod == ResolveMethod::LinearizedGlobal && !particle) {
        return "carries the particles' joint covariance only; a rigid body's stays as it started";
    }
    if (isUnscented(method) && particle && !unscentedTracksParticle(scene, scene.follow.index)) {
        if (!scene.bodies.empty()) {
            return "in a world with rigid bodies the unscented step carries the rigid bodies' states only";
        }
        return "the unscented step carries world particles 0 and 1 only; " + scene.followName() + " is particle " +
               std::to_string(scene.follow.index);
    }
    // An empty reason means the method runs.
    return "";
}

std::vector<std::string> uncarriedUncertainty(const Scene& scene, const Method& method)
{
    std::vector<std::string> names;
    const bool unscented = isUnscented(method);
    const bool global = method.resolveMethod == ResolveMethod::LinearizedGlobal;
    for (unsigned i = 0; i < scene.particles.size(); ++i) {
        const bool followedOne = scene.follow.kind == BodyRef::Kind::Particle && scene.follow.index == i;
        // Only unscented methods drop another particle's uncertainty, and only for a particle the
        // unscented step does not track.
        if (!followedOne && !scene.particles[i].covariance.isZero(0.0) && unscented &&
            !unscentedTracksParticle(scene, i)) {
            names.push_back(scene.particles[i].name);
        }
    }
    for (unsigned i = 0; i < scene.bodies.size(); ++i) {
        const RigidBodySetup& body = scene.bodies[i];
        const bool followedOne = scene.follow.kind == BodyRef::Kind::RigidBody && scene.follow.index == i;
        const bool positionUncertain = !body.covariance.isZero(0.0);
        const bool angularUncertain = !body.angularCovariance.isZero(0.0);
        // With particles in the world, the linearised global step moves rigid bodies by a
        // plain step; the unscented state has no orientation.
        if (global && !followedOne && !scene.particles.empty() && (positionUncertain || angularUncertain)) {
            names.push_back(body.name);
        } else if (unscented && angularUncertain) {
            names.push_back(body.name + " (orientation, angular velocity)");
        }
    }
    return names;
}

MethodRun runMethod(const Scene& scene, const Method& method, int steps, int repetitions)
{
    MethodRun run;
    run.skipped = skipReason(scene, method);
    if (!run.skipped.empty()) {
        return run;
    }
    std::vector<double> seconds;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        // Each repetition replaces the run, so the returned track is the last repetition's, and
        // only the seconds are the median of all.
        run = runOnce(scene, method, steps);
        // A skip in any repetition ends the loop and returns that run with its reason.
        if (!run.skipped.empty()) {
            return run;
        }
        seconds.push_back(run.seconds);
    }
    run.seconds = median(std::move(seconds));
    return run;
}

double timePlainRun(const Scene& scene, tvk::ResolveMethod contactLaw, int steps, int repetitions)
{
    std::vector<double> seconds;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        // A fresh world for each repetition, so every timing starts from the same mean state.
        std::unique_ptr<tvk::Physics> world = scene.makeWorld(contactLaw);
        const Stopwatch stopwatch;
        for (int step = 0; step < steps; ++step) {
            world->update(scene.timeStep);
            // A plain run that stops being finite throws instead of returning a time.
            if (!isFinite(*world)) {
                throw std::runtime_error(std::string("the plain ") + contactLawName(contactLaw) +
                                         " run from the mean start stopped being finite at step " +
                                         std::to_string(step + 1) + "; is dt too large for the stiffness?");
            }
        }
        seconds.push_back(stopwatch.seconds());
    }
    return median(std::move(seconds));
}

} // namespace demo
