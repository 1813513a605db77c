#include "MonteCarlo.h"

#include <tvk/Ensemble.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace accuracy {
namespace {

struct Accumulator {
    int count = 0;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();

    void add(const Eigen::Vector3d& x)
    {
        ++count;
        const Eigen::Vector3d before = x - mean;
        mean += before / count;
        scatter += before * (x - mean).transpose();
    }

    Eigen::Matrix3d covariance() const
    {
        const Eigen::Matrix3d symmetric = 0.5 * (scatter + scatter.transpose());
        return symmetric / std::max(1, count - 1);
    }
};

} // namespace

Reference runMonteCarlo(const Scene& scene, tvk::ResolveMethod law, int members, std::uint64_t seed)
{
    // The ensemble runner draws the tracked body's start from the covariances in its records
    // (a rigid body's orientation error about its body frame: the scenes start rigid bodies
    // unrotated with isotropic orientation spread, where that is the world-frame error the
    // propagators carry), steps every member with the plain step on every core, and keeps
    // every member's end state, from which the batches of the sampling noise are formed.
    const std::unique_ptr<tvk::Physics> world = scene.makeWorld(law);
    tvk::EnsembleRequest request;
    request.members = static_cast<std::uint64_t>(members);
    request.steps = static_cast<std::uint32_t>(scene.steps);
    request.dt = scene.timeStep;
    request.contactLaw = law;
    request.seed = seed;
    request.keepEndStates = true;
    const auto start = std::chrono::steady_clock::now();
    const tvk::EnsembleResult result = tvk::runEnsemble(*world, request);

    Reference reference;
    reference.members = members;
    reference.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t bodies = result.bodies.size();
    const std::size_t tracked = scene.tracked.kind == BodyKind::Particle
                                    ? scene.tracked.index
                                    : world->getParticleState().particles.size() + scene.tracked.index;
    reference.mean = result.bodies[tracked].meanPosition;
    reference.covariance = result.bodies[tracked].covariance.topLeftCorner<3, 3>();

    Eigen::Vector3d boxMin;
    Eigen::Vector3d boxMax;
    scene.targetFor(*world, boxMin, boxMax);
    constexpr int Batches = 20;
    std::vector<Accumulator> batches(Batches);
    int inTarget = 0;
    for (int member = 0; member < members; ++member) {
        const float* position =
            &result.endStates[(static_cast<std::size_t>(member) * bodies + tracked) * tvk::EnsembleResult::EndStateFloats];
        const Eigen::Vector3d end(position[0], position[1], position[2]);
        batches[member % Batches].add(end);
        if ((end.array() >= boxMin.array()).all() && (end.array() <= boxMax.array()).all()) {
            ++inTarget;
        }
    }
    reference.targetShare = static_cast<double>(inTarget) / members;

    const double n = members;
    reference.meanNoise = std::sqrt(reference.covariance.trace() / n);
    double spread = 0.0;
    for (const Accumulator& batch : batches) {
        spread += (batch.covariance() - reference.covariance).squaredNorm();
    }
    reference.covarianceNoise =
        std::sqrt(spread / (Batches - 1) / Batches) / std::max(1e-300, reference.covariance.norm());
    reference.shareNoise = std::sqrt(reference.targetShare * (1.0 - reference.targetShare) / n);
    return reference;
}

} // namespace accuracy
