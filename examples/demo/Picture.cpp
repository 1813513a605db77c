/*
 * Writes the interactive picture page. runDocument() gathers into one JSON document the obstacles,
 * the target box, the Monte-Carlo cloud and mean at each cloud step, and every method's Gaussian
 * components at those same steps. writeHtml() reads plotly.js, serialises the document and escapes
 * "</" so the text cannot close its script element. It then fills the compiled-in page template,
 * replacing its @PLOTLY@, @LOADER@ and @RUN@ markers.
 */
#include "Picture.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace demo {

// The page and the loader of the picture, compiled in from python/tolvek/picture/.
const char* pictureTemplateText();
// The loader text is spliced in where the template says @LOADER@; the template text is the page
// being filled.
const char* pictureLoaderText();

namespace {

using nlohmann::json;

json point(const Vec3& p) { return json::array({p.x(), p.y(), p.z()}); }
json point(const tvk::Vector3& p) { return point(toVec3(p)); }

json matrix(const Mat3& m)
{
    json rows = json::array();
    for (int row = 0; row < 3; ++row) {
        rows.push_back(json::array({m(row, 0), m(row, 1), m(row, 2)}));
    }
    return rows;
}

json sphere(const tvk::Vector3& center, float radius)
{
    return json::array({center.getX(), center.getY(), center.getZ(), radius});
}

// Every body but the followed one as spheres (a rigid body's leaf spheres in its start
// pose), and the planes.
void addObstacles(json& document, const Scene& scene)
{
    // The followed body is drawn as the cloud and the ellipsoids, so it is left out of the
    // obstacles; fixed particles are always included.
    const bool followsParticle = scene.follow.kind == BodyRef::Kind::Particle;
    json spheres = json::array();
    for (unsigned i = 0; i < scene.particles.size(); ++i) {
        if (!(followsParticle && scene.follow.index == i)) {
            spheres.push_back(sphere(scene.particles[i].position, scene.particles[i].radius));
        }
    }
    for (const FixedParticleGroup& group : scene.fixedParticles) {
        for (const FixedSphere& fixed : group.spheres) {
            spheres.push_back(sphere(fixed.centre, fixed.radius));
        }
    }
    for (unsigned i = 0; i < scene.bodies.size(); ++i) {
        // A rigid body is skipped only when a rigid body is followed, because particle and
        // rigid-body indices overlap.
        if (!followsParticle && scene.follow.index == i) {
            continue;
        }
        for (const FixedSphere& leaf : startLeaves(scene.bodies[i])) {
            spheres.push_back(sphere(leaf.centre, leaf.radius));
        }
    }
    json planes = json::array();
    for (const tvk::InifitePlane& plane : scene.planes) {
        planes.push_back({{"point", point(plane.point)}, {"normal", point(plane.normal)}});
    }
    document["spheres"] = std::move(spheres);
    document["planes"] = std::move(planes);
}

// A method's components at one step: a mixture's own, or the one Gaussian of its track.
json components(const MethodRun& run, int step)
{
    const auto at = static_cast<std::size_t>(step);
    // A one-Gaussian method gets weight 1 with its track's mean and covariance. step indexes entry
    // k after k steps, so it must not exceed the run's length.
    const std::vector<Component> single = {{1.0, run.track.mean[at], run.track.covariance[at]}};
    const std::vector<Component>& all = run.components.empty() ? single : run.components[at];
    json out = json::array();
    for (const Component& component : all) {
        out.push_back({{"weight", component.weight}, {"mean", point(component.mean)},
                       {"covariance", matrix(component.covariance)}});
    }
    return out;
}

json runDocument(const Scene& scene, const Reference& reference, const std::vector<PictureMethod>& methods)
{
    json document;
    document["title"] = scene.followName() + " in " + scene.source + ": Monte Carlo (" +
                        contactLawName(reference.contactLaw) + ") and the methods of that contact law";
    const Vec3 gravity = toVec3(scene.gravity);
    // Up points against gravity when gravity is on and non-zero, and is +y otherwise. Example:
    // gravity (0, -9.81, 0) gives up (0, 1, 0).
    document["up"] = point(scene.gravityActive && gravity.norm() > 0.0 ? Vec3(-gravity.normalized())
                                                                     : Vec3(0.0, 1.0, 0.0));
    addObstacles(document, scene);
    document["target"] = {{"min", point(scene.target.min)}, {"max", point(scene.target.max)}};
    json times = json::array();
    json cloud = json::array();
    json mean = json::array();
    for (std::size_t slot = 0; slot < reference.cloudSteps.size(); ++slot) {
        // The time in seconds is step × timeStep; for example, step 40 with dt 0.005 gives 0.2.
        times.push_back(reference.cloudSteps[slot] * static_cast<double>(scene.timeStep));
        json points = json::array();
        for (const Vec3& p : reference.cloud[slot]) {
            points.push_back(point(p));
        }
        cloud.push_back(std::move(points));
        // The mean is read from the reference track at the checkpoint's step, so the track needs
        // an entry for every step up to the last.
        mean.push_back(point(reference.track.mean[static_cast<std::size_t>(reference.cloudSteps[slot])]));
    }
    document["times"] = std::move(times);
    document["cloud"] = std::move(cloud);
    document["mean"] = std::move(mean);
    json tracks = json::array();
    for (const PictureMethod& method : methods) {
        json perStep = json::array();
        for (const int step : reference.cloudSteps) {
            // Every method is sampled at the reference's cloud steps, so each run's track must
            // reach the reference's last step.
            perStep.push_back(components(*method.run, step));
        }
        tracks.push_back({{"name", method.name}, {"components", std::move(perStep)}});
    }
    document["methods"] = std::move(tracks);
    return document;
}

std::string readFile(const std::string& path)
{
    // An empty path is what the build leaves when it found no plotly.js.
    if (path.empty()) {
        throw std::runtime_error("the demo was built without plotly.js: install python3-plotly and build it again");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path + " (plotly.js of Debian's python3-plotly)");
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The template with @PLOTLY@, @LOADER@ and @RUN@ replaced, in one pass: nothing inserted is
// searched again.
std::string fillTemplate(const std::string& page, const std::string& plotly, const std::string& run)
{
    // Example: "a@@RUN@" copies "a" and finds the key between the first two '@' to be empty. It
    // writes one '@' and resumes at the second '@', which then opens "RUN" and is replaced. An
    // unknown key or a lone '@' is copied as '@', and the scan restarts one character later.
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = page.find('@', from);
        if (at == std::string::npos) {
            return out + page.substr(from);
        }
        out += page.substr(from, at - from);
        const std::size_t end = page.find('@', at + 1);
        const std::string key = end == std::string::npos ? "" : page.substr(at + 1, end - at - 1);
        if (key == "PLOTLY" || key == "LOADER" || key == "RUN") {
            // The loader is converted from its C string only when the marker is met.
            out += key == "PLOTLY" ? plotly : key == "LOADER" ? std::string(pictureLoaderText()) : run;
            from = end + 1;
        } else {
            out += '@';
            from = at + 1;
        }
    }
}

} // namespace

void writeHtml(const std::string& path, const Scene& scene, const Reference& reference,
               const std::vector<PictureMethod>& methods)
{
    // The path is fixed when the demo is built.
    const std::string plotly = readFile(TVK_DEMO_PLOTLY_JS);
    std::string run = runDocument(scene, reference, methods).dump();
    // Inside <script>, "</" would end the element; JSON may spell it "<\/".
    for (std::size_t at = run.find("</"); at != std::string::npos; at = run.find("</", at + 3)) {
        run.insert(at + 1, "\\");
    }
    std::ofstream out(path, std::ios::binary);
    out << fillTemplate(pictureTemplateText(), plotly, run);
    // Checked after writing, so a file that failed to open and a failed write both throw.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace demo
