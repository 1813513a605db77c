#include "Table.h"

#include <cmath>

namespace demo {

const char* contactLawName(tvk::ResolveMethod contactLaw)
{
    return contactLaw == tvk::ResolveMethod::Impulse ? "impulse" : "penalty";
}

namespace {

void printScene(std::FILE* out, const Scene& scene, int steps, const std::vector<Reference>& references)
{
    const double positionSigma = std::sqrt(scene.ballCovariance(0, 0));
    const double velocitySigma = std::sqrt(scene.ballCovariance(3, 3));
    std::fprintf(out,
                 "A ball (radius %.2f m, %.1f kg) is thrown with an uncertain start (sigma %.0f mm in\n"
                 "position, %.2f m/s in velocity) at two fixed pegs, a block and a wall, with gravity;\n"
                 "%d steps of %.0f ms. Where does it end, and does it end in the target box?\n\n",
                 scene.ballRadius, scene.ballMass, 1000.0 * positionSigma, velocitySigma, steps,
                 1000.0 * scene.timeStep);

    std::fprintf(out, "Monte-Carlo reference: plain runs from start states drawn from the start covariance\n");
    for (const Reference& reference : references) {
        const Vec3& mean = reference.track.mean.back();
        std::fprintf(out,
                     "  %-7s %d runs in %.2f s: mean end (%.3f, %.3f, %.3f) m, widest sigma %.0f mm,\n"
                     "          in target %.1f %%; sampling noise about %.1f mm in the mean, %.1f %% in the covariance\n",
                     contactLawName(reference.contactLaw), static_cast<int>(reference.finalPositions.size()),
                     reference.seconds, mean.x(), mean.y(), mean.z(),
                     1000.0 * widestStandardDeviation(reference.track.covariance.back()),
                     100.0 * reference.targetFrequency, 1000.0 * reference.meanNoise,
                     100.0 * reference.covarianceNoise);
    }
    std::fputc('\n', out);
}

} // namespace

void printTable(std::FILE* out, const Scene& scene, int steps, const std::vector<Reference>& references,
                const std::vector<Comparison>& rows)
{
    printScene(out, scene, steps, references);

    std::fprintf(out, "%-18s %-8s %9s %9s %8s  %8s %8s  %9s %8s %9s\n", "", "compared", "end mean",
                 "end cov", "sigma", "P(target)", "MC", "one run", "x plain", "MC refs /");
    std::fprintf(out, "%-18s %-8s %9s %9s %8s  %8s %8s  %9s %8s %9s\n", "method", "with", "err (mm)",
                 "err (%)", "(mm)", "query", "share", "(ms)", "run", "run");
    for (const Comparison& row : rows) {
        const Vec3& referenceMean = row.reference->track.mean.back();
        const Mat3& referenceCovariance = row.reference->track.covariance.back();
        const double meanError = (row.run->track.mean.back() - referenceMean).norm();
        const double covarianceError =
            relativeFrobeniusError(row.run->track.covariance.back(), referenceCovariance);
        std::fprintf(out, "%-18s %-8s %9.1f %9.0f %8.1f  %8.3f %8.3f  %9.2f %8.1f %9.0f\n", row.method->name,
                     contactLawName(row.method->contactLaw), 1000.0 * meanError, 100.0 * covarianceError,
                     1000.0 * row.run->sigma, row.run->probability, row.reference->targetFrequency,
                     1000.0 * row.run->seconds, row.run->seconds / row.plainSeconds,
                     row.reference->seconds / row.run->seconds);
    }
}

} // namespace demo
