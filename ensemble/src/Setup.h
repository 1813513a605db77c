#pragma once

// Everything the workers of an ensemble read: the template's records, the square roots of
// the start covariances, the layout of the statistics and the reference orientations.
// Written while the ensemble is made, read-only afterwards, so that workers on any number
// of threads share it without locks.
#include "Layout.h"
#include "ScrambledSobol.h"

#include <tvk/Ensemble.h>

#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvk {
namespace ensemble {

namespace batch {
struct BatchPlan;
} // namespace batch

struct Setup {
    EnsembleRequest request;
    Layout layout;
    std::uint64_t fingerprint = 0;

    /// A copy of the template, stepping with the request's contact law; every worker's
    /// world is a copy of it, and so collides as the template does.
    std::unique_ptr<Physics> prototype;

    /// The template's records: every member starts from them before its draw.
    std::vector<Particle> particles;
    std::vector<RigidBody> rigidBodies;
    std::int64_t particleStepCount = 0;
    std::int64_t rigidBodyStepCount = 0;
    float particleTimeStep = 0.0f;
    float rigidBodyTimeStep = 0.0f;
    /// Root of each rigid body's sphere tree (null without one).
    std::vector<const SphereNode*> treeRoots;

    /// The batched stepper's plan of the prototype, or null where its step cannot be batched,
    /// and then why not.
    std::shared_ptr<const batch::BatchPlan> batchPlan;
    std::string plainReason;

    /// Per body slot: S with S Sᵀ = the (position, velocity) covariance, and whether it is
    /// not zero (a zero factor draws nothing).
    std::vector<Matrix6d> linearFactors;
    std::vector<bool> drawsLinear;
    /// Per rigid body: the same for (orientation error, angular velocity).
    std::vector<Matrix6d> angularFactors;
    std::vector<bool> drawsAngular;
    /// Entries of the start's normal vector: 6 per drawn block (startBlocks).
    std::size_t startDimensions = 0;

    /// QuasiRandom: the Sobol' directions of the start's dimensions, log2 of the replicate
    /// size, and the axes U (D × D; empty for the identity).
    std::unique_ptr<SobolDirections> sobol;
    unsigned replicateBits = 0;
    Eigen::MatrixXd axes;

    /// Orientations of the rigid bodies in the member that starts at the mean: per
    /// trajectory step of the layout, then at the end; rigid body by rigid body.
    std::vector<Eigen::Quaterniond> referenceOrientations;

    const Eigen::Quaterniond& referenceAtTrajectoryStep(std::size_t stepSlot, std::size_t rigidBody) const
    {
        return referenceOrientations[stepSlot * layout.rigidBodyCount + rigidBody];
    }
    const Eigen::Quaterniond& referenceAtEnd(std::size_t rigidBody) const
    {
        return referenceOrientations[layout.trajectorySteps.size() * layout.rigidBodyCount + rigidBody];
    }
};

} // namespace ensemble
} // namespace tvk

namespace tvk {

struct Ensemble::Impl {
    ensemble::Setup setup;
};

} // namespace tvk
