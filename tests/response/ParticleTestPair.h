#pragma once

// Two particles in contact, for the particle response tests: a at `positionA`, b at
// `positionB`, the contact's normal and depth from the centres and radii 0.5 each.
#include <tvk/BodyRecords.h>

#include <Eigen/Core>

namespace tvk::test {

struct ParticlePair {
    ParticleState state;
    ContactPoint contact;

    Particle& a() { return state.particles[0]; }
    Particle& b() { return state.particles[1]; }

    ParticlePair(const Vector3& positionA, const Vector3& positionB, float radius = 0.5f)
    {
        state.particles.resize(2);
        state.particles[0].position = positionA;
        state.particles[1].position = positionB;
        const Vector3 delta = positionB - positionA;
        const float distance = Vectormath::Aos::length(delta);
        contact.pointA = Point3(positionA);
        contact.pointB = Point3(positionB);
        contact.normal = distance > 0.0f ? delta / distance : Vector3::xAxis();
        contact.depth = 2.0f * radius - distance;
        contact.bodyA = 0;
        contact.bodyB = 1;
    }
};

/// I − u uᵀ.
inline Eigen::Matrix3d projectorAcross(const Eigen::Vector3d& u)
{
    return Eigen::Matrix3d::Identity() - u * u.transpose();
}

inline Eigen::Matrix3d velocityBlockOf(const Particle& p) { return p.covariance.block<3, 3>(3, 3); }

} // namespace tvk::test
