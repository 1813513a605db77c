#pragma once

// The demo's rows on answers with error bars: the followed body's probability of ending in
// the target from plain Monte-Carlo, quasi-random draws, and quasi-random draws with the
// linearisation as a control variate, all at the cost of 64 plain runs, each with its 95 %
// interval and whether a 20,000-run reference lies inside; and the runs each needs to reach
// ±0.01 in that probability.
#include "Scene.h"

#include <cstdio>

namespace demo {

/// Measures and prints the rows for `scene` under the Impulse law, `steps` steps. The
/// linearisation's cost is counted in the reference ensemble's runs (batched, as the
/// estimators' members run), their time on one core.
void printErrorBars(std::FILE* out, const Scene& scene, int steps);

} // namespace demo
