/*
 * Searches particles and rigid bodies for the first field that breaks the state rules at a given
 * StateCheck level, and returns a StateFault naming the body kind, index, field and message, or
 * nothing. BodyCheck chains one check per field, and once a fault is recorded each later check
 * returns at once. findStateFault visits bodies in order and stops at the first faulty one.
 * validate runs it at the Full level.
 */
#include "world/StateCheck.h"

#include "world/ValueText.h"

#include <tvk/Physics.h>

#include <cmath>
#include <string>

namespace tvk {
namespace {

bool isFinite(const Vector3& v)
{
    return std::isfinite(v.getX()) && std::isfinite(v.getY()) && std::isfinite(v.getZ());
}

bool isFinite(const Quat& q)
{
    return std::isfinite(q.getX()) && std::isfinite(q.getY()) && std::isfinite(q.getZ()) &&
           std::isfinite(q.getW());
}

// This overload lets the finite template take scalar fields as well as vectors, quaternions and
// matrices.
bool isFinite(float value)
{
    return std::isfinite(value);
}

// A matrix counts as finite when each of its three columns is.
bool isFinite(const Matrix3& m)
{
    return isFinite(m.getCol0()) && isFinite(m.getCol1()) && isFinite(m.getCol2());
}

// The checks of one body; `fault` is filled at the first finding.
class BodyCheck {
public:
    // fault_ starts with an empty field name, which marks that no fault has been found yet. Only
    // report fills it in.
    BodyCheck(StateFault::Body body, unsigned index, StateCheck check) : check_(check)
    {
        fault_.body = body;
        fault_.index = index;
    }

    template <typename Value>
    BodyCheck& finite(const char* field, const Value& value)
    {
        // Skipping after the first fault means the reported field is the earliest faulty one in
        // chain order.
        if (!fault_.field.empty() || isFinite(value)) {
            return *this;
        }
        return report(field, std::string(field) + " " + valueText(value) + " is not finite");
    }

    /// A number that only a saved world must hold finite.
    template <typename Value>
    BodyCheck& savedFinite(const char* field, const Value& value)
    {
        // At the Finiteness and Full levels these fields are not checked at all.
        return check_ == StateCheck::Saved ? finite(field, value) : *this;
    }

    BodyCheck& uncertainty(float sigma)
    {
        if (!fault_.field.empty()) {
            return *this;
        }
        // NaN and infinity fail at every level, but a negative σ fails only outside Finiteness.
        // For example, −0.1 passes Finiteness and fails Full.
        if (!std::isfinite(sigma) || (check_ != StateCheck::Finiteness && sigma < 0.0f)) {
            return report("positionUncertainty",
                          "positionUncertainty " + valueText(sigma) +
                              " is not a finite non-negative number");
        }
        return *this;
    }

    template <int N>
    BodyCheck& covariance(const char* field, const Eigen::Matrix<double, N, N>& m)
    {
        if (!fault_.field.empty()) {
            return *this;
        }
        // Text is made only for a fault: a check that finds none allocates nothing (debug
        // builds run it after every step).
        for (int col = 0; col < N; ++col) {
            for (int row = 0; row < N; ++row) {
                // Entries are scanned column by column, so the reported entry is the first
                // non-finite one in that order.
                if (!std::isfinite(m(row, col))) {
                    return report(field, std::string(field) + " entry " +
                                             entryText(row, col, m(row, col)) + " is not finite");
                }
            }
        }
        // The Finiteness level checks no signs and no symmetry.
        if (check_ == StateCheck::Finiteness) {
            return *this;
        }
        for (int i = 0; i < N; ++i) {
            if (m(i, i) < 0.0) {
                return report(field, std::string(field) + " has a negative variance: entry " +
                                         entryText(i, i, m(i, i)));
            }
        }
        // The tolerance is relative to the largest absolute entry. For example, a largest entry of
        // 4 allows a difference of 4 · kSymmetryTolerance, and an all-zero matrix gets a tolerance
        // of 0 yet still passes.
        const double allowed = kSymmetryTolerance * m.cwiseAbs().maxCoeff();
        for (int col = 0; col < N; ++col) {
            // Only the strict lower triangle is walked, so each off-diagonal pair is compared
            // once.
            for (int row = col + 1; row < N; ++row) {
                if (std::abs(m(row, col) - m(col, row)) > allowed) {
                    return report(field, std::string(field) + " is not symmetric: entry " +
                                             entryText(row, col, m(row, col)) + " but entry " +
                                             entryText(col, row, m(col, row)));
                }
            }
        }
        return *this;
    }

    std::optional<StateFault> result() const
    {
        if (fault_.field.empty()) {
            return std::nullopt;
        }
        return fault_;
    }

private:
    static std::string entryText(int row, int col, double value)
    {
        return "(" + std::to_string(row) + ", " + std::to_string(col) + ") = " + valueText(value);
    }

    BodyCheck& report(const char* field, const std::string& what)
    {
        fault_.field = field;
        // This builds messages such as "particle 3: position … is not finite".
        fault_.message = std::string(fault_.body == StateFault::Body::Particle ? "particle "
                                                                               : "rigid body ") +
                         std::to_string(fault_.index) + ": " + what;
        return *this;
    }

    StateCheck check_;
    StateFault fault_;
};

// The fields that particles and rigid bodies share, in record order.
template <typename Body>
BodyCheck& checkMotionAndCovariance(BodyCheck& check, const Body& body)
{
    // When a body has several faults, the order of this chain decides which one is reported.
    return check.finite("position", body.position)
        .finite("velocity", body.velocity)
        .finite("force", body.force)
        .savedFinite("inverseMass", body.inverseMass)
        .savedFinite("restitution", body.restitution)
        .savedFinite("stiffness", body.stiffness)
        .uncertainty(body.positionUncertainty)
        .covariance("covariance", body.covariance);
}

} // namespace

std::optional<StateFault> findParticleFault(const Particle& particle, unsigned index, StateCheck check)
{
    BodyCheck body(StateFault::Body::Particle, index, check);
    // radius is checked only after every shared field has passed.
    return checkMotionAndCovariance(body, particle).savedFinite("radius", particle.radius).result();
}

std::optional<StateFault> findRigidBodyFault(const RigidBody& b, unsigned index, StateCheck check)
{
    BodyCheck body(StateFault::Body::RigidBody, index, check);
    // The fields specific to rigid bodies follow the shared ones, and stateCovariance is checked
    // last.
    return checkMotionAndCovariance(body, b)
        .savedFinite("scale", b.scale)
        .savedFinite("spreadAngle", b.spreadAngle)
        .covariance("angularCovariance", b.angularCovariance)
        .finite("orientation", b.orientation)
        .finite("angularVelocity", b.angularVelocity)
        .finite("torque", b.torque)
        .savedFinite("inverseInertiaBody", b.inverseInertiaBody)
        .savedFinite("inverseInertiaWorld", b.inverseInertiaWorld)
        .covariance("stateCovariance", b.stateCovariance)
        .result();
}

std::optional<StateFault> findStateFault(const ParticleState& particles,
                                         const RigidBodyState& rigidBodies, StateCheck check)
{
    // All particles are checked before any rigid body, each kind from the lowest index up, so the
    // first fault found is returned.
    for (std::size_t i = 0; i < particles.particles.size(); ++i) {
        if (auto fault = findParticleFault(particles.particles[i], static_cast<unsigned>(i), check)) {
            return fault;
        }
    }
    for (std::size_t i = 0; i < rigidBodies.bodies.size(); ++i) {
        if (auto fault = findRigidBodyFault(rigidBodies.bodies[i], static_cast<unsigned>(i), check)) {
            return fault;
        }
    }
    return std::nullopt;
}

std::optional<StateFault> Physics::validate() const
{
    // At the Full level, the fields checked through savedFinite, such as inverseMass and radius,
    // are skipped.
    return findStateFault(particleState, rigidBodyState, StateCheck::Full);
}

} // namespace tvk
