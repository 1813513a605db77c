// tolvek.SaltationPropagator and tolvek.MixturePropagator: the contact-aware propagators of
// <tvk/Mixture.h> on a tolvek.World. Each keeps its world object alive, takes the world's
// lock for every call and steps without the GIL; results leave as numpy copies.
#include "Bindings.h"

#include <tvk/Mixture.h>

#include <string>
#include <utility>

namespace tvkpy {
namespace {

using namespace pybind11::literals;

// Which body list an index refers to; in a (BodyKind, index) tuple a kind value of 0 maps to
// Particle and any other value to RigidBody.
enum class Kind { Particle = 0, RigidBody = 1 };

/// A propagator of type P on a world it keeps alive.
template <typename P>
struct PropagatorCore {
    // A strong reference to the Python World: it keeps alive the WorldCore that `world` points to
    // for as long as this propagator exists.
    py::object worldObject;
    // Points into the C++ object held by worldObject and is valid only while worldObject holds it.
    WorldCore* world = nullptr;
    // Empty after makeCore; each init lambda fills it while holding the world's lock.
    std::unique_ptr<P> propagator;
};

template <typename P>
PropagatorCore<P> makeCore(const py::object& worldObject)
{
    // Sets only the world references; cast throws if the object is not a World, before any
    // propagator is built.
    PropagatorCore<P> core;
    core.worldObject = worldObject;
    core.world = &worldObject.cast<WorldCore&>();
    return core;
}

/// A body of `world` as (kind, index): its object or a (tolvek.BodyKind, index) pair.
std::pair<Kind, unsigned> bodyOf(const WorldCore& world, const py::object& body)
{
    // Rejects a body object from another world, since its index would name an unrelated body of
    // this one.
    const auto check = [&](const BodyRef& ref) {
        if (ref.core != &world) {
            throw py::value_error("the body belongs to another world than the propagator's");
        }
        return ref.index;
    };
    if (py::isinstance<ParticleRef>(body)) {
        return {Kind::Particle, check(body.cast<const ParticleRef&>())};
    }
    if (py::isinstance<RigidBodyRef>(body)) {
        return {Kind::RigidBody, check(body.cast<const RigidBodyRef&>())};
    }
    // Imported on every call that gets this far, that is after both object forms have failed.
    const py::object kinds = py::module_::import("tolvek._records").attr("BodyKind");
    // Only a two-element tuple whose first element is a BodyKind is accepted; a list, or a plain
    // int as the kind, falls through to the error below.
    if (py::isinstance<py::tuple>(body) && py::len(body) == 2 && py::isinstance(body[py::int_(0)], kinds)) {
        const int kind = body[py::int_(0)].cast<int>();
        const long long index = body[py::int_(1)].cast<long long>();
        // Keeps the index within unsigned 32 bits, so -1 and 2**32 both raise ValueError. The
        // index is not compared with the world's body count here, and this form skips the
        // same-world check of the object forms.
        if (index < 0 || index > 0xffffffffLL) {
            throw py::value_error("a body index is between 0 and 2**32 - 1, got " + std::to_string(index));
        }
        return {kind == 0 ? Kind::Particle : Kind::RigidBody, static_cast<unsigned>(index)};
    }
    throw py::value_error("a body is a tolvek.Particle, a tolvek.RigidBody or a (tolvek.BodyKind, index) pair, got " +
                          py::repr(body).cast<std::string>());
}

/// A row-major copy of a column-major Eigen matrix.
template <typename Matrix>
py::array_t<double> matrixArray(const Matrix& m)
{
    // Copies entry by entry with (row, col) indexing, so the Eigen storage order does not matter
    // and the result is a C-ordered numpy array.
    py::array_t<double> out({static_cast<py::ssize_t>(m.rows()), static_cast<py::ssize_t>(m.cols())});
    for (Eigen::Index row = 0; row < m.rows(); ++row) {
        for (Eigen::Index col = 0; col < m.cols(); ++col) {
            out.mutable_at(row, col) = m(row, col);
        }
    }
    return out;
}

py::object statusObject(const tvk::BodyStatus& status)
{
    // Builds the Python BodyStatus record from the three status fields, passed by position in that
    // order.
    return py::module_::import("tolvek._records")
        .attr("BodyStatus")(status.diverged, status.step, status.reason);
}

template <typename P>
py::object statusOf(PropagatorCore<P>& core, const py::object& body)
{
    // The lock is held across both the body lookup and the status read, so both see the same world
    // state.
    WorldLock lock(*core.world);
    const auto [kind, index] = bodyOf(*core.world, body);
    return statusObject(kind == Kind::Particle ? core.propagator->particleStatus(index)
                                               : core.propagator->rigidBodyStatus(index));
}

template <typename P>
void track(PropagatorCore<P>& core, const py::object& body)
{
    WorldLock lock(*core.world);
    const auto [kind, index] = bodyOf(*core.world, body);
    if (kind == Kind::Particle) {
        core.propagator->trackParticle(index);
    } else {
        core.propagator->trackRigidBody(index);
    }
}

template <typename P>
void step(PropagatorCore<P>& core, float dt, int n)
{
    // A negative n raises ValueError; n = 0 takes no step.
    if (n < 0) {
        throw py::value_error("n must not be negative, got " + std::to_string(n));
    }
    // Each step releases the GIL on its own through runWithoutGil, and signals are checked between
    // steps: a Ctrl-C during step(0.01, n=100) raises KeyboardInterrupt after the current step,
    // and the steps already taken stay applied to the world and the propagator.
    for (int i = 0; i < n; ++i) {
        runWithoutGil(*core.world, [&] { core.propagator->step(dt); });
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
    }
}

// Components as arrays with a leading axis of n components.
py::dict componentArrays(const std::vector<tvk::ParticleComponent>& components)
{
    // Weights and covariances are float64, positions and velocities float32; with no components
    // every array has a leading axis of length 0.
    const auto n = static_cast<py::ssize_t>(components.size());
    py::array_t<double> weight({n});
    py::array_t<float> position({n, py::ssize_t(3)});
    py::array_t<float> velocity({n, py::ssize_t(3)});
    py::array_t<double> covariance({n, py::ssize_t(6), py::ssize_t(6)});
    for (py::ssize_t i = 0; i < n; ++i) {
        const tvk::ParticleComponent& c = components[static_cast<std::size_t>(i)];
        weight.mutable_at(i) = c.weight;
        for (int k = 0; k < 3; ++k) {
            position.mutable_at(i, k) = c.position.getElem(k);
            velocity.mutable_at(i, k) = c.velocity.getElem(k);
        }
        for (int row = 0; row < 6; ++row) {
            for (int col = 0; col < 6; ++col) {
                covariance.mutable_at(i, row, col) = c.covariance(row, col);
            }
        }
    }
    return py::dict("weight"_a = weight, "position"_a = position, "velocity"_a = velocity,
                    "covariance"_a = covariance);
}

py::dict componentArrays(const std::vector<tvk::RigidBodyComponent>& components)
{
    // Same layout as the particle overload, plus orientation (n, 4) and angular_velocity (n, 3),
    // with a 12 x 12 covariance per component.
    const auto n = static_cast<py::ssize_t>(components.size());
    py::array_t<double> weight({n});
    py::array_t<float> position({n, py::ssize_t(3)});
    py::array_t<float> velocity({n, py::ssize_t(3)});
    py::array_t<float> orientation({n, py::ssize_t(4)});
    py::array_t<float> angularVelocity({n, py::ssize_t(3)});
    py::array_t<double> covariance({n, py::ssize_t(12), py::ssize_t(12)});
    for (py::ssize_t i = 0; i < n; ++i) {
        const tvk::RigidBodyComponent& c = components[static_cast<std::size_t>(i)];
        weight.mutable_at(i) = c.weight;
        for (int k = 0; k < 3; ++k) {
            position.mutable_at(i, k) = c.position.getElem(k);
            velocity.mutable_at(i, k) = c.velocity.getElem(k);
            angularVelocity.mutable_at(i, k) = c.angularVelocity.getElem(k);
        }
        // Orientation columns are x, y, z, w, with the scalar part last.
        orientation.mutable_at(i, 0) = c.orientation.getX();
        orientation.mutable_at(i, 1) = c.orientation.getY();
        orientation.mutable_at(i, 2) = c.orientation.getZ();
        orientation.mutable_at(i, 3) = c.orientation.getW();
        for (int row = 0; row < 12; ++row) {
            for (int col = 0; col < 12; ++col) {
                covariance.mutable_at(i, row, col) = c.covariance(row, col);
            }
        }
    }
    return py::dict("weight"_a = weight, "position"_a = position, "velocity"_a = velocity,
                    "orientation"_a = orientation, "angular_velocity"_a = angularVelocity,
                    "covariance"_a = covariance);
}

/// The dict of one component, the arrays without their leading axis.
template <typename Component>
py::dict oneComponent(const Component& component)
{
    // Reuses componentArrays on a one-element vector and indexes each array at 0 to drop the
    // leading axis: position (1, 3) becomes (3,) and covariance (1, 6, 6) becomes (6, 6).
    py::dict arrays = componentArrays(std::vector<Component>{component});
    py::dict out;
    for (const auto& item : arrays) {
        out[item.first] = item.second.attr("__getitem__")(0);
    }
    // Indexing the 1-D weight array would give a numpy scalar, so weight is replaced with a Python
    // float taken directly from the component.
    out["weight"] = py::float_(component.weight);
    return out;
}

// Dispatches on both the body's kind and the target's shape to one of four probability queries of
// the mixture propagator, under the world lock.
double mixtureProbability(PropagatorCore<tvk::MixturePropagator>& core, const py::object& body,
                          const py::object& target)
{
    WorldLock lock(*core.world);
    const auto [kind, index] = bodyOf(*core.world, body);
    const tvk::MixturePropagator& p = *core.propagator;
    // The target is recognised by its attributes, not its type: any object with low and high is
    // taken as a box, and since that test comes first, an object that also has center and radius
    // is still a box.
    if (py::hasattr(target, "low") && py::hasattr(target, "high")) {
        const tvk::Vector3 low = toVector3(target.attr("low"), "box low");
        const tvk::Vector3 high = toVector3(target.attr("high"), "box high");
        return kind == Kind::Particle ? p.particleProbabilityAABB(index, low, high)
                                      : p.rigidBodyProbabilityAABB(index, low, high);
    }
    if (py::hasattr(target, "center") && py::hasattr(target, "radius")) {
        const tvk::Vector3 center = toVector3(target.attr("center"), "sphere center");
        const float radius = target.attr("radius").cast<float>();
        return kind == Kind::Particle ? p.particleProbabilitySphere(index, center, radius)
                                      : p.rigidBodyProbabilitySphere(index, center, radius);
    }
    throw py::value_error("a target is a tolvek.Box or a tolvek.Sphere, got " + py::repr(target).cast<std::string>());
}

// Class docstring shown by help(); its example gives the call order the class expects: build on a
// world, track bodies, step, then read covariance or status.
const char* SaltationDoc = R"(Carries the covariances of chosen bodies of a World through its plain steps, contacts
included, with the saltation-corrected linearisation of the step (C++ tvk::SaltationPropagator).

    >>> world.method = tolvek.Method.IMPULSE          # or PENALTY
    >>> salted = tolvek.SaltationPropagator(world)
    >>> salted.track(world.particles[0])              # or a rigid body, or (BodyKind, index)
    >>> salted.step(0.01, n=100)                      # the world's plain step, and the covariances
    >>> world.particles[0].covariance                 # written after every step
    >>> salted.status(world.particles[0])             # BodyStatus(diverged, step, reason)

The bodies' means are those of the plain run from the mean start. A rigid body's covariance
(12 x 12: position, velocity, orientation error, angular velocity) is covariance(body); the
orientation error is a body-frame rotation vector, as in the records and the ensembles. A
body whose result would break the bounds no run can exceed is marked diverged instead (its
record keeps its last covariance), and so is a body whose runs split at another body, a
particle at a particle, a rigid body at a rigid body's leaves (more than split_share_limit,
0.1, of them pass it while the rest meet it): one Gaussian describes neither group. The propagator keeps the world alive; it steps with the GIL released.)";

// Lists the same defaults as the keyword defaults of the init below, so a change to one needs the
// same change to the other.
const char* MixtureDoc = R"(Carries the uncertainty of chosen bodies of a World as Gaussian mixtures, split where a
contact splits the outcomes and merged to a budget (C++ tvk::MixturePropagator).

    >>> mixture = tolvek.MixturePropagator(world, component_budget=8)
    >>> mixture.track(world.particles[0])
    >>> mixture.step(0.01, n=100)
    >>> mixture.components(world.particles[0])        # dict of arrays: weight (n,), position (n, 3), ...
    >>> mixture.moments(world.particles[0])           # their moment-matched mean and covariance
    >>> mixture.probability(world.particles[0], tolvek.Box((0, 0, 0), (1, 1, 1)))
    >>> mixture.status(world.particles[0])            # BodyStatus(diverged, step, reason)

Settings (keywords): split_sigmas (k of the k-sigma split test, 3), component_budget (8),
split_count (2 to 7, 3), split_tolerance (0.01), split_at_contact (True),
minimum_split_weight (0.01), prune_weight (1e-5). After every step each tracked body's record
holds its mixture's moments. Rigid components carry orientation (x, y, z, w), angular velocity
and a 12 x 12 covariance whose orientation error is a body-frame rotation vector.)";

// Every method here except step takes WorldLock itself; step passes the world to runWithoutGil
// instead.
void bindSaltation(py::module_& m)
{
    using Saltation = PropagatorCore<tvk::SaltationPropagator>;
    py::class_<Saltation>(m, "SaltationPropagator", SaltationDoc)
        .def(py::init([](const py::object& world, double regionSigmas, double splitShareLimit) {
                 // makeCore runs first because the lock needs core.world; the propagator is then
                 // built under that lock from the world's C++ object, and the core is returned by
                 // value, its unique_ptr moved into the Python instance.
                 Saltation core = makeCore<tvk::SaltationPropagator>(world);
                 WorldLock lock(*core.world);
                 core.propagator =
                     std::make_unique<tvk::SaltationPropagator>(core.world->world, regionSigmas, splitShareLimit);
                 return core;
             }),
             "world"_a, "region_sigmas"_a = 3.0, "split_share_limit"_a = 0.1,
             "A propagator on `world` (kept alive); region_sigmas is k of the k-sigma penalty averages and impulse "
             "tests; a body whose runs split at another body (more than split_share_limit of them pass it "
             "while the rest meet it, or the other way round) is marked diverged (0.5 switches that off).")
        .def_property_readonly("world", [](const Saltation& core) { return core.worldObject; }, "The world it steps.")
        .def("track", &track<tvk::SaltationPropagator>, "body"_a,
             "Tracks a body from its record's covariance(s) on (afresh when it is tracked already).")
        .def("step", &step<tvk::SaltationPropagator>, "dt"_a, "n"_a = 1,
             "Advances the world `n` times by `dt` seconds, and the tracked covariances with it.")
        .def(
            "covariance",
            [](Saltation& core, const py::object& body) -> py::array_t<double> {
                WorldLock lock(*core.world);
                const auto [kind, index] = bodyOf(*core.world, body);
                // A particle's covariance is read from the world's particle record, which the
                // docstring says is written after every step, while a rigid body's comes from the
                // propagator itself.
                if (kind == Kind::Particle) {
                    core.propagator->particleStatus(index); // ValueError for a body not tracked
                    return matrixArray(core.world->world.getParticleState().particles[index].covariance);
                }
                return matrixArray(core.propagator->rigidBodyCovariance(index));
            },
            "body"_a, "A tracked body's covariance: 6 x 6 for a particle, 12 x 12 for a rigid body.")
        .def("status", &statusOf<tvk::SaltationPropagator>, "body"_a,
             "A tracked body's tolvek.BodyStatus: diverged, the step at which, and why.")
        .def(
            "start_end_state_map",
            [](Saltation& core) {
                WorldLock lock(*core.world);
                core.propagator->startEndStateMap();
            },
            "Starts carrying the end-state map (see end_state_map).")
        .def(
            "end_state_map",
            [](Saltation& core, const py::object& body) -> py::array_t<double> {
                WorldLock lock(*core.world);
                const auto [kind, index] = bodyOf(*core.world, body);
                // A particle's map has 6 rows and a rigid body's 12; the column count depends on
                // which bodies were tracked when the map started, 6 per particle and then 12 per
                // rigid body, so one particle and one rigid body give 18 columns.
                return matrixArray(kind == Kind::Particle ? core.propagator->particleEndStateMap(index)
                                                          : core.propagator->rigidBodyEndStateMap(index));
            },
            "body"_a,
            R"(The Jacobian of a tracked body's state (6 or 12 rows) with respect to the joint deviation of
all tracked bodies' states when the map started: columns the tracked particles (6 each), then the
tracked rigid bodies (12 each), in tracking order.)");
}

// Registers MixturePropagator; every setting after world is keyword-only.
void bindMixturePropagator(py::module_& m)
{
    using Mixture = PropagatorCore<tvk::MixturePropagator>;
    py::class_<Mixture>(m, "MixturePropagator", MixtureDoc)
        .def(py::init([](const py::object& world, double splitSigmas, unsigned componentBudget, unsigned splitCount,
                         double splitTolerance, bool splitAtContact, double minimumSplitWeight, double pruneWeight) {
                 // Each keyword is copied into MixtureSettings as given; this binding checks no
                 // ranges before the constructor receives them.
                 tvk::MixtureSettings settings;
                 settings.splitSigmas = splitSigmas;
                 settings.componentBudget = componentBudget;
                 settings.splitCount = splitCount;
                 settings.splitTolerance = splitTolerance;
                 settings.splitAtContact = splitAtContact;
                 settings.minimumSplitWeight = minimumSplitWeight;
                 settings.pruneWeight = pruneWeight;
                 Mixture core = makeCore<tvk::MixturePropagator>(world);
                 WorldLock lock(*core.world);
                 // Built under the world lock after makeCore, as in the saltation init.
                 core.propagator = std::make_unique<tvk::MixturePropagator>(core.world->world, settings);
                 return core;
             }),
             "world"_a, py::kw_only(), "split_sigmas"_a = 3.0, "component_budget"_a = 8u, "split_count"_a = 3u,
             "split_tolerance"_a = 0.01, "split_at_contact"_a = true, "minimum_split_weight"_a = 0.01,
             "prune_weight"_a = 1e-5, "A propagator on `world` (kept alive); ValueError for settings out of range.")
        .def_property_readonly("world", [](const Mixture& core) { return core.worldObject; }, "The world it steps.")
        .def("track", &track<tvk::MixturePropagator>, "body"_a,
             "Tracks a body from its record on, as one component (afresh when it is tracked already).")
        .def("step", &step<tvk::MixturePropagator>, "dt"_a, "n"_a = 1,
             "Advances the world `n` times by `dt` seconds, and every tracked mixture with it.")
        .def(
            "components",
            [](Mixture& core, const py::object& body) {
                WorldLock lock(*core.world);
                const auto [kind, index] = bodyOf(*core.world, body);
                // The component type picks the componentArrays overload; both return a dict of
                // arrays with a leading component axis.
                return kind == Kind::Particle ? componentArrays(core.propagator->particleComponents(index))
                                              : componentArrays(core.propagator->rigidBodyComponents(index));
            },
            "body"_a,
            R"(A tracked body's components as arrays with a leading axis of components: weight,
position, velocity, covariance (n, 6, 6) for a particle; also orientation (x, y, z, w) and
angular_velocity, covariance (n, 12, 12), for a rigid body.)")
        .def(
            "moments",
            [](Mixture& core, const py::object& body) {
                WorldLock lock(*core.world);
                const auto [kind, index] = bodyOf(*core.world, body);
                // The moments come back as one component of the same type, so oneComponent gives
                // the fields of components() without the leading axis.
                return kind == Kind::Particle ? oneComponent(core.propagator->particleMoments(index))
                                              : oneComponent(core.propagator->rigidBodyMoments(index));
            },
            "body"_a, "The moment-matched mean and covariance of a tracked body's mixture (the fields of components()).")
        .def("probability", &mixtureProbability, "body"_a, "target"_a,
             "The probability that a tracked body overlaps `target` (a tolvek.Box or tolvek.Sphere), summed over its components.")
        .def("status", &statusOf<tvk::MixturePropagator>, "body"_a,
             "A tracked body's tolvek.BodyStatus: diverged, the step at which, and why.");
}

} // namespace

// Registers SaltationPropagator, then MixturePropagator, on the module.
void bindMixture(py::module_& m)
{
    bindSaltation(m);
    bindMixturePropagator(m);
}

} // namespace tvkpy
