#include "numeric/NumericRoutines.h"

#include <Eigen/Eigenvalues>

#include <cmath>

namespace tvk {

// The routines below use the iterative self-adjoint solver as Eigen provides it: eigenvalues in
// ascending order, only the lower triangle read, its failure status not consulted.

double largestEigenvalue(const Matrix3d& symmetric)
{
    Eigen::SelfAdjointEigenSolver<Matrix3d> solver(symmetric, Eigen::EigenvaluesOnly);
    return solver.eigenvalues()(2);
}

Matrix3d capEigenvalues(const Matrix3d& symmetric, double cap)
{
    Eigen::SelfAdjointEigenSolver<Matrix3d> solver(symmetric, Eigen::ComputeEigenvectors);
    const Eigen::Vector3d capped = solver.eigenvalues().cwiseMin(cap);
    const Matrix3d& q = solver.eigenvectors();
    return q * capped.asDiagonal() * q.transpose();
}

float ellipsoidRadiusPerpendicular(const Vector3& direction, const Matrix3d& shape,
                                   bool takeSquareRoot)
{
    const Vector3 n = direction / Vectormath::Aos::length(direction);
    // A NaN component compares unequal to 0 and takes the first branch.
    Vector3 p = (n.getX() != 0.0f || n.getY() != 0.0f) ? Vector3(-n.getY(), n.getX(), 0.0f)
                                                        : Vector3(-n.getZ(), 0.0f, 0.0f);
    p = p / Vectormath::Aos::length(p);
    const Eigen::Vector3d perpendicular(p.getX(), p.getY(), p.getZ());

    Eigen::SelfAdjointEigenSolver<Matrix3d> solver(shape, Eigen::ComputeEigenvectors);
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double lambda = std::abs(solver.eigenvalues()(i));
        const double semiAxis = takeSquareRoot ? std::sqrt(lambda) : lambda;
        const double component = perpendicular.dot(solver.eigenvectors().col(i));
        const double numerator = component * component;
        // A zero semi-axis the perpendicular does not meet would give 0/0: it adds nothing.
        if (numerator != 0.0) {
            sum += numerator / (semiAxis * semiAxis);
        }
    }
    return static_cast<float>(1.0 / std::sqrt(sum));
}

} // namespace tvk
