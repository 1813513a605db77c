#pragma once

// The demo's picture, one panel per method that ran: the scene in the plane of its view
// axes, the Monte-Carlo cloud of the followed body's end positions, the reference's mean path
// and the method's mean path, each with its 2-sigma ellipses every few steps.
#include "MonteCarlo.h"
#include "Scene.h"
#include "Statistics.h"

#include <string>
#include <vector>

namespace demo {

/// One panel: a method's track next to the reference it is compared with.
struct Panel {
    std::string title;
    const Track* track;
    const Reference* reference;
};

/// Writes an SVG file that a browser opens. Ellipses are drawn every `ellipseEvery` steps
/// and at the end. Throws std::runtime_error when the file cannot be written.
void writeSvg(const std::string& path, const Scene& scene, const std::vector<Panel>& panels, int ellipseEvery);

} // namespace demo
