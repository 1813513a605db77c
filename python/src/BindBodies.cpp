// Particles, rigid bodies and planes as Python objects, their lists, and the structured
// numpy views of all records.
#include "Bindings.h"

#include <pybind11/stl.h>

#include <cstdint>

namespace tvkpy {
namespace {

using namespace pybind11::literals;

// --- Contact dtype -----------------------------------------------------------------------------

template <typename Record, typename Field>
py::ssize_t offsetOf(const Record& record, const Field& field)
{
    // The byte distance from the start of `record` to `field`. It is meaningful only when `field`
    // is a member of that same object.
    return reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&record);
}

// Built once, never released: it lives as long as the process.
const py::dtype& contactDtype()
{
    // A function-local static, so the lambda runs on the first call only and every caller gets the
    // same dtype object.
    static const py::dtype* dtype = [] {
        // A default-constructed record, used only to measure where its members lie.
        const tvk::ContactPoint c;
        py::list names;
        py::list formats;
        py::list offsets;
        // Appends to all three lists at once, so names, formats and offsets stay parallel index by
        // index.
        const auto add = [&](const char* name, const char* format, const auto& field) {
            names.append(name);
            formats.append(format);
            offsets.append(offsetOf(c, field));
        };
        // "(3,)f4" is a sub-array of three float32, so each vector field reads as shape (3,)
        // within a record.
        add("point_a", "(3,)f4", c.pointA);
        add("point_b", "(3,)f4", c.pointB);
        add("normal", "(3,)f4", c.normal);
        add("local_a", "(3,)f4", c.localA);
        add("local_b", "(3,)f4", c.localB);
        add("radius_a", "f4", c.radiusA);
        add("radius_b", "f4", c.radiusB);
        add("depth", "f4", c.depth);
        // The body indices are unsigned 32-bit integers.
        add("body_a", "u4", c.bodyA);
        add("body_b", "u4", c.bodyB);
        // Setting itemsize to the full record size lets numpy step over whole ContactPoint
        // records, including any bytes no listed field covers. Explicit offsets keep each field at
        // its real place.
        return new py::dtype(py::dtype::from_args(py::dict("names"_a = names, "formats"_a = formats,
                                                           "offsets"_a = offsets,
                                                           "itemsize"_a = sizeof(tvk::ContactPoint))));
    }();
    return *dtype;
}

// --- Field views ------------------------------------------------------------------------------

// How one record field lies in memory: element type, shape and strides (bytes). Vectormath
// and Eigen matrices are column-major: element (row, column) at column * n + row.
struct Layout {
    // The element type of the view.
    py::dtype dtype;
    // Empty for a scalar, giving a 0-d view.
    std::vector<py::ssize_t> shape;
    // Byte strides per axis, parallel to `shape`.
    std::vector<py::ssize_t> strides;
};

constexpr auto FloatSize = py::ssize_t(sizeof(float));
constexpr auto DoubleSize = py::ssize_t(sizeof(double));

Layout layoutOf(const float&) { return {py::dtype::of<float>(), {}, {}}; }
Layout layoutOf(const tvk::Vector3&) { return {py::dtype::of<float>(), {3}, {FloatSize}}; }
Layout layoutOf(const tvk::Quat&) { return {py::dtype::of<float>(), {4}, {FloatSize}}; }
// Row stride 4 bytes and column stride 12: element (r, c) lies at 4r + 12c. For example, (1, 2) is
// at byte 28, the float at index 7 = 2·3 + 1. Numpy's [r, c] is therefore the mathematical
// element.
Layout layoutOf(const tvk::Matrix3&) { return {py::dtype::of<float>(), {3, 3}, {FloatSize, 3 * FloatSize}}; }
// Eigen's default column-major layout. For N = 6 the strides are 8 and 48 bytes.
template <int N>
Layout layoutOf(const Eigen::Matrix<double, N, N>&)
{
    return {py::dtype::of<double>(), {N, N}, {DoubleSize, N * DoubleSize}};
}

// The records a proxy reaches, and the epoch their views are made in.
std::vector<tvk::Particle>& recordsOf(const ParticleList& l) { return l.core->world.getParticleState().particles; }
// The record vector behind each list kind. Views point straight into these vectors.
std::vector<tvk::RigidBody>& recordsOf(const RigidBodyList& l) { return l.core->world.getRigidBodySate().bodies; }
std::vector<tvk::InifitePlane>& recordsOf(const PlaneList& l) { return l.core->world.getInfinitePlanes(); }
// Each body kind has its own epoch, shared by that kind's proxies and its list, so views of one
// kind are tracked together.
const std::shared_ptr<ViewEpoch>& epochOf(const ParticleRef& r) { return r.core->particleEpoch; }
const std::shared_ptr<ViewEpoch>& epochOf(const RigidBodyRef& r) { return r.core->bodyEpoch; }
const std::shared_ptr<ViewEpoch>& epochOf(const PlaneRef& r) { return r.core->planeEpoch; }
const std::shared_ptr<ViewEpoch>& epochOf(const ParticleList& l) { return l.core->particleEpoch; }
const std::shared_ptr<ViewEpoch>& epochOf(const RigidBodyList& l) { return l.core->bodyEpoch; }
const std::shared_ptr<ViewEpoch>& epochOf(const PlaneList& l) { return l.core->planeEpoch; }

// The view of one field of the body a proxy names. Call with the world's lock held.
template <typename Ref, typename Record, typename Field>
py::array bodyFieldView(const Ref& r, Field Record::*field)
{
    // record() throws IndexError for a slot that no longer exists, so no view is made of a stale
    // slot.
    Field& value = r.record().*field;
    Layout layout = layoutOf(value);
    // The view aliases the field in place, with the proxy's world object and its kind's epoch
    // attached.
    return makeView(layout.dtype, std::move(layout.shape), std::move(layout.strides), &value, r.world,
                    epochOf(r), true);
}

// The view of one field of every record of a list, shape (n, ...) (a record's field shape
// after the leading n). Call with the world's lock held.
template <typename List, typename Record, typename Field>
py::array listFieldView(const List& list, Field Record::*field)
{
    auto& records = recordsOf(list);
    // An empty list still needs a valid pointer for numpy; nothing is ever read through it.
    static Record placeholder;
    // With n = 0 the leading extent is zero, so numpy never addresses an element. The static
    // placeholder only supplies a valid address and the field's layout.
    Record& first = records.empty() ? placeholder : records.front();
    Layout layout = layoutOf(first.*field);
    // A leading axis of n records, stepped by the whole record size. For particle positions that
    // gives shape (n, 3) and strides (sizeof(Particle), 4).
    layout.shape.insert(layout.shape.begin(), py::ssize_t(records.size()));
    layout.strides.insert(layout.strides.begin(), py::ssize_t(sizeof(Record)));
    return makeView(layout.dtype, std::move(layout.shape), std::move(layout.strides), &(first.*field),
                    list.world, epochOf(list), true);
}

// A record field as an attribute of the body proxies (a view for vectors and matrices, a
// Python float for scalars) and of their list (a view of every record's field, shape (n, ...)).
// Assigning to either writes through the view.
template <typename Ref, typename List, typename Record, typename Field>
void recordField(py::class_<Ref>& body, py::class_<List>& list, const char* name, Field Record::*field,
                 const char* doc)
{
    // Scalar fields become plain Python floats, read and written under the lock. Every other field
    // type goes through a view.
    if constexpr (std::is_same_v<Field, float>) {
        body.def_property(
            name,
            [field](const Ref& r) {
                WorldLock lock(*r.core);
                return r.record().*field;
            },
            [field](const Ref& r, float value) {
                WorldLock lock(*r.core);
                r.record().*field = value;
            },
            doc);
    } else {
        body.def_property(
            name,
            [field](const Ref& r) {
                WorldLock lock(*r.core);
                return bodyFieldView(r, field);
            },
            [field](const Ref& r, const py::object& value) {
                WorldLock lock(*r.core);
                // Builds a fresh view of the current slot and writes the value into it, so
                // assignment goes through the same layout as reading.
                assignThrough(bodyFieldView(r, field), value);
            },
            doc);
    }
    // The list attribute is a view for every field type, including scalars, which give shape (n,).
    list.def_property(
        name,
        [field](const List& l) {
            WorldLock lock(*l.core);
            return listFieldView(l, field);
        },
        [field](const List& l, const py::object& value) {
            WorldLock lock(*l.core);
            assignThrough(listFieldView(l, field), value);
        },
        (std::string("Every record's ") + name + " as one view, shape (n, ...): " + doc).c_str());
}

// The two probability queries of a body kind.
using BoxQuery = float (tvk::Physics::*)(unsigned, const tvk::Vector3&, const tvk::Vector3&);
using BallQuery = float (tvk::Physics::*)(unsigned, const tvk::Vector3&, float);

template <typename Ref>
void probabilityQueries(py::class_<Ref>& cls, BoxQuery box, BallQuery ball, const char* boxDoc,
                        const char* ballDoc)
{
    cls.def(
        "collision_probability_box",
        [box](const Ref& r, const py::object& low, const py::object& high) {
            // Arguments are converted before the lock is taken, so a malformed argument fails
            // without touching the world.
            const tvk::Vector3 lo = toVector3(low, "low");
            const tvk::Vector3 hi = toVector3(high, "high");
            WorldLock lock(*r.core);
            // Called only for its bounds check: a stale slot raises IndexError instead of querying
            // the world.
            r.record();
            return (r.core->world.*box)(r.index, lo, hi);
        },
        "low"_a, "high"_a, boxDoc);
    cls.def(
        "collision_probability_sphere",
        [ball](const Ref& r, const py::object& center, float radius) {
            const tvk::Vector3 c = toVector3(center, "center");
            WorldLock lock(*r.core);
            r.record();
            return (r.core->world.*ball)(r.index, c, radius);
        },
        "center"_a, "radius"_a, ballDoc);
}

// A per-kind table indexed by slot, parallel to the record vector.
const std::vector<unsigned>& collisionIdsOf(const ParticleRef& r)
{
    return r.core->world.getParticleState().collisionIds;
}
const std::vector<unsigned>& collisionIdsOf(const RigidBodyRef& r)
{
    return r.core->world.getRigidBodySate().collisionIds;
}

template <typename Ref>
bool sameSlot(const Ref& a, const py::object& other)
{
    // Comparing with any other type gives False instead of raising.
    if (!py::isinstance<Ref>(other)) {
        return false;
    }
    const Ref& b = other.cast<const Ref&>();
    // Identity is the world core and the slot, not the record contents. Two proxies naming the
    // same slot are equal even after the body in it has changed.
    return a.core == b.core && a.index == b.index;
}

// The slot a proxy names: its index, world and equality (same world and slot), a hash that
// agrees with it, and a repr.
template <typename Ref>
void slotMembers(py::class_<Ref>& cls, const std::string& name, const char* list)
{
    cls.def_property_readonly("index", [](const Ref& r) { return r.index; },
                              ("The slot in " + std::string(list) + ".").c_str());
    cls.def_property_readonly("world", [](const Ref& r) { return r.world; }, "The World it belongs to.");
    cls.def("__eq__", [](const Ref& a, const py::object& b) { return sameSlot(a, b); });
    // Hashes the same pair that __eq__ compares, so equal proxies hash equally.
    cls.def("__hash__", [](const Ref& r) {
        return py::hash(py::make_tuple(reinterpret_cast<std::uintptr_t>(r.core), r.index));
    });
    cls.def("__repr__", [name](const Ref& r) {
        return "<tolvek." + name + " " + std::to_string(r.index) + ">";
    });
}

// What bodies of both kinds have beyond their slot: their kind and collision id.
template <typename Ref>
void bodyMembers(py::class_<Ref>& cls, const char* kind)
{
    // Looks up the enum member from the Python module on each access.
    cls.def_property_readonly(
        "kind", [kind](const Ref&) { return py::module_::import("tolvek._records").attr("BodyKind").attr(kind); },
        "The tolvek.BodyKind of the body: (body.kind, body.index) names it as a pair does.");
    cls.def_property_readonly(
        "collision_id",
        [](const Ref& r) -> py::object {
            WorldLock lock(*r.core);
            r.record();
            // Indexed only after record() has checked the slot. The NotCollidable sentinel is
            // reported as None.
            const unsigned id = collisionIdsOf(r)[r.index];
            return id == NotCollidable ? py::object(py::none()) : py::object(py::int_(id));
        },
        "The object id in the collision pipeline, None while not collidable.");
}

// A list type of the world's bodies: len, indexing (negative from the end), iteration,
// `del list[i]` (swap-with-last removal). Its record fields are added by recordField().
template <typename List, typename Ref, typename Count, typename Remove>
py::class_<List> bindList(py::module_& m, const char* name, const char* what, Count count, Remove remove,
                          const char* doc)
{
    py::class_<List> cls(m, name, doc);
    cls.def("__len__", [count](const List& list) {
        WorldLock lock(*list.core);
        return count(*list.core);
    });
    // checkIndex turns the Python index, negative ones included, into a slot in range. The result
    // names the slot; it does not copy the record.
    cls.def("__getitem__", [count, what](const List& list, py::ssize_t index) {
        WorldLock lock(*list.core);
        Ref ref;
        ref.world = list.world;
        ref.core = list.core;
        ref.index = checkIndex(index, count(*list.core), what);
        return ref;
    });
    // All proxies are built under one lock into a Python list, which is then iterated. The
    // iteration covers the count at the time of the call; proxies to slots removed later raise on
    // use.
    cls.def("__iter__", [count](const List& list) {
        py::list refs;
        WorldLock lock(*list.core);
        for (std::size_t i = 0; i < count(*list.core); ++i) {
            Ref ref;
            ref.world = list.world;
            ref.core = list.core;
            ref.index = static_cast<unsigned>(i);
            refs.append(py::cast(ref));
        }
        return refs.attr("__iter__")();
    });
    // The index is checked against the current count, and the removal runs under the same lock.
    cls.def("__delitem__", [count, remove, what](const List& list, py::ssize_t index) {
        WorldLock lock(*list.core);
        remove(*list.core, checkIndex(index, count(*list.core), what));
    });
    cls.def("__repr__", [count, name](const List& list) {
        WorldLock lock(*list.core);
        return "<tolvek." + std::string(name) + " of " + std::to_string(count(*list.core)) + ">";
    });
    return cls;
}

// Appended to the Particle and RigidBody docstrings.
const char* ViewsNote = R"(

Vector and matrix attributes are numpy views into the world (no copy): writing to them
writes to the world, and assigning ``body.position = (x, y, z)`` writes into the view.
Motion state is float32, covariances float64, matrices in their mathematical orientation.
A view's base keeps the world alive. The list has the same attributes as views of every
record at once (``world.particles.covariance`` has shape (n, 6, 6)). See World for what
becomes of views when bodies are added or removed.)";

void bindParticles(py::module_& m)
{
    py::class_<ParticleRef> cls(m, "Particle", (std::string(R"(A particle of a World: a sphere with a point mass.

A Particle names a slot of ``world.particles`` (the world and an index), not a body:
after ``remove_particle`` moves the last particle into a freed slot, the object names
the particle now in that slot, and one past the end raises IndexError.)") + ViewsNote).c_str());
    // The count reads the record vector's size. Removal goes through WorldCore rather than the
    // vector directly.
    auto list = bindList<ParticleList, ParticleRef>(
        m, "ParticleList", "particle", [](WorldCore& w) { return w.world.getParticleState().particles.size(); },
        [](WorldCore& w, unsigned i) { w.removeParticle(i); },
        R"(The particles of a World: ``len``, ``world.particles[i]``, iteration, ``del``, and every
particle's fields as views of shape (n, ...): ``world.particles.position`` (n, 3).)");
    recordField(cls, list, "position", &tvk::Particle::position, "Centre, world frame (m); float32, shape (3,).");
    recordField(cls, list, "velocity", &tvk::Particle::velocity, "World frame (m/s); float32, shape (3,).");
    recordField(cls, list, "force", &tvk::Particle::force,
                "Force accumulator, world frame (N), zeroed after every step; float32, shape (3,).");
    // A 6×6 double matrix, exposed through the Eigen layout so numpy rows and columns match the
    // matrix.
    recordField(cls, list, "covariance", &tvk::Particle::covariance,
                R"(Covariance of (position, velocity), float64, shape (6, 6): rows and columns 0-2
position (m²), 3-5 velocity ((m/s)²).)");
    recordField(cls, list, "inverse_mass", &tvk::Particle::inverseMass,
                "1 / mass (1/kg); 0 makes the particle immovable.");
    recordField(cls, list, "restitution", &tvk::Particle::restitution,
                "Impulse responses use the smaller value of the two bodies.");
    recordField(cls, list, "stiffness", &tvk::Particle::stiffness, "Penalty stiffness (N/m).");
    recordField(cls, list, "radius", &tvk::Particle::radius, "Sphere radius (m).");
    recordField(cls, list, "position_uncertainty", &tvk::Particle::positionUncertainty,
                "Scalar position uncertainty σ of the probability queries (m).");
    // The AABB and sphere probability queries for particles. The rigid-body class passes its own
    // pair below.
    probabilityQueries(cls, &tvk::Physics::particleCollisionProbabilityAABB,
                       &tvk::Physics::particleCollisionProbabilitySphere,
                       R"(Probability that the particle overlaps the box [low, high] (world frame, m), its
position distributed normally around `position` with σ = position_uncertainty per axis.)",
                       "Probability that the particle overlaps the ball of `radius` (m) around `center`.");
    // Adds the slot identity members: index, world, equality, hash and repr.
    slotMembers(cls, "Particle", "world.particles");
    // The kind string names a member of the Python BodyKind enum.
    bodyMembers(cls, "PARTICLE");
}

void bindRigidBodies(py::module_& m)
{
    py::class_<RigidBodyRef> cls(m, "RigidBody", (std::string(R"(A rigid body of a World, shaped by its Geometry.

Names a slot of ``world.rigid_bodies`` as Particle names one of ``world.particles``.)") + ViewsNote).c_str());
    auto list = bindList<RigidBodyList, RigidBodyRef>(
        m, "RigidBodyList", "rigid body", [](WorldCore& w) { return w.world.getRigidBodySate().bodies.size(); },
        [](WorldCore& w, unsigned i) { w.removeRigidBody(i); },
        R"(The rigid bodies of a World: ``len``, ``world.rigid_bodies[i]``, iteration, ``del``, and
every body's fields as views of shape (n, ...): ``world.rigid_bodies.state_covariance`` (n, 12, 12).)");
    recordField(cls, list, "position", &tvk::RigidBody::position,
                "Origin of the body frame (the geometry's origin), world frame (m); float32, shape (3,).");
    recordField(cls, list, "velocity", &tvk::RigidBody::velocity, "World frame (m/s); float32, shape (3,).");
    recordField(cls, list, "force", &tvk::RigidBody::force, "Force accumulator, world frame (N); float32, shape (3,).");
    recordField(cls, list, "torque", &tvk::RigidBody::torque,
                "Torque accumulator, world frame (N·m); float32, shape (3,).");
    recordField(cls, list, "orientation", &tvk::RigidBody::orientation,
                "Unit quaternion body to world as (x, y, z, w); float32, shape (4,).");
    recordField(cls, list, "angular_velocity", &tvk::RigidBody::angularVelocity,
                "World frame (rad/s); float32, shape (3,).");
    recordField(cls, list, "inverse_inertia_body", &tvk::RigidBody::inverseInertiaBody,
                "Inverse inertia tensor, body frame (1/(kg·m²)); float32, shape (3, 3).");
    recordField(cls, list, "inverse_inertia_world", &tvk::RigidBody::inverseInertiaWorld,
                "R · inverse_inertia_body · Rᵀ, refreshed by every collision resolution; float32, shape (3, 3).");
    recordField(cls, list, "covariance", &tvk::RigidBody::covariance,
                "Covariance of (position, velocity); float64, shape (6, 6).");
    recordField(cls, list, "angular_covariance", &tvk::RigidBody::angularCovariance,
                R"(Covariance of (orientation error as a rotation vector, angular velocity);
float64, shape (6, 6).)");
    recordField(cls, list, "state_covariance", &tvk::RigidBody::stateCovariance,
                R"(Covariance of the 12-component state of the unscented step (components 6-8
position, 9-11 velocity); float64, shape (12, 12).)");
    recordField(cls, list, "inverse_mass", &tvk::RigidBody::inverseMass, "1 / mass (1/kg).");
    recordField(cls, list, "restitution", &tvk::RigidBody::restitution,
                "Impulse responses use the smaller value of the two bodies.");
    recordField(cls, list, "stiffness", &tvk::RigidBody::stiffness, "Penalty stiffness (N/m).");
    recordField(cls, list, "scale", &tvk::RigidBody::scale, "Uniform scale applied to the geometry.");
    recordField(cls, list, "position_uncertainty", &tvk::RigidBody::positionUncertainty,
                "Scalar position uncertainty σ (m); its square seeds the covariance's position block when the body is made collidable.");
    recordField(cls, list, "spread_angle", &tvk::RigidBody::spreadAngle,
                "Sum of this step's contact opening angles (rad); zeroed after every step.");
    // The setter goes through activateCollision or deactivateCollision instead of writing the
    // flag, after record() has checked the slot.
    cls.def_property(
        "collision_active",
        [](const RigidBodyRef& r) {
            WorldLock lock(*r.core);
            return r.record().collisionActive;
        },
        [](const RigidBodyRef& r, bool active) {
            WorldLock lock(*r.core);
            r.record();
            if (active) {
                r.core->world.activateCollision(r.index);
            } else {
                r.core->world.deactivateCollision(r.index);
            }
        },
        "Whether the body's collision is switched on.");
    cls.def_property_readonly(
        "geometry",
        [](const RigidBodyRef& r) {
            WorldLock lock(*r.core);
            r.record();
            // Looked up by slot through the core.
            return r.core->geometryOf(r.index);
        },
        "The body's Geometry (kept alive by the world).");
    cls.def_property_readonly(
        "mass",
        [](const RigidBodyRef& r) {
            WorldLock lock(*r.core);
            r.record();
            // The mass-property table is indexed by the same slot as the body records.
            return r.core->world.getRigidBodySate().massProperties[r.index].mass;
        },
        "The mass the inertia model computed (kg; 0 for the bounding-box model).");
    probabilityQueries(cls, &tvk::Physics::rigidBodyCollisionProbabilityAABB,
                       &tvk::Physics::rigidBodyCollisionProbabilitySphere,
                       R"(Probability that one of the body's leaf spheres (in its current pose) overlaps the
box [low, high] (world frame, m), with σ = position_uncertainty per axis; the most
probable sphere gives the answer.)",
                       "Probability that the body overlaps the ball of `radius` (m) around `center`.");
    slotMembers(cls, "RigidBody", "world.rigid_bodies");
    bodyMembers(cls, "RIGID_BODY");
}

void bindPlanes(py::module_& m)
{
    py::class_<PlaneRef> cls(m, "Plane", R"(An infinite plane of a World; bodies stay on the side its normal points to.

Names a slot of ``world.planes`` as Particle names one of ``world.particles``. `point` and
`normal` are float32 views into the world, as the vectors of bodies are.)");
    // The plane list follows the same pattern as the body lists, with removal through removePlane.
    auto list = bindList<PlaneList, PlaneRef>(
        m, "PlaneList", "plane", [](WorldCore& w) { return w.world.getInfinitePlanes().size(); },
        [](WorldCore& w, unsigned i) { w.removePlane(i); },
        R"(The infinite planes of a World: ``len``, ``world.planes[i]``, iteration, ``del``, and
``world.planes.point``, ``world.planes.normal`` as views of shape (n, 3).)");
    recordField(cls, list, "point", &tvk::InifitePlane::point, "A point on the plane, world frame (m); shape (3,).");
    recordField(cls, list, "normal", &tvk::InifitePlane::normal, "Unit normal towards the free side; shape (3,).");
    // Planes get only the slot members: they have no kind or collision id.
    slotMembers(cls, "Plane", "world.planes");
}

} // namespace

tvk::Particle& ParticleRef::record() const
{
    auto& particles = core->world.getParticleState().particles;
    // Slots can vanish through removal, so every access checks the index against the current size
    // instead of trusting the proxy.
    if (index >= particles.size()) {
        throw py::index_error("particle " + std::to_string(index) +
                              " no longer exists (the world has " +
                              std::to_string(particles.size()) + ")");
    }
    // The reference points into the record vector. Callers hold the world's lock while using it.
    return particles[index];
}

tvk::RigidBody& RigidBodyRef::record() const
{
    auto& bodies = core->world.getRigidBodySate().bodies;
    if (index >= bodies.size()) {
        throw py::index_error("rigid body " + std::to_string(index) +
                              " no longer exists (the world has " + std::to_string(bodies.size()) +
                              ")");
    }
    return bodies[index];
}

tvk::InifitePlane& PlaneRef::record() const
{
    auto& planes = core->world.getInfinitePlanes();
    if (index >= planes.size()) {
        throw py::index_error("plane " + std::to_string(index) + " no longer exists (the world has " +
                              std::to_string(planes.size()) + ")");
    }
    return planes[index];
}

// Each record is laid out by contactDtype. An empty vector gives an array of shape (0,).
py::array contactRecords(const std::vector<tvk::ContactPoint>& contacts)
{
    // No base: numpy copies the records.
    return py::array(contactDtype(), {py::ssize_t(contacts.size())},
                     {py::ssize_t(sizeof(tvk::ContactPoint))}, contacts.data());
}

void bindBodies(py::module_& m)
{
    // The three body classes are bound first, then the contact dtype is exposed on the module.
    bindParticles(m);
    bindRigidBodies(m);
    bindPlanes(m);
    m.attr("contact_dtype") = contactDtype();
}

} // namespace tvkpy
