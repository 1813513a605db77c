#include "Table.h"

#include <cmath>

namespace demo {

namespace {

void printScene(std::FILE* out, const Scene& scene, int steps, const std::vector<Reference>& references)
{
    const double positionSigma = std::sqrt(scene.ballCovariance(0, 0));
    const double velocitySigma = std::sqrt(scene.ballCovariance(3, 3));
    std::fprintf(out,
                 "A ball (radius %.2f m, %.1f kg) is thrown with an uncertain start (sigma %.0f mm in\n"
                 "position, %.2f m/s in velocity) over a fixed peg towards a block of spheres in front of a\n"
                 "wall, with gravity; %d steps of %.0f ms. Where does it end, and does it end in the target box?\n\n",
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

void printNotes(std::FILE* out)
{
    const tvk::UTParam unscented;
    std::fprintf(out,
        "\nEach method runs the scene once from the mean start with the start covariance and is compared\n"
        "with the Monte-Carlo runs of its own contact law. mean err: distance of its end position from the\n"
        "runs' mean end; cov err: |P - P_MC| / |P_MC| of the 3 x 3 position covariances (Frobenius norm);\n"
        "sigma: the sigma its probability query used; MC sigma: the runs' spread along their widest axis.\n"
        "query P: particleCollisionProbabilityAABB of the target (isotropic sigma around the method's end\n"
        "position); MC share: the runs whose centre ends in the target grown by the ball's radius, the same\n"
        "event. x plain run: time against one plain run; MC ref / run: the reference's runs against one run.\n"
        "\nWhere sigma comes from: the spread methods keep a matrix of standard deviations (seeded with the\n"
        "square root of the start covariance; its square is what is compared) and set sigma to its largest\n"
        "position eigenvalue. PenaltyLinearized, PenaltySampled and ImpulseLinearized keep a covariance and\n"
        "set sigma = sqrt(largest eigenvalue of its position block); they update sigma only once it is\n"
        "positive, so it is seeded. The unscented and linearised global steps write the covariance only: the\n"
        "demo sets sigma = sqrt(largest eigenvalue of its position block) before the query.\n"
        "\nWhy rows are off:\n"
        "- All but the unscented methods follow one run from the mean start. The peg and the block's spheres\n"
        "  bend neighbouring runs apart, so the runs' mean leaves that path, and a query centred on the path\n"
        "  answers for the wrong place.\n"
        "- Floor and wall mirror the ball's velocity but not its covariance (except in the unscented runs).\n"
        "- The spread methods are a heuristic: standard deviations add up linearly, in free flight too.\n"
        "- PenaltyLinearized and PenaltySampled add each contact step's force spread as fresh noise,\n"
        "  although the same position error acts in every step of a contact, and hold the depth fixed.\n"
        "- ImpulseLinearized adds the impulse's covariance on top of the velocity covariance instead of\n"
        "  carrying that through the impact: a head-on bounce off a fixed body (restitution e) multiplies the\n"
        "  velocity variance along the normal by 1 + (1 + e)^2, here 5.\n"
        "- PenaltySampled measures each sampled contact force against the ball's whole force of the step:\n"
        "  touching two of the block's spheres at once, the first one's force counts as spread of the second.\n"
        "- The unscented steps place sigma points %.0f sigma from the mean (alpha = %.0f by default), far\n"
        "  beyond where a step with a contact is near linear, and weight the centre's covariance term %.2f.\n"
        "- The linearised global step differentiates the whole particle step, so successive contact steps\n"
        "  are correlated, but holds the depth fixed and leaves the planes out.\n",
        unscented.gamma, unscented.alpha, unscented.weightCovariance0);
}

} // namespace

void printTable(std::FILE* out, const Scene& scene, int steps, const std::vector<Reference>& references,
                const std::vector<Comparison>& rows)
{
    printScene(out, scene, steps, references);

    std::fprintf(out, "%-18s %-8s %-27s %-17s %s\n", "", "", "   end position vs Monte-Carlo",
                 "  ends in target", "     time of one run");
    std::fprintf(out, "%-18s %-8s %8s %7s %5s %5s  %7s %7s  %7s %7s %7s\n", "method", "MC", "mean err",
                 "cov err", "sigma", "MC", "query", "MC", "ms", "x plain", "MC ref");
    std::fprintf(out, "%-18s %-8s %8s %7s %5s %5s  %7s %7s  %7s %7s %7s\n", "", "", "(mm)", "(%)", "(mm)",
                 "sigma", "P", "share", "", "run", "/ run");
    for (const Comparison& row : rows) {
        const Reference& reference = *row.reference;
        const Vec3& referenceMean = reference.track.mean.back();
        const Mat3& referenceCovariance = reference.track.covariance.back();
        const double meanError = (row.run->track.mean.back() - referenceMean).norm();
        const double covarianceError =
            relativeFrobeniusError(row.run->track.covariance.back(), referenceCovariance);
        std::fprintf(out, "%-18s %-8s %8.0f %7.0f %5.0f %5.0f  %7.3f %7.3f  %7.2f %7.1f %7.0f\n", row.method->name,
                     contactLawName(row.method->contactLaw), 1000.0 * meanError, 100.0 * covarianceError,
                     1000.0 * row.run->sigma, 1000.0 * widestStandardDeviation(referenceCovariance),
                     row.run->probability, reference.targetFrequency, 1000.0 * row.run->seconds,
                     row.run->seconds / row.plainSeconds, reference.seconds / row.run->seconds);
    }
    printNotes(out);
}

} // namespace demo
