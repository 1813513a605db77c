#pragma once

// The saltation-corrected linearisation of one step, assembled from the differentiated
// run of a step model: see ParticleStep.h for what the terms mean.
#include "step/ContactStatistics.h"
#include "step/StepEvent.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>

namespace tvk {
namespace mixture {

/// An uncertain partner's deviation inputs: `Size` inputs from `slot` on, with their
/// covariance.
template <int Size>
struct PartnerInputs {
    int slot = -1;
    const Eigen::Matrix<double, Size, Size>* covariance = nullptr;
};

/// The outcome of a step's linearisation, for a state of `Rows` components.
template <int Rows>
struct SaltedStep {
    /// Partners whose deviation columns are kept (partnerLinear), of PartnerColumns each.
    static constexpr int MaxPartners = 1;
    static constexpr int PartnerColumns = 6;
    /// E[x′] − x′(x̄): the mean shift of the detection delays (state units).
    Eigen::Matrix<double, Rows, 1> meanShift = Eigen::Matrix<double, Rows, 1>::Zero();
    /// The covariance of the step's outcome.
    Eigen::Matrix<double, Rows, Rows> covariance = Eigen::Matrix<double, Rows, Rows>::Zero();
    /// The linear part with respect to the state: Jx plus the saltation terms.
    Eigen::Matrix<double, Rows, Rows> linear = Eigen::Matrix<double, Rows, Rows>::Identity();
    /// The linear part with respect to the deviation of the first MaxPartners uncertain
    /// partners, in the order of `partners` (the end-state map's cross terms).
    std::array<Eigen::Matrix<double, Rows, PartnerColumns>, MaxPartners> partnerLinear{};
    int partnerCount = 0;
};

/// Combines the Jacobian `jacobian` of a step model's outputs with respect to its inputs
/// (the state at inputs 0 … Rows − 1, then delays, force noises and partner deviations) with
/// the state's covariance, the partners' (`partners`, a range of PartnerInputs<PartnerSize>)
/// and the step's `events`: every timed impulse-type event adds its saltation and delay
/// terms, every event with a noise input its noise.
/// Products are formed block by block, on fixed sizes: nothing is allocated.
template <int Rows, int Inputs, int PartnerSize, int EventInputs, typename Partners>
void saltedStep(const Eigen::Matrix<double, Rows, Inputs>& jacobian,
                const Eigen::Matrix<double, Rows, Rows>& stateCovariance, const Partners& partners,
                const std::vector<StepEvent<EventInputs>>& events, double dt, SaltedStep<Rows>& result)
{
    Eigen::Matrix<double, Rows, Inputs> linear = jacobian;
    Eigen::Matrix<double, Rows, Rows> noise = Eigen::Matrix<double, Rows, Rows>::Zero();
    result.meanShift.setZero();
    // Variance of a row `gradient` over the uncertain inputs.
    const auto varianceOf = [&](const Eigen::Matrix<double, Inputs, 1>& gradient) {
        const Eigen::Matrix<double, Rows, 1> own = gradient.template head<Rows>();
        double variance = own.dot(stateCovariance * own);
        for (const PartnerInputs<PartnerSize>& partner : partners) {
            if (partner.slot >= 0) {
                const Eigen::Matrix<double, PartnerSize, 1> part = gradient.template segment<PartnerSize>(partner.slot);
                variance += part.dot(*partner.covariance * part);
            }
        }
        return variance;
    };
    for (const StepEvent<EventInputs>& contact : events) {
        if (contact.noiseSlot >= 0 && contact.noiseSlot < Inputs) {
            const Eigen::Matrix<double, Rows, 1> noiseColumn = jacobian.col(contact.noiseSlot);
            noise += contact.noise * noiseColumn * noiseColumn.transpose();
        }
        if (!contact.timed || contact.slot < 0 || contact.slot >= Inputs) {
            continue;
        }
        const Eigen::Matrix<double, Rows, 1> column = jacobian.col(contact.slot);
        // The member's crossing instant relative to this step's detection: t = −g / ġ.
        const double rate = contact.gapRate;
        const Eigen::Matrix<double, Inputs, 1> gradient = contact.gapGradient.template head<Inputs>();
        const double crossingSigma = std::sqrt(std::max(0.0, varianceOf(gradient))) / std::abs(rate);
        const DetectionDelay delay = detectionDelay(-contact.gap / rate, crossingSigma, dt);
        // ∂t/∂inputs = −∇g / ġ.
        linear += ((1.0 + delay.slope) / -rate) * column * gradient.transpose();
        const double residual =
            std::max(0.0, delay.variance - delay.slope * delay.slope * crossingSigma * crossingSigma);
        noise += residual * column * column.transpose();
        result.meanShift += delay.meanShift * column;
    }
    const Eigen::Matrix<double, Rows, Rows> own = linear.template leftCols<Rows>();
    result.linear = own;
    result.covariance = own * stateCovariance * own.transpose() + noise;
    result.partnerCount = 0;
    for (const PartnerInputs<PartnerSize>& partner : partners) {
        if (partner.slot >= 0) {
            const Eigen::Matrix<double, Rows, PartnerSize> part = linear.template middleCols<PartnerSize>(partner.slot);
            result.covariance += part * *partner.covariance * part.transpose();
            if constexpr (PartnerSize == SaltedStep<Rows>::PartnerColumns) {
                if (result.partnerCount < SaltedStep<Rows>::MaxPartners) {
                    result.partnerLinear[static_cast<std::size_t>(result.partnerCount++)] = part;
                }
            }
        }
    }
    result.covariance = 0.5 * (result.covariance + result.covariance.transpose()).eval();
}

} // namespace mixture
} // namespace tvk
