/*
 * Reads a scene from JSON text into a demo::Scene, checks every value against the fixed limits
 * below, and turns each rejection into a SceneError that names the source and the key path of the
 * bad value. readSceneFile loads a file's bytes, readSceneText parses them, and readScene walks
 * the parsed root with a Cursor. A Cursor carries the current JSON node, its dotted key path, the
 * source name and the folder that geometry files are resolved against. Sections are read in a
 * fixed order: moving particles, fixed particles, rigid bodies, planes, then target, follow and
 * view. One set of names is shared by the three body sections, so a name is unique across all of
 * them, and follow is resolved only once every body has been read.
 */
#include "SceneFile.h"

#include <tvk/Tolvek.h>

#include <nlohmann/json.hpp>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

namespace demo {

namespace {

using nlohmann::json;

// Limits that keep every number the world sees far from overflow; a scene beyond them is
// not one this demo can say anything about.
constexpr double MaxCoordinate = 1e5;   // m
constexpr double MaxSpeed = 1e4;        // m/s, rad/s
constexpr double MinSize = 1e-4;        // m: radii, half extents
constexpr double MaxSize = 1e3;
constexpr double MinMass = 1e-6;        // kg
constexpr double MaxVariance = 1e6;     // any covariance entry
constexpr double MaxStiffness = 1e9;    // N/m
constexpr double MaxMass = 1e9;
constexpr double MaxGravity = 1e4;      // m/s²
constexpr int MaxSteps = 100000;
// The fewest Monte Carlo runs readScene accepts for monteCarloRuns; the default of 2000 lies above
// it.
constexpr int MinRuns = 10;
constexpr int MaxRuns = 10000000;
constexpr std::size_t MaxParticles = 100000; // moving and fixed, after expanding geometries
constexpr std::size_t MaxBodies = 1000;
constexpr std::size_t MaxPlanes = 1000;
// Upper bound for a sphere geometry's surfaceRings; 0 is also accepted and means the sphere has no
// triangle surface.
constexpr unsigned MaxSurfaceRings = 64;

// Where in the file a value is, and the file it came from: the key path that messages name.
struct Cursor {
    // Held by reference, like source and folder, so the parsed document and the strings passed to
    // readScene must outlive every Cursor made from them.
    const json& value;
    std::string path;
    const std::string& source;
    const std::filesystem::path& folder;

    // Marked noreturn, so a non-void function can end in a call to it without a return, as
    // inertiaModel and followed do.
    [[noreturn]] void fail(const std::string& reason) const { throw SceneError(source, path, reason); }

    Cursor member(const std::string& key) const
    {
        // At the root the path is empty and the child's path is the bare key; deeper down it is
        // joined with a dot, e.g. "bodies" then "bodies[2].geometry". at() throws on a missing
        // key, so callers test has() first or use required().
        return {value.at(key), path.empty() ? key : path + "." + key, source, folder};
    }
    Cursor element(std::size_t i) const
    {
        // Elements get an index in brackets, e.g. "planes[0]"; callers loop only below
        // value.size(), so at() finds the element.
        return {value.at(i), path + "[" + std::to_string(i) + "]", source, folder};
    }
    bool has(const std::string& key) const { return value.contains(key); }

    // An object whose keys are all among `allowed`.
    void expectObject(std::initializer_list<const char*> allowed) const
    {
        if (!value.is_object()) {
            fail("must be an object");
        }
        // Each key is matched by a linear scan of `allowed`, and the first unknown one is reported
        // at its own path under this object rather than at the object.
        for (const auto& item : value.items()) {
            bool known = false;
            for (const char* key : allowed) {
                known = known || item.key() == key;
            }
            if (!known) {
                const std::string where = path.empty() ? item.key() : path + "." + item.key();
                throw SceneError(source, where, "unknown key");
            }
        }
    }

    Cursor required(const std::string& key) const
    {
        if (!has(key)) {
            const std::string where = path.empty() ? key : path + "." + key;
            // The missing key is reported at the path it would have had, so the message points to
            // where it belongs.
            throw SceneError(source, where, "is missing");
        }
        return member(key);
    }

    double number(double lo, double hi) const
    {
        // Integers pass this test as well as floating-point values; a string holding digits does
        // not.
        if (!value.is_number()) {
            fail("must be a number");
        }
        const double x = value.get<double>();
        if (!std::isfinite(x)) {
            fail("must be a finite number");
        }
        // Both ends are inclusive. With bound 1e5, a value of 200000 fails with "is 200000, must
        // lie in [-100000, 100000]".
        if (x < lo || x > hi) {
            std::ostringstream range;
            range << "is " << x << ", must lie in [" << lo << ", " << hi << "]";
            fail(range.str());
        }
        return x;
    }

    // A number in (0, hi].
    double positive(double hi) const
    {
        // The symmetric range means an out-of-range value gets the range message before the sign
        // test, and !(x > 0) rejects 0 as well as negatives.
        const double x = number(-hi, hi);
        if (!(x > 0.0)) {
            fail("must be positive");
        }
        return x;
    }

    // A size in [MinSize, MaxSize] (m).
    double size() const
    {
        // A value such as 5e-05 passes the positive test and then fails here with "is 5e-05 m,
        // must be at least 0.0001 m".
        const double x = positive(MaxSize);
        if (x < MinSize) {
            std::ostringstream reason;
            reason << "is " << x << " m, must be at least " << MinSize << " m";
            fail(reason.str());
        }
        return x;
    }

    long long integer(long long lo, long long hi) const
    {
        // nlohmann::json stores a number written with a point, such as 3.0, as a float, so it
        // fails this test even though its value is whole.
        if (!value.is_number_integer()) {
            fail("must be a whole number");
        }
        // Read as a double first: a huge count must not wrap around.
        const double x = value.get<double>();
        if (x < static_cast<double>(lo) || x > static_cast<double>(hi)) {
            fail("is " + value.dump() + ", must lie in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
        }
        // The range check above has passed, and every hi used in this file is far below the long
        // long limit.
        return value.get<long long>();
    }

    std::string string() const
    {
        if (!value.is_string()) {
            fail("must be a string");
        }
        return value.get<std::string>();
    }

    bool boolean() const
    {
        if (!value.is_boolean()) {
            fail("must be true or false");
        }
        return value.get<bool>();
    }

    void expectArray(std::size_t size) const
    {
        // A size of 0 means any length; a positive size demands exactly that many entries.
        if (!value.is_array() || (size > 0 && value.size() != size)) {
            fail(size > 0 ? "must be an array of " + std::to_string(size) + " entries" : "must be an array");
        }
    }

    // Three numbers, each in [−bound, bound].
    Eigen::Vector3d vector3(double bound) const
    {
        expectArray(3);
        Eigen::Vector3d v;
        for (std::size_t i = 0; i < 3; ++i) {
            v[static_cast<Eigen::Index>(i)] = element(i).number(-bound, bound);
        }
        return v;
    }
};

// The limits above keep every value read here well within float range, so this narrowing cannot
// overflow.
tvk::Vector3 toFloat(const Eigen::Vector3d& v)
{
    return tvk::Vector3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

// Used for times, radii, stiffnesses, restitutions and masses; the checks before each call bound
// the value.
float toFloat(double x) { return static_cast<float>(x); }

// A 6 × 6 covariance: six rows of six numbers, or {"sigma": [six standard deviations]} for
// a diagonal one. Must be symmetric and positive semi-definite.
tvk::Matrix6d covariance(const Cursor& at)
{
    // Starting from zero leaves every off-diagonal entry 0 in the sigma form.
    tvk::Matrix6d c = tvk::Matrix6d::Zero();
    if (at.value.is_object()) {
        at.expectObject({"sigma"});
        const Cursor sigma = at.required("sigma");
        sigma.expectArray(6);
        for (std::size_t i = 0; i < 6; ++i) {
            // A standard deviation lies in [0, 1000], so its square stays within MaxVariance; a
            // sigma of 0.1 gives a variance of 0.01.
            const double s = sigma.element(i).number(0.0, std::sqrt(MaxVariance));
            c(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)) = s * s;
        }
        return c;
    }
    if (!at.value.is_array() || at.value.size() != 6) {
        at.fail("must be 6 rows of 6 numbers, or {\"sigma\": [6 standard deviations]}");
    }
    for (std::size_t row = 0; row < 6; ++row) {
        const Cursor r = at.element(row);
        if (!r.value.is_array() || r.value.size() != 6) {
            r.fail("must be a row of 6 numbers (the covariance is 6 x 6)");
        }
        for (std::size_t col = 0; col < 6; ++col) {
            c(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(col)) =
                r.element(col).number(-MaxVariance, MaxVariance);
        }
    }
    // Both tolerances below scale with the largest entry. An all-zero matrix gives a scale of 0,
    // passes both tests with equality, and leaves the body with a certain start.
    const double scale = c.cwiseAbs().maxCoeff();
    // With a largest entry of 4 the tolerance is 4e-9: a mismatch of 1e-9 between c(i,j) and
    // c(j,i) passes, one of 1e-8 fails.
    if ((c - c.transpose()).cwiseAbs().maxCoeff() > 1e-9 * scale) {
        at.fail("is not symmetric");
    }
    // Eigenvalues only, returned in increasing order, so index 0 is the smallest; the solver reads
    // one triangle of c, which the symmetry test has already matched to the other.
    const Eigen::SelfAdjointEigenSolver<tvk::Matrix6d> solver(c, Eigen::EigenvaluesOnly);
    // A slightly negative smallest eigenvalue within the relative tolerance is accepted as
    // rounding.
    if (solver.eigenvalues()[0] < -1e-9 * scale) {
        std::ostringstream reason;
        reason << "is not positive semi-definite (smallest eigenvalue " << solver.eigenvalues()[0] << ")";
        at.fail(reason.str());
    }
    return c;
}

// A name that no other body has; `fallback` when the entry has none.
std::string uniqueName(const Cursor& entry, const std::string& fallback, std::set<std::string>& names)
{
    std::string name = fallback;
    if (entry.has("name")) {
        name = entry.member("name").string();
        // An empty name is rejected, so a name given in the file is never blank.
        if (name.empty()) {
            entry.member("name").fail("must not be empty");
        }
    }
    // A fallback name is inserted too, so names clash in the order entries are read. A particle 0
    // explicitly named "particles[1]" makes the unnamed particle 1 fail. The failure is reported
    // at the name key if one was given, otherwise at the entry.
    if (!names.insert(name).second) {
        (entry.has("name") ? entry.member("name") : entry).fail("the name \"" + name + "\" is taken");
    }
    return name;
}

// A geometry from the builders or from a file; the file path relative to the scene's folder.
struct GeometryRead {
    std::shared_ptr<tvk::TvkGeometry> geometry;
    // The type string as written in the file; inertiaModel chooses its default from it and
    // fixedParticles draws an outline only for "box".
    std::string type;
    tvk::Vector3 halfExtents; // box only
    unsigned surfaceRings = 0; // sphere only
};

// The type is read before the allowed keys are checked because the allowed keys depend on it; an
// unknown type is reported at the type key.
GeometryRead geometry(const Cursor& at)
{
    if (!at.value.is_object()) {
        at.fail("must be an object");
    }
    GeometryRead read;
    read.type = at.required("type").string();
    // Errors thrown by the library's geometry builders are reported at the geometry's own path.
    try {
        if (read.type == "box") {
            at.expectObject({"type", "halfExtents", "cellsPerLongestSide"});
            const Cursor half = at.required("halfExtents");
            half.expectArray(3);
            Eigen::Vector3d h;
            for (std::size_t i = 0; i < 3; ++i) {
                h[static_cast<Eigen::Index>(i)] = half.element(i).size();
            }
            // Four cells per longest side when the box gives none; an obj geometry defaults to
            // eight.
            const auto cells = at.has("cellsPerLongestSide")
                                   ? at.member("cellsPerLongestSide").integer(1, tvk::MaxCellsPerSide)
                                   : 4;
            read.halfExtents = toFloat(h);
            read.geometry = tvk::makeBoxGeometry(read.halfExtents, static_cast<unsigned>(cells), "box");
        } else if (read.type == "sphere") {
            at.expectObject({"type", "radius", "surfaceRings"});
            const float radius = toFloat(at.required("radius").size());
            const auto rings = at.has("surfaceRings") ? at.member("surfaceRings").integer(0, MaxSurfaceRings) : 16;
            // 0 means no surface and 2 or more are rings; 1 is refused with that message, and the
            // check only runs when the key was given, because the default is 16.
            if (rings == 1) {
                at.member("surfaceRings").fail("must be 0 (no surface) or at least 2");
            }
            read.surfaceRings = static_cast<unsigned>(rings);
            read.geometry = tvk::makeSphereGeometry(radius, read.surfaceRings, "sphere");
        } else if (read.type == "spherePacking" || read.type == "obj") {
            at.expectObject({"type", "file", "cellsPerLongestSide"});
            const Cursor file = at.required("file");
            const std::string name = file.string();
            if (name.empty()) {
                file.fail("must name a file");
            }
            // The name is joined to the scene's folder and normalised; by std::filesystem rules an
            // absolute name replaces the folder entirely.
            const std::string path = (at.folder / name).lexically_normal().string();
            try {
                if (read.type == "spherePacking") {
                    // The key passes the shared allowed-key list for both file types, so it is
                    // refused here for sphere packings.
                    if (at.has("cellsPerLongestSide")) {
                        at.member("cellsPerLongestSide").fail("applies to box and obj geometries only");
                    }
                    read.geometry = tvk::loadSpherePackingGeometry(path);
                } else {
                    const auto cells = at.has("cellsPerLongestSide")
                                           ? at.member("cellsPerLongestSide").integer(1, tvk::MaxCellsPerSide)
                                           : 8;
                    read.geometry = tvk::loadObjGeometry(path, static_cast<unsigned>(cells));
                }
            } catch (const tvk::XCollision& error) {
                // Loader errors are reported at the file key, which names the file that could not
                // be read.
                file.fail(error.what());
            }
        } else {
            at.member("type").fail("must be \"box\", \"sphere\", \"spherePacking\" or \"obj\"");
        }
    } catch (const tvk::XCollision& error) {
        at.fail(error.what());
    }
    return read;
}

// The optional restitution and penalty stiffness of a body; `restitution` and `stiffness`
// keep their defaults where the entry has none.
void contactProperties(const Cursor& entry, float& restitution, float& stiffness)
{
    // Restitution must lie in [0, 1] and stiffness in (0, 1e9]; each keeps the caller's default
    // when its key is absent.
    if (entry.has("restitution")) {
        restitution = toFloat(entry.member("restitution").number(0.0, 1.0));
    }
    if (entry.has("stiffness")) {
        stiffness = toFloat(entry.member("stiffness").positive(MaxStiffness));
    }
}

std::vector<tvk::InifitePlane> planes(const Cursor& at)
{
    at.expectArray(0);
    if (at.value.size() > MaxPlanes) {
        at.fail("holds more than " + std::to_string(MaxPlanes) + " planes");
    }
    std::vector<tvk::InifitePlane> result;
    for (std::size_t i = 0; i < at.value.size(); ++i) {
        const Cursor entry = at.element(i);
        entry.expectObject({"point", "normal"});
        const Eigen::Vector3d point = entry.required("point").vector3(MaxCoordinate);
        const Cursor normalAt = entry.required("normal");
        const Eigen::Vector3d normal = normalAt.vector3(MaxCoordinate);
        // A normal shorter than 1e-6 is refused, and any other length is normalised, so [0, 2, 0]
        // becomes [0, 1, 0].
        if (!(normal.norm() > 1e-6)) {
            normalAt.fail("must not be zero");
        }
        result.push_back({toFloat(point), toFloat(normal.normalized())});
    }
    return result;
}

void movingParticles(const Cursor& at, Scene& scene, std::set<std::string>& names)
{
    at.expectArray(0);
    // Only moving particles are counted here; fixedParticles adds the fixed spheres to the same
    // total.
    if (at.value.size() > MaxParticles) {
        at.fail("holds more than " + std::to_string(MaxParticles) + " particles");
    }
    for (std::size_t i = 0; i < at.value.size(); ++i) {
        const Cursor entry = at.element(i);
        entry.expectObject(
            {"name", "radius", "mass", "position", "velocity", "covariance", "restitution", "stiffness"});
        MovingParticle p;
        p.name = uniqueName(entry, "particles[" + std::to_string(i) + "]", names);
        p.radius = toFloat(entry.required("radius").size());
        if (entry.has("mass")) {
            const Cursor mass = entry.member("mass");
            // positive() has already bounded the mass to (0, 1e9]; this also enforces the 1e-6 kg
            // floor, and the value is read again to invert it.
            if (mass.positive(MaxMass) < MinMass) {
                mass.fail("must be at least 1e-6 kg");
            }
            // A mass of 2 kg gives an inverse mass of 0.5; without a mass the optional stays
            // empty.
            p.inverseMass = 1.0f / toFloat(mass.value.get<double>());
        }
        p.position = toFloat(entry.required("position").vector3(MaxCoordinate));
        if (entry.has("velocity")) {
            p.velocity = toFloat(entry.member("velocity").vector3(MaxSpeed));
        }
        if (entry.has("covariance")) {
            p.covariance = covariance(entry.member("covariance"));
        }
        contactProperties(entry, p.restitution, p.stiffness);
        scene.particles.push_back(p);
    }
}

void fixedParticles(const Cursor& at, Scene& scene, std::set<std::string>& names)
{
    at.expectArray(0);
    for (std::size_t i = 0; i < at.value.size(); ++i) {
        const Cursor entry = at.element(i);
        entry.expectObject({"name", "radius", "geometry", "gap", "position", "restitution", "stiffness"});
        FixedParticleGroup group;
        group.name = uniqueName(entry, "fixedParticles[" + std::to_string(i) + "]", names);
        const tvk::Vector3 position = toFloat(entry.required("position").vector3(MaxCoordinate));
        // Exactly one of the two keys is required: both, or neither, is an error.
        if (entry.has("geometry") == entry.has("radius")) {
            entry.fail("needs either \"radius\" (one sphere) or \"geometry\" (its leaf spheres)");
        }
        if (entry.has("radius")) {
            if (entry.has("gap")) {
                entry.member("gap").fail("applies to a geometry's spheres only");
            }
            group.spheres.push_back({position, toFloat(entry.member("radius").size())});
        } else {
            const Cursor geometryAt = entry.member("geometry");
            const GeometryRead read = geometry(geometryAt);
            // The gap shrinks every leaf sphere by the same amount: a leaf of radius 0.05 with gap
            // 0.02 keeps 0.03, while a gap of 0.05 leaves 0 and is refused below.
            const float gap = entry.has("gap") ? toFloat(entry.member("gap").number(0.0, MaxSize)) : 0.0f;
            for (const FixedSphere& leaf : leafSpheres(*read.geometry)) {
                const float radius = leaf.radius - gap;
                if (!(radius > 0.0f)) {
                    (entry.has("gap") ? entry.member("gap") : geometryAt)
                        .fail("leaves a sphere of the geometry without a positive radius");
                }
                // Leaf centres are in the geometry's frame and are only shifted by the group's
                // position, with no rotation.
                group.spheres.push_back({leaf.centre + position, radius});
            }
            // Only a box has an outline, the half extents around the group's position.
            if (read.type == "box") {
                group.hasOutline = true;
                group.outline = {position - read.halfExtents, position + read.halfExtents};
            }
        }
        contactProperties(entry, group.restitution, group.stiffness);
        // The total is recounted for each entry: all moving particles plus the spheres of every
        // group already accepted, so the limit covers both kinds together.
        std::size_t count = scene.particles.size();
        for (const FixedParticleGroup& g : scene.fixedParticles) {
            count += g.spheres.size();
        }
        if (count + group.spheres.size() > MaxParticles) {
            entry.fail("brings the scene to more than " + std::to_string(MaxParticles) + " particles");
        }
        scene.fixedParticles.push_back(std::move(group));
    }
}

// Without an inertia key: a sphere packing uses its own model, a sphere with no surface rings
// falls back to its bounding box, and every other geometry uses its triangle mesh.
tvk::InertiaTensor inertiaModel(const Cursor& body, const GeometryRead& geometry)
{
    if (!body.has("inertia")) {
        if (geometry.type == "spherePacking") {
            return tvk::InertiaTensor::SpherePacking;
        }
        return geometry.type == "sphere" && geometry.surfaceRings == 0 ? tvk::InertiaTensor::BoundingBox
                                                                       : tvk::InertiaTensor::TriangleMesh;
    }
    const Cursor at = body.member("inertia");
    const std::string name = at.string();
    if (name == "triangleMesh") {
        if (geometry.type == "spherePacking" || (geometry.type == "sphere" && geometry.surfaceRings == 0)) {
            at.fail("this geometry has no triangle surface");
        }
        return tvk::InertiaTensor::TriangleMesh;
    }
    if (name == "boundingBox") {
        return tvk::InertiaTensor::BoundingBox;
    }
    if (name == "spherePacking") {
        // The model reads the file that the geometry is named by.
        if (geometry.type != "spherePacking") {
            at.fail("applies to spherePacking geometries only");
        }
        return tvk::InertiaTensor::SpherePacking;
    }
    // fail() is noreturn, so no return follows it.
    at.fail("must be \"triangleMesh\", \"boundingBox\" or \"spherePacking\"");
}

// Whether the inertia model gives the geometry mass properties (the world keeps defaults
// and prints a message when it does not).
bool massModelWorks(RigidBodySetup& described)
{
    // A throwaway world holding just this body, so its mass properties are the first entry.
    tvk::Physics probe;
    probe.addRigidBody(described.geometry.get(), described.inertia, false, false);
    return probe.getRigidBodySate().massProperties[0].mass > 0.0f;
}

void rigidBodies(const Cursor& at, Scene& scene, std::set<std::string>& names)
{
    at.expectArray(0);
    if (at.value.size() > MaxBodies) {
        at.fail("holds more than " + std::to_string(MaxBodies) + " bodies");
    }
    for (std::size_t i = 0; i < at.value.size(); ++i) {
        const Cursor entry = at.element(i);
        // Checked first, because the fixed flag is read before the allowed keys are checked.
        if (!entry.value.is_object()) {
            entry.fail("must be an object");
        }
        // The fixed flag decides which keys are allowed. The motion keys are tested before
        // expectObject, so a fixed body that gives a velocity is told it has none rather than that
        // the key is unknown.
        const bool fixed = entry.has("fixed") && entry.member("fixed").boolean();
        if (fixed) {
            for (const char* key : {"velocity", "angularVelocity", "covariance", "angularCovariance"}) {
                if (entry.has(key)) {
                    entry.member(key).fail("a fixed body has none");
                }
            }
            entry.expectObject(
                {"name", "geometry", "inertia", "fixed", "position", "orientation", "restitution", "stiffness"});
        } else {
            entry.expectObject({"name", "geometry", "inertia", "fixed", "position", "orientation", "velocity",
                                "angularVelocity", "covariance", "angularCovariance", "restitution", "stiffness"});
        }
        RigidBodySetup described;
        described.name = uniqueName(entry, "bodies[" + std::to_string(i) + "]", names);
        described.fixed = fixed;
        const GeometryRead read = geometry(entry.required("geometry"));
        described.geometry = read.geometry;
        described.inertia = inertiaModel(entry, read);
        // The mass check runs right after the inertia model is chosen. A failure is reported at
        // the inertia key if the entry has one, otherwise at the geometry.
        if (!massModelWorks(described)) {
            entry.member(entry.has("inertia") ? "inertia" : "geometry")
                .fail("the inertia model gives this geometry no positive mass");
        }
        described.position = toFloat(entry.required("position").vector3(MaxCoordinate));
        if (entry.has("orientation")) {
            const Cursor o = entry.member("orientation");
            o.expectObject({"axis", "angle"});
            const Cursor axisAt = o.required("axis");
            const Eigen::Vector3d axis = axisAt.vector3(MaxCoordinate);
            if (!(axis.norm() > 1e-6)) {
                axisAt.fail("must not be zero");
            }
            // The angle is in radians, as Eigen::AngleAxisd takes it, and the axis is normalised,
            // so its length in the file does not matter.
            const double angle = o.required("angle").number(-1e3, 1e3);
            const Eigen::Quaterniond q(Eigen::AngleAxisd(angle, axis.normalized()));
            // Components go in x, y, z, w order, matching the identity default (0, 0, 0, 1).
            described.orientation = tvk::Quat(toFloat(q.x()), toFloat(q.y()), toFloat(q.z()), toFloat(q.w()));
        }
        if (entry.has("velocity")) {
            described.velocity = toFloat(entry.member("velocity").vector3(MaxSpeed));
        }
        if (entry.has("angularVelocity")) {
            described.angularVelocity = toFloat(entry.member("angularVelocity").vector3(MaxSpeed));
        }
        if (entry.has("covariance")) {
            described.covariance = covariance(entry.member("covariance"));
        }
        if (entry.has("angularCovariance")) {
            described.angularCovariance = covariance(entry.member("angularCovariance"));
        }
        contactProperties(entry, described.restitution, described.stiffness);
        scene.bodies.push_back(std::move(described));
    }
}

BodyRef followed(const Cursor& root, const Scene& scene)
{
    // With no follow key: the first moving particle if there is one, otherwise the first rigid
    // body that is not fixed.
    if (!root.has("follow")) {
        if (!scene.particles.empty()) {
            return {BodyRef::Kind::Particle, 0};
        }
        for (unsigned i = 0; i < scene.bodies.size(); ++i) {
            if (!scene.bodies[i].fixed) {
                return {BodyRef::Kind::RigidBody, i};
            }
        }
        root.fail("the scene has no moving body (a particle, or a rigid body that is not fixed) to follow");
    }
    const Cursor at = root.member("follow");
    const std::string name = at.string();
    // Only moving particles and rigid bodies are searched, so a fixed particle group's name falls
    // through to the final error.
    for (unsigned i = 0; i < scene.particles.size(); ++i) {
        if (scene.particles[i].name == name) {
            return {BodyRef::Kind::Particle, i};
        }
    }
    for (unsigned i = 0; i < scene.bodies.size(); ++i) {
        if (scene.bodies[i].name == name) {
            if (scene.bodies[i].fixed) {
                at.fail("\"" + name + "\" is fixed; follow a moving body");
            }
            return {BodyRef::Kind::RigidBody, i};
        }
    }
    at.fail("names no moving particle or rigid body");
}

ViewAxes viewAxes(const Cursor& at)
{
    const std::string name = at.string();
    const auto axis = [](char c) { return c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : -1; };
    // Case-sensitive: "xz" gives {0, 2}, while "xx", "x" or "XY" are refused.
    if (name.size() != 2 || axis(name[0]) < 0 || axis(name[1]) < 0 || name[0] == name[1]) {
        at.fail("must be two different axes, such as \"xy\" or \"xz\"");
    }
    return {axis(name[0]), axis(name[1])};
}

Box targetBox(const Cursor& at)
{
    at.expectObject({"min", "max"});
    const Eigen::Vector3d lo = at.required("min").vector3(MaxCoordinate);
    const Eigen::Vector3d hi = at.required("max").vector3(MaxCoordinate);
    // Equal bounds are allowed, so a flat box or a single point is a valid target.
    if ((lo.array() > hi.array()).any()) {
        at.member("max").fail("must not be below min on any axis");
    }
    return {toFloat(lo), toFloat(hi)};
}

Scene readScene(const json& document, const std::string& source, const std::filesystem::path& folder)
{
    const Cursor root{document, "", source, folder};
    root.expectObject({"description", "dt", "steps", "monteCarloRuns", "damping", "gravity", "particles",
                       "fixedParticles", "bodies", "planes", "target", "follow", "view"});
    Scene scene;
    scene.source = source;
    if (root.has("description")) {
        scene.description = root.member("description").string();
    }
    // Defaults: dt 0.01 s, 200 steps, 2000 runs, damping 0.7, and gravity (0, -9.81, 0).
    scene.timeStep = root.has("dt") ? toFloat(root.member("dt").number(1e-6, 1.0)) : 0.01f;
    scene.steps = root.has("steps") ? static_cast<int>(root.member("steps").integer(1, MaxSteps)) : 200;
    scene.monteCarloRuns =
        root.has("monteCarloRuns") ? static_cast<int>(root.member("monteCarloRuns").integer(MinRuns, MaxRuns)) : 2000;
    // Below 1: the factor (1 − damping)^dt must not reach 0.
    scene.damping = root.has("damping") ? toFloat(root.member("damping").number(0.0, 0.999)) : 0.7f;
    const Eigen::Vector3d gravity =
        root.has("gravity") ? root.member("gravity").vector3(MaxGravity) : Eigen::Vector3d(0.0, -9.81, 0.0);
    scene.gravity = toFloat(gravity);
    // isZero with a tolerance of 0 makes gravity inactive only when all three components are
    // exactly 0.
    scene.gravityActive = !gravity.isZero(0.0);

    // The set is shared across the three body sections, so a particle and a rigid body cannot
    // share a name.
    std::set<std::string> names;
    if (root.has("particles")) {
        movingParticles(root.member("particles"), scene, names);
    }
    if (root.has("fixedParticles")) {
        fixedParticles(root.member("fixedParticles"), scene, names);
    }
    if (root.has("bodies")) {
        rigidBodies(root.member("bodies"), scene, names);
    }
    if (root.has("planes")) {
        scene.planes = planes(root.member("planes"));
    }
    scene.target = targetBox(root.required("target"));
    // Must come after the body sections, because it looks bodies up by name.
    scene.follow = followed(root, scene);
    // Fixed particles never carry a covariance and fixed bodies are refused one, so this only
    // finds moving bodies; a scene with none is refused because every run would be the same.
    const bool uncertain =
        std::any_of(scene.particles.begin(), scene.particles.end(),
                    [](const MovingParticle& p) { return !p.covariance.isZero(0.0); }) ||
        std::any_of(scene.bodies.begin(), scene.bodies.end(), [](const RigidBodySetup& b) {
            return !b.covariance.isZero(0.0) || !b.angularCovariance.isZero(0.0);
        });
    if (!uncertain) {
        root.fail("no body has an uncertain start: give a particle or a rigid body a covariance");
    }
    // Without a view key the picture keeps ViewAxes' default, x across and y up.
    if (root.has("view")) {
        scene.view = viewAxes(root.member("view"));
    }
    return scene;
}

} // namespace

// The message reads "source: key: reason", with the key part dropped when the key is empty, e.g.
// "scene.json: particles[0].radius: must be positive"; the key is also kept on its own.
SceneError::SceneError(const std::string& source, std::string key, const std::string& reason)
    : std::runtime_error(source + ": " + (key.empty() ? "" : key + ": ") + reason), key_(std::move(key))
{
}

Scene readSceneText(const std::string& text, const std::string& source, const std::filesystem::path& folder)
{
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& error) {
        // A parse error names no key, only the source.
        throw SceneError(source, "", std::string("is not valid JSON: ") + error.what());
    }
    return readScene(document, source, folder);
}

Scene readSceneFile(const std::filesystem::path& path)
{
    // Opened in binary mode so the text is read byte for byte.
    std::ifstream file(path, std::ios::binary);
    std::error_code error;
    // is_directory is given an error_code so it reports instead of throwing, and a directory
    // opened as a stream is still refused.
    if (!file || std::filesystem::is_directory(path, error)) {
        throw SceneError(path.string(), "", "cannot be read");
    }
    std::ostringstream text;
    text << file.rdbuf();
    // bad() catches a read that failed partway after the open succeeded.
    if (file.bad()) {
        throw SceneError(path.string(), "", "cannot be read");
    }
    // The file's own folder becomes the base for geometry paths, so geometry files are found next
    // to the scene file.
    return readSceneText(text.str(), path.string(), path.parent_path());
}

Scene builtInScene()
{
    // Geometry paths in the built-in text resolve against the folder in TVK_DEMO_SCENE_DIR.
    return readSceneText(builtInSceneText(), "peg.json (built in)", TVK_DEMO_SCENE_DIR);
}

} // namespace demo
