#pragma once

#include <tvk/MathTypes.h>

namespace tvk {

/// The unit quaternion of the rotation whose half rotation vector is `h` (a rotation by
/// 2|h| about h/|h|). Below `epsilon` the normalised (h, 1) replaces the sine–cosine form.
/// Single precision.
Quat quaternionExp(const Vector3& h, float epsilon);

/// Distance from the centre of the ellipsoid described by the symmetric `shape` to its
/// surface, along a unit vector perpendicular to `direction`. The ellipsoid's axes are the
/// eigenvectors of `shape`; its semi-axes are the absolute eigenvalues, or their square
/// roots with `takeSquareRoot` (for a covariance). A zero semi-axis that the perpendicular
/// meets gives 0; one it does not meet is ignored, so the result is always finite.
float ellipsoidRadiusPerpendicular(const Vector3& direction, const Matrix3d& shape,
                                   bool takeSquareRoot);

/// The largest eigenvalue of a symmetric 3 × 3 matrix (only its lower triangle is read).
double largestEigenvalue(const Matrix3d& symmetric);

/// Q · diag(min(λi, cap)) · Qᵀ for the eigen decomposition Q · diag(λi) · Qᵀ of a symmetric
/// 3 × 3 matrix (only its lower triangle is read): every eigenvalue above `cap` is lowered
/// to it, the eigenvectors are kept.
Matrix3d capEigenvalues(const Matrix3d& symmetric, double cap);

} // namespace tvk
