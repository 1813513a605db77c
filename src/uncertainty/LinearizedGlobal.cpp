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

// The joint covariance the step starts from. One of the wrong size (never set, or emptied
// by an add or a remove) is rebuilt from the particles' own covariances, without cross
// terms. In one of the right size, a particle whose covariance differs from what the last
// step wrote into it (the host changed it) enters with its own block and without cross
// terms, which keeps the matrix positive semi-definite. A matrix the host has set before
// any step is taken as it is.
void fitGlobalCovariance(ParticleState& state)
{
    const auto size = 6 * static_cast<Eigen::Index>(state.particles.size());
    Eigen::MatrixXd& covariance = state.globalCovariance;
    if (covariance.rows() != size || covariance.cols() != size) {
        covariance.setZero(size, size);
        for (std::size_t i = 0; i < state.particles.size(); ++i) {
            const auto base = 6 * static_cast<Eigen::Index>(i);
            covariance.block<6, 6>(base, base) = state.particles[i].covariance;
        }
        return;
    }
    const auto& written = state.globalCovarianceBlocks;
    if (written.cols() != size) {
        return;
    }
    for (std::size_t i = 0; i < state.particles.size(); ++i) {
        const auto base = 6 * static_cast<Eigen::Index>(i);
        const Matrix6d& own = state.particles[i].covariance;
        if (own != written.middleCols<6>(base)) {
            covariance.middleRows<6>(base).setZero();
            covariance.middleCols<6>(base).setZero();
            covariance.block<6, 6>(base, base) = own;
        }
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
    particleState.globalCovarianceBlocks.resize(6, particleState.globalCovariance.cols());
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const auto base = 6 * static_cast<Eigen::Index>(i);
        particles[i].covariance = particleState.globalCovariance.block<6, 6>(base, base);
        particleState.globalCovarianceBlocks.middleCols<6>(base) = particles[i].covariance;
    }
}

} // namespace tvk
