/*
 * Prints the demo's text report to a C stream. printTable writes a summary of the scene and of
 * each Monte-Carlo reference, then a three-line header, then one row per Comparison, and ends with
 * notes. The notes explain the columns, where each method's sigma comes from, which uncertainty
 * each method leaves out of this scene, and why rows differ from the reference. All lengths are
 * converted from metres to millimetres and all times from seconds to milliseconds only at print
 * time.
 */
#include "Table.h"

#include <cmath>
#include <string>

namespace demo {

namespace {

void printScene(std::FILE* out, const Scene& scene, int steps, const std::vector<Reference>& references)
{
    // The scene's description line is printed only when it is non-empty.
    if (!scene.description.empty()) {
        std::fprintf(out, "%s\n", scene.description.c_str());
    }
    // The 6×6 start covariance is read as its position block (top-left 3×3) and its velocity block
    // (bottom-right 3×3). Only the position sigma is scaled by 1000 into millimetres.
    const tvk::Matrix6d& start = scene.followCovariance();
    std::fprintf(out,
                 "Followed: %s (%s), start sigma %.0f mm in position and %.2f m/s in velocity along the\n"
                 "widest axes; %d steps of %g ms. Where does it end, and does it end in the target box?\n\n",
                 scene.followName().c_str(), scene.followKind(),
                 1000.0 * widestStandardDeviation(start.topLeftCorner<3, 3>()),
                 widestStandardDeviation(start.bottomRightCorner<3, 3>()), steps, 1000.0 * scene.timeStep);

    std::fprintf(out, "Monte-Carlo reference: plain runs from start states drawn from the start covariance\n");
    for (const Reference& reference : references) {
        // back() is the end state, so each reference needs a non-empty track. The target fractions
        // are multiplied by 100 for percent, and %% prints a literal percent sign.
        const Vec3& mean = reference.track.mean.back();
        std::fprintf(out,
                     "  %-7s %d runs in %.3f s (%s): mean end (%.3f, %.3f, %.3f) m, widest sigma %.0f mm,\n"
                     "          in target %.1f %% (95 %% interval %.1f to %.1f %%); sampling noise about %.1f mm\n"
                     "          in the mean, %.1f %% in the covariance\n",
                     contactLawName(reference.contactLaw), static_cast<int>(reference.finalPositions.size()),
                     reference.seconds, reference.stepper.c_str(), mean.x(), mean.y(), mean.z(),
                     1000.0 * widestStandardDeviation(reference.track.covariance.back()),
                     100.0 * reference.targetFrequency, 100.0 * reference.targetLower,
                     100.0 * reference.targetUpper, 1000.0 * reference.meanNoise, 100.0 * reference.covarianceNoise);
    }
    std::fputc('\n', out);
}

void printNotes(std::FILE* out, const Scene& scene)
{
    const bool particle = scene.follow.kind == BodyRef::Kind::Particle;
    std::fprintf(out,
        "\nEach method runs the scene once from the mean start with the start covariances and is compared\n"
        "with the Monte-Carlo runs of its own contact law. mean err: distance of its end position from the\n"
        "runs' mean end; cov err: |P - P_MC| / |P_MC| of the 3 x 3 position covariances (Frobenius norm);\n"
        "sigma: the sigma its probability query used; MC sigma: the runs' spread along their widest axis.\n");
    if (particle) {
        std::fprintf(out,
            "query P: particleCollisionProbabilityAABB of the target (isotropic sigma around the method's end\n"
            "position); MC share: the runs whose centre ends in the target grown by the body's radius, the same\n"
            "event; MC 95 %% interval: the Wilson score interval of its probability. x plain run: time against\n"
            "one plain run; MC ref / run: the reference's runs against one run. The Saltation rows ask\n"
            "gaussianBoxProbability of <tvk/Mixture.h> with the full position covariance instead, the Mixture\n"
            "rows the propagator's particleProbabilityAABB (the same, summed over its components).\n");
    } else {
        std::fprintf(out,
            "query P: rigidBodyCollisionProbabilityAABB of the target (isotropic sigma around each leaf sphere\n"
            "of the body in the method's end pose; the most probable leaf's answer, a lower bound of the share);\n"
            "MC share: the runs in which some leaf sphere's centre ends in the target grown by its radius;\n"
            "MC 95 %% interval: the Wilson score interval of its probability. Positions are the body's origin.\n"
            "x plain run: time against one plain run; MC ref / run: the reference's runs against one run.\n"
            "The Mixture rows ask the propagator's rigidBodyProbabilityAABB (the same query per component,\n"
            "summed over the components).\n");
    }
    std::fprintf(out,
        "\nWhere sigma comes from: the spread methods keep a matrix of standard deviations (seeded with the\n"
        "square root of the start covariance; its square is what is compared) and set sigma to its largest\n"
        "position eigenvalue. PenaltyLinearized, PenaltySampled and ImpulseLinearized keep a covariance and\n"
        "set sigma = sqrt(largest eigenvalue of its position block); they update sigma only once it is\n"
        "positive, so it is seeded (with 1 nm for a body uncertain in velocity or orientation only). The\n"
        "unscented and linearised global steps write the covariance only: the demo sets sigma = sqrt(largest\n"
        "eigenvalue of its position block) before the query.%s\n",
        particle ? "" : " Under the unscented step a rigid body's covariance is\n"
                        "its stateCovariance (rows and columns 6-11: position, velocity).");

    // What each method leaves out of this scene.
    bool heading = false;
    for (const Method& method : uncertaintyMethods()) {
        const std::vector<std::string> names = uncarriedUncertainty(scene, method);
        // A method is listed only if it leaves some uncertainty uncarried in this scene and is not
        // skipped for it. The heading is printed once, before the first listed method.
        if (names.empty() || !skipReason(scene, method).empty()) {
            continue;
        }
        if (!heading) {
            std::fprintf(out, "\nUncertainty a method does not carry here (it runs it from the mean start, the "
                              "reference draws it):\n");
            heading = true;
        }
        std::string list;
        for (const std::string& name : names) {
            // The names are joined with ", ", so {"a", "b"} becomes "a, b".
            list += (list.empty() ? "" : ", ") + name;
        }
        std::fprintf(out, "- %s: %s\n", method.name, list.c_str());
    }

    // A default-constructed UTParam supplies gamma, alpha and the centre weight quoted in the
    // note, so the text follows the library's defaults.
    const tvk::UTParam unscented;
    std::fprintf(out,
        "\nWhy rows are off:\n"
        "- All but the unscented and the mixture methods follow one run from the mean start. Obstacles\n"
        "  bend neighbouring runs apart, so the runs' mean leaves that path, and a query centred on the\n"
        "  path answers for the wrong place.\n"
        "- Planes mirror a particle's velocity but not its covariance (except in the unscented runs).\n"
        "- The spread methods are a heuristic: standard deviations add up linearly, in free flight too.\n"
        "- PenaltyLinearized and PenaltySampled add each contact step's force spread as fresh noise,\n"
        "  although the same position error acts in every step of a contact, and hold the depth fixed.\n"
        "- ImpulseLinearized adds the impulse's covariance on top of the velocity covariance instead of\n"
        "  carrying that through the impact: a head-on bounce off a fixed body (restitution e) multiplies the\n"
        "  velocity variance along the normal by 1 + (1 + e)^2, 5 for e = 1.\n"
        "- PenaltySampled measures each sampled contact force against the body's whole force of the step:\n"
        "  touching two spheres at once, the first one's force counts as spread of the second.\n"
        "- The unscented steps place sigma points %.0f sigma from the mean (alpha = %.0f by default), far\n"
        "  beyond where a step with a contact is near linear, and weight the centre's covariance term %.2f.\n"
        "- The linearised global step differentiates the whole particle step, so successive contact steps\n"
        "  are correlated, but holds the depth fixed and leaves the planes out.\n"
        "- The Saltation rows carry one Gaussian through every bounce with the saltation-corrected\n"
        "  linearisation: exact to first order where every run meets the same surfaces; where more than\n"
        "  a tenth of the runs miss a body that the rest meet, the row is marked diverged there.\n"
        "- The Mixture rows split a Gaussian where a contact splits the runs and carry each part through\n"
        "  its own contacts, within a budget of components: with more contacts that split than the budget\n"
        "  holds, merged parts again straddle contacts (docs/ContactUncertainty.md).\n",
        unscented.gamma, unscented.alpha, unscented.weightCovariance0);
}

} // namespace

void printTable(std::FILE* out, const Scene& scene, int steps, const std::vector<Reference>& references,
                const std::vector<Comparison>& rows)
{
    printScene(out, scene, steps, references);

    // The field widths of the header lines match the row format below, so the columns line up.
    std::fprintf(out, "%-18s %-8s %-27s %-29s %s\n", "", "", "   end position vs Monte-Carlo",
                 "  ends in target", "     time of one run");
    std::fprintf(out, "%-18s %-8s %8s %7s %5s %5s  %7s %7s %11s  %7s %7s %7s\n", "method", "MC", "mean err",
                 "cov err", "sigma", "MC", "query", "MC", "MC 95 %", "ms", "x plain", "MC ref");
    std::fprintf(out, "%-18s %-8s %8s %7s %5s %5s  %7s %7s %11s  %7s %7s %7s\n", "", "", "(mm)", "(%)", "(mm)",
                 "sigma", "P", "share", "interval", "", "run", "/ run");
    for (const Comparison& row : rows) {
        // Skipped rows and diverged rows print their reason instead of numbers, and continue
        // before the reference is read. The skip is checked first, so a run that has both messages
        // shows only the skip.
        if (!row.run->skipped.empty()) {
            std::fprintf(out, "%-18s %-8s skipped: %s\n", row.method->name, contactLawName(row.method->contactLaw),
                         row.run->skipped.c_str());
            continue;
        }
        if (!row.run->diverged.empty()) {
            std::fprintf(out, "%-18s %-8s %s\n", row.method->name, contactLawName(row.method->contactLaw),
                         row.run->diverged.c_str());
            continue;
        }
        const Reference& reference = *row.reference;
        const Vec3& referenceMean = reference.track.mean.back();
        const Mat3& referenceCovariance = reference.track.covariance.back();
        // The mean error is a Euclidean distance in metres, printed in whole millimetres. For
        // example, 0.0123 m prints as 12.
        const double meanError = (row.run->track.mean.back() - referenceMean).norm();
        const double covarianceError =
            relativeFrobeniusError(row.run->track.covariance.back(), referenceCovariance);
        // "x plain" is the run's time divided by one plain run's time. "MC ref / run" is the
        // reference's total time divided by the run's time. For example, a 2 s reference against a
        // 0.004 s run prints 500.
        std::fprintf(out, "%-18s %-8s %8.0f %7.0f %5.0f %5.0f  %7.3f %7.3f %5.3f-%5.3f  %7.2f %7.1f %7.0f\n",
                     row.method->name, contactLawName(row.method->contactLaw), 1000.0 * meanError,
                     100.0 * covarianceError, 1000.0 * row.run->sigma,
                     1000.0 * widestStandardDeviation(referenceCovariance), row.run->probability,
                     reference.targetFrequency, reference.targetLower, reference.targetUpper,
                     1000.0 * row.run->seconds, row.run->seconds / row.plainSeconds,
                     reference.seconds / row.run->seconds);
    }
    // The notes come after the rows, so the table itself stays next to its header.
    printNotes(out, scene);
}

} // namespace demo
