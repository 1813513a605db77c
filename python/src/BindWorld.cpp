// tolvek.World.
#include "Bindings.h"
#include "Serialization.h"

#include <pybind11/stl.h>

#include <chrono>

namespace tvkpy {
namespace {

using namespace pybind11::literals;

// Minimum time between checks for pending Python signals during a multi-step run. Checking at most
// every 100 ms keeps a long run interruptible without taking the GIL back after every step.
constexpr auto SignalCheckInterval = std::chrono::milliseconds(100);

// Returns the WorldCore held by a Python World object. The pybind11 cast throws a cast error when
// the object does not hold one.
WorldCore& coreOf(const py::object& world) { return world.cast<WorldCore&>(); }

// Builds a body, plane or list proxy from the Python world object, its core and an index. Ref must
// be default-constructible with assignable world, core and index members.
template <typename Ref>
Ref refTo(const py::object& world, unsigned index)
{
    Ref ref;
    // The Python world object is stored beside the raw core pointer, so the proxy carries its own
    // reference to the world the pointer belongs to.
    ref.world = world;
    ref.core = &coreOf(world);
    ref.index = index;
    return ref;
}

// Checks that every keyword names a settable attribute of the proxy type Ref.
template <typename Ref>
void checkFieldNames(const py::kwargs& fields, const char* method)
{
    // The registered Python type of the proxy, whose class attributes are inspected below.
    const py::object type = py::type::of<Ref>();
    for (const auto& item : fields) {
        const std::string name = py::str(item.first);
        // With None as the default, an unknown name yields None instead of raising AttributeError,
        // and then fails the property test below.
        const py::object attribute = py::getattr(type, name.c_str(), py::none());
        // A name passes only if it is a property with a setter. Read-only properties, methods and
        // unknown names all get the TypeError Python itself gives for a bad keyword. Example:
        // add_particle(0.1, colour=1) raises "add_particle() got an unexpected keyword argument
        // 'colour'". Because add_particle and add_rigid_body call this before adding anything, a
        // bad name adds nothing to the world.
        if (!py::isinstance(attribute, py::module_::import("builtins").attr("property")) ||
            attribute.attr("fset").is_none()) {
            throw py::type_error(std::string(method) + "() got an unexpected keyword argument '" +
                                 name + "'");
        }
    }
}

// Sets the fields on the body just added; a value that fails removes the body again.
template <typename Ref, typename Remove>
Ref applyFields(const py::object& world, unsigned index, const py::kwargs& fields, Remove remove)
{
    Ref ref = refTo<Ref>(world, index);
    // With no keywords, no Python proxy is created and the plain reference is returned.
    if (fields.empty()) {
        return ref;
    }
    // The proxy goes through Python so each value is converted and checked by the same property
    // setter a user assignment would use.
    const py::object proxy = py::cast(ref);
    try {
        // Keywords are applied in the order the caller wrote them, because kwargs keep insertion
        // order.
        for (const auto& item : fields) {
            py::setattr(proxy, item.first, item.second);
        }
    } catch (...) {
        WorldLock lock(*ref.core);
        remove(*ref.core, index);
        throw;
    }
    return ref;
}

// Runs before resolve_collision. remove_* leave the contact lists untouched, so a stored contact
// can name an index past the end of the body list. Example: two particles with a contact (bodyA 0,
// bodyB 1); after remove_particle(1) the count is 1, bodyB 1 >= 1, and IndexError is raised
// instead of resolving. The caller must hold the world lock.
void checkContacts(WorldCore& world)
{
    const auto check = [](const std::vector<tvk::ContactPoint>& contacts, std::size_t count,
                          const char* kind) {
        for (const tvk::ContactPoint& contact : contacts) {
            if (contact.bodyA >= count || contact.bodyB >= count) {
                throw py::index_error(std::string("a ") + kind +
                                      " contact names a body that was removed; clear_contacts() first");
            }
        }
    };
    check(world.world.getParticleContacts(), world.world.getParticleState().particles.size(), "particle");
    check(world.world.getRigidBodyContacts(), world.world.getRigidBodySate().bodies.size(), "rigid-body");
}

// The loop counter is a signed long long, so a negative n from Python reaches the ValueError check
// rather than failing argument conversion. n = 0 runs no update.
void step(WorldCore& world, float dt, long long count)
{
    if (count < 0) {
        throw py::value_error("n must be >= 0, got " + std::to_string(count));
    }
    runWithoutGil(world, [&] {
        // The clock starts when the loop starts, so the first signal check comes at least 100 ms
        // into the run.
        auto lastCheck = std::chrono::steady_clock::now();
        for (long long i = 0; i < count; ++i) {
            world.world.update(dt);
            const auto now = std::chrono::steady_clock::now();
            // The check is skipped after the last step, since no further step is left to
            // interrupt. Example: with steps of about 1 ms each and n = 1000, the check runs
            // roughly once every 100 steps.
            if (i + 1 < count && now - lastCheck > SignalCheckInterval) {
                lastCheck = now;
                // PyErr_CheckSignals needs the GIL, so it is taken back only for the duration of
                // this check.
                py::gil_scoped_acquire gil;
                // A nonzero result means a signal handler raised, for example KeyboardInterrupt.
                // error_already_set carries that Python exception out of the lambda. Steps already
                // completed stay applied to the world.
                if (PyErr_CheckSignals() != 0) {
                    throw py::error_already_set();
                }
            }
        }
    });
}

// Holds the source world's lock for the whole copy so no other call changes it midway. The
// unique_ptr result hands ownership of the new world to pybind11.
std::unique_ptr<WorldCore> copyOf(WorldCore& world)
{
    WorldLock lock(world);
    return copyWorld(world);
}

// No lock is needed because the decoded world is new and not yet shared.
std::unique_ptr<WorldCore> fromBytes(const std::string& bytes)
{
    return decodeWorld(bytes);
}

// Encodes under the lock. py::bytes then copies the encoded string into a Python bytes object.
py::bytes toBytes(WorldCore& world)
{
    WorldLock lock(world);
    return py::bytes(encodeWorld(world));
}

// A world setting that the library exposes as a reference, read and written under the lock.
template <typename T>
void settingProperty(py::class_<WorldCore>& cls, const char* name, T& (tvk::Physics::*access)(),
                     const char* doc)
{
    // The getter's lambda returns by value (auto drops the reference), so Python receives a copy
    // of T. Changing an attribute of that copy does not reach the world; only assigning the
    // property runs the setter, which writes through the reference under the lock.
    cls.def_property(
        name,
        [access](WorldCore& w) {
            WorldLock lock(w);
            return (w.world.*access)();
        },
        [access](WorldCore& w, const T& value) {
            WorldLock lock(w);
            (w.world.*access)() = value;
        },
        doc);
}

// Docstring of the World class, passed to py::class_ in bindWorld.
const char* WorldDoc = R"(A simulated world of particles, rigid bodies and infinite planes whose bodies
carry covariances of their state, propagated through contacts by the chosen Method.

    >>> import tolvek
    >>> world = tolvek.World(method=tolvek.Method.PENALTY_LINEARIZED, gravity_active=True)
    >>> ball = world.add_particle(0.2, position=(0.4, 1.0, 0.0), velocity=(5.0, 3.5, 0.0))
    >>> ball.covariance[:] = 0.0004 * np.eye(6)      # writes into the world
    >>> floor = world.add_plane((0, 0, 0), (0, 1, 0))
    >>> world.step(0.01, n=100)                       # the GIL is released meanwhile
    >>> world.particles.covariance.shape             # (n, 6, 6), a view of every particle's
    >>> ball.collision_probability_box((4.4, 0, -0.5), (4.65, 0.3, 0.5))

Conventions: SI units, world frame, y up (default gravity (0, -9.81, 0), active only while
gravity_active). Motion state is float32, covariances float64; results are bit for bit those
of the C++ library. Bodies: ``particles`` and ``rigid_bodies`` are the two kinds of body
(tolvek.BodyKind); a body is named by its object or by a (kind, index) pair.

Views. The vector and matrix attributes of bodies and planes (``world.particles[i].position``),
the same attributes of the lists for every record at once (``world.particles.position``, shape
(n, 3)) and ``world.gravity`` are plain numpy views into the world, not copies: writes change
the world, steps change what they show. Matrices read in their mathematical orientation. A
view's base keeps the world alive (deleting the world and reading a view is safe). Adding or
removing a particle detaches every particle view made before it (likewise rigid bodies and
planes): such views keep the memory they point to, stay safe to read and write, but no
longer reach the world, and show the records as they were. Take a new view after adding or
removing bodies. (Detaching copies the records, once per add or remove while old views are
alive.) Contacts, global_covariance and collision_states are returned as copies.

Threads. step() and the other stepping calls release the GIL. A world is used by one thread
at a time: a call on a world that another thread is stepping waits for the step to end.
Reading or writing views while another thread steps the same world is a data race. Different
worlds step at the same time on different threads, with the same results as one after the
other.

Copies and pickling. copy.copy, copy.deepcopy and World.copy() give an independent world
with the same bodies, planes, settings, contact lists and collision set-up (same pipeline
ids and pair registrations), which steps exactly as the original; geometries are shared
(they are immutable). pickle and to_bytes() give versioned bytes that carry the geometries:
the C++ library's world format (tvk::saveWorld, docs/WorldFormat.md), which C++ programs load
with tvk::loadWorld.

Errors: ValueError for invalid arguments, RuntimeError for failures of the library,
tolvek.CollisionError (a RuntimeError) for the collision library, IndexError for a body or
plane index that does not exist.)";

// The host adds bodies and planes.
void addBodies(py::class_<WorldCore>& cls)
{
    // self is taken as a py::object rather than WorldCore& so the returned proxy can hold the
    // Python world.
    cls.def(
        "add_particle",
        [](const py::object& self, float radius, bool collidable, const py::kwargs& fields) {
            checkFieldNames<ParticleRef>(fields, "add_particle");
            WorldCore& world = coreOf(self);
            unsigned index = 0;
            {
                WorldLock lock(world);
                index = world.addParticle(radius, collidable);
            }
            // The lambda is the undo step applyFields runs if a keyword value fails.
            return applyFields<ParticleRef>(self, index, fields,
                                            [](WorldCore& w, unsigned i) { w.removeParticle(i); });
        },
        "radius"_a, py::kw_only(), "collidable"_a = true,
        R"(Appends a particle of `radius` (m) and unit density (inverse_mass from the radius) and
returns it (a tolvek.Particle). Further keywords set its attributes after it is added, as a
C++ host sets fields after addParticle(): position, velocity, covariance, inverse_mass,
restitution, stiffness, radius, position_uncertainty, force.)");
    // Same sequence as add_particle: check keyword names, add under a short lock, then set fields
    // with removal as the undo.
    cls.def(
        "add_rigid_body",
        [](const py::object& self, const GeometryPtr& geometry, tvk::InertiaTensor inertia,
           bool collidable, bool registerPairs, const py::kwargs& fields) {
            checkFieldNames<RigidBodyRef>(fields, "add_rigid_body");
            // pybind11 converts None to a null shared pointer, so passing None for geometry is
            // rejected here with a TypeError.
            if (!geometry) {
                throw py::type_error("add_rigid_body() needs a tolvek.Geometry");
            }
            WorldCore& world = coreOf(self);
            unsigned index = 0;
            {
                WorldLock lock(world);
                index = world.addRigidBody(geometry, inertia, collidable, registerPairs);
            }
            return applyFields<RigidBodyRef>(self, index, fields,
                                             [](WorldCore& w, unsigned i) { w.removeRigidBody(i); });
        },
        "geometry"_a, "inertia"_a, py::kw_only(), "collidable"_a = true, "register_pairs"_a = true,
        R"(Appends a rigid body shaped by `geometry` (kept alive by the world), its mass properties
from the InertiaModel `inertia`, and returns it (a tolvek.RigidBody). With `collidable` it
enters the collision pipeline now (its covariance's position block is then seeded from
position_uncertainty, 0 by default); `register_pairs` watches it against every collidable
rigid body added before. Further keywords set its attributes after it is added: position,
velocity, orientation (x, y, z, w), angular_velocity, scale, covariance, angular_covariance,
state_covariance, inverse_mass, restitution, stiffness, position_uncertainty, ...)");
    cls.def(
        "add_plane",
        [](const py::object& self, const py::object& point, const py::object& normal) {
            // The point and normal are converted before the lock is taken; a bad value raises with
            // the argument's name. The normal is stored as given.
            tvk::InifitePlane plane;
            plane.point = toVector3(point, "point");
            plane.normal = toVector3(normal, "normal");
            WorldCore& world = coreOf(self);
            // The lock is held through addPlane and through building the proxy from the index it
            // returns.
            WorldLock lock(world);
            return refTo<PlaneRef>(self, world.addPlane(plane));
        },
        "point"_a, "normal"_a,
        "Appends an infinite plane through `point` with unit `normal` (towards the free side); returns it.");
}

// The host removes bodies and planes and reads them and the contacts.
void removeAndViewBodies(py::class_<WorldCore>& cls)
{
    cls.def(
        "remove_particle",
        [](WorldCore& world, py::ssize_t index) {
            // The index is checked against the count read under the same lock, so the count cannot
            // change between the check and the removal. The index is a signed py::ssize_t so
            // negative values reach checkIndex.
            WorldLock lock(world);
            world.removeParticle(checkIndex(index, world.world.getParticleState().particles.size(), "particle"));
        },
        "index"_a,
        R"(Removes particle `index`; the last particle moves into its slot. The contact lists are
left as they are.)");
    cls.def(
        "remove_rigid_body",
        [](WorldCore& world, py::ssize_t index) {
            WorldLock lock(world);
            world.removeRigidBody(checkIndex(index, world.world.getRigidBodySate().bodies.size(), "rigid body"));
        },
        "index"_a, "Removes rigid body `index`; the last body moves into its slot.");
    cls.def(
        "remove_plane",
        [](WorldCore& world, py::ssize_t index) {
            WorldLock lock(world);
            world.removePlane(checkIndex(index, world.world.getInfinitePlanes().size(), "plane"));
        },
        "index"_a, "Removes plane `index`; the last plane moves into its slot.");
    cls.def(
        "register_new",
        [](WorldCore& world) {
            WorldLock lock(world);
            world.world.registerNew();
        },
        R"(Makes every body that is not collidable collidable: particles first, then rigid bodies
(watched against all other rigid bodies), each kind in index order.)");
    cls.def(
        "watch_pair",
        [](WorldCore& world, py::ssize_t a, py::ssize_t b, bool enabled, tvk::AlgoE algorithm,
           tvk::LevelOfDetectionE level) {
            WorldLock lock(world);
            // Both indices are checked against the rigid-body count. The library call takes
            // enabled last, unlike the Python signature, where it is the first keyword.
            const std::size_t count = world.world.getRigidBodySate().bodies.size();
            world.world.addRigidBodyCallback(checkIndex(a, count, "rigid body"), checkIndex(b, count, "rigid body"),
                                   algorithm, level, enabled);
        },
        "a"_a, "b"_a, py::kw_only(), "enabled"_a = true, "algorithm"_a = tvk::AlgoSphereTrees,
        "level"_a = tvk::LevelOfDetectionLeaves,
        R"(Registers the pair of collidable rigid bodies (a, b) with these settings, replacing
its earlier registration (enabled=False switches the pair off). Ignored unless both are
collidable.)");
    // List proxies are built with index 0 and hold the Python world like single-body proxies.
    cls.def_property_readonly(
        "particles", [](const py::object& self) { return refTo<ParticleList>(self, 0); },
        "The particles (a tolvek.ParticleList of tolvek.Particle).");
    cls.def_property_readonly(
        "rigid_bodies", [](const py::object& self) { return refTo<RigidBodyList>(self, 0); },
        "The rigid bodies (a tolvek.RigidBodyList of tolvek.RigidBody).");
    cls.def_property_readonly(
        "planes", [](const py::object& self) { return refTo<PlaneList>(self, 0); },
        "The infinite planes (a tolvek.PlaneList of tolvek.Plane).");
    cls.def_property_readonly(
        "particle_contacts",
        [](WorldCore& world) {
            WorldLock lock(world);
            // The contacts are copied into records while the lock is held, so the result does not
            // change with later steps.
            return contactRecords(world.world.getParticleContacts());
        },
        R"(The particle contacts of the latest step (a structured copy, dtype tolvek.contact_dtype:
point_a, point_b, normal, local_a, local_b, radius_a, radius_b, depth, body_a, body_b).)");
    cls.def_property_readonly(
        "rigid_body_contacts",
        [](WorldCore& world) {
            WorldLock lock(world);
            return contactRecords(world.world.getRigidBodyContacts());
        },
        "The rigid-body contacts of the latest step (a structured copy, dtype tolvek.contact_dtype).");
}

// Steps, whole or piece by piece.
void stepping(py::class_<WorldCore>& cls)
{
    // Bound as a free function; pybind11 converts self to WorldCore&. n defaults to 1.
    cls.def("step", &step, "dt"_a, "n"_a = 1,
            R"(Advances the world `n` times by `dt` seconds with the step that `method` selects
(Physics::update). Releases the GIL; Ctrl-C stops between steps. Raises ValueError when the
unscented parameters' dimension is not 12 and RuntimeError when a covariance carried by the
unscented step is not positive semi-definite.)");
    // These single-phase calls go through runWithoutGil like step, but without any signal check.
    cls.def("clear_forces", [](WorldCore& w) { runWithoutGil(w, [&] { w.world.clearForces(); }); },
            "Zeroes every force and torque accumulator and every spread_angle.");
    cls.def("clear_contacts", [](WorldCore& w) { runWithoutGil(w, [&] { w.world.clearContacts(); }); },
            "Empties both contact lists.");
    cls.def("integrate", [](WorldCore& w, float dt) { runWithoutGil(w, [&] { w.world.integrate(dt); }); },
            "dt"_a, "Semi-implicit Euler step of all bodies with gravity and damping, and the covariance propagation `method` requires.");
    cls.def(
        "resolve_collision",
        [](WorldCore& w) {
            {
                // The contacts are validated in their own locked scope, which ends before
                // runWithoutGil is called.
                WorldLock lock(w);
                checkContacts(w);
            }
            runWithoutGil(w, [&] { w.world.resolveCollision(); });
        },
        "Resolves the contacts in the lists with `method`'s response (particles first).");
    cls.def("check_collision", [](WorldCore& w) { runWithoutGil(w, [&] { w.world.checkCollision(); }); },
            "One detection pass without response; appends to the contact lists.");
    cls.def("check_collision_plane", [](WorldCore& w) { runWithoutGil(w, [&] { w.world.checkCollisionPlane(); }); },
            "Pushes particles and movable rigid bodies out of the planes and bounces them.");
}

// The world's settings.
void settings(py::class_<WorldCore>& cls)
{
    // Settings bound through settingProperty are read as copies and written by assignment, both
    // under the lock.
    settingProperty(cls, "method", &tvk::Physics::getResolveMethod, "The Method of step().");
    cls.def_property(
        "gravity",
        [](const py::object& self) { return floatsView(&coreOf(self).world.getGravity()[0], 3, self, nullptr); },
        [](const py::object& self, const py::object& value) {
            WorldCore& w = coreOf(self);
            WorldLock lock(w);
            // The setter writes through a temporary view, so world.gravity = v and
            // world.gravity[:] = v both end in the same memory.
            assignThrough(floatsView(&w.world.getGravity()[0], 3, self, nullptr), value);
        },
        "Gravitational acceleration, world frame (m/s²); a float32 view of shape (3,).");
    settingProperty(cls, "gravity_active", &tvk::Physics::isGravityActive,
                    "Whether gravity acts (default False).");
    settingProperty(cls, "damping", &tvk::Physics::getDamping,
                    "Fraction of velocity lost per second (default 0.7).");
    settingProperty(cls, "ut_param", &tvk::Physics::getUTParam,
                    "The unscented-transform parameters (a tolvek.UTParam, by value: assign a new one to change them).");
    settingProperty(cls, "_linearized_print", &tvk::Physics::isLinearizedPrintActive,
                    "Debugging: whether LINEARIZED_GLOBAL prints its input, output and Jacobian on standard output (default False here).");
}

// The records the steps keep beside the bodies, and the check of the bodies' records.
void stateRecords(py::class_<WorldCore>& cls)
{
    cls.def_property(
        "global_covariance",
        [](WorldCore& w) {
            WorldLock lock(w);
            const Eigen::MatrixXd& c = w.world.getParticleState().globalCovariance;
            // Copies element by element into a new float64 array of the matrix's shape. A 0 × 0
            // matrix gives an empty (0, 0) array.
            py::array_t<double> out({py::ssize_t(c.rows()), py::ssize_t(c.cols())});
            auto view = out.mutable_unchecked<2>();
            for (Eigen::Index r = 0; r < c.rows(); ++r) {
                for (Eigen::Index col = 0; col < c.cols(); ++col) {
                    view(r, col) = c(r, col);
                }
            }
            return out;
        },
        [](WorldCore& w, const py::object& value) {
            // forcecast converts any array-like to float64. ensure returns a null array when
            // conversion fails, which the check below turns into ValueError.
            const auto in = py::array_t<double, py::array::forcecast>::ensure(value);
            // Validation happens before the lock is taken. Only a 2-D square shape passes: (12,
            // 12) is accepted, while (12, 6) or a 1-D array raises. Any square size is accepted
            // here, whatever the particle count.
            if (!in || in.ndim() != 2 || in.shape(0) != in.shape(1)) {
                throw py::value_error("global_covariance must be a square matrix");
            }
            WorldLock lock(w);
            Eigen::MatrixXd& c = w.world.getParticleState().globalCovariance;
            // resize drops the old contents. Every element is then overwritten from the input
            // using bounds-checked at().
            c.resize(in.shape(0), in.shape(1));
            for (Eigen::Index r = 0; r < c.rows(); ++r) {
                for (Eigen::Index col = 0; col < c.cols(); ++col) {
                    c(r, col) = in.at(r, col);
                }
            }
        },
        R"(Joint covariance of all particle states (6N × 6N, particle by particle: position,
velocity) that LINEARIZED_GLOBAL carries; rebuilt block-diagonally from the particles'
covariances when it is not 6N × 6N at the start of that step. A float64 copy.)");
    cls.def_property(
        "collision_states",
        [](WorldCore& w) {
            WorldLock lock(w);
            const auto& states = w.world.getCollisionStates();
            // One row per stored entry with its four floats. An empty list gives shape (0, 4).
            py::array_t<float> out({py::ssize_t(states.size()), py::ssize_t(4)});
            auto view = out.mutable_unchecked<2>();
            for (std::size_t i = 0; i < states.size(); ++i) {
                for (int k = 0; k < 4; ++k) {
                    view(i, k) = states[i].value[k];
                }
            }
            return out;
        },
        [](WorldCore& w, const py::object& value) {
            const auto in = py::array_t<float, py::array::forcecast>::ensure(value);
            // Only the second dimension is fixed: n rows of any count, including zero, are
            // accepted. Float64 input is rounded to float32 by forcecast.
            if (!in || in.ndim() != 2 || in.shape(1) != 4) {
                throw py::value_error("collision_states must have shape (n, 4)");
            }
            WorldLock lock(w);
            auto& states = w.world.getCollisionStates();
            // The list takes the input's length, so assigning fewer rows drops entries and
            // assigning zero rows empties it. Then every entry is overwritten.
            states.resize(static_cast<std::size_t>(in.shape(0)));
            for (std::size_t i = 0; i < states.size(); ++i) {
                for (int k = 0; k < 4; ++k) {
                    states[i].value[k] = in.at(i, k);
                }
            }
        },
        "Four floats per entry that the world stores for the host and never reads; a float32 copy of shape (n, 4).");
    cls.def_property_readonly(
        "step_count",
        [](WorldCore& w) {
            WorldLock lock(w);
            // Read under the lock so a step running on another thread cannot change it mid-read.
            return w.world.getParticleState().stepCount;
        },
        "Collision checks run so far (each sigma point of an unscented step counts).");
    cls.def_property_readonly(
        "time_step",
        [](WorldCore& w) {
            WorldLock lock(w);
            return w.world.getParticleState().timeStep;
        },
        "dt of the latest step (s).");

    cls.def(
        "validate",
        [](WorldCore& w) -> py::object {
            // The lock is held while the StateFault is built, so the fault describes the world as
            // it was when validated.
            WorldLock lock(w);
            const std::optional<tvk::StateFault> fault = w.world.validate();
            if (!fault) {
                return py::none();
            }
            // The Python record types are imported when validate is called rather than when the
            // module is loaded.
            const py::object kinds = py::module_::import("tolvek._records").attr("BodyKind");
            return py::module_::import("tolvek._records").attr("StateFault")(
                kinds.attr(fault->body == tvk::StateFault::Body::Particle ? "PARTICLE" : "RIGID_BODY"),
                fault->index, fault->field, fault->message);
        },
        R"(The first body, particles first and each kind in index order, whose record has gone wrong
(a motion state that is not finite, a position_uncertainty below zero or not finite, or a
covariance that is not finite, has a negative variance or is not symmetric), as a
tolvek.StateFault(kind, index, field, message) with kind a tolvek.BodyKind and field the C++
record field; None when every body is sound. Reads only.)");
}

// Copies, bytes and pickling.
void copiesAndBytes(py::class_<WorldCore>& cls)
{
    // copy, __copy__ and __deepcopy__ all lead to copyOf, so they give the same independent world.
    cls.def("copy", &copyOf, "An independent world that steps exactly as this one (geometries shared).");
    cls.def("__copy__", &copyOf);
    // The memo is ignored because copyOf builds the whole new world itself.
    cls.def("__deepcopy__", [](WorldCore& w, const py::object&) { return copyOf(w); }, "memo"_a);
    cls.def("to_bytes", &toBytes,
            "The world as versioned bytes, its geometries included (the library's world format).");
    // Static, so it is called on the class. The bytes argument converts to the std::string that
    // fromBytes takes.
    cls.def_static("from_bytes", [](const py::bytes& bytes) { return fromBytes(bytes); }, "bytes"_a,
                   "The world of to_bytes(); ValueError for bytes that are not one.");
    // The pickle state is the same byte string as to_bytes(). Unpickling builds a new world from
    // it through fromBytes.
    cls.def(py::pickle([](WorldCore& w) { return toBytes(w); },
                       [](const py::bytes& bytes) { return fromBytes(bytes); }));
    cls.def("__repr__", [](WorldCore& w) {
        // Counts and method are read under one lock so they describe the same moment. The method's
        // name comes from the str() of its Python enum value.
        WorldLock lock(w);
        return "<tolvek.World: " + std::to_string(w.world.getParticleState().particles.size()) +
               " particles, " + std::to_string(w.world.getRigidBodySate().bodies.size()) +
               " rigid bodies, " + std::to_string(w.world.getInfinitePlanes().size()) + " planes, method " +
               py::str(py::cast(w.world.getResolveMethod())).cast<std::string>() + ">";
    });
}

} // namespace

void bindWorld(py::module_& m)
{
    // Registers World with WorldDoc as its docstring. The helpers below add their methods and
    // properties to this same class object.
    py::class_<WorldCore> cls(m, "World", WorldDoc);
    cls.def(py::init([](tvk::ResolveMethod method, bool gravityActive, float damping,
                        const py::object& gravity) {
                // Starts from a default WorldCore and overwrites method, gravity_active and
                // damping with the keyword values.
                auto world = std::make_unique<WorldCore>();
                world->world.getResolveMethod() = method;
                world->world.isGravityActive() = gravityActive;
                world->world.getDamping() = damping;
                // When gravity is None, the world keeps its own default gravity vector; otherwise
                // the value is converted to a three-vector, with errors naming "gravity".
                if (!gravity.is_none()) {
                    world->world.getGravity() = toVector3(gravity, "gravity");
                }
                return world;
            }),
            py::kw_only(), "method"_a = tvk::ResolveMethod::Penalty, "gravity_active"_a = false,
            "damping"_a = 0.7f, "gravity"_a = py::none(),
            R"(An empty world. Keywords set the properties of the same names; gravity defaults to
(0, -9.81, 0) m/s².)");
    // Each helper registers one group of members. Each group uses its own names, so the order of
    // these calls does not affect the result.
    addBodies(cls);
    removeAndViewBodies(cls);
    stepping(cls);
    settings(cls);
    stateRecords(cls);
    copiesAndBytes(cls);
}

} // namespace tvkpy
