#pragma once

// The demo's interactive 3D picture (--html): one self-contained HTML page of the run, drawn
// by the package's picture loader (python/tolvek/picture/, compiled into the demo), the same
// page tolvek.plot writes. The demo writes the run document the loader draws: the obstacles,
// the Monte-Carlo cloud of the followed body per checkpoint with its mean, and each method's
// 2-sigma ellipsoids (a mixture's components each).
#include "Methods.h"
#include "MonteCarlo.h"
#include "Scene.h"

#include <string>
#include <vector>

namespace demo {

/// A method's run as the picture shows it.
struct PictureMethod {
    std::string name;
    const MethodRun* run;
};

/// Writes the page to `path`: `reference`'s cloud at its cloud steps, and `methods` at the
/// same steps. plotly.js is read from where the build found Debian's python3-plotly. Throws
/// std::runtime_error when that file is missing or `path` cannot be written.
void writeHtml(const std::string& path, const Scene& scene, const Reference& reference,
               const std::vector<PictureMethod>& methods);

} // namespace demo
