/*
 * Turns the members' flat records into an Estimate. estimateFrom builds one Sampling from the
 * request and decides whether the control variate is used. For each estimated body it then gathers
 * the ends and linear predictions (bodyData), fits B (regression) and forms the mean and
 * covariance figures (bodyEstimate). Last it adds one probability figure per target and body
 * (probabilityEstimate). Every figure is the mean of per-member contributions passed to spreadOf
 * and then to intervalFigure or proportionFigure, and Sampling.fitted carries the number of fitted
 * coefficients so the t-interval loses those degrees of freedom.
 */
#include "Figures.h"

#include <tvk/Mixture.h>

#include <Eigen/Eigenvalues>

#include <cmath>

namespace tvk {
namespace estimate {
namespace {

using Vector6 = Eigen::Matrix<double, 6, 1>;

// Directions of g whose sample variance is below this share of the largest are left out of
// the regression (a planar start has none out of its plane).
constexpr double RankTolerance = 1e-10;

// The members needed beyond the fitted coefficients for the control variate to be used.
constexpr std::uint64_t SpareMembers = 4;

// The fitted regression; a default Fit (zero B, rank 0) leaves every estimator in its plain form.
struct Fit {
    Matrix6d coefficient = Matrix6d::Zero(); ///< B
    int rank = 0;
};

// Builds the pseudo-inverse from the eigen-decomposition of S_gg: each kept direction v with
// eigenvalue λ adds v vᵀ / λ. rank counts the kept directions, which later become fitted degrees
// of freedom. A direction of g with no spread is skipped rather than divided by.
Fit regression(const Matrix6d& yg, const Matrix6d& gg)
{
    Fit fit;
    const Eigen::SelfAdjointEigenSolver<Matrix6d> solver(gg);
    const Vector6 values = solver.eigenvalues();
    const double largest = values.maxCoeff();
    // Also catches NaN; an all-zero S_gg leaves B zero and rank 0.
    if (!(largest > 0.0)) {
        return fit;
    }
    Matrix6d inverse = Matrix6d::Zero();
    for (int i = 0; i < 6; ++i) {
        if (values[i] > RankTolerance * largest) {
            inverse += solver.eigenvectors().col(i) * solver.eigenvectors().col(i).transpose() / values[i];
            ++fit.rank;
        }
    }
    fit.coefficient = yg * inverse;
    return fit;
}

// ρ² from the member variances of the controlled and the plain contributions.
double explainedShare(double controlled, double plain)
{
    // Example: member variances of 0.2 controlled and 1.0 plain give 0.8. A plain variance of zero
    // yields 0 rather than a division, and the result goes negative when the control adds
    // variance.
    return plain > 0.0 ? 1.0 - controlled / plain : 0.0;
}

// Whether the linear prediction's event holds at `position` (grown by `reach`).
bool predictedHit(const EnsembleTarget& target, const Eigen::Vector3d& position, double reach)
{
    // Bounds are inclusive and the box is grown by reach on every side, as in
    // predictedProbability, so the per-member indicator and P_lin describe the same event.
    if (target.shape == EnsembleTarget::Shape::Box) {
        const Eigen::Vector3d low(target.boxMin.getX(), target.boxMin.getY(), target.boxMin.getZ());
        const Eigen::Vector3d high(target.boxMax.getX(), target.boxMax.getY(), target.boxMax.getZ());
        return ((position.array() >= low.array() - reach) && (position.array() <= high.array() + reach)).all();
    }
    const Eigen::Vector3d centre(target.centre.getX(), target.centre.getY(), target.centre.getZ());
    return (position - centre).norm() <= static_cast<double>(target.radius) + reach;
}

// P_lin: the grown target's probability under the linear prediction's Gaussian, using only the
// position part (first three entries) of its mean and M Σ Mᵀ.
double predictedProbability(const EnsembleTarget& target, const LinearBody& body)
{
    const Eigen::Vector3d mean = body.mean.head<3>();
    const Eigen::Matrix3d covariance = body.covariance.topLeftCorner<3, 3>();
    if (target.shape == EnsembleTarget::Shape::Box) {
        const Eigen::Vector3d low(target.boxMin.getX(), target.boxMin.getY(), target.boxMin.getZ());
        const Eigen::Vector3d high(target.boxMax.getX(), target.boxMax.getY(), target.boxMax.getZ());
        return gaussianBoxProbability(mean, covariance, low.array() - body.reach, high.array() + body.reach);
    }
    const Eigen::Vector3d centre(target.centre.getX(), target.centre.getY(), target.centre.getZ());
    return gaussianBallProbability(mean, covariance, centre, static_cast<double>(target.radius) + body.reach);
}

// One body's per-member ends y and predictions g, with their sample means and the sample
// covariances S_yy, S_yg and S_gg (divisor n − 1).
struct BodyData {
    std::vector<Vector6> y;
    std::vector<Vector6> g;
    Vector6 meanY = Vector6::Zero();
    Vector6 meanG = Vector6::Zero();
    Matrix6d yy = Matrix6d::Zero();
    Matrix6d yg = Matrix6d::Zero();
    Matrix6d gg = Matrix6d::Zero();
};

// Each record is layout.size() doubles; the six values starting at layout.end(b) are y and the six
// at layout.prediction(b) are g. n must be at least 2 for the n − 1 divisor.
BodyData bodyData(const double* records, std::uint64_t n, const RecordLayout& layout, std::size_t b)
{
    BodyData data;
    data.y.resize(n);
    data.g.resize(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        const double* record = records + k * layout.size();
        data.y[k] = Eigen::Map<const Vector6>(record + layout.end(b));
        data.g[k] = Eigen::Map<const Vector6>(record + layout.prediction(b));
        data.meanY += data.y[k];
        data.meanG += data.g[k];
    }
    data.meanY /= static_cast<double>(n);
    data.meanG /= static_cast<double>(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        const Vector6 dy = data.y[k] - data.meanY;
        const Vector6 dg = data.g[k] - data.meanG;
        data.yy += dy * dy.transpose();
        data.yg += dy * dg.transpose();
        data.gg += dg * dg.transpose();
    }
    const double divisor = static_cast<double>(n - 1);
    data.yy /= divisor;
    data.yg /= divisor;
    data.gg /= divisor;
    return data;
}

// With a default Fit, B is zero, so controlled and plain contributions coincide and explained
// comes out 0.
BodyEstimate bodyEstimate(const BodyData& data, const LinearBody& linear, const Fit& fit, const Sampling& sampling)
{
    BodyEstimate out;
    out.body = linear.body;
    out.linearMean = linear.mean;
    out.linearCovariance = linear.covariance;
    const std::size_t n = data.y.size();
    const Matrix6d& b = fit.coefficient;
    std::vector<double> controlled(n);
    std::vector<double> plain(n);
    for (int i = 0; i < 6; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            // g enters uncentred, so the figure is ȳ − B ḡ.
            controlled[k] = data.y[k][i] - b.row(i).dot(data.g[k]);
            plain[k] = data.y[k][i];
            sum += controlled[k];
        }
        const Spread spread = spreadOf(controlled, sampling);
        Sampling plainSampling = sampling;
        // The uncontrolled contributions fit nothing; only their member variance is used, as the
        // denominator of explained.
        plainSampling.fitted = 0;
        out.mean[i] = intervalFigure(sum / static_cast<double>(n), spread,
                                     explainedShare(spread.memberVariance, spreadOf(plain, plainSampling).memberVariance));
    }
    // Covariance: S_yy − B (S_gg − Σ_g) Bᵀ, contributions ỹỹᵀ − u uᵀ + B Σ_g Bᵀ with u = B g.
    const Matrix6d known = b * linear.covariance * b.transpose();
    const Matrix6d value = data.yy - b * (data.gg - linear.covariance) * b.transpose();
    std::vector<Vector6> centred(n);
    std::vector<Vector6> predicted(n);
    for (std::size_t k = 0; k < n; ++k) {
        centred[k] = data.y[k] - data.meanY;
        predicted[k] = b * data.g[k];
    }
    // Rescales each product so that the plain contributions average to the n − 1 sample
    // covariance. With n = 10, each product times 10/9, averaged over ten, gives their sum over 9.
    const double scale = static_cast<double>(n) / static_cast<double>(n - 1);
    for (int i = 0; i < 6; ++i) {
        // Only j ≥ i is computed; each result is mirrored into (j, i).
        for (int j = i; j < 6; ++j) {
            for (std::size_t k = 0; k < n; ++k) {
                plain[k] = scale * centred[k][i] * centred[k][j];
                // u = B g_k is uncentred and scaled like the plain term, while B Σ_g Bᵀ is added
                // unscaled.
                controlled[k] = plain[k] - scale * predicted[k][i] * predicted[k][j] + known(i, j);
            }
            Sampling plainSampling = sampling;
            plainSampling.fitted = 0;
            const Spread spread = spreadOf(controlled, sampling);
            const double explained =
                explainedShare(spread.memberVariance, spreadOf(plain, plainSampling).memberVariance);
            // Averaging value(i, j) and value(j, i) removes the rounding asymmetry of the matrix
            // products, so the reported matrix is exactly symmetric.
            out.covariance[6 * i + j] = intervalFigure(0.5 * (value(i, j) + value(j, i)), spread, explained);
            out.covariance[6 * j + i] = out.covariance[6 * i + j];
        }
    }
    return out;
}

// Hit flags come from the records. The linear prediction's own event is evaluated on each member's
// g and used as a control whose exact mean is P_lin.
ProbabilityEstimate probabilityEstimate(const double* records, std::uint64_t n, const RecordLayout& layout,
                                        std::size_t t, std::size_t b, const EnsembleTarget& target,
                                        const LinearBody& linear, bool control, const Sampling& sampling)
{
    ProbabilityEstimate out;
    out.target = t;
    out.body = b;
    out.linearProbability = predictedProbability(target, linear);
    std::vector<double> hits(n);
    std::vector<double> predicted(n);
    double meanHits = 0.0;
    double meanPredicted = 0.0;
    for (std::uint64_t k = 0; k < n; ++k) {
        const double* record = records + k * layout.size();
        hits[k] = record[layout.hit(t, b)];
        // The first three entries of g are the predicted position deviation, added to the mean
        // run's end position.
        const Eigen::Vector3d position = linear.mean.head<3>() + Eigen::Map<const Eigen::Vector3d>(record + layout.prediction(b));
        predicted[k] = predictedHit(target, position, linear.reach) ? 1.0 : 0.0;
        meanHits += hits[k];
        meanPredicted += predicted[k];
    }
    meanHits /= static_cast<double>(n);
    meanPredicted /= static_cast<double>(n);
    double beta = 0.0;
    if (control) {
        double cross = 0.0;
        double spread = 0.0;
        for (std::uint64_t k = 0; k < n; ++k) {
            cross += (hits[k] - meanHits) * (predicted[k] - meanPredicted);
            spread += (predicted[k] - meanPredicted) * (predicted[k] - meanPredicted);
        }
        // β is the least-squares slope of hits on predicted hits. If every member's prediction
        // falls on the same side (spread 0), β stays 0 and the plain hit fraction remains.
        beta = spread > 0.0 ? cross / spread : 0.0;
    }
    std::vector<double> controlled(n);
    double sum = 0.0;
    for (std::uint64_t k = 0; k < n; ++k) {
        // Centring on P_lin, the control's exact expectation, rather than its sample mean keeps
        // the correction from adding the sample mean's noise.
        controlled[k] = hits[k] - beta * (predicted[k] - out.linearProbability);
        sum += controlled[k];
    }
    Sampling controlledSampling = sampling;
    // β costs a degree of freedom only when it is nonzero; the quasi-random spread ignores fitted.
    controlledSampling.fitted = beta != 0.0 ? 1 : 0;
    Sampling plainSampling = sampling;
    plainSampling.fitted = 0;
    const Spread spread = spreadOf(controlled, controlledSampling);
    out.probability = proportionFigure(sum / static_cast<double>(n), spread,
                                       explainedShare(spread.memberVariance, spreadOf(hits, plainSampling).memberVariance),
                                       static_cast<double>(n));
    return out;
}

} // namespace

Estimate estimateFrom(const double* records, std::uint64_t members, const RecordLayout& layout,
                      const Linearisation& linear, const EstimateRequest& request)
{
    Estimate estimate;
    estimate.members = members;
    Sampling sampling;
    sampling.quasiRandom = request.sampling == EnsembleSampling::QuasiRandom;
    // Independent draws are replicates of one member. For quasi-random draws, the members /
    // blockSize whole replicates give the spread, and any remainder enters only the overall mean.
    sampling.replicateSize = sampling.quasiRandom ? request.blockSize : 1;
    estimate.replicates = sampling.quasiRandom ? members / request.blockSize : 0;
    bool control = request.controlVariate && linear.ok;
    if (request.controlVariate && !linear.ok) {
        estimate.controlNote = linear.note;
    }
    // At the minimum of 11 members, a full-rank fit of 6 still leaves 11 − 1 − 6 = 4 degrees of
    // freedom; below it the plain estimators are reported with a note.
    if (control && members < 6 + SpareMembers + 1) {
        control = false;
        estimate.controlNote = "too few members to fit the control variate";
    }
    for (std::size_t b = 0; b < linear.bodies.size(); ++b) {
        const BodyData data = bodyData(records, members, layout, b);
        const Fit fit = control ? regression(data.yg, data.gg) : Fit();
        Sampling bodySampling = sampling;
        // Under quasi-random sampling the degrees come from the replicates, so the rank is not
        // charged; for independent draws each kept direction of g costs one degree.
        bodySampling.fitted = sampling.quasiRandom ? 0 : fit.rank;
        estimate.bodies.push_back(bodyEstimate(data, linear.bodies[b], fit, bodySampling));
    }
    // Reported as controlled only when there was a body to control.
    estimate.controlled = control && !linear.bodies.empty();
    for (std::size_t t = 0; t < request.targets.size(); ++t) {
        for (std::size_t b = 0; b < linear.bodies.size(); ++b) {
            // Probabilities are appended target by target with one entry per body, so entry t ·
            // bodies.size() + b belongs to target t and body b.
            estimate.probabilities.push_back(probabilityEstimate(records, members, layout, t, b, request.targets[t],
                                                                 linear.bodies[b], control, sampling));
        }
    }
    return estimate;
}

} // namespace estimate
} // namespace tvk
