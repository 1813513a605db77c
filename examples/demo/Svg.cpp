/*
 * Renders the comparison picture as SVG text. sceneView first builds one world rectangle that all
 * panels share, from the scene and every panel's reference. writeSvg then lays the panels out two
 * per row below a legend. Inside each panel's clipped area it draws the obstacles, the Monte-Carlo
 * end cloud, the dashed reference path and then the method path, in that order. The whole document
 * is built in a string stream and written to the file in one go.
 */
#include "Svg.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace demo {

namespace {

constexpr double PixelsPerMetre = 100.0;
constexpr double Margin = 0.25;       // m of world around the scene
constexpr double TitleHeight = 22.0;  // px above each panel's scene
constexpr double Gap = 14.0;          // px between panels
constexpr int Columns = 2;
const char* const MethodColour = "#d62728";
const char* const ReferenceColour = "#000000";
const char* const CloudColour = "#4c72b0";

// The world rectangle a panel shows, along the view's two axes (m), and its mapping to the
// panel's pixels.
struct View {
    ViewAxes axes;
    // The bounds start inverted, so the first include() sets both the minimum and the maximum. A
    // view that includes nothing keeps min above max and so has a negative width.
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;

    // h and v pick the components along the view's horizontal and vertical axes. There are
    // overloads for the library's vectors and for Eigen vectors, so scene geometry and statistics
    // tracks project the same way.
    double h(const tvk::Vector3& p) const { return p.getElem(axes.h); }
    double v(const tvk::Vector3& p) const { return p.getElem(axes.v); }
    double h(const Vec3& p) const { return p[axes.h]; }
    double v(const Vec3& p) const { return p[axes.v]; }

    void include(double x, double y)
    {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    void include(const tvk::Vector3& p, double radius)
    {
        include(h(p) - radius, v(p) - radius);
        include(h(p) + radius, v(p) + radius);
    }
    double px(double x) const { return (x - minX) * PixelsPerMetre; }
    // SVG y grows downwards, so maxY maps to pixel 0. With minY = −0.25 and maxY = 1.25, a world y
    // of 1.25 gives py 0 and −0.25 gives py 150.
    double py(double y) const { return (maxY - y) * PixelsPerMetre; }
    double width() const { return (maxX - minX) * PixelsPerMetre; }
    double height() const { return (maxY - minY) * PixelsPerMetre; }
};

// The obstacles, the starts and everything the references reach; the methods' paths are
// clipped to it, so that an estimate that runs away does not shrink the scene.
View sceneView(const Scene& scene, const std::vector<Panel>& panels)
{
    View view;
    view.axes = scene.view;
    for (const MovingParticle& particle : scene.particles) {
        view.include(particle.position, particle.radius);
    }
    for (const FixedParticleGroup& group : scene.fixedParticles) {
        for (const FixedSphere& sphere : group.spheres) {
            view.include(sphere.centre, sphere.radius);
        }
        if (group.hasOutline) {
            view.include(group.outline.min, 0.0);
            view.include(group.outline.max, 0.0);
        }
    }
    for (const RigidBodySetup& body : scene.bodies) {
        for (const FixedSphere& leaf : startLeaves(body)) {
            view.include(leaf.centre, leaf.radius);
        }
    }
    view.include(scene.target.min, 0.0);
    view.include(scene.target.max, 0.0);
    // Each panel's reference is dereferenced here, so every Panel needs a non-null reference. Both
    // the reference's mean path and its end cloud widen the view.
    for (const Panel& panel : panels) {
        for (const Vec3& p : panel.reference->track.mean) {
            view.include(view.h(p), view.v(p));
        }
        for (const Vec3& p : panel.reference->finalPositions) {
            view.include(view.h(p), view.v(p));
        }
    }
    // The margin grows each side by 0.25 m. A scene spanning 1 m becomes 1.5 m, which is 150 px.
    view.minX -= Margin;
    view.maxX += Margin;
    view.minY -= Margin;
    view.maxY += Margin;
    return view;
}

void circle(std::ostream& svg, const View& view, const tvk::Vector3& centre, double radius, const char* style)
{
    svg << "<circle cx=\"" << view.px(view.h(centre)) << "\" cy=\"" << view.py(view.v(centre)) << "\" r=\""
        << radius * PixelsPerMetre << "\" " << style << "/>\n";
}

// A plane seen along the view's third axis: a band of `depth` (m) along its trace, on the
// side of `towards` (+1: the free side, −1: the other side). A plane parallel to the view
// is not drawn.
void planeBand(std::ostream& svg, const View& view, const tvk::InifitePlane& plane, double depth, double towards,
               const char* style)
{
    const double inPlane = std::hypot(view.h(plane.normal), view.v(plane.normal));
    // The test is written negated so that a NaN normal is also skipped. Without it, a normal along
    // the view's third axis would divide by almost zero.
    if (!(inPlane > 1e-6)) {
        return;
    }
    // Normalising the projected normal makes `depth` a true width in the view plane. `towards`
    // flips which side of the trace the band lies on.
    const double nx = towards * view.h(plane.normal) / inPlane;
    const double ny = towards * view.v(plane.normal) / inPlane;
    const double along = 1000.0; // m: far beyond the view on both sides
    const double x = view.h(plane.point);
    const double y = view.v(plane.point);
    // (−ny, nx) runs along the trace. The first two corners lie on the trace 1000 m either side of
    // the plane's point, and the last two are shifted by depth along the normal. Example: normal
    // (0,1), point (0,0), depth 0.08, towards −1 gives (1000,0), (−1000,0), (−1000,−0.08),
    // (1000,−0.08), a band just below the plane.
    const double corners[4][2] = {{x - ny * along, y + nx * along},
                                  {x + ny * along, y - nx * along},
                                  {x + ny * along + nx * depth, y - nx * along + ny * depth},
                                  {x - ny * along + nx * depth, y + nx * along + ny * depth}};
    svg << "<polygon " << style << " points=\"";
    for (const auto& corner : corners) {
        svg << view.px(corner[0]) << ',' << view.py(corner[1]) << ' ';
    }
    svg << "\"/>\n";
}

void box(std::ostream& svg, const View& view, const Box& box, const char* style)
{
    // The rectangle's top-left corner uses box.max for the vertical axis, because py flips y and
    // the box's largest world y becomes its smallest pixel y.
    svg << "<rect x=\"" << view.px(view.h(box.min)) << "\" y=\"" << view.py(view.v(box.max)) << "\" width=\""
        << (view.h(box.max) - view.h(box.min)) * PixelsPerMetre << "\" height=\""
        << (view.v(box.max) - view.v(box.min)) * PixelsPerMetre << "\" " << style << "/>\n";
}

void sceneObstacles(std::ostream& svg, const View& view, const Scene& scene)
{
    // Where a followed particle's centre cannot go: every fixed obstacle grown by its radius.
    if (scene.follow.kind == BodyRef::Kind::Particle) {
        // follow.index indexes scene.particles directly, so it must be a valid particle index when
        // the followed body is a particle. The halo is drawn before the obstacles, so they paint
        // over it.
        const float radius = scene.particles[scene.follow.index].radius;
        const char* const halo = "fill=\"#eeeeee\"";
        for (const tvk::InifitePlane& p : scene.planes) {
            planeBand(svg, view, p, radius, 1.0, halo);
        }
        for (const FixedParticleGroup& group : scene.fixedParticles) {
            for (const FixedSphere& sphere : group.spheres) {
                circle(svg, view, sphere.centre, sphere.radius + radius, halo);
            }
        }
    }

    for (const tvk::InifitePlane& p : scene.planes) {
        // Each plane is drawn as an 0.08 m grey band against its normal, on the side away from
        // where bodies move.
        planeBand(svg, view, p, 0.08, -1.0, "fill=\"#c8c8c8\" stroke=\"#555\"");
    }
    box(svg, view, scene.target, "fill=\"#fff3b0\" stroke=\"#b59a00\" stroke-dasharray=\"4 3\"");
    for (const FixedParticleGroup& group : scene.fixedParticles) {
        if (group.hasOutline) {
            box(svg, view, group.outline, "fill=\"#ececf4\" stroke=\"#8080a0\"");
        }
        // A lone sphere without an outline is filled solid. Spheres in a group or inside an
        // outline are drawn as rings, so the outline box stays visible.
        const bool single = group.spheres.size() == 1 && !group.hasOutline;
        for (const FixedSphere& sphere : group.spheres) {
            circle(svg, view, sphere.centre, sphere.radius,
                   single ? "fill=\"#8080a0\"" : "fill=\"none\" stroke=\"#8080a0\"");
        }
    }
    // Moving bodies at their mean start, fixed rigid bodies where they stay.
    for (const RigidBodySetup& body : scene.bodies) {
        for (const FixedSphere& leaf : startLeaves(body)) {
            circle(svg, view, leaf.centre, leaf.radius,
                   body.fixed ? "fill=\"#d0d0e0\" stroke=\"#8080a0\""
                              : "fill=\"none\" stroke=\"#000\" stroke-dasharray=\"2 2\"");
        }
    }
    for (const MovingParticle& particle : scene.particles) {
        circle(svg, view, particle.position, particle.radius, "fill=\"none\" stroke=\"#000\" stroke-dasharray=\"2 2\"");
    }
}

// The 2-sigma ellipse of a position covariance's block of the view's two axes.
void ellipse(std::ostream& svg, const View& view, const Vec3& mean, const Mat3& covariance, const char* colour)
{
    Eigen::Matrix2d block;
    // Only the covariance block of the two view axes is kept, which is the marginal over the third
    // axis.
    block << covariance(view.axes.h, view.axes.h), covariance(view.axes.h, view.axes.v),
        covariance(view.axes.v, view.axes.h), covariance(view.axes.v, view.axes.v);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(block);
    // SelfAdjointEigenSolver sorts eigenvalues in ascending order, so radii[1] is the major
    // semi-axis. Negative rounding is clamped to zero. Example: diag(0.0004, 0.0001) gives radii
    // (0.02, 0.04) m, so rx = 4 px and ry = 2 px.
    const Eigen::Vector2d radii = 2.0 * solver.eigenvalues().cwiseMax(0.0).cwiseSqrt();
    const Eigen::Vector2d major = solver.eigenvectors().col(1);
    // The angle is negated in the rotate below because py flips the vertical axis, which reverses
    // the sense of rotation on screen.
    const double degrees = std::atan2(major.y(), major.x()) * 180.0 / 3.141592653589793;
    const double cx = view.px(view.h(mean));
    const double cy = view.py(view.v(mean));
    svg << "<ellipse cx=\"" << cx << "\" cy=\"" << cy << "\" rx=\"" << radii[1] * PixelsPerMetre << "\" ry=\""
        << radii[0] * PixelsPerMetre << "\" transform=\"rotate(" << -degrees << ' ' << cx << ' ' << cy
        << ")\" fill=\"none\" stroke=\"" << colour << "\"/>\n";
}

void path(std::ostream& svg, const View& view, const Track& track, const char* colour, bool dashed,
          int ellipseEvery)
{
    svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\""
        << (dashed ? " stroke-dasharray=\"5 3\"" : "") << " points=\"";
    for (const Vec3& p : track.mean) {
        svg << view.px(view.h(p)) << ',' << view.py(view.v(p)) << ' ';
    }
    svg << "\"/>\n";
    // An ellipse is drawn at every ellipseEvery-th entry and at the last one. With 10 entries and
    // ellipseEvery 4, the ellipses fall at steps 0, 4, 8 and 9.
    const std::size_t last = track.mean.size() - 1;
    for (std::size_t step = 0; step <= last; ++step) {
        if (step % static_cast<std::size_t>(ellipseEvery) == 0 || step == last) {
            ellipse(svg, view, track.mean[step], track.covariance[step], colour);
        }
    }
}

// `content` with the characters that XML gives a meaning escaped.
std::string escaped(const std::string& content)
{
    std::string out;
    for (const char c : content) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void text(std::ostream& svg, double x, double y, const std::string& content, const char* style = "")
{
    // The content is written as it is. Callers pass strings that come from the scene or from
    // panels through escaped().
    svg << "<text x=\"" << x << "\" y=\"" << y << "\" " << style << ">" << content << "</text>\n";
}

void legendLine(std::ostream& svg, double x, double y, const char* colour, bool dashed, const std::string& content)
{
    // The legend's sample line is 26 px long and sits 4 px above the text baseline, roughly at
    // mid-height of the 13 px font. Its label starts 32 px to the right.
    svg << "<line x1=\"" << x << "\" y1=\"" << y - 4 << "\" x2=\"" << x + 26 << "\" y2=\"" << y - 4 << "\" stroke=\""
        << colour << "\" stroke-width=\"1.5\"" << (dashed ? " stroke-dasharray=\"5 3\"" : "") << "/>\n";
    text(svg, x + 32, y, content);
}

} // namespace

void writeSvg(const std::string& filePath, const Scene& scene, const std::vector<Panel>& panels, int ellipseEvery)
{
    // All panels share one view and one size, so their paths can be compared position for
    // position.
    const View view = sceneView(scene, panels);
    const double panelWidth = view.width();
    const double panelHeight = TitleHeight + view.height();
    // The row count rounds up: 3 panels give (3 + 1)/2 = 2 rows.
    const int rows = (static_cast<int>(panels.size()) + Columns - 1) / Columns;
    const double legendHeight = 44.0;
    // Example: with panels 150 px wide, the width is 2·150 + 3·14 = 342 px, a gap on the left,
    // between the panels and on the right.
    const double width = Columns * panelWidth + (Columns + 1) * Gap;
    const double height = legendHeight + rows * (panelHeight + Gap) + Gap;

    std::ostringstream svg;
    // Five significant digits keep the coordinates short. At 100 px per metre, that still resolves
    // well below a pixel inside a few metres.
    svg.precision(5);
    // The clipPath rectangle starts at the origin. It is applied inside each panel's translated
    // group, in that group's coordinates, so one clip serves every panel.
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
        << "<title>TolvekPhysics demo: " << escaped(scene.followName()) << " under every uncertainty method</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<clipPath id=\"scene\"><rect width=\"" << panelWidth << "\" height=\"" << view.height()
        << "\"/></clipPath>\n";

    // The view axes are 0, 1 or 2 and pick x, y or z from this string to name the plane in the
    // heading.
    const char axisNames[] = "xyz";
    text(svg, Gap, 20, "Paths of the mean " + std::string(scene.follow.kind == BodyRef::Kind::Particle ? "centre" : "origin") +
                           " of " + escaped(scene.followName()) + " in the " + axisNames[scene.view.h] +
                           axisNames[scene.view.v] + " plane with 2-sigma ellipses every " +
                           std::to_string(ellipseEvery) + " steps." +
                           (scene.follow.kind == BodyRef::Kind::Particle
                                ? " Light grey: where the centre cannot go (fixed obstacles grown by its radius)."
                                : "") +
                           " Yellow: the target box.");
    legendLine(svg, Gap, 38, MethodColour, false, "method");
    legendLine(svg, Gap + 110, 38, ReferenceColour, true, "Monte-Carlo reference");
    svg << "<circle cx=\"" << Gap + 310 << "\" cy=\"34\" r=\"2\" fill=\"" << CloudColour << "\"/>\n";
    text(svg, Gap + 318, 38, "end positions of the Monte-Carlo runs");

    for (std::size_t i = 0; i < panels.size(); ++i) {
        const Panel& panel = panels[i];
        // Panel i goes to column i % 2 and row i / 2. For example, i = 3 lands in the second
        // column of the second row.
        const double x = Gap + static_cast<double>(i % Columns) * (panelWidth + Gap);
        const double y = legendHeight + Gap + static_cast<double>(i / Columns) * (panelHeight + Gap);
        svg << "<g transform=\"translate(" << x << ' ' << y << ")\">\n";
        text(svg, 0, 15, escaped(panel.title), "font-weight=\"bold\"");
        svg << "<g transform=\"translate(0 " << TitleHeight << ")\">\n"
            << "<rect width=\"" << panelWidth << "\" height=\"" << view.height()
            << "\" fill=\"none\" stroke=\"#ddd\"/>\n<g clip-path=\"url(#scene)\">\n";
        // Later elements paint over earlier ones. The obstacles go first, then the cloud, then the
        // reference, and the method's solid path last, so it stays on top.
        sceneObstacles(svg, view, scene);
        for (const Vec3& p : panel.reference->finalPositions) {
            svg << "<circle cx=\"" << view.px(view.h(p)) << "\" cy=\"" << view.py(view.v(p)) << "\" r=\"1.2\" fill=\""
                << CloudColour << "\" fill-opacity=\"0.35\"/>\n";
        }
        path(svg, view, panel.reference->track, ReferenceColour, true, ellipseEvery);
        path(svg, view, *panel.track, MethodColour, false, ellipseEvery);
        svg << "</g>\n</g>\n</g>\n";
    }
    svg << "</svg>\n";

    std::ofstream file(filePath);
    file << svg.str();
    file.close();
    // The stream is closed before it is checked, so a failure while flushing the buffered text
    // also raises the error.
    if (!file) {
        throw std::runtime_error("cannot write " + filePath);
    }
}

} // namespace demo
