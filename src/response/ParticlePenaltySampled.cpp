// Penalty response of one particle contact that also estimates, by sampling the two
// particles' positions, how their position uncertainty spreads the velocity that the
// contact gives to the first particle.
#include "collision/SphereContact.h"
#include "numeric/EigenConversions.h"
#include "numeric/Random.h"
#include "response/ParticleContact.h"
#include "response/Responses.h"
#include "response/Spread.h"

#include <array>

namespace tvk {
namespace {

constexpr int kSampleCount = 1000;   // per particle; sample 0 is drawn but not used
constexpr double kSampleDivisor = 1000.0;

} // namespace

void resolveParticlePenaltySampled(ParticleState& state, const ContactPoint& contact)
{
    RandomEngine engine(kSamplingSeed);
    resolveParticlePenalty(state, contact);

    Particle& a = contactParticle(state, contact.bodyA);
    Particle& b = contactParticle(state, contact.bodyB);
    const float dt = state.timeStep;
    // a's velocity after one step under every force it has received so far (float).
    const Eigen::Vector3d reference = toEigen(a.velocity + a.inverseMass * a.force * dt);

    // All of a's displacements come first in the random stream, then b's; b's are used as
    // they are drawn. 12 kB of floats on the stack instead of a heap list per contact.
    std::array<Vector3, kSampleCount> displacementsA;
    UniformEllipsoidSampler sampleA(engine, positionBlock(a.covariance));
    for (Vector3& displacement : displacementsA) {
        displacement = sampleA();
    }
    UniformEllipsoidSampler sampleB(engine, positionBlock(b.covariance));
    sampleB();

    const float s = -penaltyStiffness(a, b) * contact.depth;
    Matrix3d sum = Matrix3d::Zero();
    for (int i = 1; i < kSampleCount; ++i) {
        const Vector3 delta = (sampleB() + b.position) - (a.position + displacementsA[i]);
        const float distance = Vectormath::Aos::length(delta);
        const Vector3 normal = unitDirection(delta, distance);
        const Vector3 velocity = a.velocity + normal * s * a.inverseMass * dt;
        const Eigen::Vector3d deviation = toEigen(velocity) - reference;
        sum += deviation * deviation.transpose();
    }
    const Matrix3d velocityCovariance = sum / kSampleDivisor;
    velocityBlock(a.covariance) += velocityCovariance;
    velocityBlock(b.covariance) += velocityCovariance;
}

} // namespace tvk
