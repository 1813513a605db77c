#pragma once

// The linearised global propagation evaluated densely: the model run once on numbers that
// carry derivatives with respect to all 6N inputs, the Jacobian read off row by row, and
// J P Jᵀ formed with dense products. Slow (cubic in N) and simple: the reference that the
// library's sparse assembly is checked and measured against.
#include "uncertainty/LinearizedStepModel.h"

#include <Eigen/Core>
#include <unsupported/Eigen/AutoDiff>

namespace tvk::test {

struct DenseLinearization {
    Eigen::VectorXd output;   ///< the model's value
    Eigen::MatrixXd jacobian; ///< ∂ output / ∂ input, dense
};

/// The model's value and Jacobian at `input`, every input seeded with its unit derivative.
inline DenseLinearization linearizeDensely(const LinearizedStepModel& model,
                                           const Eigen::VectorXd& input)
{
    using Scalar = Eigen::AutoDiffScalar<Eigen::VectorXd>;
    const Eigen::Index size = input.size();
    LinearizedStepModel::Vector<Scalar> seeded(size);
    for (Eigen::Index k = 0; k < size; ++k) {
        seeded[k] = Scalar(input[k], static_cast<int>(size), static_cast<int>(k));
    }
    const LinearizedStepModel::Vector<Scalar> result = model(seeded);

    DenseLinearization dense;
    dense.output.resize(result.size());
    dense.jacobian.setZero(result.size(), size);
    for (Eigen::Index k = 0; k < result.size(); ++k) {
        dense.output[k] = result[k].value();
        // A constant output carries no derivative vector: its row stays zero.
        if (result[k].derivatives().size() == size) {
            dense.jacobian.row(k) = result[k].derivatives().transpose();
        }
    }
    return dense;
}

/// (J · P) · Jᵀ with dense products.
inline Eigen::MatrixXd propagateDensely(const Eigen::MatrixXd& jacobian,
                                        const Eigen::MatrixXd& covariance)
{
    const Eigen::MatrixXd left = jacobian * covariance;
    return left * jacobian.transpose();
}

} // namespace tvk::test
