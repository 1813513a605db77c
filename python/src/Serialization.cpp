#include "Serialization.h"

#include <cstring>
#include <type_traits>
#include <unordered_map>

namespace tvkpy {
namespace {

constexpr char GeometryMagic[4] = {'T', 'V', 'K', 'G'};
constexpr char WorldMagic[4] = {'T', 'V', 'K', 'W'};
constexpr std::uint32_t FormatVersion = 3;
constexpr std::uint32_t ByteOrderMark = 0x01020304u;

// --- The fields of each record, in the order they are written -----------------------------
//
// One list per record serves writing (Record const) and reading: `io(field)` for each.

template <typename Record, typename Expected>
using IfRecord = std::enable_if_t<std::is_same_v<std::remove_const_t<Record>, Expected>>;

template <typename IO, typename P>
IfRecord<P, tvk::Particle> visitFields(IO& io, P& p)
{
    io(p.position), io(p.velocity), io(p.force), io(p.inverseMass), io(p.restitution),
        io(p.stiffness), io(p.radius), io(p.positionUncertainty), io(p.covariance);
}

template <typename IO, typename B>
IfRecord<B, tvk::RigidBody> visitFields(IO& io, B& b)
{
    io(b.position), io(b.velocity), io(b.force), io(b.inverseMass), io(b.restitution),
        io(b.stiffness), io(b.scale), io(b.positionUncertainty), io(b.spreadAngle),
        io(b.collisionActive), io(b.covariance), io(b.angularCovariance), io(b.orientation),
        io(b.angularVelocity), io(b.torque), io(b.inverseInertiaBody), io(b.inverseInertiaWorld),
        io(b.stateCovariance);
}

template <typename IO, typename C>
IfRecord<C, tvk::ContactPoint> visitFields(IO& io, C& c)
{
    io(c.pointA), io(c.pointB), io(c.normal), io(c.localA), io(c.localB), io(c.radiusA),
        io(c.radiusB), io(c.depth), io(c.bodyA), io(c.bodyB);
}

template <typename IO, typename P>
IfRecord<P, tvk::InifitePlane> visitFields(IO& io, P& plane)
{
    io(plane.point), io(plane.normal);
}

template <typename IO, typename P>
IfRecord<P, tvk::UTParam> visitFields(IO& io, P& p)
{
    io(p.alpha), io(p.beta), io(p.kappa), io(p.dimension), io(p.lambda), io(p.gamma),
        io(p.weightMean0), io(p.weightCovariance0), io(p.weight);
}

template <typename IO, typename M>
IfRecord<M, tvk::MassProperties> visitFields(IO& io, M& mass)
{
    io(mass.inverseInertia), io(mass.mass);
}

template <typename IO, typename S>
IfRecord<S, tvk::CollisionState> visitFields(IO& io, S& state)
{
    for (auto& value : state.value) {
        io(value);
    }
}

template <typename IO, typename R>
IfRecord<R, PairRegistration> visitFields(IO& io, R& pair)
{
    io(pair.first), io(pair.second), io(pair.algorithm), io(pair.level), io(pair.enabled),
        io(pair.order);
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
constexpr bool IsFloatTuple = std::is_same_v<T, tvk::Vector3> || std::is_same_v<T, tvk::Point3> ||
                              std::is_same_v<T, tvk::Quat>;

template <typename T>
constexpr bool IsEigen = std::is_base_of_v<Eigen::EigenBase<T>, T>;

// --- Writing and reading ---------------------------------------------------------------------

class Writer {
public:
    template <typename T>
    void operator()(const T& value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            (*this)(static_cast<std::uint8_t>(value));
        } else if constexpr (std::is_enum_v<T>) {
            (*this)(static_cast<std::int32_t>(value));
        } else if constexpr (std::is_arithmetic_v<T>) {
            out_.append(reinterpret_cast<const char*>(&value), sizeof(T));
        } else if constexpr (IsFloatTuple<T>) {
            for (int i = 0; i < T::size; ++i) {
                (*this)(value[i]);
            }
        } else if constexpr (std::is_same_v<T, tvk::Matrix3>) {
            for (int column = 0; column < 3; ++column) {
                for (int row = 0; row < 3; ++row) {
                    (*this)(value.getElem(column, row));
                }
            }
        } else if constexpr (IsEigen<T>) {
            if constexpr (T::RowsAtCompileTime == Eigen::Dynamic) {
                count(static_cast<std::size_t>(value.rows()));
            }
            if constexpr (T::ColsAtCompileTime == Eigen::Dynamic) {
                count(static_cast<std::size_t>(value.cols()));
            }
            for (Eigen::Index i = 0; i < value.size(); ++i) {
                (*this)(value.data()[i]); // column-major
            }
        } else if constexpr (IsVector<T>::value || std::is_same_v<T, std::string>) {
            count(value.size());
            for (const auto& item : value) {
                (*this)(item);
            }
        } else {
            visitFields(*this, value);
        }
    }
    void count(std::size_t n) { (*this)(static_cast<std::uint64_t>(n)); }
    void header(const char (&magic)[4])
    {
        out_.append(magic, 4);
        (*this)(FormatVersion);
        (*this)(ByteOrderMark);
    }

    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// The number of bytes one value of type T takes when written.
template <typename T>
std::size_t writtenBytes()
{
    static const std::size_t bytes = [] {
        Writer out;
        out(T{});
        return out.take().size();
    }();
    return bytes;
}

class Reader {
public:
    Reader(const std::string& bytes, const char* what) : data_(bytes), what_(what) {}

    template <typename T>
    void operator()(T& value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            value = get<std::uint8_t>() != 0;
        } else if constexpr (std::is_enum_v<T>) {
            value = static_cast<T>(get<std::int32_t>());
        } else if constexpr (std::is_arithmetic_v<T>) {
            value = get<T>();
        } else if constexpr (IsFloatTuple<T>) {
            for (int i = 0; i < T::size; ++i) {
                (*this)(value[i]);
            }
        } else if constexpr (std::is_same_v<T, tvk::Matrix3>) {
            for (int column = 0; column < 3; ++column) {
                for (int row = 0; row < 3; ++row) {
                    value.setElem(column, row, get<float>());
                }
            }
        } else if constexpr (IsEigen<T>) {
            if constexpr (T::RowsAtCompileTime == Eigen::Dynamic || T::ColsAtCompileTime == Eigen::Dynamic) {
                const std::size_t rows = T::RowsAtCompileTime == Eigen::Dynamic
                                             ? count(0)
                                             : static_cast<std::size_t>(T::RowsAtCompileTime);
                const std::size_t columns = T::ColsAtCompileTime == Eigen::Dynamic
                                                ? count(0)
                                                : static_cast<std::size_t>(T::ColsAtCompileTime);
                if (rows > 0 && columns > remaining() / sizeof(double) / rows) {
                    fail("a matrix exceeds the data");
                }
                value.resize(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
            }
            for (Eigen::Index i = 0; i < value.size(); ++i) {
                (*this)(value.data()[i]);
            }
        } else if constexpr (IsVector<T>::value || std::is_same_v<T, std::string>) {
            value.resize(count(writtenBytes<typename T::value_type>()));
            for (auto& item : value) {
                (*this)(item);
            }
        } else {
            visitFields(*this, value);
        }
    }

    template <typename T>
    T get()
    {
        static_assert(std::is_arithmetic_v<T>, "numbers only");
        if (remaining() < sizeof(T)) {
            fail("cut short");
        }
        T value;
        std::memcpy(&value, data_.data() + position_, sizeof(T));
        position_ += sizeof(T);
        return value;
    }
    template <typename T>
    T read()
    {
        T value{};
        (*this)(value);
        return value;
    }
    /// A count of items of at least `itemBytes` bytes each that the rest of the input can hold.
    std::size_t count(std::size_t itemBytes)
    {
        const auto n = get<std::uint64_t>();
        if (itemBytes > 0 && n > remaining() / itemBytes) {
            fail("a count exceeds the data");
        }
        return static_cast<std::size_t>(n);
    }
    void header(const char (&magic)[4])
    {
        if (remaining() < 4 || std::memcmp(data_.data() + position_, magic, 4) != 0) {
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
    void finish() const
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
    std::size_t remaining() const { return data_.size() - position_; }

    const std::string& data_;
    const char* what_;
    std::size_t position_ = 0;
};

// Checks that every contact of a restored list names an existing body.
void checkContacts(const Reader& in, const std::vector<tvk::ContactPoint>& contacts,
                   std::size_t bodyCount)
{
    for (const tvk::ContactPoint& contact : contacts) {
        if (contact.bodyA >= bodyCount || contact.bodyB >= bodyCount) {
            in.fail("a contact names a body that does not exist");
        }
    }
}

// Checks that the collision ids of the bodies and the pipeline's table of object owners
// describe each other.
void checkCollisionIds(const Reader& in, const WorldCore& world,
                       const std::vector<unsigned>& particleIds, const std::vector<unsigned>& bodyIds,
                       const std::vector<unsigned>& objectBodies)
{
    const std::vector<PipelineObject>& objects = world.pipelineObjects;
    if (objectBodies.size() != objects.size()) {
        in.fail("the object table does not match the pipeline objects");
    }
    const auto idsOf = [&](std::size_t object) -> const std::vector<unsigned>& {
        return objects[object].rigid ? bodyIds : particleIds;
    };
    for (const auto* ids : {&particleIds, &bodyIds}) {
        for (std::size_t index = 0; index < ids->size(); ++index) {
            const unsigned id = (*ids)[index];
            if (id != NotCollidable &&
                (id >= objects.size() || &idsOf(id) != ids || objectBodies[id] != index)) {
                in.fail("a collision id does not match the pipeline objects");
            }
        }
    }
    for (std::size_t id = 0; id < objects.size(); ++id) {
        const unsigned body = objectBodies[id];
        if (body != NotCollidable && (body >= idsOf(id).size() || idsOf(id)[body] != id)) {
            in.fail("the object table names the wrong body");
        }
    }
    for (const PairRegistration& pair : world.registrations) {
        if (pair.first >= objects.size() || pair.second >= objects.size() ||
            !objects[pair.first].live || !objects[pair.second].live) {
            in.fail("a registered pair names an object that does not exist");
        }
    }
    // The free ids are the ids without an object, each once.
    std::vector<bool> listed(objects.size(), false);
    for (unsigned id : world.freeIds) {
        if (id >= objects.size() || objects[id].live || listed[id] || objectBodies[id] != NotCollidable) {
            in.fail("the free ids do not match the pipeline objects");
        }
        listed[id] = true;
    }
    for (std::size_t id = 0; id < objects.size(); ++id) {
        if (!objects[id].live && !listed[id]) {
            in.fail("the free ids do not match the pipeline objects");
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
// list position, and the depth-first order agrees with the order it left them in), and the
// tree's node count as a check.

std::string encodeGeometry(const tvk::TvkGeometry& geometry)
{
    Writer out;
    out.header(GeometryMagic);
    out(std::string(geometry.getName()));
    out(geometry.getPoints());
    out(geometry.getPrimitives());
    tvk::Point3 low;
    tvk::Point3 high;
    geometry.getBBox(low, high);
    out(low), out(high);
    const tvk::ExtraData_SphereTree* tree = geometry.getSphereTree();
    const auto leaves = tree != nullptr ? leavesInTreeOrder(*tree)
                                        : std::vector<tvk::ExtraData_SphereTree::Sphere>{};
    out.count(leaves.size());
    for (const auto& leaf : leaves) {
        out(leaf.center), out(leaf.radius);
    }
    out.count(tree != nullptr ? tree->getNodeCount() : 0);
    return out.take();
}

GeometryPtr decodeGeometry(const std::string& bytes)
{
    Reader in(bytes, "geometry");
    in.header(GeometryMagic);
    auto geometry = std::make_shared<tvk::TvkGeometry>(in.read<std::string>());
    in(geometry->editPointsRef());
    in(geometry->editPrimitivesRef());
    const std::size_t pointCount = geometry->getPoints().size();
    for (const std::vector<unsigned>& primitive : geometry->getPrimitives()) {
        for (unsigned vertex : primitive) {
            if (vertex >= pointCount) {
                in.fail("a primitive names a point that does not exist");
            }
        }
    }
    geometry->updateBBox();
    const auto low = in.read<tvk::Point3>();
    const auto high = in.read<tvk::Point3>();
    tvk::Point3 builtLow;
    tvk::Point3 builtHigh;
    geometry->getBBox(builtLow, builtHigh);
    for (int axis = 0; axis < 3; ++axis) {
        if (low[axis] != builtLow[axis] || high[axis] != builtHigh[axis]) {
            in.fail("the bounding box is not that of the points");
        }
    }
    std::vector<tvk::ExtraData_SphereTree::Sphere> leaves(in.count(4 * sizeof(float)));
    for (auto& leaf : leaves) {
        in(leaf.center), in(leaf.radius);
    }
    const std::size_t nodeCount = in.count(0);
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
    out.header(WorldMagic);
    out(world.resolveMethod), out(world.gravity), out(world.damping), out(world.gravityActive),
        out(world.linearizedPrintActive), out(world.utParam);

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
        objectGeometries.push_back(object.live && object.rigid ? number(object.geometry.get())
                                                               : NotCollidable);
    }
    out.count(geometries.size());
    for (const tvk::TvkGeometry* geometry : geometries) {
        out(encodeGeometry(*geometry));
    }

    const tvk::ParticleState& particles = world.particleState;
    out(particles.particles), out(particles.collisionIds), out(particles.stepCount),
        out(particles.timeStep), out(particles.globalCovariance), out(particles.globalCovarianceBlocks);

    // The pair Jacobians in the map's order, which the linearised responses follow when they
    // add up contributions, and the map's bucket count, which that order depends on.
    const tvk::RigidBodyState& bodies = world.rigidBodyState;
    out(bodies.bodies), out(bodies.collisionIds), out(bodyGeometries), out(bodies.massProperties);
    out.count(bodies.pairJacobians.bucket_count());
    out.count(bodies.pairJacobians.size());
    for (const auto& [pair, jacobian] : bodies.pairJacobians) {
        out(pair.first), out(pair.second), out(jacobian);
    }
    out(bodies.stepCount), out(bodies.timeStep);

    out(world.particleContacts), out(world.rigidBodyContacts), out(world.planes),
        out(world.collisionStates);

    // The pipeline's journal.
    out(world.collisionObjectBodies);
    out.count(world.pipelineObjects.size());
    for (std::size_t id = 0; id < world.pipelineObjects.size(); ++id) {
        const PipelineObject& object = world.pipelineObjects[id];
        out(object.live), out(object.rigid), out(objectGeometries[id]), out(object.watchEarlier),
            out(object.order);
    }
    out(world.registrations), out(world.freeIds), out(world.registrationCount);
    return out.take();
}

void decodeWorld(const std::string& bytes, WorldCore& world)
{
    Reader in(bytes, "world");
    in.header(WorldMagic);
    in(world.resolveMethod), in(world.gravity), in(world.damping), in(world.gravityActive),
        in(world.linearizedPrintActive), in(world.utParam);

    std::vector<GeometryPtr> geometries(in.count(writtenBytes<std::string>()));
    for (GeometryPtr& geometry : geometries) {
        geometry = decodeGeometry(in.read<std::string>());
    }
    const auto geometryNumbered = [&](std::uint32_t number) -> const GeometryPtr& {
        if (number >= geometries.size()) {
            in.fail("a geometry number out of range");
        }
        world.geometryOwners.emplace(geometries[number].get(), geometries[number]);
        return geometries[number];
    };

    tvk::ParticleState& particles = world.particleState;
    in(particles.particles), in(particles.collisionIds), in(particles.stepCount),
        in(particles.timeStep), in(particles.globalCovariance), in(particles.globalCovarianceBlocks);

    tvk::RigidBodyState& bodies = world.rigidBodyState;
    in(bodies.bodies), in(bodies.collisionIds);
    const auto bodyGeometries = in.read<std::vector<std::uint32_t>>();
    in(bodies.massProperties);
    if (particles.collisionIds.size() != particles.particles.size() ||
        bodies.collisionIds.size() != bodies.bodies.size() ||
        bodyGeometries.size() != bodies.bodies.size() ||
        bodies.massProperties.size() != bodies.bodies.size()) {
        in.fail("per-body lists of different lengths");
    }
    bodies.geometries.clear();
    for (std::uint32_t number : bodyGeometries) {
        bodies.geometries.push_back(geometryNumbered(number).get());
    }
    // Inserted in reverse order into as many buckets as before: each entry goes to the
    // front of its bucket, or of the whole list when its bucket is empty, which restores
    // the iteration order (checked below).
    const std::size_t bucketCount = in.count(0);
    std::vector<std::pair<tvk::BodyPair, Eigen::MatrixXd>> jacobians(
        in.count(2 * sizeof(unsigned) + writtenBytes<Eigen::MatrixXd>()));
    for (auto& [pair, jacobian] : jacobians) {
        in(pair.first), in(pair.second), in(jacobian);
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
    in(bodies.stepCount), in(bodies.timeStep);

    in(world.particleContacts), in(world.rigidBodyContacts), in(world.planes),
        in(world.collisionStates);
    checkContacts(in, world.particleContacts, particles.particles.size());
    checkContacts(in, world.rigidBodyContacts, bodies.bodies.size());

    in(world.collisionObjectBodies);
    world.pipelineObjects.resize(in.count(15));
    for (PipelineObject& object : world.pipelineObjects) {
        in(object.live), in(object.rigid);
        const auto number = in.read<std::uint32_t>();
        if (object.live && object.rigid) {
            object.geometry = geometryNumbered(number);
        }
        in(object.watchEarlier), in(object.order);
    }
    in(world.registrations), in(world.freeIds), in(world.registrationCount);
    in.finish();

    checkCollisionIds(in, world, particles.collisionIds, bodies.collisionIds,
                      world.collisionObjectBodies);
    world.rebuildPipeline();
}

} // namespace tvkpy
