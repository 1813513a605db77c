#pragma once

// Checks of sample statistics against their exact values within sampling error.
//
// With n members from a normal distribution of covariance Σ, a sample mean's component i
// has the standard error √(Σii / n) and a sample covariance's entry (i, j) about
// √((Σii Σjj + Σij²) / (n − 1)). Every check allows Z such errors: at Z = 4.5 one check
// fails for a random seed with probability 7 · 10⁻⁶, so the few hundred checks of the
// suite fail together with probability below 0.3 %. The seeds are fixed, so a passing
// test keeps passing; the bound says how much a seed was allowed to be lucky.
#include <tvk/MathTypes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tvk::test {

constexpr double Z = 4.5;

using Vector6d = Eigen::Matrix<double, 6, 1>;

/// Expects `mean` (of n samples) within Z standard errors of `exact`, plus `slack` for
/// the rounding of the single-precision state.
inline void expectMeanWithinSamplingError(const Vector6d& mean, const Vector6d& exact,
                                          const Matrix6d& exactCovariance, double n, double slack,
                                          const std::string& what)
{
    for (int i = 0; i < 6; ++i) {
        const double bound = Z * std::sqrt(exactCovariance(i, i) / n) + slack;
        EXPECT_NEAR(mean[i], exact[i], bound) << what << ", component " << i;
    }
}

/// Expects every entry of `covariance` (of n samples) within Z standard errors of `exact`,
/// plus `slack`.
inline void expectCovarianceWithinSamplingError(const Matrix6d& covariance, const Matrix6d& exact, double n,
                                                double slack, const std::string& what)
{
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j <= i; ++j) {
            const double error = std::sqrt((exact(i, i) * exact(j, j) + exact(i, j) * exact(i, j)) / (n - 1.0));
            EXPECT_NEAR(covariance(i, j), exact(i, j), Z * error + slack) << what << ", entry " << i << ", " << j;
            EXPECT_EQ(covariance(i, j), covariance(j, i)) << what << ": symmetric";
        }
    }
}

} // namespace tvk::test
