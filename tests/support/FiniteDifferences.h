#pragma once

// Central-difference Jacobians, to check the derivatives that automatic differentiation
// produces.
#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace tvk::test {

/// ∂f/∂x at x by central differences with step h · max(1, |x_i|) per input. `f` maps an
/// Eigen vector of doubles, of fixed or dynamic size, to an Eigen vector of doubles.
template <int Inputs, typename Function>
auto centralDifferenceJacobian(const Function& f, const Eigen::Matrix<double, Inputs, 1>& x,
                               double h = 1e-6)
{
    using Output = decltype(f(x));
    Eigen::Matrix<double, Output::RowsAtCompileTime, Inputs> jacobian;
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        const double step = h * std::max(1.0, std::abs(x(i)));
        Eigen::Matrix<double, Inputs, 1> forward = x;
        Eigen::Matrix<double, Inputs, 1> backward = x;
        forward(i) += step;
        backward(i) -= step;
        const Output column = (f(forward) - f(backward)) / (forward(i) - backward(i));
        if (i == 0) {
            jacobian.resize(column.size(), x.size());
        }
        jacobian.col(i) = column;
    }
    return jacobian;
}

} // namespace tvk::test
