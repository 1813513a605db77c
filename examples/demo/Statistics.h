#pragma once

// The numbers the demo compares: mean and covariance of the ball's position, per step, and
// the error measures of the table. Double precision throughout.
#include <Eigen/Core>

#include <vector>

namespace demo {

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

/// Mean and covariance of a stream of points, accumulated one point at a time (Welford's
/// update, so that a small spread around a large mean keeps its digits).
class Moments {
public:
    void add(const Vec3& point);
    int count() const { return count_; }
    const Vec3& mean() const { return mean_; }
    /// Sample covariance (divisor count − 1); zero below two points.
    Mat3 covariance() const;

private:
    int count_ = 0;
    Vec3 mean_ = Vec3::Zero();
    Mat3 scatter_ = Mat3::Zero();
};

/// What a method (or the Monte-Carlo reference) says about the ball's position at every
/// step: entry 0 is the start, entry k the state after k steps. World frame, m and m².
struct Track {
    std::vector<Vec3> mean;
    std::vector<Mat3> covariance;

    void append(const Vec3& m, const Mat3& c)
    {
        mean.push_back(m);
        covariance.push_back(c);
    }
};

/// One Gaussian of a method's estimate of the ball's position: its weight in the mixture (1
/// for a single Gaussian), mean (m) and covariance (m²), world frame.
struct Component {
    double weight = 1.0;
    Vec3 mean = Vec3::Zero();
    Mat3 covariance = Mat3::Zero();
};

/// ‖estimate − reference‖_F / ‖reference‖_F.
double relativeFrobeniusError(const Mat3& estimate, const Mat3& reference);

/// √λmax of a symmetric matrix: the standard deviation along its widest axis.
double widestStandardDeviation(const Mat3& covariance);

/// Moments of `points` taken alternately: even indices into `first`, odd into `second`.
void splitMoments(const std::vector<Vec3>& points, Moments& first, Moments& second);

} // namespace demo
