// Particles, rigid bodies and planes as Python objects, their lists, and the structured
// numpy views of all records.
#include "Bindings.h"

#include <pybind11/stl.h>

#include <cstdint>

namespace tvkpy {
namespace {

using namespace pybind11::literals;

// --- Record dtypes ---------------------------------------------------------------------------

template <typename Record, typename Field>
py::ssize_t offsetOf(const Record& record, const Field& field)
{
    return reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&record);
}

struct FieldList {
    py::list names;
    py::list formats;
    py::list offsets;

    template <typename Record, typename Field>
    void add(const char* name, const char* format, const Record& record, const Field& field)
    {
        names.append(name);
        formats.append(format);
        offsets.append(offsetOf(record, field));
    }

    // The fields that particles and rigid bodies share, in the records' order.
    template <typename Record>
    void addMotion(const Record& r)
    {
        add("position", "(3,)f4", r, r.position);
        add("velocity", "(3,)f4", r, r.velocity);
        add("force", "(3,)f4", r, r.force);
        add("inverse_mass", "f4", r, r.inverseMass);
        add("restitution", "f4", r, r.restitution);
        add("stiffness", "f4", r, r.stiffness);
    }

    py::dtype make(std::size_t itemSize) const
    {
        return py::dtype::from_args(py::dict("names"_a = names, "formats"_a = formats,
                                             "offsets"_a = offsets, "itemsize"_a = itemSize));
    }
};

// The dtypes live as long as the process: built once, never released.
const py::dtype& particleDtype()
{
    static const py::dtype* dtype = [] {
        const tvk::Particle p;
        FieldList f;
        f.addMotion(p);
        f.add("radius", "f4", p, p.radius);
        f.add("position_uncertainty", "f4", p, p.positionUncertainty);
        f.add("covariance", "(6,6)f8", p, p.covariance);
        return new py::dtype(f.make(sizeof(tvk::Particle)));
    }();
    return *dtype;
}

const py::dtype& rigidBodyDtype()
{
    static const py::dtype* dtype = [] {
        const tvk::RigidBody b;
        FieldList f;
        f.addMotion(b);
        f.add("scale", "f4", b, b.scale);
        f.add("position_uncertainty", "f4", b, b.positionUncertainty);
        f.add("spread_angle", "f4", b, b.spreadAngle);
        f.add("covariance", "(6,6)f8", b, b.covariance);
        f.add("angular_covariance", "(6,6)f8", b, b.angularCovariance);
        f.add("orientation", "(4,)f4", b, b.orientation);
        f.add("angular_velocity", "(3,)f4", b, b.angularVelocity);
        f.add("torque", "(3,)f4", b, b.torque);
        f.add("inverse_inertia_body", "(3,3)f4", b, b.inverseInertiaBody);
        f.add("inverse_inertia_world", "(3,3)f4", b, b.inverseInertiaWorld);
        f.add("state_covariance", "(12,12)f8", b, b.stateCovariance);
        return new py::dtype(f.make(sizeof(tvk::RigidBody)));
    }();
    return *dtype;
}

const py::dtype& contactDtype()
{
    static const py::dtype* dtype = [] {
        const tvk::ContactPoint c;
        FieldList f;
        f.add("point_a", "(3,)f4", c, c.pointA);
        f.add("point_b", "(3,)f4", c, c.pointB);
        f.add("normal", "(3,)f4", c, c.normal);
        f.add("local_a", "(3,)f4", c, c.localA);
        f.add("local_b", "(3,)f4", c, c.localB);
        f.add("radius_a", "f4", c, c.radiusA);
        f.add("radius_b", "f4", c, c.radiusB);
        f.add("depth", "f4", c, c.depth);
        f.add("body_a", "u4", c, c.bodyA);
        f.add("body_b", "u4", c, c.bodyB);
        return new py::dtype(f.make(sizeof(tvk::ContactPoint)));
    }();
    return *dtype;
}

py::object asRecordArray(const py::array& records)
{
    return records.attr("view")(py::module_::import("tolvek._records").attr("RecordArray"));
}

// --- Proxies ---------------------------------------------------------------------------------

const std::shared_ptr<ViewEpoch>& epochOf(const ParticleRef& r) { return r.core->particleEpoch; }
const std::shared_ptr<ViewEpoch>& epochOf(const RigidBodyRef& r) { return r.core->bodyEpoch; }

// The view of one field of a body's record.
template <typename Ref>
py::array viewOf(tvk::Vector3& v, const Ref& r) { return floatsView(&v[0], 3, r.world, epochOf(r)); }
template <typename Ref>
py::array viewOf(tvk::Quat& q, const Ref& r) { return floatsView(&q[0], 4, r.world, epochOf(r)); }
template <typename Ref>
py::array viewOf(tvk::Matrix3& m, const Ref& r) { return float3x3View(&m[0][0], r.world, epochOf(r)); }
template <typename Ref, int N>
py::array viewOf(Eigen::Matrix<double, N, N>& m, const Ref& r)
{
    return doubleMatrixView(m.data(), N, r.world, epochOf(r));
}

// A property of a body proxy that is a view into its record: reading gives the view,
// assigning writes through it.
template <typename Ref, typename Record, typename Field>
void recordView(py::class_<Ref>& cls, const char* name, Field Record::*field, const char* doc)
{
    cls.def_property(
        name, [field](const Ref& r) { return viewOf(r.record().*field, r); },
        [field](const Ref& r, const py::object& value) {
            WorldLock lock(*r.core);
            assignThrough(viewOf(r.record().*field, r), value);
        },
        doc);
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
            const tvk::Vector3 lo = toVector3(low, "low");
            const tvk::Vector3 hi = toVector3(high, "high");
            WorldLock lock(*r.core);
            r.record();
            return (r.core->world.*box)(r.index, lo, hi);
        },
        "low"_a, "high"_a, boxDoc);
    cls.def(
        "collision_probability_sphere",
        [ball](const Ref& r, const py::object& centre, float radius) {
            const tvk::Vector3 c = toVector3(centre, "centre");
            WorldLock lock(*r.core);
            r.record();
            return (r.core->world.*ball)(r.index, c, radius);
        },
        "centre"_a, "radius"_a, ballDoc);
}

// A float property of a body proxy.
template <typename Ref, typename Record>
void floatProperty(py::class_<Ref>& cls, const char* name, float Record::*field, const char* doc)
{
    cls.def_property(
        name,
        [field](const Ref& ref) {
            WorldLock lock(*ref.core);
            return ref.record().*field;
        },
        [field](const Ref& ref, float value) {
            WorldLock lock(*ref.core);
            ref.record().*field = value;
        },
        doc);
}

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
    if (!py::isinstance<Ref>(other)) {
        return false;
    }
    const Ref& b = other.cast<const Ref&>();
    return a.core == b.core && a.index == b.index;
}

// What body proxies of both kinds have: their slot, world and collision id, equality (same
// world and slot) and a repr.
template <typename Ref>
void slotMembers(py::class_<Ref>& cls, const std::string& name, const char* list)
{
    cls.def_property_readonly("index", [](const Ref& r) { return r.index; },
                              ("The slot in " + std::string(list) + ".").c_str());
    cls.def_property_readonly("world", [](const Ref& r) { return r.world; });
    cls.def_property_readonly(
        "collision_id",
        [](const Ref& r) -> py::object {
            WorldLock lock(*r.core);
            r.record();
            const unsigned id = collisionIdsOf(r)[r.index];
            return id == ~0u ? py::object(py::none()) : py::object(py::int_(id)); // all ones: not collidable
        },
        "The object id in the collision pipeline, None while not collidable.");
    cls.def("__eq__", [](const Ref& a, const py::object& b) { return sameSlot(a, b); });
    cls.def("__hash__", [](const Ref& r) {
        return py::hash(py::make_tuple(reinterpret_cast<std::uintptr_t>(r.core), r.index));
    });
    cls.def("__repr__", [name](const Ref& r) {
        return "<tolvek." + name + " " + std::to_string(r.index) + ">";
    });
}

void bindParticle(py::module_& m)
{
    py::class_<ParticleRef> cls(m, "Particle", R"(A particle of a World: a sphere with a point mass.

A Particle names a slot of ``world.particles`` (the world and an index), not a body:
after ``remove_particle`` moves the last particle into a freed slot, the object names
the particle now in that slot, and one past the end raises IndexError.

Vector and matrix attributes are numpy views into the world (no copy): writing to
them writes to the world, and assigning ``p.position = (x, y, z)`` writes into the
view. Motion state is float32, covariances float64. The view's base keeps the world
alive. See World.particle_array for what becomes of views when bodies are added
or removed.)");
    recordView(cls, "position", &tvk::Particle::position,
               "Centre, world frame (m); float32 view, shape (3,).");
    recordView(cls, "velocity", &tvk::Particle::velocity,
               "World frame (m/s); float32 view, shape (3,).");
    recordView(cls, "force", &tvk::Particle::force,
               "Force accumulator, world frame (N), zeroed after every step; float32 view.");
    recordView(cls, "covariance", &tvk::Particle::covariance,
               R"(Covariance of (position, velocity), float64 view of shape (6, 6):
rows and columns 0-2 position (m²), 3-5 velocity ((m/s)²).)");
    floatProperty(cls, "inverse_mass", &tvk::Particle::inverseMass, "1 / mass (1/kg); 0 makes the particle immovable.");
    floatProperty(cls, "restitution", &tvk::Particle::restitution, "Impulse responses use the smaller value of the two bodies.");
    floatProperty(cls, "stiffness", &tvk::Particle::stiffness, "Penalty stiffness (N/m).");
    floatProperty(cls, "radius", &tvk::Particle::radius, "Sphere radius (m).");
    floatProperty(cls, "position_uncertainty", &tvk::Particle::positionUncertainty,
                  "Scalar position uncertainty σ of the probability queries (m).");
    probabilityQueries(cls, &tvk::Physics::particleCollisionProbabilityAABB,
                       &tvk::Physics::particleCollisionProbabilitySphere,
                       R"(Probability that the particle overlaps the box [low, high] (world frame, m), its
position distributed normally around `position` with σ = position_uncertainty per axis.)",
                       "Probability that the particle overlaps the ball of `radius` (m) around `centre`.");
    slotMembers(cls, "Particle", "world.particles");
}

void bindRigidBody(py::module_& m)
{
    py::class_<RigidBodyRef> cls(m, "RigidBody", R"(A rigid body of a World, shaped by its Geometry.

Names a slot of ``world.bodies`` as Particle names one of ``world.particles``; vector
and matrix attributes are numpy views into the world (float32 motion state, float64
covariances; matrices in their mathematical orientation).)");
    recordView(cls, "position", &tvk::RigidBody::position,
               "Origin of the body frame (the geometry's origin), world frame (m); float32 view.");
    recordView(cls, "velocity", &tvk::RigidBody::velocity,
               "World frame (m/s); float32 view.");
    recordView(cls, "force", &tvk::RigidBody::force,
               "Force accumulator, world frame (N); float32 view.");
    recordView(cls, "torque", &tvk::RigidBody::torque,
               "Torque accumulator, world frame (N·m); float32 view.");
    recordView(cls, "orientation", &tvk::RigidBody::orientation,
               "Unit quaternion body to world as (x, y, z, w); float32 view, shape (4,).");
    recordView(cls, "angular_velocity", &tvk::RigidBody::angularVelocity,
               "World frame (rad/s); float32 view.");
    recordView(cls, "inverse_inertia_body", &tvk::RigidBody::inverseInertiaBody,
               "Inverse inertia tensor, body frame (1/(kg·m²)); float32 view, shape (3, 3).");
    recordView(cls, "inverse_inertia_world", &tvk::RigidBody::inverseInertiaWorld,
               "R · inverse_inertia_body · Rᵀ, refreshed by every collision resolution; float32 view.");
    recordView(cls, "covariance", &tvk::RigidBody::covariance,
               "Covariance of (position, velocity); float64 view, shape (6, 6).");
    recordView(cls, "angular_covariance", &tvk::RigidBody::angularCovariance,
               R"(Covariance of (orientation error as a rotation vector, angular velocity);
float64 view, shape (6, 6).)");
    recordView(cls, "state_covariance", &tvk::RigidBody::stateCovariance,
               R"(Covariance of the 12-component state of the unscented step (components 6-8
position, 9-11 velocity); float64 view, shape (12, 12).)");
    floatProperty(cls, "inverse_mass", &tvk::RigidBody::inverseMass, "1 / mass (1/kg).");
    floatProperty(cls, "restitution", &tvk::RigidBody::restitution, "Impulse responses use the smaller value of the two bodies.");
    floatProperty(cls, "stiffness", &tvk::RigidBody::stiffness, "Penalty stiffness (N/m).");
    floatProperty(cls, "scale", &tvk::RigidBody::scale, "Uniform scale applied to the geometry.");
    floatProperty(cls, "position_uncertainty", &tvk::RigidBody::positionUncertainty,
                  "Scalar position uncertainty σ (m); its square seeds the covariance's position block when the body is made collidable.");
    floatProperty(cls, "spread_angle", &tvk::RigidBody::spreadAngle,
                  "Sum of this step's contact opening angles (rad); zeroed after every step.");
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
            return r.core->geometryOf(r.index);
        },
        "The body's Geometry (kept alive by the world).");
    cls.def_property_readonly(
        "mass",
        [](const RigidBodyRef& r) {
            WorldLock lock(*r.core);
            r.record();
            return r.core->world.getRigidBodySate().massProperties[r.index].mass;
        },
        "The mass the inertia model computed (kg; 0 for the bounding-box model).");
    probabilityQueries(cls, &tvk::Physics::rigidBodyCollisionProbabilityAABB,
                       &tvk::Physics::rigidBodyCollisionProbabilitySphere,
                       R"(Probability that one of the body's leaf spheres (in its current pose) overlaps the
box [low, high] (world frame, m), with σ = position_uncertainty per axis; the most
probable sphere gives the answer.)",
                       "Probability that the body overlaps the ball of `radius` (m) around `centre`.");
    slotMembers(cls, "RigidBody", "world.bodies");
}

void bindPlane(py::module_& m)
{
    py::class_<PlaneRef> cls(m, "Plane", R"(An infinite plane of a World; bodies stay on the side its normal points to.

`point` and `normal` are copies (float32); assign to change them.)");
    cls.def_property(
        "point",
        [](const PlaneRef& r) {
            WorldLock lock(*r.core);
            tvk::Vector3 point = r.record().point;
            return copy3(&point[0]);
        },
        [](const PlaneRef& r, const py::object& value) {
            const tvk::Vector3 point = toVector3(value, "point");
            WorldLock lock(*r.core);
            tvk::InifitePlane plane = r.record();
            plane.point = point;
            r.core->world.setInfinitePlane(r.index, plane);
        },
        "A point on the plane, world frame (m).");
    cls.def_property(
        "normal",
        [](const PlaneRef& r) {
            WorldLock lock(*r.core);
            tvk::Vector3 normal = r.record().normal;
            return copy3(&normal[0]);
        },
        [](const PlaneRef& r, const py::object& value) {
            const tvk::Vector3 normal = toVector3(value, "normal");
            WorldLock lock(*r.core);
            tvk::InifitePlane plane = r.record();
            plane.normal = normal;
            r.core->world.setInfinitePlane(r.index, plane);
        },
        "Unit normal towards the free side.");
    cls.def_property_readonly("index", [](const PlaneRef& r) { return r.index; });
    cls.def("__eq__", [](const PlaneRef& a, const py::object& b) { return sameSlot(a, b); });
    cls.def("__repr__", [](const PlaneRef& r) {
        return "<tolvek.Plane " + std::to_string(r.index) + ">";
    });
}

// A list type of the world's bodies: len, indexing (negative from the end), iteration,
// `del list[i]` (swap-with-last removal).
template <typename List, typename Ref, typename Count, typename Remove>
void bindList(py::module_& m, const char* name, const char* what, Count count, Remove remove,
              const char* doc)
{
    py::class_<List> cls(m, name, doc);
    cls.def("__len__", [count](const List& list) {
        WorldLock lock(*list.core);
        return count(*list.core);
    });
    cls.def("__getitem__", [count, what](const List& list, py::ssize_t index) {
        WorldLock lock(*list.core);
        Ref ref;
        ref.world = list.world;
        ref.core = list.core;
        ref.index = checkIndex(index, count(*list.core), what);
        return ref;
    });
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
    cls.def("__delitem__", [count, remove, what](const List& list, py::ssize_t index) {
        WorldLock lock(*list.core);
        remove(*list.core, checkIndex(index, count(*list.core), what));
    });
    cls.def("__repr__", [count, name](const List& list) {
        WorldLock lock(*list.core);
        return "<tolvek." + std::string(name) + " of " + std::to_string(count(*list.core)) + ">";
    });
}

} // namespace

tvk::Particle& ParticleRef::record() const
{
    auto& particles = core->world.getParticleState().particles;
    if (index >= particles.size()) {
        throw py::index_error("particle " + std::to_string(index) +
                              " no longer exists (the world has " +
                              std::to_string(particles.size()) + ")");
    }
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

const tvk::InifitePlane& PlaneRef::record() const
{
    const auto& planes = core->world.getInfinitePlanes();
    if (index >= planes.size()) {
        throw py::index_error("plane " + std::to_string(index) + " no longer exists (the world has " +
                              std::to_string(planes.size()) + ")");
    }
    return planes[index];
}

py::object particleRecords(py::object world)
{
    WorldCore& core = world.cast<WorldCore&>();
    WorldLock lock(core);
    auto& particles = core.world.getParticleState().particles;
    return asRecordArray(makeView(particleDtype(), {py::ssize_t(particles.size())},
                                  {py::ssize_t(sizeof(tvk::Particle))}, particles.data(), world,
                                  core.particleEpoch, true));
}

py::object rigidBodyRecords(py::object world)
{
    WorldCore& core = world.cast<WorldCore&>();
    WorldLock lock(core);
    auto& bodies = core.world.getRigidBodySate().bodies;
    return asRecordArray(makeView(rigidBodyDtype(), {py::ssize_t(bodies.size())},
                                  {py::ssize_t(sizeof(tvk::RigidBody))}, bodies.data(), world,
                                  core.bodyEpoch, true));
}

py::array contactRecords(const std::vector<tvk::ContactPoint>& contacts)
{
    // No base: numpy copies the records.
    return py::array(contactDtype(), {py::ssize_t(contacts.size())},
                     {py::ssize_t(sizeof(tvk::ContactPoint))}, contacts.data());
}

void bindBodies(py::module_& m)
{
    bindParticle(m);
    bindRigidBody(m);
    bindPlane(m);
    bindList<ParticleList, ParticleRef>(
        m, "ParticleList", "particle",
        [](WorldCore& w) { return w.world.getParticleState().particles.size(); },
        [](WorldCore& w, unsigned i) { w.removeParticle(i); },
        "The particles of a World: ``len``, ``world.particles[i]``, iteration, ``del``.");
    bindList<RigidBodyList, RigidBodyRef>(
        m, "RigidBodyList", "rigid body",
        [](WorldCore& w) { return w.world.getRigidBodySate().bodies.size(); },
        [](WorldCore& w, unsigned i) { w.removeRigidBody(i); },
        "The rigid bodies of a World: ``len``, ``world.bodies[i]``, iteration, ``del``.");
    bindList<PlaneList, PlaneRef>(
        m, "PlaneList", "plane", [](WorldCore& w) { return w.world.getInfinitePlanes().size(); },
        [](WorldCore& w, unsigned i) { w.world.removeInfinitePlane(i); },
        "The infinite planes of a World: ``len``, ``world.planes[i]``, iteration, ``del``.");
    m.attr("particle_dtype") = particleDtype();
    m.attr("rigid_body_dtype") = rigidBodyDtype();
    m.attr("contact_dtype") = contactDtype();
}

} // namespace tvkpy
