#pragma once

// Which contact a component of an N-dimensional state straddles most — some of its members
// meet it, some do not — and the direction in which to split the component to part them:
// what the split choosers (SplitDecision.h, RigidSplitDecision.h) find and the component
// budget (ComponentBudget.h) splits along.
#include <Eigen/Core>

namespace tvk {
namespace mixture {

template <int N>
struct SplitChoice {
    /// min(P(hit), P(miss)) over the component for the chosen contact; 0 when it straddles
    /// none.
    double ambiguity = 0.0;
    /// The split variable is direction · δx (δx the deviation of the state).
    Eigen::Matrix<double, N, 1> direction = Eigen::Matrix<double, N, 1>::Zero();
    /// Where the contact begins along the split variable, in the component's standard
    /// deviations of it (the members below it meet the contact).
    double boundary = 0.0;

    /// Takes the contact of `candidateAmbiguity`, split along `candidateDirection` with
    /// `candidateBoundary`, where it straddles the component more than the chosen one.
    void keepIfMore(double candidateAmbiguity, const Eigen::Matrix<double, N, 1>& candidateDirection,
                    double candidateBoundary)
    {
        if (candidateAmbiguity > ambiguity) {
            ambiguity = candidateAmbiguity;
            direction = candidateDirection;
            boundary = candidateBoundary;
        }
    }
};

} // namespace mixture
} // namespace tvk
