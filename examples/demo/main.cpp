// TolvekPhysics demo: a scene of uncertain bodies (by default an uncertain ball thrown into
// fixed obstacles, or any scene file), run under every uncertainty method of the library and
// under a Monte-Carlo reference. Prints how far each method's mean, covariance and collision
// probability of the followed body are from the reference, and what each costs, and draws the
// result into an SVG file.
#include "ErrorBars.h"
#include "Methods.h"
#include "MonteCarlo.h"
#include "Picture.h"
#include "Progress.h"
#include "Scene.h"
#include "SceneFile.h"
#include "Svg.h"
#include "Table.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string scene; ///< empty: the built-in scene
    int steps = 0;     ///< 0: the scene's
    int samples = 0;   ///< 0: the scene's
    std::string out = (std::filesystem::temp_directory_path() / "tolvek-demo.svg").string();
    std::string html;                ///< empty: no 3D picture
    std::string htmlLaw = "penalty"; ///< the contact law the 3D picture shows
    std::string save;                ///< empty: run the scene
};

// Parses the command line; returns the exit status when the program should stop here.
int parseOptions(int argc, char** argv, Options& options, bool& stop)
{
    CLI::App app{"Runs a scene of uncertain bodies (by default an uncertain ball thrown into fixed obstacles)\n"
                 "under every uncertainty method of TolvekPhysics and measures each against a Monte-Carlo\n"
                 "reference: a table on standard output, a picture in SVG. Scene files: docs/SceneFormat.md."};
    app.add_option("--scene", options.scene, "Scene file to run (JSON; default: the built-in scene, peg.json)");
    app.add_option("--steps", options.steps, "Steps to simulate (default: the scene's; 200 for the built-in one)")
        ->check(CLI::Range(1, 100000));
    app.add_option("--samples", options.samples,
                   "Monte-Carlo runs per contact law, penalty and impulse (default: the scene's; 2000 for the "
                   "built-in one)")
        ->check(CLI::Range(10, 10000000));
    app.add_option("--out", options.out, "Path of the SVG picture to write")->capture_default_str();
    app.add_option("--html", options.html,
                   "Also write an interactive 3D picture (one HTML file): the Monte-Carlo cloud per checkpoint with a "
                   "time slider, its mean path and the 2-sigma ellipsoids of the methods of one contact law");
    app.add_option("--html-law", options.htmlLaw, "The contact law of the 3D picture")
        ->check(CLI::IsMember({"penalty", "impulse"}))
        ->capture_default_str();
    app.add_option("--save", options.save,
                   "Save the scene's world (every body at its mean start, the plain penalty step) to this "
                   "path in the library's world format (docs/WorldFormat.md) instead of running it; "
                   "tvk::loadWorldFile() reads it back");
    stop = true;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help ends with status 0; every mistake in the options with status 2.
        return app.exit(error) == 0 ? 0 : 2;
    }
    stop = false;
    return 0;
}

int run(const Options& options, const demo::Scene& scene)
{
    const int steps = options.steps > 0 ? options.steps : scene.steps;
    const int samples = options.samples > 0 ? options.samples : scene.monteCarloRuns;
    const tvk::ResolveMethod contactLaws[] = {tvk::ResolveMethod::Penalty, tvk::ResolveMethod::Impulse};

    const int ellipseEvery = std::max(1, steps / 8); // the pictures' checkpoints
    std::vector<demo::Reference> references;
    {
        demo::ProgressBar progress("Monte-Carlo reference", 2L * samples);
        for (const tvk::ResolveMethod law : contactLaws) {
            references.push_back(demo::runMonteCarlo(scene, law, steps, samples, ellipseEvery, &progress));
        }
    }

    constexpr int Repetitions = 9; // timing: the median of this many runs
    double plainSeconds[2];
    for (int i = 0; i < 2; ++i) {
        plainSeconds[i] = demo::timePlainRun(scene, contactLaws[i], steps, Repetitions);
    }

    const std::vector<demo::Method>& methods = demo::uncertaintyMethods();
    std::vector<demo::MethodRun> runs;
    runs.reserve(methods.size()); // the rows and panels point into it
    std::vector<demo::Comparison> rows;
    std::vector<demo::Panel> panels;
    for (const demo::Method& method : methods) {
        runs.push_back(demo::runMethod(scene, method, steps, Repetitions));
        const int law = method.contactLaw == tvk::ResolveMethod::Impulse ? 1 : 0;
        rows.push_back({&method, &runs.back(), &references[law], plainSeconds[law]});
        if (runs.back().skipped.empty()) {
            panels.push_back({std::string(method.name) + " vs Monte-Carlo, " + demo::contactLawName(method.contactLaw),
                              &runs.back().track, &references[law]});
        }
    }

    demo::printTable(stdout, scene, steps, references, rows);
    demo::printErrorBars(stdout, scene, steps);
    demo::writeSvg(options.out, scene, panels, ellipseEvery);
    std::printf("\nPicture (open it in a browser): %s\n", std::filesystem::absolute(options.out).c_str());
    if (!options.html.empty()) {
        const int law = options.htmlLaw == "impulse" ? 1 : 0;
        std::vector<demo::PictureMethod> shown;
        for (std::size_t i = 0; i < methods.size(); ++i) {
            if (methods[i].contactLaw == contactLaws[law] && runs[i].skipped.empty()) {
                shown.push_back({methods[i].name, &runs[i]});
            }
        }
        demo::writeHtml(options.html, scene, references[law], shown);
        std::printf("3D picture (open it in a browser): %s\n", std::filesystem::absolute(options.html).c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    bool stop = false;
    const int status = parseOptions(argc, argv, options, stop);
    if (stop) {
        return status;
    }

    demo::Scene scene;
    try {
        scene = options.scene.empty() ? demo::builtInScene() : demo::readSceneFile(options.scene);
    } catch (const demo::SceneError& error) {
        std::fprintf(stderr, "demo: %s\n", error.what());
        return 2;
    }
    try {
        if (!options.save.empty()) {
            scene.saveStartWorld(options.save);
            std::printf("demo: saved the scene's world to %s\n", options.save.c_str());
            return 0;
        }
        return run(options, scene);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demo: %s\n", error.what());
        return 1;
    }
}
