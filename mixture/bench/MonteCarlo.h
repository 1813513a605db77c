#pragma once

// The reference of the accuracy program: an ensemble of plain runs of a scene (the runner of
// <tvk/Ensemble.h>) from start states drawn from the tracked body's start distribution, with
// the statistics of where the body ends.
#include "AccuracyScenes.h"

#include <Eigen/Core>

#include <cstdint>

namespace accuracy {

struct Reference {
    int members = 0;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();       ///< of the final position (m)
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero(); ///< of the final position (m²)
    double targetShare = 0.0;                             ///< members that end in the target
    // Sampling noise (one standard error): of the mean (m, the norm of its standard error),
    // of the covariance (relative Frobenius norm, from 20 batches) and of the share.
    double meanNoise = 0.0;
    double covarianceNoise = 0.0;
    double shareNoise = 0.0;
    double seconds = 0.0; ///< wall time of all members
};

/// `members` plain runs of `scene` under `law`, start states from a fixed seed.
Reference runMonteCarlo(const Scene& scene, tvk::ResolveMethod law, int members, std::uint64_t seed);

} // namespace accuracy
