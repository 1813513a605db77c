// The linearised step of one particle component: the model's run at the mean decides the
// contacts, a differentiated run gives the Jacobian, and the contacts' saltation, delay and
// force-noise terms complete it.
#include "step/ParticleStep.h"
#include "step/SaltedLinearization.h"
#include "step/StepBlocks.h"

#include <array>
#include <cmath>

namespace tvk {
namespace mixture {
namespace {

// Free flight, F = [[I, dt I], [0, a I]]: F P Fᵀ by blocks, into `result`:
// Ppp′ = Ppp + dt (Ppv + Pvp) + dt² Pvv, Ppv′ = a (Ppv + dt Pvv), Pvv′ = a² Pvv.
void freeFlightCovariance(const Matrix6d& covariance, double dt, double a, Matrix6d& result)
{
    const Matrix3d pv = covariance.topRightCorner<3, 3>();
    const Matrix3d vv = covariance.bottomRightCorner<3, 3>();
    result.topLeftCorner<3, 3>() = covariance.topLeftCorner<3, 3>() + dt * (pv + pv.transpose()) + (dt * dt) * vv;
    result.topRightCorner<3, 3>() = a * (pv + dt * vv);
    result.bottomLeftCorner<3, 3>() = result.topRightCorner<3, 3>().transpose();
    result.bottomRightCorner<3, 3>() = (a * a) * vv;
}

// The free flight's Jacobian F of (position, velocity).
Matrix6d freeFlightJacobian(double dt, double a)
{
    Matrix6d jacobian = Matrix6d::Identity();
    jacobian.topRightCorner<3, 3>().diagonal().setConstant(dt);
    jacobian.bottomRightCorner<3, 3>().diagonal().setConstant(a);
    return jacobian;
}

// Whether the particle at `position` is clear of every plane (signed distance at least its
// radius plus a margin that covers the single-precision test of the world), so that the
// step has no contact at all when it meets no particle either.
bool clearOfPlanes(const Eigen::Vector3d& position, double radius, const std::vector<InifitePlane>& planes)
{
    for (const InifitePlane& plane : planes) {
        const double s = (position - widen(plane.point)).dot(widen(plane.normal));
        if (!(s > radius + 1e-5 * (1.0 + std::abs(s)))) {
            return false;
        }
    }
    return true;
}

template <int Inputs>
std::vector<Dual<Inputs>>& gapBuffer(std::vector<ParticleDual>& wide, std::vector<ParticleFewDual>& few)
{
    if constexpr (Inputs == ParticleInputs) {
        (void)few;
        return wide;
    } else {
        (void)wide;
        return few;
    }
}

} // namespace

void ParticleStepper::step(const Eigen::Vector3d& position, const Eigen::Vector3d& velocity,
                           const Matrix6d& covariance, const ParticleBody& body,
                           const ParticleEnvironment& environment, const StepConstants& constants,
                           ParticleStepResult& result, bool wantMean)
{
    linearPartner_ = -1;
    if (environment.partners.empty() && clearOfPlanes(position, body.radius, *environment.planes)) {
        plan_.contacts.clear();
        linear_ = freeFlightJacobian(constants.dt, constants.velocityFactor);
        if (wantMean) {
            result.position = position;
            result.velocity = velocity;
            integrateLinear<double>(result.position, result.velocity, Eigen::Vector3d::Zero(), body.inverseMass,
                                    constants);
        }
        freeFlightCovariance(covariance, constants.dt, constants.velocityFactor, result.covariance);
        return;
    }
    ParticleMotion<double> mean{position, velocity};
    const ParticleMotion<double> next =
        runParticleStep(mean, body, environment, constants, covariance, RunMode::Decide, plan_,
                        static_cast<double*>(nullptr));
    result.position = next.position;
    result.velocity = next.velocity;
    if (plan_.contacts.empty()) {
        linear_ = freeFlightJacobian(constants.dt, constants.velocityFactor);
        freeFlightCovariance(covariance, constants.dt, constants.velocityFactor, result.covariance);
    } else if (plan_.inputs <= ParticleFewInputs) {
        linearize<ParticleFewInputs>(position, velocity, covariance, body, environment, constants, result);
    } else {
        linearize<ParticleInputs>(position, velocity, covariance, body, environment, constants, result);
    }
}

template <int Inputs>
void ParticleStepper::linearize(const Eigen::Vector3d& position, const Eigen::Vector3d& velocity,
                                const Matrix6d& covariance, const ParticleBody& body,
                                const ParticleEnvironment& environment, const StepConstants& constants,
                                ParticleStepResult& result)
{
    using Number = Dual<Inputs>;
    std::vector<Number>& gaps = gapBuffer<Inputs>(gaps_, fewGaps_);
    gaps.resize(plan_.contacts.size());
    const ParticleMotion<Number> seeded{inputs<Number>(position, 0), inputs<Number>(velocity, 3)};
    const ParticleMotion<Number> differentiated = runParticleStep(
        seeded, body, environment, constants, covariance, RunMode::Follow, plan_, gaps.data());

    Eigen::Matrix<double, 6, Inputs> jacobian;
    for (int axis = 0; axis < 3; ++axis) {
        jacobian.row(axis) = differentiated.position[axis].derivatives().transpose();
        jacobian.row(3 + axis) = differentiated.velocity[axis].derivatives().transpose();
    }
    recordGapGradients(plan_.contacts, gaps);
    // Uncertain partners hold six inputs each; at most (Inputs − 6) / 6 of them fit.
    std::array<PartnerInputs<6>, (ParticleInputs - 6) / 6> partners{};
    std::size_t partnerCount = 0;
    int firstPartner = -1;
    for (std::size_t i = 0; i < environment.partners.size() && partnerCount < partners.size(); ++i) {
        const int slot = plan_.partnerSlots[i];
        if (slot >= 0) {
            if (partnerCount == 0) {
                firstPartner = static_cast<int>(environment.partners[i].index);
            }
            partners[partnerCount++] = PartnerInputs<6>{slot, &environment.partners[i].covariance};
        }
    }

    SaltedStep<6> salted;
    saltedStep<6, Inputs, 6>(jacobian, covariance, partners, plan_.contacts, constants.dt, salted);
    result.position += salted.meanShift.template head<3>();
    result.velocity += salted.meanShift.template tail<3>();
    result.covariance = salted.covariance;
    linear_ = salted.linear;
    if (salted.partnerCount > 0) {
        linearPartner_ = firstPartner;
        partnerLinear_ = salted.partnerLinear[0];
    }
}

} // namespace mixture
} // namespace tvk
