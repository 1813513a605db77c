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
    if (!(t > 0.0)) {
        return 0.0;
    }
    if (t == std::numeric_limits<double>::infinity()) {
        return 1.0;
    }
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

// Gauss–Legendre nodes on [−1, 1] (Newton's method on the Legendre polynomial from the
// Chebyshev guess) and their weights, halved so that they sum to 1.
template <std::size_t N>
void gaussLegendre(std::array<double, N>& nodes, std::array<double, N>& weights)
{
    const int n = static_cast<int>(N);
    for (int i = 0; i < n; ++i) {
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
        nodes[static_cast<std::size_t>(i)] = x;
        weights[static_cast<std::size_t>(i)] = 1.0 / ((1.0 - x * x) * derivative * derivative);
    }
}

struct Directions {
    std::array<double, Latitudes> cosines{};
    std::array<double, Latitudes> weights{};

    // Gauss–Legendre nodes on [−1, 1] as direction cosines.
    Directions()
    {
        gaussLegendre(cosines, weights);
    }
};

const Directions& sphereDirections()
{
    static const Directions directions;
    return directions;
}

// E over ray directions of the chi mass on the region's interval along each ray.
template <typename RegionInterval>
double rayAverage(const Eigen::Vector3d& mean, const Eigen::Matrix3d& covariance, RegionInterval interval)
{
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(0.5 * (covariance + covariance.transpose()));
    const Eigen::Vector3d values = solver.eigenvalues();
    const double largest = std::max(values[2], 0.0);
    // Scaled axes of the directions with spread, widest first.
    Eigen::Vector3d axes[3];
    int dimension = 0;
    for (int i = 2; i >= 0; --i) {
        if (values[i] > 1e-14 * largest && values[i] > 0.0) {
            axes[dimension++] = std::sqrt(values[i]) * solver.eigenvectors().col(i);
        }
    }
    const auto massAlong = [&](const Eigen::Vector3d& direction) {
        const Interval range = interval(mean, direction);
        const double lo = std::max(range.lo, 0.0);
        if (!(range.hi > lo)) {
            return 0.0;
        }
        return chiCdf(dimension, range.hi) - chiCdf(dimension, lo);
    };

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
    return std::min(1.0, std::max(0.0, sum));
}

// Φ⁻¹(p) for p in (0, 1): Acklam's rational approximation, refined by one Halley step.
double inverseNormalCdf(double p)
{
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01, -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    const double low = 0.02425;
    double x;
    if (p < low) {
        const double q = std::sqrt(-2.0 * std::log(p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
    } else if (p <= 1.0 - low) {
        const double q = p - 0.5;
        const double r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
    } else {
        const double q = std::sqrt(-2.0 * std::log1p(-p));
        x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
    }
    const double error = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = error * std::sqrt(2.0 * 3.141592653589793) * std::exp(0.5 * x * x);
    return x - u / (1.0 + 0.5 * x * u);
}

double normalCdf(double x)
{
    return 0.5 * std::erfc(-x * 0.7071067811865476);
}

constexpr int BoxNodes = 16;

struct LegendreRule {
    std::array<double, BoxNodes> nodes{};   // on (0, 1)
    std::array<double, BoxNodes> weights{}; // sum to 1

    LegendreRule()
    {
        gaussLegendre(nodes, weights);
        for (double& node : nodes) {
            node = 0.5 * (1.0 - node);
        }
    }
};

const LegendreRule& legendreRule()
{
    static const LegendreRule rule;
    return rule;
}

// The box probability by sequential conditioning (Genz): with x = mean + L z, L the
// Cholesky factor of the covariance taken with the widest remaining variable first, the
// box's bounds on each z_i are linear in the z before it; z_i is carried through Φ⁻¹ of a
// uniform variable on its admissible range, so that the integrand is smooth on the unit
// square of the first two uniform variables (Gauss–Legendre, 16 × 16 nodes). A variable
// without conditional spread is a bound test on its conditional mean.
double boxBySequentialConditioning(const Eigen::Vector3d& mean, const Eigen::Matrix3d& covariance,
                                   const Eigen::Vector3d& boxMin, const Eigen::Vector3d& boxMax)
{
    // Pivoted Cholesky.
    Eigen::Matrix3d c = 0.5 * (covariance + covariance.transpose());
    std::array<int, 3> order = {0, 1, 2};
    Eigen::Matrix3d factor = Eigen::Matrix3d::Zero();
    const double scale = std::max(c.diagonal().maxCoeff(), 0.0);
    for (int i = 0; i < 3; ++i) {
        int widest = i;
        for (int j = i + 1; j < 3; ++j) {
            if (c(order[j], order[j]) > c(order[widest], order[widest])) {
                widest = j;
            }
        }
        std::swap(order[i], order[widest]);
        const int pi = order[i];
        const double pivot = c(pi, pi);
        if (!(pivot > 1e-14 * scale) || !(pivot > 0.0)) {
            break; // the rest has no spread left
        }
        const double root = std::sqrt(pivot);
        factor(i, i) = root;
        for (int j = i + 1; j < 3; ++j) {
            factor(j, i) = c(order[j], pi) / root;
        }
        for (int j = i + 1; j < 3; ++j) {
            for (int k = i + 1; k < 3; ++k) {
                c(order[j], order[k]) -= factor(j, i) * factor(k, i);
            }
        }
    }
    Eigen::Vector3d lo;
    Eigen::Vector3d hi;
    Eigen::Vector3d centre;
    for (int i = 0; i < 3; ++i) {
        lo[i] = boxMin[order[i]];
        hi[i] = boxMax[order[i]];
        centre[i] = mean[order[i]];
    }
    // The probability of variable i's bounds given z_0 … z_{i−1}; `z` gets z_i for the uniform u.
    const auto stage = [&](int i, const Eigen::Vector3d& z, double u, double& zi) {
        double conditional = centre[i];
        for (int j = 0; j < i; ++j) {
            conditional += factor(i, j) * z[j];
        }
        const double root = factor(i, i);
        if (root == 0.0) {
            zi = 0.0;
            return conditional >= lo[i] && conditional <= hi[i] ? 1.0 : 0.0;
        }
        const double a = normalCdf((lo[i] - conditional) / root);
        const double b = normalCdf((hi[i] - conditional) / root);
        const double mass = std::max(0.0, b - a);
        if (mass > 0.0) {
            const double p = std::min(std::max(a + u * mass, 1e-300), 1.0 - 1e-16);
            zi = inverseNormalCdf(p);
        } else {
            zi = 0.0;
        }
        return mass;
    };
    const LegendreRule& rule = legendreRule();
    Eigen::Vector3d z = Eigen::Vector3d::Zero();
    double total = 0.0;
    for (int i = 0; i < BoxNodes; ++i) {
        const double first = stage(0, z, rule.nodes[i], z[0]);
        if (first == 0.0) {
            return 0.0;
        }
        double inner = 0.0;
        for (int j = 0; j < BoxNodes; ++j) {
            const double second = stage(1, z, rule.nodes[j], z[1]);
            double unused = 0.0;
            inner += rule.weights[j] * second * stage(2, z, 0.5, unused);
        }
        total += rule.weights[i] * first * inner;
        if (factor(0, 0) == 0.0) {
            break; // no spread at all: every node is the same
        }
    }
    if (factor(0, 0) == 0.0) {
        return total / rule.weights[0];
    }
    return std::min(1.0, std::max(0.0, total));
}

} // namespace

double gaussianBoxProbability(const Eigen::Vector3d& mean, const Eigen::Matrix3d& covariance,
                              const Eigen::Vector3d& boxMin, const Eigen::Vector3d& boxMax)
{
    if ((boxMin.array() > boxMax.array()).any()) {
        return 0.0;
    }
    return boxBySequentialConditioning(mean, covariance, boxMin, boxMax);
}

double gaussianBallProbability(const Eigen::Vector3d& mean, const Eigen::Matrix3d& covariance,
                               const Eigen::Vector3d& centre, double radius)
{
    if (!(radius >= 0.0)) {
        return 0.0;
    }
    return rayAverage(mean, covariance, [&](const Eigen::Vector3d& origin, const Eigen::Vector3d& direction) {
        return ballInterval(origin, direction, centre, radius);
    });
}

} // namespace tvk
