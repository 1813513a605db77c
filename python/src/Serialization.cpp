#include "Serialization.h"

#include <cstring>
#include <type_traits>
#include <unordered_map>

namespace tvkpy {
namespace {

constexpr char GeometryMagic[4] = {'T', 'V', 'K', 'G'};
constexpr char WorldMagic[4] = {'T', 'V', 'K', 'W'};
constexpr std::uint32_t FormatVersion = 1;
constexpr std::uint32_t ByteOrderMark = 0x01020304u;

class Writer {
public:
    template <typename T>
    void put(T value)
    {
        static_assert(std::is_arithmetic_v<T>, "numbers only");
        const auto* bytes = reinterpret_cast<const char*>(&value);
        out_.append(bytes, sizeof(T));
    }
    void putCount(std::size_t count) { put<std::uint64_t>(count); }
    void putBytes(const std::string& bytes)
    {
        putCount(bytes.size());
        out_ += bytes;
    }
    void putHeader(const char (&magic)[4])
    {
        out_.append(magic, 4);
        put(FormatVersion);
        put(ByteOrderMark);
    }
    template <typename Tuple>
    void putFloats(const Tuple& tuple)
    {
        for (int i = 0; i < Tuple::size; ++i) {
            put(tuple[i]);
        }
    }
    void put(const tvk::Matrix3& m)
    {
        for (int column = 0; column < 3; ++column) {
            for (int row = 0; row < 3; ++row) {
                put(m.getElem(column, row));
            }
        }
    }
    template <typename Derived>
    void putMatrix(const Eigen::DenseBase<Derived>& m)
    {
        for (Eigen::Index column = 0; column < m.cols(); ++column) {
            for (Eigen::Index row = 0; row < m.rows(); ++row) {
                put(m(row, column));
            }
        }
    }
    void putDynamic(const Eigen::MatrixXd& m)
    {
        putCount(static_cast<std::size_t>(m.rows()));
        putCount(static_cast<std::size_t>(m.cols()));
        putMatrix(m);
    }

    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

class Reader {
public:
    Reader(const std::string& bytes, const char* what) : data_(bytes), what_(what) {}

    template <typename T>
    T get()
    {
        static_assert(std::is_arithmetic_v<T>, "numbers only");
        need(sizeof(T));
        T value;
        std::memcpy(&value, data_.data() + position_, sizeof(T));
        position_ += sizeof(T);
        return value;
    }
    bool getBool() { return get<std::uint8_t>() != 0; }
    /// A count of items of at least `itemBytes` bytes each that the rest of the input can hold.
    std::size_t getCount(std::size_t itemBytes)
    {
        const auto count = get<std::uint64_t>();
        if (itemBytes > 0 && count > (data_.size() - position_) / itemBytes) {
            fail("a count exceeds the data");
        }
        return static_cast<std::size_t>(count);
    }
    std::string getBytes()
    {
        const std::size_t count = getCount(1);
        std::string bytes = data_.substr(position_, count);
        position_ += count;
        return bytes;
    }
    void getHeader(const char (&magic)[4])
    {
        need(4);
        if (std::memcmp(data_.data() + position_, magic, 4) != 0) {
            fail("not " + std::string(what_) + " bytes");
        }
        position_ += 4;
        const auto version = get<std::uint32_t>();
        if (version != FormatVersion) {
            fail("format version " + std::to_string(version) + ", this build reads version " +
                 std::to_string(FormatVersion));
        }
        if (get<std::uint32_t>() != ByteOrderMark) {
            fail("written on a machine of another byte order");
        }
    }
    template <typename Tuple>
    void getFloats(Tuple& tuple)
    {
        for (int i = 0; i < Tuple::size; ++i) {
            tuple[i] = get<float>();
        }
    }
    void get(tvk::Matrix3& m)
    {
        for (int column = 0; column < 3; ++column) {
            for (int row = 0; row < 3; ++row) {
                m.setElem(column, row, get<float>());
            }
        }
    }
    template <typename Derived>
    void getMatrix(Eigen::DenseBase<Derived>& m)
    {
        for (Eigen::Index column = 0; column < m.cols(); ++column) {
            for (Eigen::Index row = 0; row < m.rows(); ++row) {
                m(row, column) = get<double>();
            }
        }
    }
    void getDynamic(Eigen::MatrixXd& m)
    {
        const std::size_t rows = getCount(0);
        const std::size_t columns = rows == 0 ? getCount(0) : getCount(rows * sizeof(double));
        if (rows > 0 && columns > 0 && rows > (data_.size() - position_) / sizeof(double) / columns) {
            fail("a matrix exceeds the data");
        }
        m.resize(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
        getMatrix(m);
    }
    void finish()
    {
        if (position_ != data_.size()) {
            fail("trailing bytes");
        }
    }
    [[noreturn]] void fail(const std::string& message) const
    {
        throw FormatError(std::string("tolvek: ") + what_ + " bytes: " + message);
    }

private:
    void need(std::size_t count) const
    {
        if (data_.size() - position_ < count) {
            fail("cut short");
        }
    }

    const std::string& data_;
    const char* what_;
    std::size_t position_ = 0;
};

// --- Records -------------------------------------------------------------------------------

void put(Writer& out, const tvk::Particle& p)
{
    out.putFloats(p.position);
    out.putFloats(p.velocity);
    out.putFloats(p.force);
    out.put(p.inverseMass);
    out.put(p.restitution);
    out.put(p.stiffness);
    out.put(p.radius);
    out.put(p.positionUncertainty);
    out.putMatrix(p.covariance);
}

void get(Reader& in, tvk::Particle& p)
{
    in.getFloats(p.position);
    in.getFloats(p.velocity);
    in.getFloats(p.force);
    p.inverseMass = in.get<float>();
    p.restitution = in.get<float>();
    p.stiffness = in.get<float>();
    p.radius = in.get<float>();
    p.positionUncertainty = in.get<float>();
    in.getMatrix(p.covariance);
}

void put(Writer& out, const tvk::RigidBody& b)
{
    out.putFloats(b.position);
    out.putFloats(b.velocity);
    out.putFloats(b.force);
    out.put(b.inverseMass);
    out.put(b.restitution);
    out.put(b.stiffness);
    out.put(b.scale);
    out.put(b.positionUncertainty);
    out.put(b.spreadAngle);
    out.put<std::uint8_t>(b.collisionActive);
    out.putMatrix(b.covariance);
    out.putMatrix(b.angularCovariance);
    out.putFloats(b.orientation);
    out.putFloats(b.angularVelocity);
    out.putFloats(b.torque);
    out.put(b.inverseInertiaBody);
    out.put(b.inverseInertiaWorld);
    out.putMatrix(b.stateCovariance);
}

void get(Reader& in, tvk::RigidBody& b)
{
    in.getFloats(b.position);
    in.getFloats(b.velocity);
    in.getFloats(b.force);
    b.inverseMass = in.get<float>();
    b.restitution = in.get<float>();
    b.stiffness = in.get<float>();
    b.scale = in.get<float>();
    b.positionUncertainty = in.get<float>();
    b.spreadAngle = in.get<float>();
    b.collisionActive = in.getBool();
    in.getMatrix(b.covariance);
    in.getMatrix(b.angularCovariance);
    in.getFloats(b.orientation);
    in.getFloats(b.angularVelocity);
    in.getFloats(b.torque);
    in.get(b.inverseInertiaBody);
    in.get(b.inverseInertiaWorld);
    in.getMatrix(b.stateCovariance);
}

void put(Writer& out, const tvk::ContactPoint& c)
{
    out.putFloats(c.pointA);
    out.putFloats(c.pointB);
    out.putFloats(c.normal);
    out.putFloats(c.localA);
    out.putFloats(c.localB);
    out.put(c.radiusA);
    out.put(c.radiusB);
    out.put(c.depth);
    out.put(c.bodyA);
    out.put(c.bodyB);
}

void get(Reader& in, tvk::ContactPoint& c)
{
    in.getFloats(c.pointA);
    in.getFloats(c.pointB);
    in.getFloats(c.normal);
    in.getFloats(c.localA);
    in.getFloats(c.localB);
    c.radiusA = in.get<float>();
    c.radiusB = in.get<float>();
    c.depth = in.get<float>();
    c.bodyA = in.get<unsigned>();
    c.bodyB = in.get<unsigned>();
}

void put(Writer& out, const tvk::InifitePlane& plane)
{
    out.putFloats(plane.point);
    out.putFloats(plane.normal);
}

void get(Reader& in, tvk::InifitePlane& plane)
{
    in.getFloats(plane.point);
    in.getFloats(plane.normal);
}

void put(Writer& out, const tvk::UTParam& p)
{
    out.put(p.alpha);
    out.put(p.beta);
    out.put(p.kappa);
    out.put(p.dimension);
    out.put(p.lambda);
    out.put(p.gamma);
    out.put(p.weightMean0);
    out.put(p.weightCovariance0);
    out.put(p.weight);
}

void get(Reader& in, tvk::UTParam& p)
{
    p.alpha = in.get<double>();
    p.beta = in.get<double>();
    p.kappa = in.get<double>();
    p.dimension = in.get<std::uint32_t>();
    p.lambda = in.get<double>();
    p.gamma = in.get<double>();
    p.weightMean0 = in.get<double>();
    p.weightCovariance0 = in.get<double>();
    p.weight = in.get<double>();
}

template <typename T>
void putList(Writer& out, const std::vector<T>& items)
{
    out.putCount(items.size());
    for (const T& item : items) {
        if constexpr (std::is_arithmetic_v<T>) {
            out.put(item);
        } else {
            put(out, item);
        }
    }
}

// The number of bytes one record of type T takes.
template <typename T>
std::size_t recordBytes()
{
    static const std::size_t bytes = [] {
        Writer out;
        if constexpr (std::is_arithmetic_v<T>) {
            out.put(T{});
        } else {
            put(out, T{});
        }
        return out.take().size();
    }();
    return bytes;
}

template <typename T>
void getList(Reader& in, std::vector<T>& items)
{
    items.resize(in.getCount(recordBytes<T>()));
    for (T& item : items) {
        if constexpr (std::is_arithmetic_v<T>) {
            item = in.get<T>();
        } else {
            get(in, item);
        }
    }
}

void checkIndices(const Reader& in, const std::vector<tvk::ContactPoint>& contacts,
                  std::size_t bodyCount)
{
    for (const tvk::ContactPoint& contact : contacts) {
        if (contact.bodyA >= bodyCount || contact.bodyB >= bodyCount) {
            in.fail("a contact names a body that does not exist");
        }
    }
}

} // namespace

std::vector<tvk::ExtraData_SphereTree::Sphere> leavesInTreeOrder(const tvk::ExtraData_SphereTree& tree)
{
    std::vector<tvk::ExtraData_SphereTree::Sphere> leaves;
    leaves.reserve(tree.getLeafCount());
    std::vector<const tvk::SphereNode*> pending{tree.getRoot()};
    while (!pending.empty()) {
        const tvk::SphereNode* node = pending.back();
        pending.pop_back();
        if (node->isLeaf()) {
            leaves.push_back({node->center, node->radius});
        }
        for (int slot = 3; slot >= 0; --slot) {
            if (node->children[slot] != nullptr) {
                pending.push_back(node->children[slot]);
            }
        }
    }
    return leaves;
}

// --- Geometries ------------------------------------------------------------------------------
//
// Name, points, primitives, bounding box and the leaves of the sphere tree in depth-first
// order, from which the tree builder makes the same tree again (the builder orders ties by
// list position, and the depth-first order agrees with the order it left them in).

std::string encodeGeometry(const tvk::TvkGeometry& geometry)
{
    Writer out;
    out.putHeader(GeometryMagic);
    out.putBytes(geometry.getName());
    out.putCount(geometry.getPoints().size());
    for (const tvk::Point3& point : geometry.getPoints()) {
        out.putFloats(point);
    }
    out.putCount(geometry.getPrimitives().size());
    for (const std::vector<unsigned>& primitive : geometry.getPrimitives()) {
        putList(out, primitive);
    }
    tvk::Point3 low;
    tvk::Point3 high;
    geometry.getBBox(low, high);
    out.putFloats(low);
    out.putFloats(high);
    const tvk::ExtraData_SphereTree* tree = geometry.getSphereTree();
    const auto leaves = tree != nullptr ? leavesInTreeOrder(*tree)
                                        : std::vector<tvk::ExtraData_SphereTree::Sphere>{};
    out.putCount(leaves.size());
    for (const auto& leaf : leaves) {
        out.putFloats(leaf.center);
        out.put(leaf.radius);
    }
    out.putCount(tree != nullptr ? tree->getNodeCount() : 0);
    return out.take();
}

GeometryPtr decodeGeometry(const std::string& bytes)
{
    Reader in(bytes, "geometry");
    in.getHeader(GeometryMagic);
    auto geometry = std::make_shared<tvk::TvkGeometry>(in.getBytes());
    std::vector<tvk::Point3>& points = geometry->editPointsRef();
    points.resize(in.getCount(3 * sizeof(float)));
    for (tvk::Point3& point : points) {
        in.getFloats(point);
    }
    auto& primitives = geometry->editPrimitivesRef();
    primitives.resize(in.getCount(sizeof(std::uint64_t)));
    for (std::vector<unsigned>& primitive : primitives) {
        getList(in, primitive);
        for (unsigned vertex : primitive) {
            if (vertex >= points.size()) {
                in.fail("a primitive names a point that does not exist");
            }
        }
    }
    geometry->updateBBox();
    tvk::Point3 low;
    tvk::Point3 high;
    in.getFloats(low);
    in.getFloats(high);
    tvk::Point3 builtLow;
    tvk::Point3 builtHigh;
    geometry->getBBox(builtLow, builtHigh);
    for (int axis = 0; axis < 3; ++axis) {
        if (low[axis] != builtLow[axis] || high[axis] != builtHigh[axis]) {
            in.fail("the bounding box is not that of the points");
        }
    }
    std::vector<tvk::ExtraData_SphereTree::Sphere> leaves(in.getCount(4 * sizeof(float)));
    for (auto& leaf : leaves) {
        in.getFloats(leaf.center);
        leaf.radius = in.get<float>();
    }
    const std::size_t nodeCount = in.getCount(0);
    in.finish();
    if (!leaves.empty()) {
        try {
            geometry->setExtraData(new tvk::ExtraData_SphereTree(leaves));
        } catch (const tvk::XCollision& error) {
            in.fail(error.what());
        }
    }
    const tvk::ExtraData_SphereTree* tree = geometry->getSphereTree();
    if ((tree != nullptr ? tree->getNodeCount() : 0) != nodeCount) {
        in.fail("the sphere tree does not rebuild to the same shape");
    }
    return geometry;
}

// --- Worlds ----------------------------------------------------------------------------------

std::string encodeWorld(const WorldCore& world)
{
    Writer out;
    out.putHeader(WorldMagic);

    // Settings.
    out.put(static_cast<std::int32_t>(world.resolveMethod));
    out.putFloats(world.gravity);
    out.put(world.damping);
    out.put<std::uint8_t>(world.gravityActive);
    out.put<std::uint8_t>(world.linearizedPrintActive);
    put(out, world.utParam);

    // Geometries, each once, numbered in order of first use: bodies, then pipeline objects.
    std::vector<const tvk::TvkGeometry*> geometries;
    std::unordered_map<const tvk::TvkGeometry*, std::uint32_t> numbers;
    const auto number = [&](const tvk::TvkGeometry* geometry) {
        const auto [it, added] =
            numbers.emplace(geometry, static_cast<std::uint32_t>(geometries.size()));
        if (added) {
            geometries.push_back(geometry);
        }
        return it->second;
    };
    std::vector<std::uint32_t> bodyGeometries;
    for (const tvk::TvkGeometry* geometry : world.rigidBodyState.geometries) {
        bodyGeometries.push_back(number(geometry));
    }
    std::vector<std::uint32_t> objectGeometries;
    for (const PipelineObject& object : world.pipelineObjects) {
        objectGeometries.push_back(object.rigid ? number(object.geometry.get()) : NotCollidable);
    }
    out.putCount(geometries.size());
    for (const tvk::TvkGeometry* geometry : geometries) {
        out.putBytes(encodeGeometry(*geometry));
    }

    // Particles.
    const tvk::ParticleState& particles = world.particleState;
    putList(out, particles.particles);
    putList(out, particles.collisionIds);
    out.put(particles.stepCount);
    out.put(particles.timeStep);
    out.putDynamic(particles.globalCovariance);

    // Rigid bodies; the pair Jacobians in the map's order, which the linearised responses
    // follow when they add up contributions.
    const tvk::RigidBodyState& bodies = world.rigidBodyState;
    putList(out, bodies.bodies);
    putList(out, bodies.collisionIds);
    putList(out, bodyGeometries);
    out.putCount(bodies.massProperties.size());
    for (const tvk::MassProperties& mass : bodies.massProperties) {
        out.put(mass.inverseInertia);
        out.put(mass.mass);
    }
    out.putCount(bodies.pairJacobians.bucket_count());
    out.putCount(bodies.pairJacobians.size());
    for (const auto& [pair, jacobian] : bodies.pairJacobians) {
        out.put(pair.first);
        out.put(pair.second);
        out.putDynamic(jacobian);
    }
    out.put(bodies.stepCount);
    out.put(bodies.timeStep);

    putList(out, world.particleContacts);
    putList(out, world.rigidBodyContacts);
    putList(out, world.planes);
    out.putCount(world.collisionStates.size());
    for (const tvk::CollisionState& state : world.collisionStates) {
        for (float value : state.value) {
            out.put(value);
        }
    }

    // The pipeline's journal.
    putList(out, world.collisionObjectBodies);
    out.putCount(world.pipelineObjects.size());
    for (std::size_t id = 0; id < world.pipelineObjects.size(); ++id) {
        const PipelineObject& object = world.pipelineObjects[id];
        out.put<std::uint8_t>(object.rigid);
        out.put(objectGeometries[id]);
        out.put<std::uint8_t>(object.watchEarlier);
    }
    out.putCount(world.registrations.size());
    for (const PairRegistration& pair : world.registrations) {
        out.put(pair.first);
        out.put(pair.second);
        out.put(static_cast<std::int32_t>(pair.algorithm));
        out.put(static_cast<std::int32_t>(pair.level));
        out.put<std::uint8_t>(pair.enabled);
    }
    return out.take();
}

void decodeWorld(const std::string& bytes, WorldCore& world)
{
    Reader in(bytes, "world");
    in.getHeader(WorldMagic);

    world.resolveMethod = static_cast<tvk::ResolveMethod>(in.get<std::int32_t>());
    in.getFloats(world.gravity);
    world.damping = in.get<float>();
    world.gravityActive = in.getBool();
    world.linearizedPrintActive = in.getBool();
    get(in, world.utParam);

    std::vector<GeometryPtr> geometries(in.getCount(sizeof(std::uint64_t)));
    for (GeometryPtr& geometry : geometries) {
        geometry = decodeGeometry(in.getBytes());
    }
    const auto geometryNumbered = [&](std::uint32_t number) -> const GeometryPtr& {
        if (number >= geometries.size()) {
            in.fail("a geometry number out of range");
        }
        return geometries[number];
    };

    tvk::ParticleState& particles = world.particleState;
    getList(in, particles.particles);
    getList(in, particles.collisionIds);
    particles.stepCount = in.get<std::int32_t>();
    particles.timeStep = in.get<float>();
    in.getDynamic(particles.globalCovariance);

    tvk::RigidBodyState& bodies = world.rigidBodyState;
    getList(in, bodies.bodies);
    getList(in, bodies.collisionIds);
    std::vector<std::uint32_t> bodyGeometries;
    getList(in, bodyGeometries);
    bodies.massProperties.resize(in.getCount(10 * sizeof(float)));
    for (tvk::MassProperties& mass : bodies.massProperties) {
        in.get(mass.inverseInertia);
        mass.mass = in.get<float>();
    }
    if (particles.collisionIds.size() != particles.particles.size() ||
        bodies.collisionIds.size() != bodies.bodies.size() ||
        bodyGeometries.size() != bodies.bodies.size() ||
        bodies.massProperties.size() != bodies.bodies.size()) {
        in.fail("per-body lists of different lengths");
    }
    bodies.geometries.clear();
    for (std::uint32_t number : bodyGeometries) {
        const GeometryPtr& geometry = geometryNumbered(number);
        world.geometryOwners.emplace(geometry.get(), geometry);
        bodies.geometries.push_back(geometry.get());
    }
    // Inserted in reverse order into as many buckets as before: each entry goes to the
    // front of its bucket, or of the whole list when its bucket is empty, which restores
    // the iteration order.
    const std::size_t bucketCount = in.getCount(0);
    std::vector<std::pair<tvk::BodyPair, Eigen::MatrixXd>> jacobians(in.getCount(24));
    for (auto& [pair, jacobian] : jacobians) {
        pair.first = in.get<unsigned>();
        pair.second = in.get<unsigned>();
        in.getDynamic(jacobian);
    }
    bodies.pairJacobians.clear();
    if (bucketCount > bodies.pairJacobians.bucket_count()) {
        bodies.pairJacobians.rehash(bucketCount);
    }
    for (auto it = jacobians.rbegin(); it != jacobians.rend(); ++it) {
        if (!bodies.pairJacobians.emplace(it->first, std::move(it->second)).second) {
            in.fail("a pair Jacobian twice");
        }
    }
    std::size_t k = 0;
    for (const auto& entry : bodies.pairJacobians) {
        if (!(entry.first == jacobians[k++].first)) {
            in.fail("the pair Jacobians do not come back in their order");
        }
    }
    bodies.stepCount = in.get<std::int32_t>();
    bodies.timeStep = in.get<float>();

    getList(in, world.particleContacts);
    getList(in, world.rigidBodyContacts);
    checkIndices(in, world.particleContacts, particles.particles.size());
    checkIndices(in, world.rigidBodyContacts, bodies.bodies.size());
    getList(in, world.planes);
    world.collisionStates.resize(in.getCount(4 * sizeof(float)));
    for (tvk::CollisionState& state : world.collisionStates) {
        for (float& value : state.value) {
            value = in.get<float>();
        }
    }

    getList(in, world.collisionObjectBodies);
    world.pipelineObjects.resize(in.getCount(6));
    for (PipelineObject& object : world.pipelineObjects) {
        object.rigid = in.getBool();
        const auto number = in.get<std::uint32_t>();
        if (object.rigid) {
            object.geometry = geometryNumbered(number);
            world.geometryOwners.emplace(object.geometry.get(), object.geometry);
        }
        object.watchEarlier = in.getBool();
    }
    world.registrations.resize(in.getCount(17));
    for (PairRegistration& pair : world.registrations) {
        pair.first = in.get<unsigned>();
        pair.second = in.get<unsigned>();
        pair.algorithm = static_cast<tvk::AlgoE>(in.get<std::int32_t>());
        pair.level = static_cast<tvk::LevelOfDetectionE>(in.get<std::int32_t>());
        pair.enabled = in.getBool();
        if (pair.first >= world.pipelineObjects.size() || pair.second >= world.pipelineObjects.size()) {
            in.fail("a registered pair names an object that does not exist");
        }
    }
    in.finish();

    // Collision ids and the object table must describe each other.
    const std::size_t objectCount = world.pipelineObjects.size();
    if (world.collisionObjectBodies.size() != objectCount) {
        in.fail("the object table does not match the pipeline objects");
    }
    const auto checkIds = [&](const std::vector<unsigned>& ids, bool rigid) {
        for (std::size_t index = 0; index < ids.size(); ++index) {
            const unsigned id = ids[index];
            if (id == NotCollidable) {
                continue;
            }
            if (id >= objectCount || world.pipelineObjects[id].rigid != rigid ||
                world.collisionObjectBodies[id] != index) {
                in.fail("a collision id does not match the pipeline objects");
            }
        }
    };
    checkIds(particles.collisionIds, false);
    checkIds(bodies.collisionIds, true);
    for (std::size_t id = 0; id < objectCount; ++id) {
        const unsigned body = world.collisionObjectBodies[id];
        if (body == NotCollidable) {
            continue;
        }
        const std::vector<unsigned>& ids =
            world.pipelineObjects[id].rigid ? bodies.collisionIds : particles.collisionIds;
        if (body >= ids.size() || ids[body] != id) {
            in.fail("the object table names the wrong body");
        }
    }
    world.rebuildPipeline();
}

} // namespace tvkpy
