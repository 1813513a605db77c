#include "Methods.h"

#include "Stopwatch.h"

#include <Eigen/Eigenvalues>

#include <algorithm>

namespace demo {

namespace {

using tvk::Matrix6d;
using tvk::ResolveMethod;

// The ball's position covariance (m²) as the method's record holds it.
Mat3 positionCovariance(const tvk::Particle& ball, UncertaintyForm form)
{
    if (form == UncertaintyForm::Spread) {
        const Matrix6d squared = ball.covariance * ball.covariance;
        return squared.topLeftCorner<3, 3>();
    }
    return ball.covariance.topLeftCorner<3, 3>();
}

// Puts the start uncertainty into the form that `form` expects. The linearised global step
// builds its joint covariance from the particles' own when it starts.
void seedUncertainty(tvk::Physics& world, UncertaintyForm form)
{
    tvk::Particle& ball = world.getParticleState().particles[0];
    switch (form) {
    case UncertaintyForm::Spread: {
        const Eigen::SelfAdjointEigenSolver<Matrix6d> solver(ball.covariance);
        ball.covariance = solver.operatorSqrt();
        const Eigen::SelfAdjointEigenSolver<Mat3> position(ball.covariance.topLeftCorner<3, 3>(),
                                                           Eigen::EigenvaluesOnly);
        ball.positionUncertainty = static_cast<float>(position.eigenvalues()[2]);
        break;
    }
    case UncertaintyForm::Covariance:
        ball.positionUncertainty =
            static_cast<float>(widestStandardDeviation(ball.covariance.topLeftCorner<3, 3>()));
        break;
    case UncertaintyForm::CovarianceOnly:
        break;
    }
}

void record(Track& track, tvk::Physics& world, UncertaintyForm form)
{
    const tvk::Particle& ball = world.getParticleState().particles[0];
    track.append(toVec3(ball.position), positionCovariance(ball, form));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

const char* contactLawName(tvk::ResolveMethod contactLaw)
{
    return contactLaw == ResolveMethod::Impulse ? "impulse" : "penalty";
}

const std::vector<Method>& uncertaintyMethods()
{
    using F = UncertaintyForm;
    static const std::vector<Method> methods = {
        {"PenaltySpread", ResolveMethod::PenaltySpread, ResolveMethod::Penalty, F::Spread},
        {"PenaltyLinearized", ResolveMethod::PenaltyLinearized, ResolveMethod::Penalty, F::Covariance},
        {"PenaltySampled", ResolveMethod::PenaltySampled, ResolveMethod::Penalty, F::Covariance},
        {"UnscentedPenalty", ResolveMethod::UnscentedPenalty, ResolveMethod::Penalty, F::CovarianceOnly},
        {"LinearizedGlobal", ResolveMethod::LinearizedGlobal, ResolveMethod::Penalty, F::CovarianceOnly},
        {"ImpulseSpread", ResolveMethod::ImpulseSpread, ResolveMethod::Impulse, F::Spread},
        {"ImpulseLinearized", ResolveMethod::ImpulseLinearized, ResolveMethod::Impulse, F::Covariance},
        {"UnscentedImpulse", ResolveMethod::UnscentedImpulse, ResolveMethod::Impulse, F::CovarianceOnly},
    };
    return methods;
}

MethodRun runMethod(const Scene& scene, const Method& method, int steps, int repetitions)
{
    MethodRun run;
    std::vector<double> seconds;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        std::unique_ptr<tvk::Physics> world = scene.makeWorld(method.resolveMethod);
        seedUncertainty(*world, method.form);
        Track track;
        track.mean.reserve(static_cast<std::size_t>(steps) + 1);
        track.covariance.reserve(static_cast<std::size_t>(steps) + 1);
        record(track, *world, method.form);

        const Stopwatch stopwatch;
        for (int step = 0; step < steps; ++step) {
            world->update(scene.timeStep);
            record(track, *world, method.form);
        }
        seconds.push_back(stopwatch.seconds());
        run.track = std::move(track);

        tvk::Particle& last = world->getParticleState().particles[0];
        if (method.form == UncertaintyForm::CovarianceOnly) {
            last.positionUncertainty = static_cast<float>(widestStandardDeviation(run.track.covariance.back()));
        }
        run.sigma = last.positionUncertainty;
        run.probability = world->particleCollisionProbabilityAABB(0, scene.target.min, scene.target.max);
    }
    run.seconds = median(std::move(seconds));
    return run;
}

double timePlainRun(const Scene& scene, tvk::ResolveMethod contactLaw, int steps, int repetitions)
{
    std::vector<double> seconds;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        std::unique_ptr<tvk::Physics> world = scene.makeWorld(contactLaw);
        const Stopwatch stopwatch;
        for (int step = 0; step < steps; ++step) {
            world->update(scene.timeStep);
        }
        seconds.push_back(stopwatch.seconds());
    }
    return median(std::move(seconds));
}

} // namespace demo
