#include "Fingerprint.h"

#include <cstring>

namespace tvk {
namespace ensemble {
namespace {

class Hasher {
public:
    void add(std::uint64_t value)
    {
        for (int i = 0; i < 8; ++i) {
            hash_ ^= (value >> (8 * i)) & 0xffu;
            hash_ *= 1099511628211ull;
        }
    }
    void add(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        add(bits);
    }
    void add(float value) { add(static_cast<double>(value)); }
    void add(const Vector3& v)
    {
        add(v.getX());
        add(v.getY());
        add(v.getZ());
    }
    void add(const Quat& q)
    {
        add(q.getX());
        add(q.getY());
        add(q.getZ());
        add(q.getW());
    }
    void add(const Matrix6d& m)
    {
        for (Eigen::Index i = 0; i < m.size(); ++i) {
            add(m.data()[i]);
        }
    }
    void add(const Matrix3& m)
    {
        for (int col = 0; col < 3; ++col) {
            for (int row = 0; row < 3; ++row) {
                add(m.getElem(col, row));
            }
        }
    }
    // The fields that particles and rigid bodies share.
    template <typename Body>
    void addLinear(const Body& body)
    {
        add(body.position);
        add(body.velocity);
        add(body.force);
        add(body.inverseMass);
        add(body.restitution);
        add(body.stiffness);
        add(body.covariance);
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

} // namespace

std::uint64_t fingerprintOf(const EnsembleRequest& request, Physics& world)
{
    Hasher h;
    h.add(std::uint64_t{1}); // the layout of this fingerprint
    h.add(request.members);
    h.add(std::uint64_t{request.steps});
    h.add(request.dt);
    h.add(static_cast<std::uint64_t>(request.contactLaw));
    h.add(request.seed);
    h.add(std::uint64_t{request.blockSize});
    h.add(std::uint64_t{request.trajectoryEvery});
    h.add(std::uint64_t{request.trajectoryBodies.size()});
    for (const BodyRef& body : request.trajectoryBodies) {
        h.add(static_cast<std::uint64_t>(body.kind));
        h.add(std::uint64_t{body.index});
    }
    h.add(std::uint64_t{request.targets.size()});
    for (const EnsembleTarget& target : request.targets) {
        h.add(static_cast<std::uint64_t>(target.shape));
        h.add(target.boxMin);
        h.add(target.boxMax);
        h.add(target.centre);
        h.add(target.radius);
    }
    h.add(std::uint64_t{request.keepEndStates});
    h.add(static_cast<std::uint64_t>(request.sampling));
    if (request.sampling == EnsembleSampling::QuasiRandom) {
        h.add(request.replicateSize);
        h.add(std::uint64_t{request.quasiRandomAxes.size()});
        for (const double x : request.quasiRandomAxes) {
            h.add(x);
        }
    }

    h.add(world.getGravity());
    h.add(world.getDamping());
    h.add(std::uint64_t{world.isGravityActive()});
    const ParticleState& particleState = world.getParticleState();
    h.add(std::uint64_t{particleState.particles.size()});
    for (const Particle& p : particleState.particles) {
        h.addLinear(p);
        h.add(p.radius);
    }
    const RigidBodyState& rigidState = world.getRigidBodySate();
    h.add(std::uint64_t{rigidState.bodies.size()});
    for (const RigidBody& b : rigidState.bodies) {
        h.addLinear(b);
        h.add(b.scale);
        h.add(std::uint64_t{b.collisionActive});
        h.add(b.angularCovariance);
        h.add(b.orientation);
        h.add(b.angularVelocity);
        h.add(b.torque);
        h.add(b.inverseInertiaBody);
    }
    return h.value();
}

} // namespace ensemble
} // namespace tvk
