// The linearised global step: a plain step that also carries the joint covariance of all
// particles through the Jacobian of a model of the particle step.
#include "uncertainty/LinearizedStepModel.h"

#include <tvk/Physics.h>

#include <iostream>

namespace tvk {
namespace {

// The model's input, output and Jacobian on standard output, in Eigen's default matrix
// text form and the stream's default precision.
void printLinearization(const Eigen::VectorXd& input, const Eigen::VectorXd& output,
                        const LinearizedStepModel::Jacobian& jacobian)
{
    std::cout << "Input xVal:\n" << input << "\n";
    std::cout << "\nOutput (value):\n";
    for (Eigen::Index k = 0; k < output.size(); ++k) {
        std::cout << "y(" << k << ") = " << output[k] << "\n";
    }
    std::cout << "\nJacobian:\n" << Eigen::MatrixXd(jacobian) << "\n";
}

// A joint covariance of the wrong size (not set by the host, or particles added or
// removed since) is rebuilt from the particles' own covariances, without cross terms.
void fitGlobalCovariance(ParticleState& state)
{
    const auto size = 6 * static_cast<Eigen::Index>(state.particles.size());
    Eigen::MatrixXd& covariance = state.globalCovariance;
    if (covariance.rows() == size && covariance.cols() == size) {
        return;
    }
    covariance.setZero(size, size);
    for (std::size_t i = 0; i < state.particles.size(); ++i) {
        const auto base = 6 * static_cast<Eigen::Index>(i);
        covariance.block<6, 6>(base, base) = state.particles[i].covariance;
    }
}

} // namespace

void Physics::updateParticleUncertainLinGlobal(float dt)
{
    std::vector<Particle>& particles = particleState.particles;
    const Eigen::VectorXd before = particleStateVector(particles);

    clearContacts();
    checkCollision();
    const LinearizedStepModel model(particles, particleContacts, damping, dt);
    const LinearizedStepModel::Jacobian jacobian = model.jacobian(before);
    // The model's value is needed for the printout only.
    Eigen::VectorXd after;
    if (linearizedPrintActive) {
        after = model(before);
    }

    resolveCollision();
    integrate(dt);
    clearForces();

    if (linearizedPrintActive) {
        printLinearization(before, after, jacobian);
    }

    fitGlobalCovariance(particleState);
    propagateCovariance(jacobian, particleState.globalCovariance);
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const auto base = 6 * static_cast<Eigen::Index>(i);
        particles[i].covariance = particleState.globalCovariance.block<6, 6>(base, base);
    }
}

} // namespace tvk
