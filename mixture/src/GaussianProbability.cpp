/*
 * Gives the probability that a 3-D Gaussian lies in an axis-aligned box or a ball by averaging
 * over ray directions. The covariance's eigenvectors, scaled by their standard deviations, map
 * directions of a standard normal onto rays from the mean. Each ray's interval inside the region
 * is then weighed by the chi distribution of the matching dimension. Covariances without spread in
 * some directions drop to fewer dimensions: one axis uses its two rays, two axes use a circle of
 * 128 directions, and three use a 24 × 48 latitude–longitude grid.
 */
#include <tvk/mixture/GaussianProbability.h>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tvk {
namespace {

constexpr int CircleDirections = 128;
constexpr int Latitudes = 24;
constexpr int Longitudes = 48;
constexpr double TwoPi = 6.283185307179586;

// Probability that a standard normal vector of `dimension` components has length at most
// t ≥ 0: the distribution function of the chi distribution.
double chiCdf(int dimension, double t)
{
    // Covers t ≤ 0 and NaN, giving 0.
    if (!(t > 0.0)) {
        return 0.0;
    }
    if (t == std::numeric_limits<double>::infinity()) {
        return 1.0;
    }
    // Dimension 1 gives P(|z| ≤ t) = erf(t/√2), and dimension 2 gives 1 − e^{−t²/2}, where expm1
    // keeps precision for small t. Dimension 3 gives erf(t/√2) − √(2/π) t e^{−t²/2}.
    switch (dimension) {
    case 1:
        return std::erf(t * 0.7071067811865476);
    case 2:
        return -std::expm1(-0.5 * t * t);
    default:
        return std::erf(t * 0.7071067811865476) - 0.7978845608028654 * t * std::exp(-0.5 * t * t);
    }
}

// The interval [lo, hi] of t ∈ ℝ with origin + t · direction in the region; lo > hi when
// there is none.
struct Interval {
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
};

// Uses the slab method, intersecting the per-axis parameter ranges. An axis the ray does not move
// along keeps the whole line only when the origin already lies between that axis's bounds;
// otherwise the result is the empty {1, 0}.
Interval boxInterval(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                     const Eigen::Vector3d& boxMin, const Eigen::Vector3d& boxMax)
{
    Interval result;
    for (int axis = 0; axis < 3; ++axis) {
        const double d = direction[axis];
        if (d == 0.0) {
            if (origin[axis] < boxMin[axis] || origin[axis] > boxMax[axis]) {
                return Interval{1.0, 0.0};
            }
            continue;
        }
        double a = (boxMin[axis] - origin[axis]) / d;
        double b = (boxMax[axis] - origin[axis]) / d;
        if (a > b) {
            std::swap(a, b);
        }
        result.lo = std::max(result.lo, a);
        result.hi = std::min(result.hi, b);
    }
    return result;
}

// Solves |offset + t·d|² = r², that is a t² + 2 b t + c = 0, whose roots are (−b ± √(b² − a c)) /
// a. A zero direction gives the whole line when the origin is inside the ball and nothing
// otherwise.
Interval ballInterval(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                      const Eigen::Vector3d& centre, double radius)
{
    const Eigen::Vector3d offset = origin - centre;
    const double a = direction.squaredNorm();
    const double c = offset.squaredNorm() - radius * radius;
    if (a == 0.0) {
        return c <= 0.0 ? Interval{} : Interval{1.0, 0.0};
    }
    const double b = offset.dot(direction);
    const double discriminant = b * b - a * c;
    if (discriminant < 0.0) {
        return Interval{1.0, 0.0};
    }
    const double root = std::sqrt(discriminant);
    return Interval{(-b - root) / a, (-b + root) / a};
}

struct Directions {
    std::array<double, Latitudes> cosines{};
    std::array<double, Latitudes> weights{};

    // Gauss–Legendre nodes on [−1, 1] (Newton's method on the Legendre polynomial from
    // the Chebyshev guess), weights halved so that they sum to 1.
    Directions()
    {
        const int n = Latitudes;
        for (int i = 0; i < n; ++i) {
            // Starts from a guess near the i-th root, then runs Newton steps. Each step evaluates
            // P_n by the three-term recurrence and takes P_n' = n (x P_n − P_{n−1}) / (x² − 1).
            double x = std::cos(3.141592653589793 * (i + 0.75) / (n + 0.5));
            double derivative = 1.0;
            for (int iteration = 0; iteration < 100; ++iteration) {
                double p0 = 1.0;
                double p1 = x;
                for (int k = 2; k <= n; ++k) {
                    const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                    p0 = p1;
                    p1 = p2;
                }
                derivative = n * (x * p1 - p0) / (x * x - 1.0);
                const double step = p1 / derivative;
                x -= step;
                if (std::abs(step) < 1e-16) {
                    break;
                }
            }
            cosines[i] = x;
            // This is half of the usual 2 / ((1 − x²) P_n'²). Directions uniform on the sphere
            // have a cosine uniform on [−1, 1], so these weights average over latitude.
            weights[i] = 1.0 / ((1.0 - x * x) * derivative * derivative);
        }
    }
};

const Directions& sphereDirections()
{
    // A function-local static, so the nodes are computed once, on first use.
    static const Directions directions;
    return directions;
}

// E over ray directions of the chi mass on the region's interval along each ray.
template <typename RegionInterval>
double rayAverage(const Eigen::Vector3d& mean, const Eigen::Matrix3d& covariance, RegionInterval interval)
{
    // Symmetrised before solving; the eigenvalues come in ascending order, so index 2 is the
    // largest.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(0.5 * (covariance + covariance.transpose()));
    const Eigen::Vector3d values = solver.eigenvalues();
    const double largest = std::max(values[2], 0.0);
    // Scaled axes of the directions with spread, widest first.
    Eigen::Vector3d axes[3];
    int dimension = 0;
    for (int i = 2; i >= 0; --i) {
        // Eigenvalues at or below 1e-14 of the largest count as no spread. A covariance flat in
        // one axis thus gives dimension 2 and the circle rule.
        if (values[i] > 1e-14 * largest && values[i] > 0.0) {
            axes[dimension++] = std::sqrt(values[i]) * solver.eigenvectors().col(i);
        }
    }
    // Along mean + t·direction, with a scaled direction, t is the radius of the standard normal
    // sample. Only t ≥ 0 belongs to this direction, since the opposite side is sampled as its own
    // direction.
    const auto massAlong = [&](const Eigen::Vector3d& direction) {
        const Interval range = interval(mean, direction);
        const double lo = std::max(range.lo, 0.0);
        if (!(range.hi > lo)) {
            return 0.0;
        }
        return chiCdf(dimension, range.hi) - chiCdf(dimension, lo);
    };

    // A covariance without spread is a point mass: 1 when the mean itself lies in the region.
    if (dimension == 0) {
        const Interval range = interval(mean, Eigen::Vector3d::Zero());
        return range.lo <= range.hi ? 1.0 : 0.0;
    }
    if (dimension == 1) {
        return 0.5 * (massAlong(axes[0]) + massAlong(-axes[0]));
    }
    if (dimension == 2) {
        double sum = 0.0;
        for (int k = 0; k < CircleDirections; ++k) {
            const double angle = TwoPi * (k + 0.5) / CircleDirections;
            sum += massAlong(std::cos(angle) * axes[0] + std::sin(angle) * axes[1]);
        }
        return sum / CircleDirections;
    }
    const Directions& directions = sphereDirections();
    double sum = 0.0;
    for (int i = 0; i < Latitudes; ++i) {
        const double c = directions.cosines[i];
        const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
        double ring = 0.0;
        for (int k = 0; k < Longitudes; ++k) {
            const double angle = TwoPi * (k + 0.5) / Longitudes;
            ring += massAlong(c * axes[0] + s * std::cos(angle) * axes[1] + s * std::sin(angle) * axes[2]);
        }
        sum += directions.weights[i] * ring / Longitudes;
    }
    // Clamped because quadrature rounding can step slightly outside [0, 1].
    return std::min(1.0, std::max(0.0, sum));
}

} // namespace

double gaussianBoxProbability(const Eigen::Vector3d& mean, const Eigen::Matrix3d& covariance,
                              const Eigen::Vector3d& boxMin, const Eigen::Vector3d& boxMax)
{
    // A box with any minimum above its maximum is empty.
    if ((boxMin.array() > boxMax.array()).any()) {
        return 0.0;
    }
    return rayAverage(mean, covariance, [&](const Eigen::Vector3d& origin, const Eigen::Vector3d& direction) {
        return boxInterval(origin, direction, boxMin, boxMax);
    });
}

double gaussianBallProbability(const Eigen::Vector3d& mean, const Eigen::Matrix3d& covariance,
                               const Eigen::Vector3d& centre, double radius)
{
    // A negative or NaN radius is empty.
    if (!(radius >= 0.0)) {
        return 0.0;
    }
    return rayAverage(mean, covariance, [&](const Eigen::Vector3d& origin, const Eigen::Vector3d& direction) {
        return ballInterval(origin, direction, centre, radius);
    });
}

} // namespace tvk
