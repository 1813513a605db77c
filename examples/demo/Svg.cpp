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

// The world rectangle a panel shows, x and y (m), and its mapping to the panel's pixels.
struct View {
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;

    void include(double x, double y)
    {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    void include(const tvk::Vector3& p, double radius)
    {
        include(p.getX() - radius, p.getY() - radius);
        include(p.getX() + radius, p.getY() + radius);
    }
    double px(double x) const { return (x - minX) * PixelsPerMetre; }
    double py(double y) const { return (maxY - y) * PixelsPerMetre; }
    double width() const { return (maxX - minX) * PixelsPerMetre; }
    double height() const { return (maxY - minY) * PixelsPerMetre; }
};

// The obstacles, the start and everything the references reach; the methods' paths are
// clipped to it, so that an estimate that runs away does not shrink the scene.
View sceneView(const Scene& scene, const std::vector<Panel>& panels)
{
    View view;
    view.include(scene.ballPosition, scene.ballRadius);
    for (const FixedSphere& peg : scene.pegs) {
        view.include(peg.centre, peg.radius);
    }
    view.include(scene.block.min, 0.0);
    view.include(scene.block.max, 0.0);
    view.include(scene.target.min, 0.0);
    view.include(scene.target.max, 0.0);
    for (const Panel& panel : panels) {
        for (const Vec3& p : panel.reference->track.mean) {
            view.include(p.x(), p.y());
        }
        for (const Vec3& p : panel.reference->finalPositions) {
            view.include(p.x(), p.y());
        }
    }
    view.minX -= Margin;
    view.maxX += Margin;
    view.minY -= Margin;
    view.maxY += Margin;
    return view;
}

void circle(std::ostream& svg, const View& view, const tvk::Vector3& centre, double radius, const char* style)
{
    svg << "<circle cx=\"" << view.px(centre.getX()) << "\" cy=\"" << view.py(centre.getY()) << "\" r=\""
        << radius * PixelsPerMetre << "\" " << style << "/>\n";
}

// A plane seen along z: a band of `depth` (m) along its line, on the side of `towards`
// (+1: the free side, −1: the other side).
void planeBand(std::ostream& svg, const View& view, const tvk::InifitePlane& plane, double depth, double towards,
               const char* style)
{
    const double nx = towards * plane.normal.getX();
    const double ny = towards * plane.normal.getY();
    const double along = 1000.0; // m: far beyond the view on both sides
    const double x = plane.point.getX();
    const double y = plane.point.getY();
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
    svg << "<rect x=\"" << view.px(box.min.getX()) << "\" y=\"" << view.py(box.max.getY()) << "\" width=\""
        << (box.max.getX() - box.min.getX()) * PixelsPerMetre << "\" height=\""
        << (box.max.getY() - box.min.getY()) * PixelsPerMetre << "\" " << style << "/>\n";
}

void sceneObstacles(std::ostream& svg, const View& view, const Scene& scene)
{
    // Where the ball's centre cannot go: every obstacle grown by the ball's radius.
    const char* const halo = "fill=\"#eeeeee\"";
    for (const tvk::InifitePlane& p : scene.planes) {
        planeBand(svg, view, p, scene.ballRadius, 1.0, halo);
    }
    for (const std::vector<FixedSphere>* spheres : {&scene.pegs, &scene.blockSpheres}) {
        for (const FixedSphere& sphere : *spheres) {
            circle(svg, view, sphere.centre, sphere.radius + scene.ballRadius, halo);
        }
    }

    for (const tvk::InifitePlane& p : scene.planes) {
        planeBand(svg, view, p, 0.08, -1.0, "fill=\"#c8c8c8\" stroke=\"#555\"");
    }
    box(svg, view, scene.target, "fill=\"#fff3b0\" stroke=\"#b59a00\" stroke-dasharray=\"4 3\"");
    box(svg, view, scene.block, "fill=\"#ececf4\" stroke=\"#8080a0\"");
    for (const FixedSphere& sphere : scene.blockSpheres) {
        circle(svg, view, sphere.centre, sphere.radius, "fill=\"none\" stroke=\"#8080a0\"");
    }
    for (const FixedSphere& peg : scene.pegs) {
        circle(svg, view, peg.centre, peg.radius, "fill=\"#8080a0\"");
    }
    circle(svg, view, scene.ballPosition, scene.ballRadius, "fill=\"none\" stroke=\"#000\" stroke-dasharray=\"2 2\"");
}

// The 2-sigma ellipse of the x-y block of a position covariance.
void ellipse(std::ostream& svg, const View& view, const Vec3& mean, const Mat3& covariance, const char* colour)
{
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(covariance.topLeftCorner<2, 2>());
    const Eigen::Vector2d radii = 2.0 * solver.eigenvalues().cwiseMax(0.0).cwiseSqrt();
    const Eigen::Vector2d major = solver.eigenvectors().col(1);
    const double degrees = std::atan2(major.y(), major.x()) * 180.0 / 3.141592653589793;
    const double cx = view.px(mean.x());
    const double cy = view.py(mean.y());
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
        svg << view.px(p.x()) << ',' << view.py(p.y()) << ' ';
    }
    svg << "\"/>\n";
    const std::size_t last = track.mean.size() - 1;
    for (std::size_t step = 0; step <= last; ++step) {
        if (step % static_cast<std::size_t>(ellipseEvery) == 0 || step == last) {
            ellipse(svg, view, track.mean[step], track.covariance[step], colour);
        }
    }
}

void text(std::ostream& svg, double x, double y, const std::string& content, const char* style = "")
{
    svg << "<text x=\"" << x << "\" y=\"" << y << "\" " << style << ">" << content << "</text>\n";
}

void legendLine(std::ostream& svg, double x, double y, const char* colour, bool dashed, const std::string& content)
{
    svg << "<line x1=\"" << x << "\" y1=\"" << y - 4 << "\" x2=\"" << x + 26 << "\" y2=\"" << y - 4 << "\" stroke=\""
        << colour << "\" stroke-width=\"1.5\"" << (dashed ? " stroke-dasharray=\"5 3\"" : "") << "/>\n";
    text(svg, x + 32, y, content);
}

} // namespace

void writeSvg(const std::string& filePath, const Scene& scene, const std::vector<Panel>& panels, int ellipseEvery)
{
    const View view = sceneView(scene, panels);
    const double panelWidth = view.width();
    const double panelHeight = TitleHeight + view.height();
    const int rows = (static_cast<int>(panels.size()) + Columns - 1) / Columns;
    const double legendHeight = 44.0;
    const double width = Columns * panelWidth + (Columns + 1) * Gap;
    const double height = legendHeight + rows * (panelHeight + Gap) + Gap;

    std::ostringstream svg;
    svg.precision(5);
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
        << "<title>TolvekPhysics demo: an uncertain ball under every uncertainty method</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<clipPath id=\"scene\"><rect width=\"" << panelWidth << "\" height=\"" << view.height()
        << "\"/></clipPath>\n";

    text(svg, Gap, 20, "Paths of the ball's mean centre with 2-sigma ellipses every " +
                           std::to_string(ellipseEvery) +
                           " steps. Light grey: where the centre cannot go (obstacles grown by the ball's "
                           "radius). Yellow: the target box.");
    legendLine(svg, Gap, 38, MethodColour, false, "method");
    legendLine(svg, Gap + 110, 38, ReferenceColour, true, "Monte-Carlo reference");
    svg << "<circle cx=\"" << Gap + 310 << "\" cy=\"34\" r=\"2\" fill=\"" << CloudColour << "\"/>\n";
    text(svg, Gap + 318, 38, "end positions of the Monte-Carlo runs");

    for (std::size_t i = 0; i < panels.size(); ++i) {
        const Panel& panel = panels[i];
        const double x = Gap + static_cast<double>(i % Columns) * (panelWidth + Gap);
        const double y = legendHeight + Gap + static_cast<double>(i / Columns) * (panelHeight + Gap);
        svg << "<g transform=\"translate(" << x << ' ' << y << ")\">\n";
        text(svg, 0, 15, panel.title, "font-weight=\"bold\"");
        svg << "<g transform=\"translate(0 " << TitleHeight << ")\">\n"
            << "<rect width=\"" << panelWidth << "\" height=\"" << view.height()
            << "\" fill=\"none\" stroke=\"#ddd\"/>\n<g clip-path=\"url(#scene)\">\n";
        sceneObstacles(svg, view, scene);
        for (const Vec3& p : panel.reference->finalPositions) {
            svg << "<circle cx=\"" << view.px(p.x()) << "\" cy=\"" << view.py(p.y()) << "\" r=\"1.2\" fill=\""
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
    if (!file) {
        throw std::runtime_error("cannot write " + filePath);
    }
}

} // namespace demo
