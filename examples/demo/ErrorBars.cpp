/*
 * Measures the followed body's probability of ending in the target in three ways at a fixed cost,
 * and prints one row for each estimator. A large plain ensemble on every core gives the reference
 * probability. Its elapsed time also gives the seconds of one plain run on one core, and a probe
 * estimator's linearisation time divided by that gives the linearisation's cost in plain runs.
 * requestFor turns each row into a request sized to the budget left over. Each row is then run
 * twice: once at that budget for its interval, and once with runUntil to count the runs needed to
 * reach ±0.01.
 */
#include "ErrorBars.h"

#include <tvk/Estimate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

namespace demo {
namespace {

constexpr std::uint64_t Cost = 64;              // plain runs per estimate, the linearisation included
constexpr std::uint64_t ReferenceRuns = 20000;
constexpr std::uint64_t StoppingBudget = 1u << 15;

// Maps the demo's body reference to the library's by kind, keeping the index.
tvk::BodyRef libraryBody(const BodyRef& body)
{
    return body.kind == BodyRef::Kind::Particle ? tvk::BodyRef::particle(body.index) : tvk::BodyRef::rigidBody(body.index);
}

// One estimator row: its label, how members are drawn, and whether the linearisation serves as a
// control variate.
struct Row {
    const char* name;
    tvk::EnsembleSampling sampling;
    bool control;
};

tvk::EstimateRequest requestFor(const Scene& scene, int steps, const Row& row, std::uint64_t linearRuns)
{
    tvk::EstimateRequest request;
    request.steps = static_cast<std::uint32_t>(steps);
    request.dt = scene.timeStep;
    request.contactLaw = tvk::ResolveMethod::Impulse;
    request.seed = 2024;
    request.bodies = {libraryBody(scene.follow)};
    request.targets = {tvk::EnsembleTarget::box(scene.target.min, scene.target.max)};
    request.sampling = row.sampling;
    request.controlVariate = row.control;
    // Only the control row computes the linearisation, so the other rows spend none of the budget
    // on it.
    request.linearisation = row.control ? tvk::EstimateLinearisation::Always : tvk::EstimateLinearisation::Never;
    // With plain draws the whole cost goes to members, in two blocks of 32.
    if (row.sampling == tvk::EnsembleSampling::Independent) {
        request.blockSize = Cost / 2;
        request.members = Cost;
        return request;
    }
    // At least 8 replicates of as many scrambled points as the cost left after the
    // linearisation (where the row makes it) allows.
    const std::uint64_t budget = Cost - (row.control ? std::min(Cost - 16, linearRuns) : 0);
    // Doubles the block while at least 8 blocks of twice the size still fit. A budget of 64 stops
    // at 8, giving 8 replicates of 8. A budget of 44 (a linearisation costing 20 runs) stops at 4,
    // giving 44 members as 11 replicates. The linearisation's share is capped at Cost − 16, so the
    // budget never falls under 16 and the starting size of 2 still leaves 8 replicates.
    std::uint64_t size = 2;
    while (budget / (2 * size) >= 8) {
        size *= 2;
    }
    request.blockSize = size;
    // Rounds the members down to whole replicates.
    request.members = budget / size * size;
    return request;
}

} // namespace

void printErrorBars(std::FILE* out, const Scene& scene, int steps)
{
    const std::unique_ptr<tvk::Physics> world = scene.makeWorld(tvk::ResolveMethod::Impulse);
    tvk::EnsembleRequest reference;
    reference.members = ReferenceRuns;
    reference.steps = static_cast<std::uint32_t>(steps);
    reference.dt = scene.timeStep;
    reference.contactLaw = tvk::ResolveMethod::Impulse;
    reference.seed = 7;
    reference.targets = {tvk::EnsembleTarget::box(scene.target.min, scene.target.max)};
    // The reference on every core; one run's time on one core is the elapsed time times the
    // cores over the runs (the runs split evenly into blocks).
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    tvk::EnsembleOptions everyCore;
    everyCore.threads = cores;
    const auto started = std::chrono::steady_clock::now();
    const tvk::EnsembleResult truth = tvk::runEnsemble(*world, reference, everyCore);
    // Scales the wall time to one core and one run. For example, 2 s on 8 cores for 20,000 runs
    // gives 0.0008 s per run.
    const double plainSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * cores / ReferenceRuns;
    // The reference's overlap slots list the particles first and the rigid bodies after them, so
    // rigid body 1 in a world of 3 particles is slot 4.
    const std::size_t slot = scene.follow.kind == BodyRef::Kind::Particle
                                 ? scene.follow.index
                                 : world->getParticleState().particles.size() + scene.follow.index;
    const double share = truth.overlap(0, slot).share;

    const Row rows[] = {{"Plain Monte-Carlo", tvk::EnsembleSampling::Independent, false},
                        {"Quasi-random", tvk::EnsembleSampling::QuasiRandom, false},
                        {"Quasi-random + control", tvk::EnsembleSampling::QuasiRandom, true}};
    // A probe built with the control row and no linearisation budget, used only to read how long
    // the linearisation takes; linearRuns then rounds that time up to whole plain runs.
    const tvk::Estimator probe(*world, requestFor(scene, steps, rows[2], 0));
    const auto linearRuns = static_cast<std::uint64_t>(std::ceil(probe.linearisationSeconds() / plainSeconds));

    std::fprintf(out, "\nAnswers with error bars (Impulse), %s %s in the target, at the cost of %llu plain runs "
                      "(the linearisation counts %llu); reference: %llu plain runs, P = %.3f\n",
                 scene.followKind(), scene.followName().c_str(), static_cast<unsigned long long>(Cost),
                 static_cast<unsigned long long>(linearRuns), static_cast<unsigned long long>(ReferenceRuns), share);
    std::fprintf(out, "  %-24s %7s  %-26s %-10s %-8s %s\n", "estimator", "members", "P (95 % interval)",
                 "ref inside", "rho2 P", "runs to +-0.01 in P");
    for (const Row& row : rows) {
        const tvk::Estimator estimator(*world, requestFor(scene, steps, row, linearRuns));
        const tvk::Estimate estimate = estimator.run();
        const tvk::EstimateFigure& p = estimate.probability(0, 0).probability;

        tvk::EstimateRequest stopping = requestFor(scene, steps, row, linearRuns);
        // The stopping run works in smaller blocks, with StoppingBudget members as its ceiling;
        // precisionMet false means the ceiling came first, and the row says so.
        stopping.blockSize = row.sampling == tvk::EnsembleSampling::Independent ? 32 : 16;
        stopping.members = StoppingBudget;
        tvk::EstimatePrecision precision;
        precision.probabilityHalfWidth = 0.01;
        const tvk::Estimate stopped = tvk::Estimator(*world, stopping).runUntil(precision);
        // The control row's count includes the linearisation's cost in plain runs.
        const std::uint64_t runs = stopped.members + (row.control ? linearRuns : 0);

        // Each figure is cut to five characters of std::to_string's six-decimal form, so 0.123456
        // becomes 0.123.
        const std::string interval = std::to_string(p.value).substr(0, 5) + " [" + std::to_string(p.low).substr(0, 5) +
                                     ", " + std::to_string(p.high).substr(0, 5) + "]";
        const std::uint64_t cost = estimate.members + (row.control ? linearRuns : 0);
        // A row goes over Cost only when the linearisation costs more than 48 runs. The members
        // then floor at 16, so 60 linearisation runs give 76.
        const std::string over = cost > Cost ? " (this row cost " + std::to_string(cost) + " runs)" : "";
        std::fprintf(out, "  %-24s %7llu  %-26s %-10s %-8.2f %llu%s%s\n", row.name,
                     static_cast<unsigned long long>(estimate.members), interval.c_str(),
                     p.low <= share && share <= p.high ? "yes" : "no", p.explained,
                     static_cast<unsigned long long>(runs), stopped.precisionMet ? "" : " (budget spent)", over.c_str());
    }
    // What an estimator left to choose does with this budget.
    const double modelRuns = tvk::linearisationCostInRuns(*world, {libraryBody(scene.follow)});
    // Left to choose, an estimator makes the linearisation only when its modelled cost is at most
    // a quarter of the budget, that is 16 runs of 64.
    std::fprintf(out, "  Left to choose, an estimator of %llu members %s: the linearisation costs about %.0f plain "
                      "runs by the library's model, %s a quarter of them.\n",
                 static_cast<unsigned long long>(Cost),
                 4.0 * modelRuns <= static_cast<double>(Cost) ? "makes the linearisation" : "goes without the linearisation",
                 modelRuns, 4.0 * modelRuns <= static_cast<double>(Cost) ? "within" : "more than");
}

} // namespace demo
