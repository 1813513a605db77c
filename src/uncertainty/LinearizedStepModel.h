#pragma once

// One step of all particles as a differentiable function of their joint state, the model
// that the linearised global step differentiates to carry the joint covariance.
#include "numeric/AutoDiff.h"

#include <tvk/BodyRecords.h>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <vector>

namespace tvk {

/// The joint state of `particles` (6N doubles): per particle position x, y, z, then
/// velocity x, y, z, widened from single precision.
Eigen::VectorXd particleStateVector(const std::vector<Particle>& particles);

/// The state a particle step leads to, as a function of the state x before it: every
/// contact of the step pushes its two particles' velocities apart along the line of their
/// centres (penalty force depth · stiffness, applied for dt through the inverse mass),
/// later contacts seeing the velocities that earlier ones changed; then a semi-implicit
/// Euler step with the damping factor (1 − damping)^dt. The contacts' depths are
/// constants; the direction is recomputed from x, so it carries derivatives. Gravity,
/// accumulated forces and the plane check take no part.
///
/// The model reads the particles' inverse masses and stiffnesses and the contacts' depths
/// and indices; it keeps references to both lists, which must outlive it.
class LinearizedStepModel {
public:
    template <typename Scalar>
    using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
    /// J(k, l) = ∂ output k / ∂ input l, sparse: a particle's rows touch only its own
    /// columns and those of its contact partners' positions.
    using Jacobian = Eigen::SparseMatrix<double, Eigen::RowMajor>;

    LinearizedStepModel(const std::vector<Particle>& particles,
                        const std::vector<ContactPoint>& contacts, float damping, float dt);

    /// The model's output for `input` (6N numbers in the order of particleStateVector), in
    /// double precision on any scalar type with the usual arithmetic and sqrt, so also on
    /// derivative-carrying numbers.
    template <typename Scalar>
    Vector<Scalar> operator()(const Vector<Scalar>& input) const;

    /// ∂ operator()(input) / ∂ input, 6N × 6N, assembled contact by contact from the
    /// derivatives of each contact's direction with respect to its six position inputs.
    Jacobian jacobian(const Eigen::VectorXd& input) const;

private:
    // Direction from A's to B's centre, d / |d|, for d = B's position − A's. Coincident
    // centres have no direction: the contact's own normal stands in, as a constant.
    template <typename Scalar>
    static Vector3T<Scalar> contactDirection(const Vector3T<Scalar>& d, const ContactPoint& contact);

    // depth · larger stiffness of the contact's two particles.
    double contactStrength(const ContactPoint& contact) const;
    // inverseMass · dt of a particle, formed in single precision.
    double velocityWeight(unsigned particle) const;

    const std::vector<Particle>& particles_;
    const std::vector<ContactPoint>& contacts_;
    float dt_;
    double velocityFactor_; // (1 − damping)^dt, single precision
};

/// covariance := J · covariance · Jᵀ in place, for a square J and a covariance of its size,
/// exploiting the sparsity of J: two passes of nnz(J) × size multiply-adds, no temporary of
/// the covariance's size.
void propagateCovariance(const LinearizedStepModel::Jacobian& jacobian,
                         Eigen::MatrixXd& covariance);

template <typename Scalar>
Vector3T<Scalar> LinearizedStepModel::contactDirection(const Vector3T<Scalar>& d,
                                                       const ContactPoint& contact)
{
    const Scalar length = lengthOf(d);
    Vector3T<Scalar> direction;
    for (int axis = 0; axis < 3; ++axis) {
        direction[axis] = length == 0.0 ? Scalar(static_cast<double>(contact.normal.getElem(axis)))
                                        : Scalar(d[axis] / length);
    }
    return direction;
}

template <typename Scalar>
LinearizedStepModel::Vector<Scalar>
LinearizedStepModel::operator()(const Vector<Scalar>& input) const
{
    Vector<Scalar> state = input;
    for (const ContactPoint& contact : contacts_) {
        const Eigen::Index a = 6 * static_cast<Eigen::Index>(contact.bodyA);
        const Eigen::Index b = 6 * static_cast<Eigen::Index>(contact.bodyB);
        const Vector3T<Scalar> direction = contactDirection<Scalar>(
            state.template segment<3>(b) - state.template segment<3>(a), contact);
        const double strength = contactStrength(contact);
        const double weightA = velocityWeight(contact.bodyA);
        const double weightB = velocityWeight(contact.bodyB);
        for (int axis = 0; axis < 3; ++axis) {
            const Scalar force = strength * direction[axis];
            state[a + 3 + axis] += (-force) * weightA;
            state[b + 3 + axis] += force * weightB;
        }
    }

    const double dt = dt_;
    for (Eigen::Index base = 0; base < state.size(); base += 6) {
        for (int axis = 0; axis < 3; ++axis) {
            state[base + axis] += state[base + 3 + axis] * dt;
        }
        for (int axis = 0; axis < 3; ++axis) {
            state[base + 3 + axis] = state[base + 3 + axis] * velocityFactor_;
        }
    }
    return state;
}

} // namespace tvk
