/*
 * Builds reproducible samples on the 32-bit engine. canonicalNumber turns two engine outputs into
 * a double in [0, 1), and NormalSampler turns pairs of those into normal numbers. covarianceFactor
 * supplies the matrix that shapes the samples. UniformEllipsoidSampler and sampleGaussian draw
 * normal triples in z, y, x order, so the engine's stream is consumed in a fixed order.
 */
#include "numeric/Random.h"

#include "numeric/Covariance.h"

#include <cmath>

namespace tvk {
namespace {

Vector3 toFloats(const Eigen::Vector3d& v)
{
    return Vector3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

// Three standard normal numbers, drawn for z, then y, then x.
Eigen::Vector3d normalTriple(NormalSampler& normal)
{
    Eigen::Vector3d g;
    g.z() = normal();
    g.y() = normal();
    g.x() = normal();
    return g;
}

} // namespace

double canonicalNumber(RandomEngine& engine)
{
    static_assert(RandomEngine::min() == 0 && RandomEngine::max() == 0xffffffffu,
                  "the canonical number assumes an engine of 32-bit outputs");
    constexpr double twoTo32 = 4294967296.0;
    constexpr double twoTo64 = twoTo32 * twoTo32;
    const double low = static_cast<double>(engine());
    const double high = static_cast<double>(engine());
    const double u = (low + high * twoTo32) / twoTo64;
    // If both outputs are 0xffffffff, the sum 2^64 − 1 rounds to 2^64, so u is exactly 1.0 and is
    // replaced.
    return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

double NormalSampler::operator()()
{
    if (hasCached_) {
        hasCached_ = false;
        return cached_;
    }
    double xi1 = 0.0;
    double xi2 = 0.0;
    double s = 0.0;
    do {
        const double u1 = canonicalNumber(engine_);
        const double u2 = canonicalNumber(engine_);
        xi1 = 2.0 * u1 - 1.0;
        xi2 = 2.0 * u2 - 1.0;
        s = xi1 * xi1 + xi2 * xi2;
    } while (!(s < 1.0 && xi1 != 0.0 && xi2 != 0.0));
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    cached_ = f * xi2;
    hasCached_ = true;
    return f * xi1;
}

Matrix3d covarianceFactor(const Matrix3d& block)
{
    // The Cholesky factorisation column by column, kept where every pivot is positive.
    Matrix3d m = block;
    for (int k = 0; k < 3; ++k) {
        double squares = 0.0;
        for (int j = 0; j < k; ++j) {
            squares += m(k, j) * m(k, j);
        }
        double x = m(k, k) - squares;
        // The negated comparison also sends a NaN pivot to the fallback.
        if (!(x > 0.0)) {
            // Singular (a zero variance, a perfect correlation) or not a covariance: the
            // symmetric square root of its positive semi-definite part.
            return psdSquareRoot(block);
        }
        x = std::sqrt(x);
        m(k, k) = x;
        for (int i = k + 1; i < 3; ++i) {
            double products = 0.0;
            for (int j = 0; j < k; ++j) {
                products += m(i, j) * m(k, j);
            }
            m(i, k) = (m(i, k) - products) / x;
        }
    }
    // Only the diagonal and the lower triangle were overwritten. The upper triangle still holds
    // the input and is cleared here.
    return m.triangularView<Eigen::Lower>();
}

UniformEllipsoidSampler::UniformEllipsoidSampler(RandomEngine& engine, const Matrix3d& shape)
    : engine_(engine), normal_(engine), scaledFactor_(6.0 * covarianceFactor(shape))
{
}

Vector3 UniformEllipsoidSampler::operator()()
{
    Eigen::Vector3d g = normalTriple(normal_);
    const double u = canonicalNumber(engine_);
    const double lengthSquared = g.x() * g.x() + g.y() * g.y() + g.z() * g.z();
    // Guards the division, so a zero triple stays zero.
    if (lengthSquared > 0.0) {
        g /= std::sqrt(lengthSquared);
    }
    // Taking the cube root of U makes the radius density grow as r², which spreads the points
    // uniformly through the ball's volume.
    const Eigen::Vector3d q = std::pow(u, 1.0 / 3.0) * g;
    return toFloats(scaledFactor_ * q);
}

Vector3 sampleGaussian(RandomEngine& engine, const Matrix3d& lowerFactor)
{
    // A fresh sampler on each call, so the second normal of the last pair is discarded rather than
    // carried into the next call.
    NormalSampler normal(engine);
    return toFloats(lowerFactor * normalTriple(normal));
}

} // namespace tvk
