// The averages over a component of a discrete contact's non-smooth parts: the detection
// delay's moments against samples of the crossing instant, the ramp's against samples and
// against their limits.
#include "step/ContactStatistics.h"
#include "support/Sampling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvk {
namespace {

using mixture::detectionDelay;
using mixture::rampMoments;

// The delay of a crossing at t: to the next grid point strictly after it.
double delayOf(double t, double dt)
{
    return (std::floor(t / dt) + 1.0) * dt - t;
}

TEST(ContactStatistics, DetectionDelayMatchesSamplesOfTheCrossingInstant)
{
    const double dt = 0.01;
    const struct {
        double mean;
        double sigma;
    } cases[] = {{-0.003, 0.0005}, {-0.0098, 0.001}, {-0.005, 0.004}, {-0.0001, 0.007}, {0.002, 0.0074},
                 {-0.006, 0.02}};
    testing::NormalSource normals(17);
    constexpr int Samples = 400000;
    for (const auto& c : cases) {
        SCOPED_TRACE("mean " + std::to_string(c.mean) + ", sigma " + std::to_string(c.sigma));
        const mixture::DetectionDelay delay = detectionDelay(c.mean, c.sigma, dt);
        double sum = 0.0;
        double sumSquares = 0.0;
        double cross = 0.0;
        for (int s = 0; s < Samples; ++s) {
            const double z = normals.next();
            const double tau = delayOf(c.mean + c.sigma * z, dt);
            sum += tau;
            sumSquares += tau * tau;
            cross += z * tau;
        }
        const double mean = sum / Samples;
        const double variance = sumSquares / Samples - mean * mean;
        const double slope = cross / Samples / c.sigma; // Cov(t, τ) / σ² with t − μ = σ z
        // Standard errors: τ lies in (0, dt], so its mean's is below dt / √(12 n)… for a
        // uniform τ; 6 of them bound every case.
        const double error = dt / std::sqrt(static_cast<double>(Samples));
        EXPECT_NEAR(delay.mean, mean, 6.0 * error);
        EXPECT_NEAR(delay.meanShift, mean - delayOf(c.mean, dt), 6.0 * error);
        EXPECT_NEAR(delay.variance, variance, 6.0 * error * dt);
        EXPECT_NEAR(delay.slope, slope, 6.0 * dt / c.sigma / std::sqrt(static_cast<double>(Samples)));
        // What the linear fit leaves is a variance.
        EXPECT_GE(delay.variance - delay.slope * delay.slope * c.sigma * c.sigma, -1e-12 * dt * dt);
    }
}

TEST(ContactStatistics, DetectionDelayLimits)
{
    const double dt = 0.01;
    // Every member at the mean's step: the delay falls one for one with the crossing.
    const mixture::DetectionDelay narrow = detectionDelay(-0.004, 0.0, dt);
    EXPECT_EQ(narrow.slope, -1.0);
    EXPECT_EQ(narrow.meanShift, 0.0);
    EXPECT_EQ(narrow.variance, 0.0);
    EXPECT_NEAR(narrow.mean, 0.004, 1e-15);
    // Crossings over many steps: uniform on (0, dt], independent of the instant.
    const mixture::DetectionDelay wide = detectionDelay(-0.004, 1.0, dt);
    EXPECT_EQ(wide.slope, 0.0);
    EXPECT_NEAR(wide.mean, 0.005, 1e-15);
    EXPECT_NEAR(wide.variance, dt * dt / 12.0, 1e-15);
}

TEST(ContactStatistics, RampMomentsMatchSamplesAndTheirLimits)
{
    testing::NormalSource normals(23);
    constexpr int Samples = 400000;
    for (const double mean : {-2.0, -0.3, 0.0, 0.4, 3.0}) {
        const double sigma = 0.7;
        const mixture::RampMoments ramp = rampMoments(mean, sigma);
        double sum = 0.0;
        double sumSquares = 0.0;
        double cross = 0.0;
        for (int s = 0; s < Samples; ++s) {
            const double z = normals.next();
            const double r = std::max(0.0, mean + sigma * z);
            sum += r;
            sumSquares += r * r;
            cross += z * r;
        }
        const double m = sum / Samples;
        const double variance = sumSquares / Samples - m * m;
        const double slope = cross / Samples / sigma;
        const double error = 6.0 * sigma / std::sqrt(static_cast<double>(Samples));
        EXPECT_NEAR(ramp.mean, m, error) << mean;
        EXPECT_NEAR(ramp.slope, slope, error / sigma) << mean;
        EXPECT_NEAR(ramp.residualVariance, variance - slope * slope * sigma * sigma, error * sigma * 3.0) << mean;
        EXPECT_GE(ramp.residualVariance, 0.0);
    }
    // Without spread: the plain ramp.
    EXPECT_EQ(rampMoments(0.3, 0.0).mean, 0.3);
    EXPECT_EQ(rampMoments(0.3, 0.0).slope, 1.0);
    EXPECT_EQ(rampMoments(-0.3, 0.0).mean, 0.0);
    EXPECT_EQ(rampMoments(-0.3, 0.0).slope, 0.0);
}

} // namespace
} // namespace tvk
