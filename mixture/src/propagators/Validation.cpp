/*
 * Holds the out-of-line throws and template bodies behind the inline checks. Each throw formats
 * the argument's name and value with a stream and raises std::invalid_argument. requireCovariance
 * tests finiteness, then symmetry, then the smallest eigenvalue, and describes the matrix in the
 * message when any test fails.
 */
#include "propagators/Validation.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace tvk {
namespace mixture {

void throwNotPositive(const char* where, const char* name, double value)
{
    std::ostringstream message;
    message << where << ": " << name << " must be positive and finite, is " << value;
    throw std::invalid_argument(message.str());
}

void throwBadIndex(const char* where, const char* name, unsigned index, std::size_t count)
{
    std::ostringstream message;
    message << where << ": " << name << " " << index << " is out of range (" << count << ")";
    throw std::invalid_argument(message.str());
}

void throwNotPlainLaw(const char* where, ResolveMethod method)
{
    std::ostringstream message;
    // The method is printed as its integer value.
    message << where << ": the world's resolveMethod must be Impulse or Penalty, is " << static_cast<int>(method);
    throw std::invalid_argument(message.str());
}

template <typename Matrix>
std::string describe(const Matrix& covariance)
{
    std::ostringstream text;
    const Eigen::IOFormat format(Eigen::StreamPrecision, Eigen::DontAlignCols, ", ", "; ", "", "", "[", "]");
    text << covariance.format(format);
    return text.str();
}

template <typename Matrix>
void requireCovariance(const char* where, const char* name, const Matrix& covariance)
{
    const double largest = covariance.cwiseAbs().maxCoeff();
    bool valid = covariance.allFinite();
    // An all-zero matrix skips both tests and counts as valid.
    if (valid && largest > 0.0) {
        // The tolerance scales with the largest entry: with largest 2, an asymmetry up to 2e-9
        // passes.
        valid = (covariance - covariance.transpose()).cwiseAbs().maxCoeff() <= 1e-9 * largest;
        if (valid) {
            const Eigen::SelfAdjointEigenSolver<Matrix> solver(covariance, Eigen::EigenvaluesOnly);
            // The solver returns eigenvalues in ascending order, so index 0 is the smallest.
            valid = solver.eigenvalues()[0] >= -1e-9 * largest;
        }
    }
    if (!valid) {
        throw std::invalid_argument(std::string(where) + ": " + name +
                                    " must be a finite, symmetric, positive semi-definite matrix, is " +
                                    describe(covariance));
    }
}

// Explicit instantiations let the header's declarations link for these two sizes; other matrix
// types do not.
template void requireCovariance(const char*, const char*, const Matrix6d&);
template void requireCovariance(const char*, const char*, const Matrix12d&);
template std::string describe(const Matrix6d&);
template std::string describe(const Matrix12d&);

} // namespace mixture
} // namespace tvk
