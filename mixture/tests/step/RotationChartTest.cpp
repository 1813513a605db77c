// The chart in which rigid-body components are split and merged: the left Jacobian of the
// rotation vector against finite differences of the exponential map (also at the exact zero
// and near a half turn), and the covariance carried there and back unchanged.
#include "step/RotationChart.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

namespace tvk {
namespace mixture {
namespace {

Eigen::Quaterniond exponential(const Eigen::Vector3d& theta)
{
    const double angle = theta.norm();
    return angle > 0.0 ? Eigen::Quaterniond(Eigen::AngleAxisd(angle, theta / angle)) : Eigen::Quaterniond::Identity();
}

Eigen::Vector3d logarithm(const Eigen::Quaterniond& q)
{
    const Eigen::AngleAxisd turn(q.w() < 0.0 ? Eigen::Quaterniond(-q.coeffs()) : q);
    return turn.angle() * turn.axis();
}

TEST(RotationChart, LeftJacobianMatchesFiniteDifferencesOfTheExponential)
{
    const Eigen::Vector3d thetas[] = {Eigen::Vector3d::Zero(), Eigen::Vector3d(0.3, -0.2, 0.1),
                                      Eigen::Vector3d(1.2, 0.4, -0.8), Eigen::Vector3d(0.0, 0.0, 3.0)};
    for (const Eigen::Vector3d& theta : thetas) {
        SCOPED_TRACE(theta.transpose());
        // exp(θ + h eᵢ) ⊗ exp(θ)⁻¹ = exp(h J eᵢ) to first order.
        Matrix3d differences;
        const double h = 1e-6;
        for (int i = 0; i < 3; ++i) {
            const Eigen::Vector3d step = h * Eigen::Vector3d::Unit(i);
            const Eigen::Vector3d up = logarithm(exponential(theta + step) * exponential(theta).conjugate());
            const Eigen::Vector3d down = logarithm(exponential(theta - step) * exponential(theta).conjugate());
            differences.col(i) = (up - down) / (2.0 * h);
        }
        EXPECT_LT((leftJacobian(theta) - differences).norm(), 1e-6) << leftJacobian(theta) << "\n\n" << differences;
    }
}

TEST(RotationChart, ACovarianceComesBackFromTheChartUnchanged)
{
    Eigen::Matrix<double, 12, 12> factor = Eigen::Matrix<double, 12, 12>::Zero();
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j <= i; ++j) {
            factor(i, j) = 0.1 * (1 + (3 * i + 5 * j) % 7);
        }
    }
    const Matrix12d covariance = factor * factor.transpose();
    const Eigen::Vector3d theta(1.2, 0.4, -0.8);
    const Matrix12d chart = toChart(covariance, theta);
    EXPECT_GT((chart - covariance).norm(), 1e-3 * covariance.norm()) << "far from the reference the chart differs";
    EXPECT_LT((fromChart(chart, theta) - covariance).norm(), 1e-12 * covariance.norm());
    // Position and velocity rows are the component's own.
    EXPECT_TRUE((chart.topLeftCorner<6, 6>().array() == covariance.topLeftCorner<6, 6>().array()).all());
}

} // namespace
} // namespace mixture
} // namespace tvk
