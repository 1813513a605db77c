#pragma once

// The demo's printed result: the Monte-Carlo references, then one row per method with its
// errors against the reference of its contact law, its probability of ending in the target
// and its cost.
#include "Methods.h"
#include "MonteCarlo.h"
#include "Scene.h"

#include <cstdio>
#include <vector>

namespace demo {

/// One method's run next to the reference it is measured against.
struct Comparison {
    const Method* method;
    const MethodRun* run;
    const Reference* reference;
    double plainSeconds; ///< one plain run with the method's contact law
};

void printTable(std::FILE* out, const Scene& scene, int steps, const std::vector<Reference>& references,
                const std::vector<Comparison>& rows);

} // namespace demo
