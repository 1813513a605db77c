#pragma once

// Probability that a point distributed normally, with any covariance, lies in an
// axis-aligned box or a ball. Double precision.
#include <tvk/mixture/Export.h>

#include <Eigen/Core>

namespace tvk {

/// P(x ∈ [boxMin, boxMax]) for x ~ N(mean, covariance), covariance symmetric positive
/// semi-definite (3 × 3, m²; directions without spread are allowed). 0 for an empty box.
///
/// Method: sequential conditioning (Genz). With x = mean + L z, L the Cholesky factor taken
/// with the widest remaining variable first, the box bounds each z_i linearly in the z before
/// it; drawing z_i through Φ⁻¹ of a uniform variable on its admissible range makes the
/// integrand smooth on the unit square, integrated with 16 × 16 Gauss–Legendre nodes.
/// Absolute error below 1e-5 in the tests.
TVK_MIXTURE_API double gaussianBoxProbability(const Eigen::Vector3d& mean, const Eigen::Matrix3d& covariance,
                                              const Eigen::Vector3d& boxMin, const Eigen::Vector3d& boxMax);

/// P(|x − centre| ≤ radius) for x ~ N(mean, covariance); 0 for a negative radius.
///
/// Method: in the coordinates z where x = mean + S z, z standard normal (S from the
/// covariance's eigen-decomposition, over the directions that have spread), the ball is
/// convex, so every ray from the origin meets it in one interval of radii; the probability
/// is the mean, over ray directions, of the chi distribution's mass on that interval.
/// Directions: two for one spread direction, 128 evenly spaced for two, 24 Gauss–Legendre
/// latitudes times 48 longitudes for three. Absolute error about 1e-4 for balls not much
/// smaller than the spread.
TVK_MIXTURE_API double gaussianBallProbability(const Eigen::Vector3d& mean, const Eigen::Matrix3d& covariance,
                                               const Eigen::Vector3d& centre, double radius);

} // namespace tvk
