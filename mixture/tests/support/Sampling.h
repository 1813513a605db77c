#pragma once

// Reproducible normal samples for the Monte-Carlo expectations of the tests: the Box–Muller
// transform of a 64-bit Mersenne Twister, written out so that the draws do not depend on the
// standard library.
#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <cmath>
#include <cstdint>
#include <random>

namespace tvk {
namespace testing {

class NormalSource {
public:
    explicit NormalSource(std::uint64_t seed) : engine_(seed) {}

    double next()
    {
        if (cached_) {
            cached_ = false;
            return cache_;
        }
        const double u1 = 1.0 - static_cast<double>(engine_() >> 11) * 0x1.0p-53;
        const double u2 = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
        const double radius = std::sqrt(-2.0 * std::log(u1));
        cache_ = radius * std::sin(6.283185307179586 * u2);
        cached_ = true;
        return radius * std::cos(6.283185307179586 * u2);
    }

    /// A draw of N(mean, covariance), the covariance positive semi-definite.
    template <int N>
    Eigen::Matrix<double, N, 1> draw(const Eigen::Matrix<double, N, 1>& mean, const Eigen::Matrix<double, N, N>& root)
    {
        Eigen::Matrix<double, N, 1> z;
        for (int k = 0; k < N; ++k) {
            z[k] = next();
        }
        return mean + root * z;
    }

    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

private:
    std::mt19937_64 engine_;
    double cache_ = 0.0;
    bool cached_ = false;
};

/// S with S Sᵀ = covariance (symmetric square root), also without full rank.
template <int N>
Eigen::Matrix<double, N, N> squareRoot(const Eigen::Matrix<double, N, N>& covariance)
{
    return Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, N, N>>(covariance).operatorSqrt();
}

/// Running mean and covariance (Welford).
template <int N>
struct Moments {
    int count = 0;
    Eigen::Matrix<double, N, 1> mean = Eigen::Matrix<double, N, 1>::Zero();
    Eigen::Matrix<double, N, N> scatter = Eigen::Matrix<double, N, N>::Zero();

    void add(const Eigen::Matrix<double, N, 1>& x)
    {
        ++count;
        const Eigen::Matrix<double, N, 1> before = x - mean;
        mean += before / count;
        scatter += before * (x - mean).transpose();
    }

    Eigen::Matrix<double, N, N> covariance() const
    {
        return 0.5 * (scatter + scatter.transpose()) / (count - 1);
    }
};

} // namespace testing
} // namespace tvk
