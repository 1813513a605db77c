// The compiled side of tolvek.estimate: the C++ estimator (<tvk/Estimate.h>) behind
// tolvek/estimate.py, which checks the arguments, documents the API and pickles. Results
// leave as numpy arrays.
#include "Bindings.h"

#include <tvk/Estimate.h>

#include <pybind11/stl.h>

#include <string_view>

namespace tvkpy {
namespace {

using namespace pybind11::literals;

/// A tvk::Estimator and the geometries its world borrows from the world it was made from.
struct EstimatorCore {
    // Listed before `estimator` so it is destroyed after it, while the estimator still borrows
    // these geometries.
    std::vector<GeometryPtr> geometries;
    std::unique_ptr<tvk::Estimator> estimator;
};

// Bound as the `_EstimatorCore` constructor with keyword-only arguments; the flags and sizes are
// copied unchecked into the request, and only the body and target conversions can raise before the
// world lock is taken.
std::unique_ptr<EstimatorCore> makeEstimator(WorldCore& world, std::uint32_t steps, float dt,
                                             tvk::ResolveMethod contactLaw, std::uint64_t seed,
                                             const std::vector<std::pair<int, unsigned>>& bodies,
                                             const std::vector<TargetFields>& targets, bool quasiRandom,
                                             bool controlVariate, bool orderAxes, int linearisation,
                                             std::uint64_t blockSize,
                                             std::uint64_t members, double regionSigmas)
{
    tvk::EstimateRequest request;
    request.steps = steps;
    request.dt = dt;
    request.contactLaw = contactLaw;
    request.seed = seed;
    for (const auto& body : bodies) {
        request.bodies.push_back(toBodyRef(body));
    }
    for (const TargetFields& target : targets) {
        request.targets.push_back(toTarget(target));
    }
    // True selects quasi-random sampling, false independent sampling.
    request.sampling = quasiRandom ? tvk::EnsembleSampling::QuasiRandom : tvk::EnsembleSampling::Independent;
    request.controlVariate = controlVariate;
    request.orderAxes = orderAxes;
    request.linearisation = static_cast<tvk::EstimateLinearisation>(linearisation); // checked by the estimator
    request.blockSize = blockSize;
    request.members = members;
    request.regionSigmas = regionSigmas;
    auto core = std::make_unique<EstimatorCore>();
    // The linearisation runs on a copy of the world under the world's lock, without the GIL.
    runWithoutGil(world, [&] {
        // Keeps every geometry owner of the world, not only those of the requested bodies.
        for (const auto& [address, geometry] : world.geometryOwners) {
            core->geometries.push_back(geometry);
        }
        // `request` is moved in here and not read afterwards.
        core->estimator = std::make_unique<tvk::Estimator>(world.world, std::move(request));
    });
    return core;
}

// Unlike runBlocks in the ensemble bindings, these options are returned, so `progress` is captured
// by value: the callback holds its own reference and does not depend on the caller's argument.
tvk::EnsembleOptions optionsOf(unsigned threads, const py::object& progress)
{
    tvk::EnsembleOptions options;
    options.threads = threads;
    options.progress = [progress](std::uint64_t done, std::uint64_t total) {
        // The callback runs while the GIL is released, so it takes it back, checks for Ctrl-C, and
        // raises through the C++ run if a signal handler set an error.
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        if (!progress.is_none()) {
            progress(done, total);
        }
    };
    return options;
}

// The tuple is read in order as mean half width, probability half width, covariance relative half
// width, member budget.
tvk::EstimatePrecision precisionOf(const std::tuple<double, double, double, std::uint64_t>& fields)
{
    tvk::EstimatePrecision precision;
    std::tie(precision.meanHalfWidth, precision.probabilityHalfWidth, precision.covarianceRelativeHalfWidth,
             precision.memberBudget) = fields;
    return precision;
}

// Figures of shape `shape` as a dict of arrays: value, standard_error, low, high, explained.
template <typename Get>
py::dict figureArrays(std::vector<py::ssize_t> shape, std::size_t count, Get get)
{
    // All five arrays share the shape and start uninitialised; `count` must equal the product of
    // `shape` so every element is written.
    py::array_t<double> value(shape), error(shape), low(shape), high(shape), explained(shape);
    for (std::size_t i = 0; i < count; ++i) {
        // `get(i)` must return the i-th figure in the C order of `shape`.
        const tvk::EstimateFigure& f = get(i);
        value.mutable_data()[i] = f.value;
        error.mutable_data()[i] = f.standardError;
        low.mutable_data()[i] = f.low;
        high.mutable_data()[i] = f.high;
        explained.mutable_data()[i] = f.explained;
    }
    return py::dict("value"_a = value, "standard_error"_a = error, "low"_a = low, "high"_a = high,
                    "explained"_a = explained);
}

py::dict estimateArrays(const tvk::Estimate& e)
{
    const auto bodies = static_cast<py::ssize_t>(e.bodies.size());
    // Probabilities are read as target-major, e.g. 4 probabilities over 2 bodies gives 2 targets;
    // with no bodies the probability arrays get 0 targets.
    const py::ssize_t targets = bodies > 0 ? static_cast<py::ssize_t>(e.probabilities.size()) / bodies : 0;
    py::array_t<std::int8_t> kind({bodies});
    py::array_t<std::uint32_t> index({bodies});
    py::array_t<double> linearMean({bodies, py::ssize_t(6)});
    py::array_t<double> linearCovariance({bodies, py::ssize_t(6), py::ssize_t(6)});
    for (py::ssize_t b = 0; b < bodies; ++b) {
        const tvk::BodyEstimate& body = e.bodies[static_cast<std::size_t>(b)];
        kind.mutable_data()[b] = body.body.kind == tvk::BodyRef::Kind::Particle ? 0 : 1;
        index.mutable_data()[b] = body.body.index;
        for (int i = 0; i < 6; ++i) {
            // The mean fills 6 entries per body and the covariance 36, row-major, at 36 * b + 6 *
            // i + j.
            linearMean.mutable_data()[6 * b + i] = body.linearMean[i];
            for (int j = 0; j < 6; ++j) {
                linearCovariance.mutable_data()[36 * b + 6 * i + j] = body.linearCovariance(i, j);
            }
        }
    }
    py::array_t<double> linearProbability({targets, bodies});
    for (std::size_t k = 0; k < e.probabilities.size(); ++k) {
        // Written in flat order, which matches the {targets, bodies} shape only when the
        // probabilities are target-major.
        linearProbability.mutable_data()[k] = e.probabilities[k].linearProbability;
    }
    return py::dict(
        "members"_a = e.members, "replicates"_a = e.replicates, "controlled"_a = e.controlled,
        "control_note"_a = e.controlNote, "precision_met"_a = e.precisionMet, "held_by"_a = e.heldBy,
        "body_kind"_a = kind, "body_index"_a = index,
        "mean"_a = figureArrays({bodies, 6}, e.bodies.size() * 6,
                                [&](std::size_t i) -> const tvk::EstimateFigure& { return e.bodies[i / 6].mean[i % 6]; }),
        "covariance"_a = figureArrays({bodies, 6, 6}, e.bodies.size() * 36,
                                      [&](std::size_t i) -> const tvk::EstimateFigure& {
                                          // Each body holds 36 covariance figures read row-major,
                                          // e.g. i = 40 is body 1, figure 4, which is row 0,
                                          // column 4.
                                          return e.bodies[i / 36].covariance[i % 36];
                                      }),
        "probability"_a = figureArrays({targets, bodies}, e.probabilities.size(),
                                       [&](std::size_t i) -> const tvk::EstimateFigure& {
                                           return e.probabilities[i].probability;
                                       }),
        "linear_mean"_a = linearMean, "linear_covariance"_a = linearCovariance,
        "linear_probability"_a = linearProbability);
}

// The estimate partial's serialiser; as an overload it sits beside the ensemble's in a separate
// anonymous namespace.
py::bytes partialBytes(const tvk::EstimatePartial& partial)
{
    std::vector<std::uint8_t> bytes;
    {
        py::gil_scoped_release release;
        bytes = partial.toBytes();
    }
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

tvk::EstimatePartial partialFromBytes(const py::bytes& bytes)
{
    const std::string_view view = bytes;
    py::gil_scoped_release release;
    return tvk::EstimatePartial::fromBytes(reinterpret_cast<const std::uint8_t*>(view.data()), view.size());
}

void bindEstimatePartial(py::module_& m)
{
    py::class_<tvk::EstimatePartial>(m, "EstimatePartial",
                                     "The member records of some blocks of an estimator (tolvek.estimate.Estimator."
                                     "run_blocks), to be merged (merge) and finalised once they hold the first "
                                     "blocks. Pickles as the versioned, self-checking bytes of to_bytes().")
        .def(py::init<>(), "No blocks; merging it changes nothing.")
        .def_property_readonly("blocks", &tvk::EstimatePartial::blocks, "Blocks held.")
        .def_property_readonly("members", &tvk::EstimatePartial::members, "Members held.")
        .def_static(
            "merge",
            [](const py::args& partials) {
                // Every argument is cast while the GIL is held, so a wrong type raises before any
                // merge; the args tuple keeps the partials alive after the release.
                std::vector<const tvk::EstimatePartial*> parts;
                for (const py::handle& partial : partials) {
                    parts.push_back(&partial.cast<const tvk::EstimatePartial&>());
                }
                py::gil_scoped_release release;
                // Starting from the empty partial makes merge() with no arguments return an empty
                // partial.
                tvk::EstimatePartial merged;
                for (const tvk::EstimatePartial* part : parts) {
                    merged = tvk::EstimatePartial::merge(merged, *part);
                }
                return merged;
            },
            "merge(*partials) -> EstimatePartial: the blocks of all `partials` together (ValueError for "
            "partials of different estimators or that share a block).")
        .def("to_bytes", &partialBytes, "Versioned, self-checking bytes, the same on every platform.")
        .def_static("from_bytes", &partialFromBytes, "bytes"_a,
                    "The partial of to_bytes(); ValueError for bytes that are not one.")
        .def(py::pickle(&partialBytes, &partialFromBytes))
        .def("__repr__", [](const tvk::EstimatePartial& p) {
            return "<tolvek.estimate.EstimatePartial: " + std::to_string(p.blocks()) + " blocks, " +
                   std::to_string(p.members()) + " members>";
        });
}

} // namespace

void bindEstimate(py::module_& m)
{
    // Converts the bodies with the GIL held, so a bad kind raises before the world lock is taken;
    // the cost comes straight from linearisationCostInRuns.
    m.def(
        "_linearisation_cost_in_runs",
        [](WorldCore& world, const std::vector<std::pair<int, unsigned>>& bodies) {
            std::vector<tvk::BodyRef> refs;
            for (const auto& body : bodies) {
                refs.push_back(toBodyRef(body));
            }
            double cost = 0.0;
            // `cost` is captured by reference and written inside the lock, then returned once the
            // GIL is back.
            runWithoutGil(world, [&] { cost = tvk::linearisationCostInRuns(world.world, refs); });
            return cost;
        },
        "world"_a, "bodies"_a);
    bindEstimatePartial(m);

    // No constructor is bound, so Python cannot build one; instances only come back from finalize
    // and run_until.
    py::class_<tvk::Estimate>(m, "_EstimateCore", "A C++ estimate behind tolvek.estimate.Estimate.")
        .def("arrays", &estimateArrays);

    py::class_<EstimatorCore>(m, "_EstimatorCore", "The C++ estimator behind tolvek.estimate.Estimator.")
        .def(py::init(&makeEstimator), "world"_a, py::kw_only(), "steps"_a, "dt"_a, "contact_law"_a, "seed"_a,
             "bodies"_a, "targets"_a, "quasi_random"_a, "control_variate"_a, "order_axes"_a, "linearisation"_a,
             "block_size"_a,
             "members"_a, "region_sigmas"_a)
        .def_property_readonly("block_count", [](const EstimatorCore& c) { return c.estimator->blockCount(); })
        .def_property_readonly("bodies",
                               [](const EstimatorCore& c) {
                                   py::list out;
                                   for (const tvk::BodyRef& b : c.estimator->bodies()) {
                                       // Kinds go back as 0 or 1, the same codes toBodyRef
                                       // accepts.
                                       out.append(py::make_tuple(b.kind == tvk::BodyRef::Kind::Particle ? 0 : 1, b.index));
                                   }
                                   return out;
                               })
        .def_property_readonly("linearised", [](const EstimatorCore& c) { return c.estimator->linearised(); })
        .def_property_readonly("linearisation_seconds",
                               [](const EstimatorCore& c) { return c.estimator->linearisationSeconds(); })
        .def("end_state_map",
             [](const EstimatorCore& c, std::size_t body) {
                 // The map is copied row-major into a fresh array whatever Eigen's storage order
                 // is, so the array does not refer to the estimator's memory.
                 const Eigen::MatrixXd& map = c.estimator->endStateMap(body);
                 py::array_t<double> out({map.rows(), map.cols()});
                 for (Eigen::Index i = 0; i < map.rows(); ++i) {
                     for (Eigen::Index j = 0; j < map.cols(); ++j) {
                         out.mutable_data()[i * map.cols() + j] = map(i, j);
                     }
                 }
                 return out;
             })
        .def("run_blocks",
             [](const EstimatorCore& c, std::uint64_t first, std::uint64_t end, unsigned threads,
                const py::object& progress) {
                 // Built with the GIL held, since copying the `progress` object into the callback
                 // needs it.
                 const tvk::EnsembleOptions options = optionsOf(threads, progress);
                 py::gil_scoped_release release;
                 return c.estimator->runBlocks(first, end, options);
             })
        .def("finalize",
             [](const EstimatorCore& c, const tvk::EstimatePartial& partial) {
                 py::gil_scoped_release release;
                 // The Estimate is returned by value and wrapped as `_EstimateCore` after the GIL
                 // is back.
                 return c.estimator->finalize(partial);
             })
        .def("run_until",
             [](const EstimatorCore& c, const std::tuple<double, double, double, std::uint64_t>& precision,
                unsigned threads, const py::object& progress) {
                 const tvk::EnsembleOptions options = optionsOf(threads, progress);
                 const tvk::EstimatePrecision p = precisionOf(precision);
                 py::gil_scoped_release release;
                 // The whole loop runs without the GIL; only the progress callback takes it back,
                 // so Ctrl-C is seen between blocks.
                 return c.estimator->runUntil(p, options);
             })
        .def("first_blocks",
             [](const EstimatorCore& c, const std::tuple<double, double, double, std::uint64_t>& precision) {
                 // Runs with the GIL held.
                 return c.estimator->firstBlocks(precisionOf(precision));
             })
        .def("next_blocks",
             [](const EstimatorCore& c, tvk::Estimate& estimate, std::uint64_t blocks,
                const std::tuple<double, double, double, std::uint64_t>& precision) {
                 const tvk::EstimatePrecision p = precisionOf(precision);
                 // `estimate` is the Python-held `_EstimateCore`, passed by reference; when
                 // nextBlocks returns the same count it was given, judge runs on it with the same
                 // precision and changes that object in place, otherwise it is left as nextBlocks
                 // left it.
                 const std::uint64_t next = c.estimator->nextBlocks(estimate, blocks, p);
                 if (next == blocks) {
                     c.estimator->judge(estimate, p);
                 }
                 return next;
             });
}

} // namespace tvkpy
