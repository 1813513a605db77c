#include "gaussian/NormalDistribution.h"

#include <tvk/mixture/SplitTable.h>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tvk {
namespace {

// Nodes and weights of the n-point Gauss–Hermite rule of the standard normal: the
// eigenvalues of the symmetric tridiagonal matrix with off-diagonal √1, …, √(n−1) (the
// recurrence He_{k+1} = x He_k − k He_{k−1}), and the squared first components of its
// unit eigenvectors.
void gaussHermite(unsigned n, std::vector<double>& nodes, std::vector<double>& weights)
{
    Eigen::MatrixXd jacobi = Eigen::MatrixXd::Zero(n, n);
    for (unsigned k = 1; k < n; ++k) {
        jacobi(k - 1, k) = std::sqrt(static_cast<double>(k));
        jacobi(k, k - 1) = jacobi(k - 1, k);
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(jacobi);
    nodes.resize(n);
    weights.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        nodes[i] = solver.eigenvalues()[i];
        const double first = solver.eigenvectors()(0, i);
        weights[i] = first * first;
    }
    // The rule is symmetric: make it so exactly, and its weights sum to 1 exactly.
    double sum = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned mirror = n - 1 - i;
        if (i < mirror) {
            const double node = 0.5 * (nodes[mirror] - nodes[i]);
            const double weight = 0.5 * (weights[i] + weights[mirror]);
            nodes[i] = -node;
            nodes[mirror] = node;
            weights[i] = weight;
            weights[mirror] = weight;
        } else if (i == mirror) {
            nodes[i] = 0.0;
        }
    }
    for (const double w : weights) {
        sum += w;
    }
    for (double& w : weights) {
        w /= sum;
    }
}

constexpr double GridEnd = 6.0;
constexpr double GridStep = 0.05;

double largestDistributionError(const std::vector<double>& weights, const std::vector<double>& means,
                                double sigma)
{
    double largest = 0.0;
    const int points = static_cast<int>(2.0 * GridEnd / GridStep);
    for (int k = 0; k <= points; ++k) {
        const double x = -GridEnd + k * GridStep;
        double cdf = 0.0;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            cdf += weights[i] * standardNormalCdf((x - means[i]) / sigma);
        }
        largest = std::max(largest, std::abs(cdf - standardNormalCdf(x)));
    }
    return largest;
}

void setSpread(const std::vector<double>& nodes, double sigma, SplitTable& table)
{
    const double spread = std::sqrt(1.0 - sigma * sigma);
    table.sigma = sigma;
    table.means.resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        table.means[i] = spread * nodes[i];
    }
}

} // namespace

SplitTable SplitTable::make(unsigned count, double tolerance)
{
    if (count < 2 || count > 7) {
        throw std::invalid_argument("SplitTable::make: count must be 2 to 7, is " + std::to_string(count));
    }
    if (!(tolerance > 0.0 && tolerance < 0.5)) {
        throw std::invalid_argument("SplitTable::make: tolerance must lie in (0, 0.5), is " +
                                    std::to_string(tolerance));
    }
    std::vector<double> nodes;
    SplitTable table;
    gaussHermite(count, nodes, table.weights);

    // The error falls as sigma grows towards 1 (one component, no error): bisect for the
    // smallest sigma within the tolerance, to 1e-6.
    double narrow = 1e-3;
    double wide = 1.0;
    while (wide - narrow > 1e-6) {
        const double middle = 0.5 * (narrow + wide);
        setSpread(nodes, middle, table);
        if (largestDistributionError(table.weights, table.means, middle) <= tolerance) {
            wide = middle;
        } else {
            narrow = middle;
        }
    }
    setSpread(nodes, wide, table);
    return table;
}

double SplitTable::distributionError() const
{
    return largestDistributionError(weights, means, sigma);
}

} // namespace tvk
