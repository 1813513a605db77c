#include "Svg.h"

#include "Table.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace demo {

namespace {

constexpr double PixelsPerMetre = 110.0;
constexpr double Margin = 0.4;         // m of world around everything drawn
constexpr double LegendWidth = 230.0;  // px
const char* const MethodColours[] = {"#e6194b", "#3cb44b", "#4363d8", "#f58231",
                                     "#911eb4", "#42a5c5", "#f032e6", "#9a6324"};
const char* const ReferenceColours[] = {"#000000", "#6b6b6b"};
const char* const CloudColours[] = {"#7f7f7f", "#d2a86e"};

// World rectangle shown, x and y (m).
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

View viewOf(const Scene& scene, const std::vector<Reference>& references, const std::vector<NamedTrack>& methods)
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
    for (const Reference& reference : references) {
        for (const Vec3& p : reference.track.mean) {
            view.include(p.x(), p.y());
        }
        for (const Vec3& p : reference.finalPositions) {
            view.include(p.x(), p.y());
        }
    }
    for (const NamedTrack& method : methods) {
        for (const Vec3& p : method.track->mean) {
            view.include(p.x(), p.y());
        }
    }
    // Paths that diverge far (an unstable estimate) must not shrink the scene to a dot.
    view.minX = std::max(view.minX, scene.ballPosition.getX() - 3.0);
    view.minY = std::max(view.minY, -1.0);
    view.maxY = std::min(view.maxY, 10.0);
    view.minX -= Margin;
    view.maxX += Margin;
    view.minY -= Margin;
    view.maxY += Margin;
    return view;
}

void circle(std::ostream& svg, const View& view, double x, double y, double radius, const char* style)
{
    svg << "<circle cx=\"" << view.px(x) << "\" cy=\"" << view.py(y) << "\" r=\"" << radius * PixelsPerMetre
        << "\" " << style << "/>\n";
}

void label(std::ostream& svg, double x, double y, const std::string& text, const char* style = "")
{
    svg << "<text x=\"" << x << "\" y=\"" << y << "\" " << style << ">" << text << "</text>\n";
}

// A plane seen along z: its line, with a band on the side the bodies do not go.
void plane(std::ostream& svg, const View& view, const tvk::InifitePlane& plane)
{
    const double nx = plane.normal.getX();
    const double ny = plane.normal.getY();
    const double along = 1000.0; // m: far beyond the view on both sides
    const double depth = 0.12;   // m
    const double x = plane.point.getX();
    const double y = plane.point.getY();
    const double corners[4][2] = {{x - ny * along, y + nx * along},
                                  {x + ny * along, y - nx * along},
                                  {x + ny * along - nx * depth, y - nx * along - ny * depth},
                                  {x - ny * along - nx * depth, y + nx * along - ny * depth}};
    svg << "<polygon fill=\"#c8c8c8\" stroke=\"#555\" stroke-width=\"1.5\" points=\"";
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
        << ")\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1\"/>\n";
}

void path(std::ostream& svg, const View& view, const Track& track, const char* colour, bool dashed,
          int ellipseEvery)
{
    svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.6\""
        << (dashed ? " stroke-dasharray=\"6 4\"" : "") << " points=\"";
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

void legendEntry(std::ostream& svg, double x, double y, const char* colour, const std::string& text, bool dashed)
{
    svg << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x + 28 << "\" y2=\"" << y << "\" stroke=\""
        << colour << "\" stroke-width=\"2\"" << (dashed ? " stroke-dasharray=\"6 4\"" : "") << "/>\n";
    label(svg, x + 36, y + 4, text);
}

} // namespace

void writeSvg(const std::string& filePath, const Scene& scene, const std::vector<Reference>& references,
              const std::vector<NamedTrack>& methods, int ellipseEvery)
{
    const View view = viewOf(scene, references, methods);
    std::ostringstream svg;
    svg.precision(5);
    const double width = view.width() + LegendWidth;
    const double height = std::max(view.height(), 60.0 + 18.0 * static_cast<double>(methods.size() + 8));
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>TolvekPhysics demo: an uncertain ball under every uncertainty method</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";

    // The clip keeps the scene out of the legend.
    svg << "<clipPath id=\"scene\"><rect width=\"" << view.width() << "\" height=\"" << height
        << "\"/></clipPath>\n<g clip-path=\"url(#scene)\">\n";
    for (const tvk::InifitePlane& p : scene.planes) {
        plane(svg, view, p);
    }
    box(svg, view, scene.target, "fill=\"#fff3b0\" stroke=\"#b59a00\" stroke-dasharray=\"4 3\"");
    label(svg, view.px(scene.target.min.getX()) + 3, view.py(scene.target.max.getY()) - 4, "target");
    box(svg, view, scene.block, "fill=\"#e4e4f0\" stroke=\"#8080a0\"");
    for (const FixedSphere& sphere : scene.blockSpheres) {
        circle(svg, view, sphere.centre.getX(), sphere.centre.getY(), sphere.radius,
               "fill=\"none\" stroke=\"#8080a0\"");
    }
    for (const FixedSphere& peg : scene.pegs) {
        circle(svg, view, peg.centre.getX(), peg.centre.getY(), peg.radius, "fill=\"#8080a0\"");
    }
    circle(svg, view, scene.ballPosition.getX(), scene.ballPosition.getY(), scene.ballRadius,
           "fill=\"none\" stroke=\"#000\" stroke-dasharray=\"2 2\"");
    label(svg, view.px(scene.ballPosition.getX()) - 14, view.py(scene.ballPosition.getY() - scene.ballRadius) + 14,
          "start");

    for (std::size_t i = 0; i < references.size(); ++i) {
        const char* colour = CloudColours[i % 2];
        for (const Vec3& p : references[i].finalPositions) {
            svg << "<circle cx=\"" << view.px(p.x()) << "\" cy=\"" << view.py(p.y()) << "\" r=\"1.3\" fill=\""
                << colour << "\" fill-opacity=\"0.45\"/>\n";
        }
    }
    for (std::size_t i = 0; i < references.size(); ++i) {
        path(svg, view, references[i].track, ReferenceColours[i % 2], true, ellipseEvery);
    }
    for (std::size_t i = 0; i < methods.size(); ++i) {
        path(svg, view, *methods[i].track, MethodColours[i % 8], false, ellipseEvery);
    }
    svg << "</g>\n";

    double x = view.width() + 12;
    double y = 24;
    label(svg, x, y, "mean paths, 2-sigma ellipses", "font-weight=\"bold\"");
    y += 8;
    for (std::size_t i = 0; i < references.size(); ++i) {
        y += 18;
        legendEntry(svg, x, y, ReferenceColours[i % 2],
                    std::string("Monte-Carlo, ") + contactLawName(references[i].contactLaw), true);
    }
    for (std::size_t i = 0; i < methods.size(); ++i) {
        y += 18;
        legendEntry(svg, x, y, MethodColours[i % 8], methods[i].name, false);
    }
    for (std::size_t i = 0; i < references.size(); ++i) {
        y += 18;
        svg << "<circle cx=\"" << x + 14 << "\" cy=\"" << y << "\" r=\"3\" fill=\"" << CloudColours[i % 2] << "\"/>\n";
        label(svg, x + 36, y + 4, std::string("end positions, ") + contactLawName(references[i].contactLaw));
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
