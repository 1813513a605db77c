#include "dynamics/CovariancePropagation.h"

#include "numeric/Covariance.h"
#include "numeric/EigenConversions.h"
#include "numeric/NumericRoutines.h"

#include <Eigen/Geometry>

#include <cmath>

namespace tvk {
namespace {

constexpr float QuaternionExpThreshold = 1e-7f;

// The step in double precision. a² is formed in single precision first, as a · a.
struct WideStep {
    explicit WideStep(StepDamping step)
        : dt(step.dt), a(step.a), aSquared(step.a * step.a)
    {
    }
    double dt;
    double a;
    double aSquared;
};

// [[topLeft, dt I], [0, a I]]: one step of a constant-velocity model whose velocity is
// damped by a, with `topLeft` carrying the position (or orientation) error over.
Matrix6d stepJacobian(const Matrix3d& topLeft, const WideStep& step)
{
    Matrix6d jacobian = Matrix6d::Zero();
    jacobian.topLeftCorner<3, 3>() = topLeft;
    jacobian.topRightCorner<3, 3>().diagonal().setConstant(step.dt);
    jacobian.bottomRightCorner<3, 3>().diagonal().setConstant(step.a);
    return jacobian;
}

// Spread methods: the velocity block grows the position block linearly (it is of
// standard-deviation kind, not a covariance), then decays with the velocity. The cross
// blocks stay while the matrix stays positive semi-definite with them, and become zero
// otherwise. The scalar uncertainty is the largest eigenvalue itself (m).
void spreadVelocityIntoPosition(Matrix6d& covariance, float& positionUncertainty,
                                const WideStep& step)
{
    covariance.topLeftCorner<3, 3>() += step.dt * covariance.bottomRightCorner<3, 3>();
    covariance.bottomRightCorner<3, 3>() *= step.a;
    dropCrossBlocksUnlessPsd(covariance);
    positionUncertainty =
        static_cast<float>(largestEigenvalue(covariance.topLeftCorner<3, 3>()));
}

// Linearised and sampled methods: the covariance through the step's Jacobian, F P Fᵀ;
// the scalar uncertainty is the standard deviation along the widest axis (m).
void propagateThroughMotion(Matrix6d& covariance, float& positionUncertainty,
                            const WideStep& step)
{
    const Matrix6d jacobian = stepJacobian(Matrix3d::Identity(), step);
    covariance = jacobian * covariance * jacobian.transpose();
    positionUncertainty =
        static_cast<float>(std::sqrt(largestEigenvalue(covariance.topLeftCorner<3, 3>())));
}

// The rotation over the step of a body turning at `angularVelocity` (world frame, rad/s),
// in double precision.
Matrix3d stepRotation(const Vector3& angularVelocity, float dt)
{
    return rotationMatrix(quaternionExp((0.5f * dt) * angularVelocity, QuaternionExpThreshold));
}

// Pθθ = R Pθθ Rᵀ + growth · Pωω, then Pωω = decay · Pωω; the cross blocks stay while the
// matrix stays positive semi-definite with them, and become zero otherwise.
void rotateOrientationBlock(Matrix6d& angularCovariance, const Matrix3d& rotation, double growth,
                            double decay)
{
    const Matrix3d angularVelocityBlock = angularCovariance.bottomRightCorner<3, 3>();
    angularCovariance.topLeftCorner<3, 3>() =
        rotation * angularCovariance.topLeftCorner<3, 3>() * rotation.transpose() +
        growth * angularVelocityBlock;
    angularCovariance.bottomRightCorner<3, 3>() = decay * angularVelocityBlock;
    dropCrossBlocksUnlessPsd(angularCovariance);
}

// ImpulseSpread's cap on the velocity block of standard-deviation kind: every entry above
// `cap` is lowered to it. Where that leaves the block not positive semi-definite (large
// entries off the diagonal, or a cap of 0 for a body at rest), its eigenvalues are capped
// instead, as PenaltySpread does.
void capVelocityEntries(Eigen::Block<Matrix6d, 3, 3> velocityBlock, double cap)
{
    Matrix3d capped = velocityBlock.cwiseMin(cap);
    if (capped != velocityBlock && !isPositiveSemiDefinite(capped)) {
        capped = capEigenvalues(velocityBlock, cap);
    }
    velocityBlock = capped;
}

// The orientation error is kept in the body frame: over the step it turns by
// θ = dt · R(q0)ᵀ · ω′. The covariance follows G P Gᵀ, with G the step's Jacobian: the
// angular-velocity block ends scaled by a².
void propagateSampledOrientation(Matrix6d& angularCovariance, const WideStep& step,
                                 const Quat& orientationBefore,
                                 const Vector3& angularVelocityUndamped)
{
    const Eigen::Vector3d theta = step.dt * rotationMatrix(orientationBefore).transpose() *
                                  toEigen(angularVelocityUndamped);
    const double angle = theta.norm();
    Matrix3d turn = Matrix3d::Identity();
    if (angle != 0.0) {
        turn = Eigen::AngleAxisd(angle, theta / angle).toRotationMatrix();
    }
    const Matrix6d jacobian = stepJacobian(turn.transpose(), step);
    angularCovariance = jacobian * angularCovariance * jacobian.transpose();
}

// A third of the body's speed (m/s): the spread methods cap the velocity uncertainty there.
double speedCap(const Vector3& velocity)
{
    return static_cast<double>(Vectormath::Aos::length(velocity) / 3.0f);
}

} // namespace

bool propagatesInIntegration(ResolveMethod method)
{
    switch (method) {
    case ResolveMethod::PenaltySpread:
    case ResolveMethod::ImpulseSpread:
    case ResolveMethod::PenaltyLinearized:
    case ResolveMethod::ImpulseLinearized:
    case ResolveMethod::PenaltySampled:
        return true;
    default:
        return false;
    }
}

void propagateParticleCovariance(Particle& particle, ResolveMethod method, StepDamping step)
{
    switch (method) {
    case ResolveMethod::PenaltySpread:
    case ResolveMethod::ImpulseSpread:
        spreadVelocityIntoPosition(particle.covariance, particle.positionUncertainty,
                                   WideStep(step));
        break;
    case ResolveMethod::PenaltyLinearized:
    case ResolveMethod::ImpulseLinearized:
    case ResolveMethod::PenaltySampled:
        // A particle without uncertainty keeps its covariance as the host left it.
        if (particle.positionUncertainty > 0.0f) {
            propagateThroughMotion(particle.covariance, particle.positionUncertainty,
                                   WideStep(step));
        }
        break;
    default:
        break;
    }
}

void propagateRigidBodyCovariance(RigidBody& body, ResolveMethod method, StepDamping step,
                                  const Quat& orientationBefore,
                                  const Vector3& angularVelocityUndamped)
{
    if (!(body.positionUncertainty > 0.0f)) {
        return;
    }
    const WideStep wide(step);
    auto velocityBlock = body.covariance.bottomRightCorner<3, 3>();
    switch (method) {
    case ResolveMethod::PenaltySpread:
        velocityBlock = capEigenvalues(velocityBlock, speedCap(body.velocity));
        spreadVelocityIntoPosition(body.covariance, body.positionUncertainty, wide);
        rotateOrientationBlock(body.angularCovariance,
                               stepRotation(body.angularVelocity, step.dt), wide.dt, wide.a);
        break;
    case ResolveMethod::ImpulseSpread:
        capVelocityEntries(velocityBlock, speedCap(body.velocity));
        spreadVelocityIntoPosition(body.covariance, body.positionUncertainty, wide);
        break;
    case ResolveMethod::PenaltyLinearized:
    case ResolveMethod::ImpulseLinearized:
        propagateThroughMotion(body.covariance, body.positionUncertainty, wide);
        rotateOrientationBlock(body.angularCovariance,
                               stepRotation(body.angularVelocity, step.dt), wide.dt * wide.dt,
                               wide.aSquared);
        break;
    case ResolveMethod::PenaltySampled:
        propagateThroughMotion(body.covariance, body.positionUncertainty, wide);
        propagateSampledOrientation(body.angularCovariance, wide, orientationBefore,
                                    angularVelocityUndamped);
        break;
    default:
        break;
    }
}

} // namespace tvk
