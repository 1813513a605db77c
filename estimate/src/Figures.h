#pragma once

// The figures of an estimate from the members' records.
//
// For each estimated body, with y its end (position, velocity) and g its linear prediction,
// the coefficient B = S_yg S_gg⁺ of y's regression on g is fitted on all members (S the
// sample covariances; ⁺ a pseudo-inverse over the directions g spreads in). Then, to first
// order, every figure is the mean of member contributions ψ_k:
//   mean:        ψ_k = y_k − B g_k                         (E g = 0 exactly)
//   covariance:  ψ_k = ỹ_k ỹ_kᵀ − B (g_k g_kᵀ − Σ_g) Bᵀ    (Σ_g = M Σ Mᵀ exactly; ỹ centred)
//                and the figure itself S_yy − B (S_gg − Σ_g) Bᵀ
//   probability: ψ_k = h(y_k) − β (h(ȳ_lin + g_k) − P_lin) (h the target's event, P_lin its
//                probability under the prediction's Gaussian, β fitted likewise)
// so that where the linearisation holds (y − ȳ_lin = g) the mean and covariance come out
// exact, and where it fails the fitted coefficients go to 0 and the plain estimators remain.
// Without the control variate B = 0 and β = 0.
#include "Intervals.h"
#include "Linearisation.h"
#include "MemberRecords.h"

#include <tvk/Estimate.h>

namespace tvk {
namespace estimate {

/// The estimate of `members` members whose records start at `records`.
Estimate estimateFrom(const double* records, std::uint64_t members, const RecordLayout& layout,
                      const Linearisation& linear, const EstimateRequest& request);

} // namespace estimate
} // namespace tvk
