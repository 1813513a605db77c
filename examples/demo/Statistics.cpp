/*
 * Keeps a running mean and covariance of a stream of points, splits a point list into two
 * interleaved halves, and turns covariance matrices into the error and spread figures that the
 * demo reports.
 */
#include "Statistics.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>

namespace demo {

void Moments::add(const Vec3& point)
{
    // Worked example: adding (2,0,0) then (4,0,0) gives a mean of (3,0,0). The second step adds
    // before (2,0,0) times after (1,0,0), so scatter xx becomes 2 and covariance() returns 2/(2−1)
    // = 2.
    ++count_;
    const Vec3 before = point - mean_;
    mean_ += before / count_;
    scatter_ += before * (point - mean_).transpose();
}

Mat3 Moments::covariance() const
{
    if (count_ < 2) {
        return Mat3::Zero();
    }
    // The update adds before · afterᵀ, which is symmetric only up to rounding.
    const Mat3 symmetric = 0.5 * (scatter_ + scatter_.transpose());
    return symmetric / (count_ - 1);
}

double relativeFrobeniusError(const Mat3& estimate, const Mat3& reference)
{
    return (estimate - reference).norm() / reference.norm();
}

double widestStandardDeviation(const Mat3& covariance)
{
    const Eigen::SelfAdjointEigenSolver<Mat3> solver(covariance, Eigen::EigenvaluesOnly);
    return std::sqrt(std::max(0.0, solver.eigenvalues()[2]));
}

void splitMoments(const std::vector<Vec3>& points, Moments& first, Moments& second)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        (i % 2 == 0 ? first : second).add(points[i]);
    }
}

} // namespace demo
