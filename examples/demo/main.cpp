// TolvekPhysics demo: an uncertain ball thrown into fixed obstacles, run under every
// uncertainty method of the library and under a Monte-Carlo reference. Prints how far each
// method's mean, covariance and collision probability are from the reference, and what
// each costs, and draws the result into an SVG file.
#include "Methods.h"
#include "MonteCarlo.h"
#include "Progress.h"
#include "Scene.h"
#include "Svg.h"
#include "Table.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Options {
    int steps = 200;
    int samples = 2000;
    std::string out = (std::filesystem::temp_directory_path() / "tolvek-demo.svg").string();
};

// Parses the command line; returns the exit status when the program should stop here.
int parseOptions(int argc, char** argv, Options& options, bool& stop)
{
    CLI::App app{"Throws an uncertain ball into fixed obstacles and measures every uncertainty method of\n"
                 "TolvekPhysics against a Monte-Carlo reference: a table on standard output, a picture in SVG."};
    app.add_option("--steps", options.steps, "Steps of 10 ms to simulate")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--samples", options.samples, "Monte-Carlo runs per contact law (penalty, impulse)")
        ->check(CLI::Range(10, 10000000))
        ->capture_default_str();
    app.add_option("--out", options.out, "Path of the SVG picture to write")->capture_default_str();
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

} // namespace

int main(int argc, char** argv)
{
    Options options;
    bool stop = false;
    const int status = parseOptions(argc, argv, options, stop);
    if (stop) {
        return status;
    }

    try {
        const demo::Scene scene = demo::makeScene();
        const tvk::ResolveMethod contactLaws[] = {tvk::ResolveMethod::Penalty, tvk::ResolveMethod::Impulse};

        std::vector<demo::Reference> references;
        {
            demo::ProgressBar progress("Monte-Carlo reference", 2L * options.samples);
            for (const tvk::ResolveMethod law : contactLaws) {
                references.push_back(demo::runMonteCarlo(scene, law, options.steps, options.samples, progress));
            }
        }

        constexpr int Repetitions = 9; // timing: the median of this many runs
        double plainSeconds[2];
        for (int i = 0; i < 2; ++i) {
            plainSeconds[i] = demo::timePlainRun(scene, contactLaws[i], options.steps, Repetitions);
        }

        const std::vector<demo::Method>& methods = demo::uncertaintyMethods();
        std::vector<demo::MethodRun> runs;
        runs.reserve(methods.size());
        std::vector<demo::Comparison> rows;
        std::vector<demo::Panel> panels;
        for (const demo::Method& method : methods) {
            runs.push_back(demo::runMethod(scene, method, options.steps, Repetitions));
            const int law = method.contactLaw == tvk::ResolveMethod::Impulse ? 1 : 0;
            rows.push_back({&method, &runs.back(), &references[law], plainSeconds[law]});
            panels.push_back({std::string(method.name) + " vs Monte-Carlo, " + demo::contactLawName(method.contactLaw),
                              &runs.back().track, &references[law]});
        }

        demo::printTable(stdout, scene, options.steps, references, rows);
        demo::writeSvg(options.out, scene, panels, std::max(1, options.steps / 8));
        std::printf("\nPicture (open it in a browser): %s\n", std::filesystem::absolute(options.out).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demo: %s\n", error.what());
        return 1;
    }
    return 0;
}
