#pragma once

// The demo's picture: the scene seen along z, the Monte-Carlo clouds of end positions, and
// the mean path of every method and reference with its 2-sigma ellipses every few steps.
#include "MonteCarlo.h"
#include "Scene.h"
#include "Statistics.h"

#include <string>
#include <vector>

namespace demo {

struct NamedTrack {
    std::string name;
    const Track* track;
};

/// Writes an SVG file that a browser opens. `references` are drawn dashed with their
/// clouds, `methods` in colour; ellipses are drawn every `ellipseEvery` steps and at the
/// end. Throws std::runtime_error when the file cannot be written.
void writeSvg(const std::string& path, const Scene& scene, const std::vector<Reference>& references,
              const std::vector<NamedTrack>& methods, int ellipseEvery);

} // namespace demo
