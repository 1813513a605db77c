// The compiled side of tolvek.Ensemble: the C++ runner behind tolvek/_ensemble.py, which
// checks the arguments, documents the API and pickles. Results leave as numpy arrays.
#include "Bindings.h"

#include <tvk/Ensemble.h>

#include <pybind11/stl.h>

#include <cstring>
#include <tuple>

namespace tvkpy {

tvk::EnsembleTarget toTarget(const TargetFields& fields)
{
    // The tuple unpacks as (shape, first, second); `second` stays a Python object until the branch
    // chosen by `shape` says what it is: a vector for a box maximum, a float radius for a sphere.
    const auto& [shape, first, second] = fields;
    if (shape == "box") {
        return tvk::EnsembleTarget::box(toVector3(first, "box minimum"), toVector3(second, "box maximum"));
    }
    if (shape == "sphere") {
        // `cast<float>()` raises a pybind11 cast error when the radius is not convertible to a
        // float, so a bad radius fails here rather than inside the ensemble.
        return tvk::EnsembleTarget::sphere(toVector3(first, "sphere center"), second.cast<float>());
    }
    // Any other shape string, including an empty one or a different case such as 'Box', raises
    // ValueError quoting what was given.
    throw py::value_error("target shape must be 'box' or 'sphere', got '" + shape + "'");
}

// A body as (kind, index), kind a tolvek.BodyKind value: 0 particle, 1 rigid body.
tvk::BodyRef toBodyRef(const std::pair<int, unsigned>& fields)
{
    // Only the kind is checked here; the index goes to BodyRef as given, so an index past the
    // world's bodies is left for the ensemble or estimator to reject.
    if (fields.first == 0) {
        return tvk::BodyRef::particle(fields.second);
    }
    if (fields.first == 1) {
        return tvk::BodyRef::rigidBody(fields.second);
    }
    // Any kind but 0 or 1, e.g. 2 or -1, raises ValueError before any world work starts.
    throw py::value_error("a body kind must be 0 (particle) or 1 (rigid body), got " + std::to_string(fields.first));
}

namespace {

using namespace pybind11::literals;

/// A tvk::Ensemble and the geometries its template borrows from the world it was made from.
struct EnsembleCore {
    // Declared before `ensemble`, so it is destroyed after it: members are destroyed in reverse
    // order, so the geometries stay alive while the ensemble that borrows them is torn down.
    std::vector<GeometryPtr> geometries;
    // Set by makeEnsemble; every binding below dereferences it without a null check.
    std::unique_ptr<tvk::Ensemble> ensemble;
};

// Bound as the `_EnsembleCore` constructor with keyword-only arguments. It turns the Python
// arguments into an EnsembleRequest, then copies the world into an ensemble. No ranges are checked
// here; only the body and target conversions can fail before the world is touched.
std::unique_ptr<EnsembleCore> makeEnsemble(WorldCore& world, std::uint64_t members, std::uint32_t steps,
                                           float dt, tvk::ResolveMethod contactLaw, std::uint64_t seed,
                                           std::uint32_t blockSize, std::uint32_t trajectoryEvery,
                                           const std::vector<std::pair<int, unsigned>>& trajectoryBodies,
                                           const std::vector<TargetFields>& targets, bool keepEndStates)
{
    tvk::EnsembleRequest request;
    request.members = members;
    request.steps = steps;
    request.dt = dt;
    request.contactLaw = contactLaw;
    request.seed = seed;
    request.blockSize = blockSize;
    request.trajectoryEvery = trajectoryEvery;
    // Bodies and targets are converted in the given order, so a bad entry raises before the world
    // lock is taken.
    for (const auto& body : trajectoryBodies) {
        request.trajectoryBodies.push_back(toBodyRef(body));
    }
    for (const TargetFields& target : targets) {
        request.targets.push_back(toTarget(target));
    }
    request.keepEndStates = keepEndStates;

    auto core = std::make_unique<EnsembleCore>();
    // Copying the world and running the mean member take the world's lock, not the GIL.
    runWithoutGil(world, [&] {
        // Every entry of `geometryOwners` is kept, not only the geometries the ensemble uses; the
        // address keys are not needed here.
        for (const auto& [address, geometry] : world.geometryOwners) {
            core->geometries.push_back(geometry);
        }
        // `request` is moved into the ensemble, so it must not be read after this line.
        core->ensemble = std::make_unique<tvk::Ensemble>(world.world, std::move(request));
    });
    return core;
}

// Runs blocks [first, end) without the GIL; takes it back after each block for Ctrl-C and
// for `progress(done, total)`, whose exceptions end the run.
tvk::EnsemblePartial runBlocks(const EnsembleCore& core, std::uint64_t first, std::uint64_t end,
                               unsigned threads, const py::object& progress)
{
    // Built fresh per call; the callback below only lives as long as this call.
    tvk::EnsembleOptions options;
    options.threads = threads;
    // `progress` is captured by reference, which holds because the callback only runs inside
    // `runBlocks` below, while the caller's object is alive. It runs with the GIL released, so it
    // takes the GIL back first.
    options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
        py::gil_scoped_acquire gil;
        // A pending Ctrl-C makes PyErr_CheckSignals set KeyboardInterrupt and return nonzero;
        // throwing error_already_set carries that error out of the C++ run back to Python.
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        // With `progress` None the callback still checks signals, so Ctrl-C works without a
        // progress function.
        if (!progress.is_none()) {
            progress(done, total);
        }
    };
    // Released only after the options are built and held until return; the returned partial is
    // converted to Python after this guard's destructor gives the GIL back.
    py::gil_scoped_release release;
    return core.ensemble->runBlocks(first, end, options);
}

// --- Results as arrays -------------------------------------------------------------------------

template <typename T>
py::array_t<T> arrayOf(std::vector<py::ssize_t> shape)
{
    // Only the shape is given, so the array's memory is uninitialised: every caller must write
    // every element.
    return py::array_t<T>(std::move(shape));
}

/// The statistics of `count` bodies from `stats` as arrays of leading shape `lead`.
py::dict statisticsArrays(const tvk::BodyStatistics* stats, std::size_t count, std::vector<py::ssize_t> lead)
{
    // Appends the per-body tail to the leading shape, e.g. lead {10, 4} with tail {6, 6} gives
    // {10, 4, 6, 6}.
    const auto shaped = [&lead](std::initializer_list<py::ssize_t> tail) {
        std::vector<py::ssize_t> shape = lead;
        shape.insert(shape.end(), tail);
        return shape;
    };
    auto kind = arrayOf<std::int8_t>(lead);
    auto index = arrayOf<std::uint32_t>(lead);
    auto meanPosition = arrayOf<double>(shaped({3}));
    auto meanVelocity = arrayOf<double>(shaped({3}));
    auto covariance = arrayOf<double>(shaped({6, 6}));
    auto meanOrientation = arrayOf<double>(shaped({4}));
    auto meanAngularVelocity = arrayOf<double>(shaped({3}));
    auto angularCovariance = arrayOf<double>(shaped({6, 6}));
    const auto put3 = [](double* out, const Eigen::Vector3d& v) { std::copy(v.data(), v.data() + 3, out); };
    // Writes row-major whatever Eigen's storage order is: element (row, column) lands at row * 6 +
    // column.
    const auto put6x6 = [](double* out, const tvk::Matrix6d& m) {
        for (int row = 0; row < 6; ++row) {
            for (int column = 0; column < 6; ++column) {
                out[row * 6 + column] = m(row, column);
            }
        }
    };
    // Statistic i is written at flat offset i, 3 * i, 4 * i or 36 * i, which walks every array in
    // C order; this fills every element only when `count` equals the product of `lead`. With lead
    // {10, 4}, statistic 9 is slot 2, body 1.
    for (std::size_t i = 0; i < count; ++i) {
        const tvk::BodyStatistics& s = stats[i];
        // Any kind other than Particle is written as 1, matching the 0/1 codes toBodyRef reads.
        kind.mutable_data()[i] = s.body.kind == tvk::BodyRef::Kind::Particle ? 0 : 1;
        index.mutable_data()[i] = s.body.index;
        put3(meanPosition.mutable_data() + 3 * i, s.meanPosition);
        put3(meanVelocity.mutable_data() + 3 * i, s.meanVelocity);
        put6x6(covariance.mutable_data() + 36 * i, s.covariance);
        const Eigen::Quaterniond& q = s.meanOrientation;
        double* o = meanOrientation.mutable_data() + 4 * i;
        // The quaternion goes out as x, y, z, w, scalar last.
        o[0] = q.x(), o[1] = q.y(), o[2] = q.z(), o[3] = q.w();
        put3(meanAngularVelocity.mutable_data() + 3 * i, s.meanAngularVelocity);
        put6x6(angularCovariance.mutable_data() + 36 * i, s.angularCovariance);
    }
    return py::dict("kind"_a = kind, "index"_a = index, "mean_position"_a = meanPosition,
                    "mean_velocity"_a = meanVelocity, "covariance"_a = covariance,
                    "mean_orientation"_a = meanOrientation, "mean_angular_velocity"_a = meanAngularVelocity,
                    "angular_covariance"_a = angularCovariance);
}

py::dict resultArrays(tvk::EnsembleResult&& result)
{
    // The first axis of every per-body array and the trailing axis of the overlap arrays.
    const auto bodies = static_cast<py::ssize_t>(result.bodies.size());
    const auto slots = static_cast<py::ssize_t>(result.trajectorySteps.size());
    // Trajectory statistics per recorded step, e.g. 40 statistics over 10 slots gives 4 bodies per
    // slot; with no slots it is 0, which avoids dividing by zero.
    const py::ssize_t perSlot = slots > 0 ? static_cast<py::ssize_t>(result.trajectory.size()) / slots : 0;
    // The overlaps are read as target-major, k = target * bodies + body, so e.g. 6 overlaps over 3
    // bodies gives 2 targets; with no bodies the overlap arrays get 0 targets.
    const py::ssize_t targets = bodies > 0 ? static_cast<py::ssize_t>(result.overlaps.size()) / bodies : 0;

    auto hits = arrayOf<std::uint64_t>({targets, bodies});
    auto share = arrayOf<double>({targets, bodies});
    // The last axis holds the interval's lower and upper bound, at 2k and 2k + 1.
    auto interval = arrayOf<double>({targets, bodies, 2});
    for (std::size_t k = 0; k < result.overlaps.size(); ++k) {
        const tvk::OverlapShare& o = result.overlaps[k];
        hits.mutable_data()[k] = o.hits;
        share.mutable_data()[k] = o.share;
        interval.mutable_data()[2 * k] = o.lower;
        interval.mutable_data()[2 * k + 1] = o.upper;
    }
    auto steps = arrayOf<std::uint32_t>({slots});
    // The simulation step of each trajectory slot, in slot order.
    std::copy(result.trajectorySteps.begin(), result.trajectorySteps.end(), steps.mutable_data());

    // `end_states` is None whenever the result holds no end states.
    py::object endStates = py::none();
    if (!result.endStates.empty()) {
        // Moving the floats to the heap lets numpy view their buffer without a copy; the capsule
        // frees the vector when the array is collected.
        auto* floats = new std::vector<float>(std::move(result.endStates));
        const py::capsule owner(floats, [](void* p) { delete static_cast<std::vector<float>*>(p); });
        constexpr auto f = py::ssize_t(sizeof(float));
        constexpr auto n = py::ssize_t(tvk::EnsembleResult::EndStateFloats);
        // Strides in bytes for a C-ordered members × bodies × EndStateFloats array, e.g. 2 bodies
        // of n floats make each member span 2n floats; the vector must hold exactly members ×
        // bodies × n floats.
        endStates = py::array_t<float>({static_cast<py::ssize_t>(result.members), bodies, n},
                                       {bodies * n * f, n * f, f}, floats->data(), owner);
    }
    return py::dict("members"_a = result.members,
                    "bodies"_a = statisticsArrays(result.bodies.data(), result.bodies.size(), {bodies}),
                    "trajectory_steps"_a = steps,
                    "trajectory"_a = statisticsArrays(result.trajectory.data(), result.trajectory.size(),
                                                      {slots, perSlot}),
                    "overlap_hits"_a = hits, "overlap_share"_a = share, "overlap_interval"_a = interval,
                    "end_states"_a = endStates);
}

py::bytes partialBytes(const tvk::EnsemblePartial& partial)
{
    std::vector<std::uint8_t> bytes;
    {
        // Serialising runs without the GIL; the Python bytes object is made only after the GIL is
        // back.
        py::gil_scoped_release release;
        bytes = partial.toBytes();
    }
    // py::bytes copies the buffer, so the local vector may go away on return.
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

tvk::EnsemblePartial partialFromBytes(const py::bytes& bytes)
{
    // The view points into the Python bytes buffer, which stays valid while the GIL is released
    // because the caller holds `bytes` for the whole call and Python bytes are immutable.
    const std::string_view view = bytes;
    py::gil_scoped_release release;
    return tvk::EnsemblePartial::fromBytes(reinterpret_cast<const std::uint8_t*>(view.data()), view.size());
}

const char* PartialDoc = R"(The statistics of some blocks of an ensemble, to be merged with the others and
finalised once all blocks are in (Ensemble.finalize). A value: it pickles as the versioned,
self-checking bytes of to_bytes(), the same on every platform, so partial results travel
between processes and machines.

    >>> a = ensemble.run_blocks(0, 3)
    >>> b = ensemble.run_blocks(3, ensemble.block_count)
    >>> ensemble.finalize(tolvek.EnsemblePartial.merge(a, b))   # == ensemble.run(), bit for bit

Merging any grouping, in any order, gives the same bits: blocks combine along the ensemble's
fixed tree over the block indices. Merging partials of different ensembles, or two that
share a block, raises ValueError.)";

} // namespace

// Registers EnsemblePartial and `_EnsembleCore`; the partial returned by run_blocks and taken by
// finalize is the class registered first.
void bindEnsemble(py::module_& m)
{
    py::class_<tvk::EnsemblePartial>(m, "EnsemblePartial", PartialDoc)
        .def(py::init<>(), "No blocks; merging it changes nothing.")
        .def_property_readonly("blocks", &tvk::EnsemblePartial::blocks, "Blocks held.")
        .def_property_readonly("members", &tvk::EnsemblePartial::members, "Members held.")
        .def_static(
            "merge",
            [](const py::args& partials) {
                // Every argument is cast while the GIL is held, so a non-partial argument raises
                // before any merging; the pointers stay valid without the GIL because the args
                // tuple keeps the objects alive.
                std::vector<const tvk::EnsemblePartial*> parts;
                for (const py::handle& partial : partials) {
                    parts.push_back(&partial.cast<const tvk::EnsemblePartial&>());
                }
                py::gil_scoped_release release;
                // Folding from an empty partial makes merge() with no arguments return an empty
                // partial, and one argument a copy of it.
                tvk::EnsemblePartial merged;
                for (const tvk::EnsemblePartial* part : parts) {
                    merged = tvk::EnsemblePartial::merge(merged, *part);
                }
                return merged;
            },
            "merge(*partials) -> EnsemblePartial: the blocks of all `partials` together.")
        .def("to_bytes", &partialBytes, "Versioned, self-checking bytes, the same on every platform.")
        .def_static("from_bytes", &partialFromBytes, "bytes"_a,
                    "The partial of to_bytes(); ValueError for bytes that are not one.")
        .def(py::pickle(&partialBytes, &partialFromBytes))
        .def("__repr__", [](const tvk::EnsemblePartial& p) {
            return "<tolvek.EnsemblePartial: " + std::to_string(p.blocks()) + " blocks, " +
                   std::to_string(p.members()) + " members>";
        });

    // `py::init(&makeEnsemble)` uses the factory's unique_ptr as the holder of the new object.
    py::class_<EnsembleCore>(m, "_EnsembleCore", "The C++ ensemble behind tolvek.Ensemble.")
        .def(py::init(&makeEnsemble), "world"_a, py::kw_only(), "members"_a, "steps"_a, "dt"_a,
             "method"_a, "seed"_a, "block_size"_a, "trajectory_every"_a, "trajectory_bodies"_a,
             "targets"_a, "keep_end_states"_a)
        .def_property_readonly("block_count", [](const EnsembleCore& c) { return c.ensemble->blockCount(); })
        .def_property_readonly("stepper",
                               [](const EnsembleCore& c) {
                                   // Any stepper other than Batched is reported as "plain".
                                   return c.ensemble->stepper() == tvk::EnsembleStepper::Batched ? "batched" : "plain";
                               })
        .def_property_readonly("plain_stepper_reason",
                               [](const EnsembleCore& c) { return c.ensemble->plainStepperReason(); })
        .def("run_blocks", &runBlocks, "first"_a, "end"_a, "threads"_a, "progress"_a)
        .def("finalize", [](const EnsembleCore& c, const tvk::EnsemblePartial& partial) {
            // Default-built outside the release guard so finalize can run without the GIL while
            // the numpy arrays are built after the GIL is back.
            tvk::EnsembleResult result;
            {
                py::gil_scoped_release release;
                result = c.ensemble->finalize(partial);
            }
            // Moved so the end states are handed to numpy without copying.
            return resultArrays(std::move(result));
        });
}

} // namespace tvkpy
