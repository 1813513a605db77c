/*
 * Converts a body's particle or rigid-body components to and from the double-precision pieces that
 * the mixture algebra merges, moment-matches a body's components, and checks them for finite
 * values. Rigid bodies need one shared reference orientation. momentsOf takes it from
 * meanOrientation and maps each component with toPiece into rotation vectors θ from that
 * reference. It then moment-matches the pieces and maps the result back with toComponent against
 * the same reference. Covariances pass through a frame change and the chart on the way in, and
 * through both in reverse on the way out.
 */
#include "gaussian/ComponentPieces.h"

#include "step/RotationChart.h"

#include <Eigen/Geometry>

#include <cmath>

namespace tvk {
namespace mixture {

Piece6 toPiece(const ParticleComponent& component)
{
    // The mean stacks position in entries 0–2 and velocity in 3–5; the covariance is copied as is,
    // so its variable order must match.
    Piece6 piece;
    piece.weight = component.weight;
    piece.mean.head<3>() = widen(component.position);
    piece.mean.tail<3>() = widen(component.velocity);
    piece.covariance = component.covariance;
    return piece;
}

ParticleComponent toComponent(const Piece6& piece)
{
    ParticleComponent component;
    component.weight = piece.weight;
    component.position = narrow(piece.mean.head<3>());
    component.velocity = narrow(piece.mean.tail<3>());
    component.covariance = piece.covariance;
    return component;
}

Eigen::Quaterniond widenQuat(const Quat& q)
{
    return Eigen::Quaterniond(q.getW(), q.getX(), q.getY(), q.getZ());
}

namespace {

Quat narrowQuat(const Eigen::Quaterniond& q)
{
    const Eigen::Quaterniond unit = q.normalized();
    // This Quat constructor takes (x, y, z, w), unlike Eigen's (w, x, y, z). The value is
    // normalised in double precision before it is narrowed to float.
    return Quat(static_cast<float>(unit.x()), static_cast<float>(unit.y()), static_cast<float>(unit.z()),
                static_cast<float>(unit.w()));
}

} // namespace

Eigen::Vector3d rotationFrom(const Eigen::Quaterniond& q, const Eigen::Quaterniond& reference)
{
    Eigen::Quaterniond relative = q * reference.conjugate();
    // q and −q are the same rotation. Keeping w ≥ 0 bounds the angle by π: w = −0.9 would give
    // 2·acos(−0.9) ≈ 5.38 rad, and after the flip it gives 0.90 rad about the opposite axis.
    if (relative.w() < 0.0) {
        relative.coeffs() = -relative.coeffs();
    }
    const Eigen::AngleAxisd turn(relative.normalized());
    return turn.angle() * turn.axis();
}

namespace {

Eigen::Quaterniond turned(const Eigen::Vector3d& theta, const Eigen::Quaterniond& reference)
{
    const double angle = theta.norm();
    // A zero or NaN norm returns the reference, which avoids dividing by zero in theta / angle.
    if (!(angle > 0.0)) {
        return reference;
    }
    return (Eigen::Quaterniond(Eigen::AngleAxisd(angle, theta / angle)) * reference).normalized();
}

} // namespace

Piece12 toPiece(const RigidBodyComponent& component, const Eigen::Quaterniond& reference)
{
    Piece12 piece;
    piece.weight = component.weight;
    const Eigen::Vector3d theta = rotationFrom(widenQuat(component.orientation), reference);
    piece.mean << widen(component.position), widen(component.velocity), theta,
        widen(component.angularVelocity);
    const Matrix3d rotation = widenQuat(component.orientation).normalized().toRotationMatrix();
    // The body-frame covariance is first moved with the component's own rotation, then into the
    // chart at θ; toComponent undoes these in reverse order.
    piece.covariance = toChart(toWorldFrame(component.covariance, rotation), theta);
    return piece;
}

RigidBodyComponent toComponent(const Piece12& piece, const Eigen::Quaterniond& reference)
{
    RigidBodyComponent component;
    component.weight = piece.weight;
    component.position = narrow(piece.mean.segment<3>(0));
    component.velocity = narrow(piece.mean.segment<3>(3));
    component.orientation = narrowQuat(turned(piece.mean.segment<3>(6), reference));
    component.angularVelocity = narrow(piece.mean.segment<3>(9));
    // The rotation comes from the narrowed orientation, so the body frame matches the stored
    // quaternion.
    const Matrix3d rotation = widenQuat(component.orientation).toRotationMatrix();
    component.covariance = toBodyFrame(fromChart(piece.covariance, piece.mean.segment<3>(6)), rotation);
    return component;
}

Eigen::Quaterniond meanOrientation(const std::vector<RigidBodyComponent>& components)
{
    // Requires a non-empty vector. With equal weights, the strict comparison keeps the first
    // heaviest component.
    std::size_t heaviest = 0;
    for (std::size_t i = 1; i < components.size(); ++i) {
        if (components[i].weight > components[heaviest].weight) {
            heaviest = i;
        }
    }
    const Eigen::Quaterniond anchor = widenQuat(components[heaviest].orientation);
    Eigen::Vector4d sum = Eigen::Vector4d::Zero();
    for (const RigidBodyComponent& component : components) {
        Eigen::Vector4d q = widenQuat(component.orientation).coeffs();
        // Each quaternion is flipped onto the anchor's side. Otherwise two equal-weight components
        // stored as q and −q would sum to zero.
        if (q.dot(anchor.coeffs()) < 0.0) {
            q = -q;
        }
        sum += component.weight * q;
    }
    Eigen::Quaterniond mean;
    mean.coeffs() = sum;
    // A zero sum, such as when all weights are zero, falls back to the anchor.
    return mean.norm() > 0.0 ? mean.normalized() : anchor;
}

RigidMotion<double> motionOf(const Piece12& piece, const Eigen::Quaterniond& reference)
{
    const Eigen::Quaterniond q = turned(piece.mean.segment<3>(6), reference);
    return RigidMotion<double>{piece.mean.segment<3>(0), piece.mean.segment<3>(3),
                                        QuatT<double>{q.w(), q.vec()}, piece.mean.segment<3>(9)};
}

Matrix3d pointCovariance(const Matrix12d& covariance, const Eigen::Vector3d& arm, const Matrix3d& rotation)
{
    // J maps (p, v, θ, ω) to the point's position. The velocity and angular-velocity columns stay
    // zero.
    Eigen::Matrix<double, 3, 12> jacobian = Eigen::Matrix<double, 3, 12>::Zero();
    jacobian.block<3, 3>(0, 0).setIdentity();
    Matrix3d cross;
    // This is the skew matrix of arm, so cross · x = arm × x.
    cross << 0.0, -arm.z(), arm.y(), arm.z(), 0.0, -arm.x(), -arm.y(), arm.x(), 0.0;
    jacobian.block<3, 3>(0, 6) = -cross * rotation;
    return jacobian * covariance * jacobian.transpose();
}

Piece6 momentsOf(const std::vector<ParticleComponent>& components, std::vector<Piece6>& pieces)
{
    // Clearing keeps the vector's capacity for the next call.
    pieces.clear();
    for (const ParticleComponent& component : components) {
        pieces.push_back(toPiece(component));
    }
    return momentMatch<6>(pieces);
}

RigidBodyComponent momentsOf(const std::vector<RigidBodyComponent>& components, std::vector<Piece12>& pieces)
{
    // The reference is fixed before any piece is built, so every piece shares one chart, and the
    // merged result is mapped back against it.
    const Eigen::Quaterniond reference = meanOrientation(components);
    pieces.clear();
    for (const RigidBodyComponent& component : components) {
        pieces.push_back(toPiece(component, reference));
    }
    return toComponent(momentMatch<12>(pieces), reference);
}

bool isFinite(const ParticleComponent& c)
{
    return std::isfinite(c.weight) && widen(c.position).allFinite() && widen(c.velocity).allFinite() &&
           c.covariance.allFinite();
}

bool isFinite(const RigidBodyComponent& c)
{
    return std::isfinite(c.weight) && widen(c.position).allFinite() && widen(c.velocity).allFinite() &&
           widenQuat(c.orientation).coeffs().allFinite() && widen(c.angularVelocity).allFinite() &&
           c.covariance.allFinite();
}

} // namespace mixture
} // namespace tvk
