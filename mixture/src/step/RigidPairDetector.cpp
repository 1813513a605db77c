/*
 * Finds the leaf-sphere pairs between one tracked rigid body and its partners with a private
 * collision pipeline. prepare turns each named body into a pipeline object once, parks every
 * object far away, places the current partners at their world poses and registers one callback per
 * ordered pair. detect moves only the tracked object to the queried pose and runs the pipeline,
 * while Impl's onCollision appends each reported sphere pair to the caller's vector through out.
 * prepare must come before detect.
 */
#include "step/RigidPairDetector.h"

#include <tvk/Tolvek.h>

#include <algorithm>
#include <unordered_map>

namespace tvk {
namespace mixture {
namespace {

Matrix4 pose(const Vector3& position, const Quat& orientation, float scale)
{
    // Scale is applied first, then rotation, then translation, matching boundingSphere's centre.
    return Matrix4(Matrix3(orientation), position) * Matrix4::scale(Vector3(scale));
}

} // namespace

struct RigidPairDetector::Impl final : CallbackTiny {
    CollisionPipeline pipeline{nullptr, 0u};
    // Objects and registered callbacks are never removed, so bodies from earlier prepares stay in
    // the pipeline and must be parked.
    std::unordered_map<unsigned, int> objects; // body index → object id
    std::vector<std::pair<int, int>> registered; // watched pairs, as registered
    int trackedObject = -1;
    float trackedScale = 1.0f;
    std::vector<int> partnerObjects;           // per prepared partner
    // Points at the caller's vector only while checkPipeline runs inside detect.
    std::vector<LeafPair>* out = nullptr;

    int objectOf(Physics& world, unsigned body)
    {
        const auto found = objects.find(body);
        if (found != objects.end()) {
            return found->second;
        }
        const int id = pipeline.makeCollidableDirect(world.getRigidBodySate().geometries[body]);
        objects.emplace(body, id);
        return id;
    }

    void watch(int first, int second)
    {
        const std::pair<int, int> pair{first, second};
        // Each ordered pair is registered once; later prepares with the same partner reuse it.
        if (std::find(registered.begin(), registered.end(), pair) == registered.end()) {
            pipeline.addCallbackDirect(first, second, this, LevelOfDetectionLeaves, AlgoSphereTrees, true);
            registered.push_back(pair);
        }
    }

    void onCollision(unsigned first, unsigned second, const CollisionReport* report) override
    {
        // Which argument is the tracked object follows the order watch registered, the lower
        // collision id first.
        const bool ownIsA = static_cast<int>(first) == trackedObject;
        const int other = static_cast<int>(ownIsA ? second : first);
        const auto at = std::find(partnerObjects.begin(), partnerObjects.end(), other);
        // Objects that are not current partners, and reports of other kinds, add nothing.
        if (at == partnerObjects.end() || report->kind != CollisionReport::SpherePairs) {
            return;
        }
        // The index into partnerObjects is the position in prepare's partners list, so it indexes
        // environment.partners directly.
        const auto partner = static_cast<unsigned>(at - partnerObjects.begin());
        for (const SpherePair& pair : report->spherePairs) {
            // Nodes are swapped so own is always the tracked body's leaf; ownIsA keeps which side
            // it was.
            out->push_back(LeafPair{partner, ownIsA ? pair.nodeA : pair.nodeB, ownIsA ? pair.nodeB : pair.nodeA,
                                    ownIsA});
        }
    }
};

RigidPairDetector::RigidPairDetector() : impl_(std::make_unique<Impl>()) {}

RigidPairDetector::~RigidPairDetector() = default;

void RigidPairDetector::prepare(Physics& world, unsigned tracked, const std::vector<unsigned>& partners)
{
    Impl& impl = *impl_;
    const RigidBodyState& state = world.getRigidBodySate();
    impl.trackedObject = impl.objectOf(world, tracked);
    impl.trackedScale = state.bodies[tracked].scale;
    // Every object of this detector rests far away unless it is taking part now.
    const Matrix4 away = Matrix4::translation(Vector3(1e30f));
    // The tracked object is parked too; detect places it at each queried pose.
    for (const auto& entry : impl.objects) {
        impl.pipeline.moveObjectDirect(entry.second, &away);
    }
    impl.partnerObjects.clear();
    for (const unsigned partner : partners) {
        const int object = impl.objectOf(world, partner);
        impl.partnerObjects.push_back(object);
        const RigidBody& body = state.bodies[partner];
        const Matrix4 at = pose(body.position, body.orientation, body.scale);
        impl.pipeline.moveObjectDirect(object, &at);
        // The world reports a pair with the body of the lower collision id first.
        if (state.collisionIds[tracked] < state.collisionIds[partner]) {
            impl.watch(impl.trackedObject, object);
        } else {
            impl.watch(object, impl.trackedObject);
        }
    }
}

void RigidPairDetector::detect(const Vector3& position, const Quat& orientation, std::vector<LeafPair>& pairs)
{
    Impl& impl = *impl_;
    pairs.clear();
    if (impl.partnerObjects.empty()) {
        return;
    }
    const Matrix4 at = pose(position, orientation, impl.trackedScale);
    // Only the tracked object moves between detections; partners keep the poses prepare took from
    // the world.
    impl.pipeline.moveObjectDirect(impl.trackedObject, &at);
    impl.out = &pairs;
    impl.pipeline.checkPipeline(nullptr);
    // out is reset so it never points at the caller's vector between detections.
    impl.out = nullptr;
}

} // namespace mixture
} // namespace tvk
