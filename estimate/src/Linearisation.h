#pragma once

// The linear prediction of an estimator: the world carried once through the saltation
// propagator, every body that is uncertain or estimated tracked, and each estimated body's
// end-state map brought into the ensemble's conventions.
//
// Conventions. The propagator's rigid deviation is (δp, δv, δθ, δω) with δθ the body-frame
// rotation vector of q̄ ⊗ exp(δθ), as the ensemble's draw and statistics take it, so the map's
// columns and rows are used as they are. A tracked body that the propagator marks diverged
// leaves the linearisation without a map (ok false, the note says which, when and why).
#include <tvk/Ensemble.h>
#include <tvk/Estimate.h>

#include <Eigen/Geometry>

#include <string>
#include <vector>

namespace tvk {
namespace estimate {

struct LinearBody {
    BodyRef body;
    /// 6 (particle) or 12 (rigid body) rows × 6 per start block (see Estimator::endStateMap).
    Eigen::MatrixXd map;
    /// The mean run's end position and velocity (m, m/s).
    Eigen::Matrix<double, 6, 1> mean = Eigen::Matrix<double, 6, 1>::Zero();
    /// M Σ Mᵀ of the position and velocity rows.
    Matrix6d covariance = Matrix6d::Zero();
    /// The radius by which a target is grown for the linear prediction's event about the
    /// body's reference point: a particle's radius; for a rigid body, the distance from its
    /// origin to the far side of its bounding sphere (m).
    double reach = 0.0;
};

struct Linearisation {
    bool made = false; ///< see EstimateLinearisation
    bool ok = false;   ///< made, and no tracked body diverged
    std::string note;  ///< why not ok (empty where nothing asked for it)
    std::vector<StartBlock> blocks;
    /// Per start block: the record's mean (position and velocity, or orientation as a
    /// quaternion and angular velocity) that a member's deviation is taken from.
    std::vector<Eigen::Vector3d> blockMeanFirst;
    std::vector<Eigen::Vector3d> blockMeanSecond;
    std::vector<Eigen::Quaterniond> blockOrientation;
    std::vector<LinearBody> bodies;
    /// Quasi-random axes (D × D, column-major), empty for none.
    std::vector<double> axes;
    double seconds = 0.0;

    Eigen::Index columns() const { return static_cast<Eigen::Index>(6 * blocks.size()); }
};

/// The linearisation of `world` for `request` and the estimated `bodies` (validated); where
/// it is not made, the start blocks, their means and the bodies' reaches, maps zero.
Linearisation linearise(const Physics& world, const EstimateRequest& request, const std::vector<BodyRef>& bodies);

/// linearisationCostInRuns for validated estimated `bodies`.
double linearisationCost(const Physics& world, const std::vector<BodyRef>& bodies);

} // namespace estimate
} // namespace tvk
