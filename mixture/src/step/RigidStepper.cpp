// The linearised step of one rigid-body component: the model's run at the mean decides the
// contacts, a differentiated run gives the Jacobian (with respect to the deviation from the
// mean, orientation as a rotation vector), and the events' saltation, delay and force-noise
// terms complete it.
#include "step/RigidStep.h"
#include "step/SaltedLinearization.h"

#include <Eigen/LU>

#include <array>
#include <cmath>

namespace tvk {
namespace mixture {
namespace {

template <typename Scalar>
QuatT<Scalar> seededOrientation(const Eigen::Quaterniond& mean, int firstSlot)
{
    // exp(δθ) ⊗ q̄ to first order: (δθ / 2, 1) ⊗ q̄, δθ the inputs firstSlot … firstSlot + 2.
    const Vec3<Scalar> half = inputs<Scalar>(Eigen::Vector3d::Zero(), firstSlot) * 0.5;
    const Vec3<Scalar> v = constantVector<Scalar>(mean.vec());
    const Scalar w = constant<Scalar>(mean.w());
    const Scalar hx = half.x();
    const Scalar hy = half.y();
    const Scalar hz = half.z();
    QuatT<Scalar> q;
    q.w = w - (hx * v.x() + (hy * v.y() + hz * v.z()));
    q.v = Vec3<Scalar>(v.x() + w * hx + (hy * v.z() - hz * v.y()), v.y() + w * hy + (hz * v.x() - hx * v.z()),
                       v.z() + w * hz + (hx * v.y() - hy * v.x()));
    return q;
}

// Free flight of the deviation (δp, δv, δθ, δω) over one step without contact, torque or
// force: δp′ = δp + dt δv, δv′ = a δv, δθ′ = R_E δθ + J_E δω, δω′ = a δω, where E is the
// turn q̄′ q̄⁻¹ of the quaternion step, R_E its rotation and J_E the derivative of the turn's
// rotation vector with respect to the angular velocity (one evaluation on dual numbers).
Matrix12d freeFlightJacobian(const RigidMotion<double>& mean, const StepConstants& constants)
{
    using Number = Dual<3>;
    const double dt = constants.dt;
    const double a = constants.velocityFactor;
    const Vec3<Number> spin = inputs<Number>(mean.angularVelocity, 0);
    const Vec3<Number> v = constantVector<Number>(mean.orientation.v);
    const Number w = constant<Number>(mean.orientation.w);
    // q + (½ dt ω, 0) ⊗ q, normalised.
    const Vec3<Number> h = spin * (0.5 * dt);
    Number nw = w - (h.x() * v.x() + (h.y() * v.y() + h.z() * v.z()));
    Vec3<Number> nv(v.x() + (h.x() * w + (h.y() * v.z() - h.z() * v.y())),
                    v.y() + (h.y() * w + (h.z() * v.x() - h.x() * v.z())),
                    v.z() + (h.z() * w + (h.x() * v.y() - h.y() * v.x())));
    using std::sqrt;
    const Number length = sqrt(nw * nw + (nv.x() * nv.x() + (nv.y() * nv.y() + nv.z() * nv.z())));
    nw = nw / length;
    nv = nv / length;
    // Turn E = q′ ⊗ q̄⁻¹ and its rotation vector 2 vec(E) (first order suffices for J_E at the
    // scale of one step's turn; R_E is formed exactly below).
    const Number ew = nw * w + (nv.x() * v.x() + (nv.y() * v.y() + nv.z() * v.z()));
    const Vec3<Number> ev(nv.x() * w - nw * v.x() - (nv.y() * v.z() - nv.z() * v.y()),
                          nv.y() * w - nw * v.y() - (nv.z() * v.x() - nv.x() * v.z()),
                          nv.z() * w - nw * v.z() - (nv.x() * v.y() - nv.y() * v.x()));
    const double sign = ew.value() < 0.0 ? -2.0 : 2.0;
    Matrix12d jacobian = Matrix12d::Zero();
    jacobian.block<3, 3>(0, 0).setIdentity();
    jacobian.block<3, 3>(0, 3).diagonal().setConstant(dt);
    jacobian.block<3, 3>(3, 3).diagonal().setConstant(a);
    const Eigen::Quaterniond turn(ew.value(), ev.x().value(), ev.y().value(), ev.z().value());
    jacobian.block<3, 3>(6, 6) = turn.normalized().toRotationMatrix();
    for (int row = 0; row < 3; ++row) {
        jacobian.block<1, 3>(6 + row, 9) = sign * ev[row].derivatives().transpose();
    }
    jacobian.block<3, 3>(9, 9).diagonal().setConstant(a);
    return jacobian;
}

// J P Jᵀ for the free step's Jacobian J (freeFlightJacobian), by its blocks: the rows of J are
// [I, dt I, 0, 0], [0, a I, 0, 0], [0, 0, R_E, J_E] and [0, 0, 0, a I]. Symmetric.
Matrix12d freeFlightCovariance(const Matrix12d& jacobian, const Matrix12d& covariance, const StepConstants& constants)
{
    const double dt = constants.dt;
    const double a = constants.velocityFactor;
    const Matrix3d rotation = jacobian.block<3, 3>(6, 6);
    const Matrix3d turn = jacobian.block<3, 3>(6, 9);
    Matrix12d rows; // J P
    rows.middleRows<3>(0) = covariance.middleRows<3>(0) + dt * covariance.middleRows<3>(3);
    rows.middleRows<3>(3) = a * covariance.middleRows<3>(3);
    rows.middleRows<3>(6).noalias() = rotation * covariance.middleRows<3>(6);
    rows.middleRows<3>(6).noalias() += turn * covariance.middleRows<3>(9);
    rows.middleRows<3>(9) = a * covariance.middleRows<3>(9);
    Matrix12d result; // J P Jᵀ
    result.middleCols<3>(0) = rows.middleCols<3>(0) + dt * rows.middleCols<3>(3);
    result.middleCols<3>(3) = a * rows.middleCols<3>(3);
    result.middleCols<3>(6).noalias() = rows.middleCols<3>(6) * rotation.transpose();
    result.middleCols<3>(6).noalias() += rows.middleCols<3>(9) * turn.transpose();
    result.middleCols<3>(9) = a * rows.middleCols<3>(9);
    return 0.5 * (result + result.transpose());
}

// E[½ m |v|² + ½ ωᵀ I ω] over N(mean, covariance) of (v, ω), I the world-frame inertia (the
// inverse of `inverseInertia`): the mean's part and the covariance's.
struct KineticEnergy {
    double mean = 0.0;
    double spread = 0.0;
};

KineticEnergy kineticEnergy(const Eigen::Vector3d& velocity, const Eigen::Vector3d& angularVelocity,
                            const Matrix12d& covariance, double mass, const Matrix3d& inertia)
{
    KineticEnergy energy;
    energy.mean = 0.5 * (mass * velocity.squaredNorm() + angularVelocity.dot(inertia * angularVelocity));
    energy.spread = 0.5 * (mass * covariance.block<3, 3>(3, 3).trace() + (inertia * covariance.block<3, 3>(9, 9)).trace());
    return energy;
}

// Whether every contact of the plan meets a surface that cannot give the body energy: a
// plane, or a partner that does not move and cannot be moved, with restitution at most 1.
bool contactsTakeEnergyOnly(const RigidPlan& plan, const RigidBodyModel& body, const RigidEnvironment& environment)
{
    if (!(body.restitution <= 1.0)) {
        return false;
    }
    for (const RigidEvent& event : plan.events) {
        if (event.kind == EventKind::Penalty) {
            return false;
        }
        if (event.kind == EventKind::Impulse) {
            const RigidPartner& partner = environment.partners[event.which];
            if (partner.inverseMass != 0.0 || !partner.inverseInertiaWorld.isZero(0.0) || !partner.velocity.isZero(0.0) ||
                !partner.angularVelocity.isZero(0.0)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

RigidMotion<double> motionOf(const Eigen::Vector3d& position, const Eigen::Vector3d& velocity,
                             const Eigen::Quaterniond& orientation, const Eigen::Vector3d& angularVelocity)
{
    return RigidMotion<double>{position, velocity, QuatT<double>{orientation.w(), orientation.vec()},
                               angularVelocity};
}

void RigidStepper::step(const Eigen::Vector3d& position, const Eigen::Vector3d& velocity,
                        const Eigen::Quaterniond& orientation, const Eigen::Vector3d& angularVelocity,
                        const Matrix12d& covariance, const RigidBodyModel& body, const RigidEnvironment& environment,
                        const StepConstants& constants, RigidStepResult& result)
{
    const RigidMotion<double> mean = motionOf(position, velocity, orientation, angularVelocity);
    const RigidMotion<double> next =
        runRigidStep(mean, body, environment, constants, covariance, true, plan_, static_cast<double*>(nullptr));
    result.position = next.position;
    result.velocity = next.velocity;
    result.orientation = Eigen::Quaterniond(next.orientation.w, next.orientation.v.x(), next.orientation.v.y(),
                                            next.orientation.v.z());
    result.angularVelocity = next.angularVelocity;
    if (plan_.events.empty()) {
        linear_ = freeFlightJacobian(mean, constants);
        result.covariance = freeFlightCovariance(linear_, covariance, constants);
    } else if (plan_.inputs <= 12) {
        linearize<12>(mean, next, covariance, body, environment, constants, result);
    } else {
        linearize<RigidInputs>(mean, next, covariance, body, environment, constants, result);
    }
    if (!plan_.events.empty() && contactsTakeEnergyOnly(plan_, body, environment)) {
        boundEnergy(mean, covariance, body, constants, result);
    }
}

// A restitution impulse (e ≤ 1) off a plane or a fixed body takes kinetic energy and never
// gives it, member by member; so does the damping. The linearisation of a contact over a
// component whose orientation spreads widely can give its velocities and angular velocities
// a spread that no member has: where the step's expected kinetic energy exceeds that of the
// free step from the same component, the velocity and angular-velocity deviations are scaled
// down (a congruence, so the covariance stays positive semi-definite) until it does not.
void RigidStepper::boundEnergy(const RigidMotion<double>& mean, const Matrix12d& covariance,
                               const RigidBodyModel& body, const StepConstants& constants, RigidStepResult& result)
{
    if (!(body.inverseMass > 0.0)) {
        return;
    }
    const Eigen::Quaterniond orientation(mean.orientation.w, mean.orientation.v.x(), mean.orientation.v.y(),
                                         mean.orientation.v.z());
    const Matrix3d rotation = orientation.toRotationMatrix();
    const Matrix3d inverseInertia = rotation * body.inverseInertiaBody * rotation.transpose();
    const Eigen::FullPivLU<Matrix3d> factor(inverseInertia);
    if (!factor.isInvertible()) {
        return;
    }
    const Matrix3d inertia = factor.inverse();
    const double mass = 1.0 / body.inverseMass;
    // The free step: v′ = a (v + g dt), ω′ = a ω, the covariance through its Jacobian.
    const Matrix12d freeCovariance = freeFlightCovariance(freeFlightJacobian(mean, constants), covariance, constants);
    const Eigen::Vector3d gravity = constants.gravity;
    const KineticEnergy before = kineticEnergy(constants.velocityFactor * (mean.velocity + gravity * constants.dt),
                                               constants.velocityFactor * mean.angularVelocity, freeCovariance, mass,
                                               inertia);
    const KineticEnergy after = kineticEnergy(result.velocity, result.angularVelocity, result.covariance, mass, inertia);
    const double allowed = before.mean + before.spread - after.mean;
    if (!(after.spread > allowed) || !(allowed > 0.0)) {
        return;
    }
    const double scale = std::sqrt(allowed / after.spread);
    for (const int block : {3, 9}) {
        result.covariance.middleRows<3>(block) *= scale;
        result.covariance.middleCols<3>(block) *= scale;
        linear_.middleRows<3>(block) *= scale;
    }
}

template <int Inputs>
void RigidStepper::linearize(const RigidMotion<double>& mean, const RigidMotion<double>& next,
                             const Matrix12d& covariance, const RigidBodyModel& body,
                             const RigidEnvironment& environment, const StepConstants& constants,
                             RigidStepResult& result)
{
    using Number = Dual<Inputs>;
    std::vector<Number>* gaps = nullptr;
    if constexpr (Inputs == RigidInputs) {
        gaps = &gaps_;
    } else {
        gaps = &stateGaps_;
    }
    gaps->resize(plan_.events.size());
    const Eigen::Quaterniond meanOrientation(mean.orientation.w, mean.orientation.v.x(), mean.orientation.v.y(),
                                             mean.orientation.v.z());
    const RigidMotion<Number> seeded{inputs<Number>(mean.position, 0), inputs<Number>(mean.velocity, 3),
                                     seededOrientation<Number>(meanOrientation, 6),
                                     inputs<Number>(mean.angularVelocity, 9)};
    const RigidMotion<Number> differentiated =
        runRigidStep(seeded, body, environment, constants, covariance, false, plan_, gaps->data());
    const Eigen::Matrix<Number, 12, 1> deviation = rigidDeviation(differentiated, next);
    Eigen::Matrix<double, 12, Inputs> jacobian;
    for (int row = 0; row < 12; ++row) {
        jacobian.row(row) = deviation[row].derivatives().transpose();
    }
    recordGapGradients(plan_.events, *gaps);
    const std::array<PartnerInputs<6>, 0> noPartners{};
    SaltedStep<12> salted;
    saltedStep<12, Inputs, 6>(jacobian, covariance, noPartners, plan_.events, constants.dt, salted);
    result.position += salted.meanShift.template segment<3>(0);
    result.velocity += salted.meanShift.template segment<3>(3);
    const Eigen::Vector3d turn = salted.meanShift.template segment<3>(6);
    if (turn.squaredNorm() > 0.0) {
        result.orientation = (Eigen::Quaterniond(Eigen::AngleAxisd(turn.norm(), turn.normalized())) * result.orientation)
                                 .normalized();
    }
    result.angularVelocity += salted.meanShift.template segment<3>(9);
    result.covariance = salted.covariance;
    linear_ = salted.linear;
}

} // namespace mixture
} // namespace tvk
