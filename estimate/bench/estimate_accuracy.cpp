// The estimators against a large plain ensemble: for every scene of the accuracy program and
// two scenes written for this program (pair, double), at a cost of 64 and of 256 plain runs
// (the linearisation's cost included), the root-mean-square error over repeated estimates of
// the tracked body's mean end position, its position covariance and its target probability,
// for plain Monte-Carlo, quasi-random draws (which go without the linearisation), and
// quasi-random draws with the control variate (which pay for it); which of the last two an
// estimator left to choose (EstimateLinearisation::WhenItPays) takes; the share of 95 %
// intervals that hold the reference; and the runs the stopping rule takes to reach ±0.01 in
// the probability.
#include "AccuracyScenes.h"

#include <tvk/Estimate.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using accuracy::Scene;

// Measures elapsed wall time on the steady clock, which is monotonic, so a change of the system
// clock during a scene does not distort the timings.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the values by copy so that sorting leaves the caller's vector alone; for an even count it
// returns the upper of the two middle values, e.g. {1, 2, 3, 4} gives index 2, so 3; with no
// values it returns 0.
double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

tvk::BodyRef bodyOf(const Scene& scene)
{
    return scene.tracked.kind == accuracy::BodyKind::Particle ? tvk::BodyRef::particle(scene.tracked.index)
                                                              : tvk::BodyRef::rigidBody(scene.tracked.index);
}

// The scene keeps its target corners in double, but EnsembleTarget::box takes tvk::Vector3, so
// each corner is narrowed to float.
tvk::EnsembleTarget targetOf(const Scene& scene)
{
    const auto narrow = [](const Eigen::Vector3d& v) {
        return tvk::Vector3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
    };
    return tvk::EnsembleTarget::box(narrow(scene.targetMin), narrow(scene.targetMax));
}

// The large plain ensemble's figures for the tracked body's position, plus the standard error of
// each, against which every estimate is scored.
struct Reference {
    std::uint64_t members = 0;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
    double probability = 0.0;
    double meanNoise = 0.0;       ///< m, norm of the mean's standard error
    double covarianceNoise = 0.0; ///< relative, Frobenius norm of the entries' standard errors (normal approximation)
    double probabilityNoise = 0.0;
    double secondsPerRun = 0.0;   ///< one thread
};

// Runs one plain ensemble with a fixed seed. The wall time is multiplied by the thread count to
// give the cost of one run on one thread: e.g. 10 s on 4 threads for 2^19 members is 40 s / 524288
// ≈ 76 µs a run.
Reference reference(const Scene& scene, tvk::Physics& world, std::uint64_t members, unsigned threads)
{
    tvk::EnsembleRequest request;
    request.members = members;
    request.steps = static_cast<std::uint32_t>(scene.steps);
    request.dt = scene.timeStep;
    request.contactLaw = tvk::ResolveMethod::Impulse;
    request.seed = 0x5eedULL;
    request.blockSize = 256;
    request.targets = {targetOf(scene)};
    tvk::EnsembleOptions options;
    options.threads = threads;
    const auto start = std::chrono::steady_clock::now();
    const tvk::EnsembleResult result = tvk::runEnsemble(world, request, options);
    Reference out;
    out.members = members;
    out.secondsPerRun = secondsSince(start) * threads / static_cast<double>(members);
    // The ensemble result lists particles first and rigid bodies after them, so a rigid body's
    // slot is offset by the particle count.
    const std::size_t slot = scene.tracked.kind == accuracy::BodyKind::Particle
                                 ? scene.tracked.index
                                 : world.getParticleState().particles.size() + scene.tracked.index;
    const tvk::BodyStatistics& body = result.bodies[slot];
    out.mean = body.meanPosition;
    out.covariance = body.covariance.topLeftCorner<3, 3>();
    out.probability = result.overlap(0, slot).share;
    const double n = static_cast<double>(members);
    // The norm of the per-axis standard errors √(Σii / n), since the sum of Σii / n over the axes
    // is the trace over n.
    out.meanNoise = std::sqrt(out.covariance.trace() / n);
    double entries = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Sums (Σii Σjj + Σij²) / n over all nine entries, both halves of the symmetric
            // matrix, dividing by n rather than the n − 1 of SamplingBounds.
            entries += (out.covariance(i, i) * out.covariance(j, j) + out.covariance(i, j) * out.covariance(i, j)) / n;
        }
    }
    out.covarianceNoise = std::sqrt(entries) / out.covariance.norm();
    // Binomial standard error: P = 0.5 with n = 2^19 gives √(0.25 / 524288) ≈ 0.00069.
    out.probabilityNoise = std::sqrt(out.probability * (1.0 - out.probability) / n);
    return out;
}

enum class Method { Plain, QuasiRandom, Controlled };
// Indexed by the Method value, so the names must keep the enum's order.
const char* const MethodNames[] = {"plain MC", "quasi-random", "QR + control"};

tvk::EstimateRequest requestFor(const Scene& scene, Method method, std::uint64_t cost, int linearCost,
                                std::uint64_t seed)
{
    tvk::EstimateRequest request;
    request.steps = static_cast<std::uint32_t>(scene.steps);
    request.dt = scene.timeStep;
    request.contactLaw = tvk::ResolveMethod::Impulse;
    request.seed = seed;
    request.bodies = {bodyOf(scene)};
    request.targets = {targetOf(scene)};
    if (method == Method::Plain) {
        request.sampling = tvk::EnsembleSampling::Independent;
        request.controlVariate = false;
        // Two blocks of half the cost each, the fewest the request allows: cost 64 gives two
        // blocks of 32.
        request.blockSize = cost / 2;
        request.members = cost;
        return request;
    }
    // Quasi-random: at least 8 replicates, each as large a power of two as the cost left after
    // the linearisation (which the quasi-random draws alone go without) allows.
    const std::uint64_t budget = cost - (method == Method::Controlled ? static_cast<std::uint64_t>(linearCost) : 0);
    // 2 is the smallest power of two a quasi-random block may have.
    std::uint64_t size = 2;
    // Doubles the replicate size while at least 8 replicates of the doubled size still fit.
    // Quasi-random at cost 64: 2 → 4 → 8, then 64 / 16 = 4 stops, so 8 replicates of 8. Controlled
    // at cost 64 with a linearisation of 40 runs: budget 24, 24 / 4 = 6 stops at once, so 12
    // replicates of 2. Quasi-random at 256: replicates of 32.
    while (budget / (2 * size) >= 8) {
        size *= 2;
    }
    request.sampling = tvk::EnsembleSampling::QuasiRandom;
    request.controlVariate = method == Method::Controlled;
    request.linearisation =
        method == Method::Controlled ? tvk::EstimateLinearisation::Always : tvk::EstimateLinearisation::Never;
    request.blockSize = size;
    // Rounded down to whole replicates; any leftover budget goes unspent.
    request.members = budget / size * size;
    return request;
}

// One repetition's errors per entry, counts of 95 % intervals that held the reference out of those
// asked, and the ρ² each figure reported.
struct Errors {
    std::vector<double> mean;        ///< m
    std::vector<double> covariance;  ///< relative
    std::vector<double> probability;
    int meanHeld = 0;
    int meanAsked = 0;
    int covarianceHeld = 0;
    int covarianceAsked = 0;
    int probabilityHeld = 0;
    std::vector<double> explainedMean;
    std::vector<double> explainedCovariance;
    std::vector<double> explainedProbability;

    // Root mean square, so the signed probability errors count by size alone; it expects at least
    // one value.
    static double rms(const std::vector<double>& values)
    {
        double sum = 0.0;
        for (const double v : values) {
            sum += v * v;
        }
        return std::sqrt(sum / static_cast<double>(values.size()));
    }
};

// Whether an interval holds the reference, the reference's own noise (one standard error
// `noise`) allowed for: the interval is widened on both sides so that its half-width h
// becomes √(h² + (1.96 noise)²). An estimate far more precise than the reference is so judged
// against the reference's own interval, not against a point the reference only approximates.
bool holds(const tvk::EstimateFigure& figure, double reference, double noise)
{
    const double h = figure.halfWidth();
    // E.g. h = 0.01 and noise 0.005: √(0.0001 + 0.0098²) − 0.01 ≈ 0.0040 is added on each side.
    const double widen = std::sqrt(h * h + 1.96 * 1.96 * noise * noise) - h;
    return figure.low - widen <= reference && reference <= figure.high + widen;
}

void record(Errors& errors, const tvk::Estimate& estimate, const Reference& ref)
{
    const double n = static_cast<double>(ref.members);
    const tvk::BodyEstimate& body = estimate.bodies[0];
    // Mean error as the Euclidean distance in metres, covariance error relative to the reference's
    // Frobenius norm.
    errors.mean.push_back((body.meanPosition() - ref.mean).norm());
    errors.covariance.push_back((body.positionCovariance() - ref.covariance).norm() / ref.covariance.norm());
    const tvk::EstimateFigure& p = estimate.probability(0, 0).probability;
    errors.probability.push_back(p.value - ref.probability);
    errors.probabilityHeld += holds(p, ref.probability, ref.probabilityNoise) ? 1 : 0;
    double explained = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        // Axes on which the reference shows no spread are not asked, so meanAsked counts only axes
        // with variance.
        if (ref.covariance(axis, axis) > 0.0) {
            ++errors.meanAsked;
            errors.meanHeld += holds(body.mean[axis], ref.mean[axis], std::sqrt(ref.covariance(axis, axis) / n)) ? 1 : 0;
        }
        // The mean's ρ² is the average over the three position axes.
        explained += body.mean[axis].explained / 3.0;
    }
    errors.explainedMean.push_back(explained);
    explained = 0.0;
    for (int i = 0; i < 3; ++i) {
        // Upper triangle with the diagonal, six entries, each judged only where both of its
        // variances are positive, with the reference's own noise from the same formula as in
        // reference().
        for (int j = i; j < 3; ++j) {
            if (ref.covariance(i, i) > 0.0 && ref.covariance(j, j) > 0.0) {
                ++errors.covarianceAsked;
                const double noise = std::sqrt((ref.covariance(i, i) * ref.covariance(j, j) +
                                                ref.covariance(i, j) * ref.covariance(i, j)) / n);
                errors.covarianceHeld += holds(body.covarianceAt(i, j), ref.covariance(i, j), noise) ? 1 : 0;
            }
        }
        // The covariance's ρ² is the average over the three position variances alone.
        explained += body.covarianceAt(i, i).explained / 3.0;
    }
    errors.explainedCovariance.push_back(explained);
    errors.explainedProbability.push_back(estimate.probability(0, 0).probability.explained);
}

// Builds five controlled estimators at cost 64 with no linearisation charged (requestFor then sets
// Always), keeps only the time each constructor spent on the linearisation, and converts the
// median into plain runs, rounded up: e.g. 3 ms at 76 µs a run gives ⌈39.5⌉ = 40.
int linearisationCost(const Scene& scene, tvk::Physics& world, double secondsPerRun)
{
    std::vector<double> seconds;
    for (int r = 0; r < 5; ++r) {
        const tvk::Estimator estimator(world, requestFor(scene, Method::Controlled, 64, 0, 1));
        seconds.push_back(estimator.linearisationSeconds());
    }
    return static_cast<int>(std::ceil(median(seconds) / secondsPerRun));
}

struct Options {
    // 2^19 = 524288 reference runs; the stopping budget 2^15 = 32768 members.
    std::uint64_t referenceMembers = std::uint64_t{1} << 19;
    int repetitions = 200;
    int stoppingRepetitions = 9;
    std::uint64_t stoppingBudget = std::uint64_t{1} << 15;
    unsigned threads = 1;
};

void measureScene(const Scene& scene, const Options& options)
{
    std::unique_ptr<tvk::Physics> world = scene.makeWorld(tvk::ResolveMethod::Impulse);
    const auto started = std::chrono::steady_clock::now();
    const Reference ref = reference(scene, *world, options.referenceMembers, options.threads);
    // At least one run, so a linearisation timed below one run's cost still charges the controlled
    // method something.
    const int linearCost = std::max(1, linearisationCost(scene, *world, ref.secondsPerRun));
    // The library's count-based model, printed beside the timed cost for comparison and used for
    // the library's-choice row.
    const double modelCost = tvk::linearisationCostInRuns(*world, {bodyOf(scene)});
    // Built only for the linear prediction on its own: linearMean (the plain run from the mean
    // start) and linearCovariance are compared with the reference.
    const tvk::Estimator linear(*world, requestFor(scene, Method::Controlled, 64, 0, 1));
    const tvk::Estimate alone = linear.run();
    const tvk::BodyEstimate& body = alone.bodies[0];
    const double linearMeanError = (body.linearMean.head<3>() - ref.mean).norm();
    const double linearCovarianceError =
        (body.linearCovariance.topLeftCorner<3, 3>() - ref.covariance).norm() / ref.covariance.norm();
    std::printf("\n## %s: %s\n", scene.name.c_str(), scene.description.c_str());
    std::printf("reference: %llu plain runs, P %.4f (noise %.4f), mean noise %.2g mm, covariance noise %.2g %%; "
                "one run %.3g ms; linearisation %d runs (model %.0f)\n",
                static_cast<unsigned long long>(options.referenceMembers), ref.probability, ref.probabilityNoise,
                1e3 * ref.meanNoise, 100.0 * ref.covarianceNoise, 1e3 * ref.secondsPerRun, linearCost, modelCost);
    std::printf("linearisation alone: mean %.3g mm, covariance %.3g %%, P %.4f\n", 1e3 * linearMeanError,
                100.0 * linearCovarianceError, alone.probability(0, 0).linearProbability);
    std::printf("| cost | method | members | RMSE mean (mm) | ratio | RMSE cov (%%) | ratio | RMSE P | ratio | "
                "held mean | held cov | held P | rho2 mean / cov / P |\n");
    tvk::EnsembleOptions run;
    run.threads = options.threads;
    for (const std::uint64_t cost : {std::uint64_t{64}, std::uint64_t{256}}) {
        // Plain runs first at each cost, so the ratios of the later methods divide by its RMSE,
        // and its own ratios come out as 1.
        double plain[3] = {0.0, 0.0, 0.0};
        for (const Method method : {Method::Plain, Method::QuasiRandom, Method::Controlled}) {
            // The control variate pays for the linearisation first and needs two blocks of two
            // members at least: a cost that leaves less has no row of figures.
            if (method == Method::Controlled && cost < static_cast<std::uint64_t>(linearCost) + 4) {
                std::printf("| %llu | %s | - | not reachable: the linearisation alone costs %d runs |\n",
                            static_cast<unsigned long long>(cost), MethodNames[static_cast<int>(method)], linearCost);
                continue;
            }
            Errors errors;
            std::uint64_t members = 0;
            // Seeds 1000 + rep vary over the repetitions but repeat across methods and costs, so
            // every method sees the same seed sequence.
            for (int rep = 0; rep < options.repetitions; ++rep) {
                const tvk::Estimator estimator(*world, requestFor(scene, method, cost, linearCost, 1000 + rep));
                // The members actually run, after requestFor's rounding to whole replicates.
                members = estimator.request().members;
                record(errors, estimator.run(run), ref);
            }
            const double rms[3] = {Errors::rms(errors.mean), Errors::rms(errors.covariance),
                                   Errors::rms(errors.probability)};
            if (method == Method::Plain) {
                std::copy(rms, rms + 3, plain);
            }
            // A plain RMSE of 0 prints a ratio of 0 rather than dividing by it.
            const auto ratio = [](double a, double b) { return b > 0.0 ? a / b : 0.0; };
            std::printf("| %llu | %s | %llu | %.3g | %.2f | %.3g | %.2f | %.3g | %.2f | %.1f %% | %.1f %% | %.1f %% | "
                        "%.3f / %.3f / %.3f |\n",
                        static_cast<unsigned long long>(cost), MethodNames[static_cast<int>(method)],
                        static_cast<unsigned long long>(members), 1e3 * rms[0], ratio(rms[0], plain[0]), 100.0 * rms[1],
                        ratio(rms[1], plain[1]), rms[2], ratio(rms[2], plain[2]),
                        100.0 * errors.meanHeld / std::max(1, errors.meanAsked),
                        100.0 * errors.covarianceHeld / std::max(1, errors.covarianceAsked),
                        100.0 * errors.probabilityHeld / options.repetitions, median(errors.explainedMean),
                        median(errors.explainedCovariance), median(errors.explainedProbability));
            std::fflush(stdout);
        }
        // What an estimator asked for `cost` members chooses on its own (EstimateLinearisation::WhenItPays).
        std::printf("| %llu | library's choice | %s: the model's %.0f runs %s a quarter of %llu |\n",
                    static_cast<unsigned long long>(cost),
                    4.0 * modelCost <= static_cast<double>(cost) ? "QR + control" : "quasi-random", modelCost,
                    4.0 * modelCost <= static_cast<double>(cost) ? "within" : "over",
                    static_cast<unsigned long long>(cost));
    }
    // Runs to reach ±0.01 in the probability (median over repetitions; the linearisation's
    // cost added where it is used).
    std::printf("runs to reach +-0.01 in P (median of %d, budget %llu):", options.stoppingRepetitions,
                static_cast<unsigned long long>(options.stoppingBudget));
    double plainRuns = 0.0;
    for (const Method method : {Method::Plain, Method::QuasiRandom, Method::Controlled}) {
        std::vector<double> runs;
        int met = 0;
        for (int rep = 0; rep < options.stoppingRepetitions; ++rep) {
            // Takes the sampling and linearisation setting from a cost-64 request, then widens the
            // budget: plain blocks of 32 and quasi-random replicates of 16 (a power of two), so
            // 32768 members give 1024 or 2048 blocks.
            tvk::EstimateRequest request = requestFor(scene, method, 64, linearCost, 5000 + rep);
            request.blockSize = method == Method::Plain ? 32 : 16;
            request.members = options.stoppingBudget;
            const tvk::Estimator estimator(*world, request);
            tvk::EstimatePrecision precision;
            precision.probabilityHalfWidth = 0.01;
            // Stops at the first check where the probability's half-width is at most 0.01 or at
            // the budget; precisionMet tells which.
            const tvk::Estimate estimate = estimator.runUntil(precision, run);
            met += estimate.precisionMet ? 1 : 0;
            // The controlled method is charged its linearisation so that the runs compare at equal
            // cost.
            runs.push_back(static_cast<double>(estimate.members) + (method == Method::Controlled ? linearCost : 0));
        }
        const double m = median(runs);
        if (method == Method::Plain) {
            plainRuns = m;
        }
        std::printf(" %s %.0f (%.2f, met %d of %d);", MethodNames[static_cast<int>(method)], m, m / plainRuns, met,
                    options.stoppingRepetitions);
    }
    std::printf("\nscene time %.0f s\n", secondsSince(started));
    std::fflush(stdout);
}

} // namespace

// Parses the options, then measures each listed scene in turn, or only those named by --scene.
int main(int argc, char** argv)
{
    Options options;
    std::vector<std::string> only;
    CLI::App app{"Measures the estimators of TolvekEstimate against a large plain ensemble."};
    app.add_option("--reference", options.referenceMembers, "Plain runs of the reference")->capture_default_str();
    app.add_option("--repetitions", options.repetitions, "Estimates per method and cost")->capture_default_str();
    app.add_option("--stopping-repetitions", options.stoppingRepetitions, "Runs of the stopping rule per method")
        ->capture_default_str();
    app.add_option("--threads", options.threads, "Worker threads")->capture_default_str();
    app.add_option("--scene", only, "Only these scenes");
    // CLI11_PARSE returns from main on a parse error or a help request.
    CLI11_PARSE(app, argc, argv);

    std::vector<Scene> scenes = {accuracy::bounceScene(), accuracy::pegScene(),         accuracy::movedPegScene(),
                                 accuracy::grazeScene(),  accuracy::dropScene(),        accuracy::cubeOverPegScene(),
                                 accuracy::slabOverBlockScene(), accuracy::gateScene(), accuracy::pairScene(),
                                 accuracy::doubleBounceScene()};
    std::printf("# estimate_accuracy: Impulse law, reference %llu runs, %d repetitions, %u thread(s)\n",
                static_cast<unsigned long long>(options.referenceMembers), options.repetitions, options.threads);
    for (const Scene& scene : scenes) {
        // A scene is skipped only when names were given and its name is not among them.
        if (!only.empty() && std::find(only.begin(), only.end(), scene.name) == only.end()) {
            continue;
        }
        measureScene(scene, options);
    }
    return 0;
}
