#pragma once

// The plain step's building blocks (the core's physics/ headers: contact laws, push-out and
// mirror, integrator, quaternion step, world inverse inertia, plane impulse) on the step
// models' numbers: double, and the derivative-carrying Dual of Dual.h. What a Dual needs
// beyond its own arithmetic is here, next to it:
// - Its arithmetic returns expressions (a sum of two Duals is not a Dual until it is stored),
//   where a block passes a scalar of type S: a vector times or divided by such a scalar, and
//   a select of two scalars, one of them an expression. These overloads live in the Dual's
//   own namespace, where the blocks' calls find them by argument-dependent lookup.
// - Its comparisons give bool, so its masks are those of a single value (physics/Lanes.h).
// And the conversions between the models' Eigen vectors and quaternions and the blocks'.
#include "step/Dual.h"
#include "step/StepEnvironment.h"

#include "physics/LinearMotion.h"
#include "physics/ParticleLaws.h"
#include "physics/PlaneContact.h"
#include "physics/RigidMotion.h"

#include <type_traits>

namespace Eigen {

template <typename D, typename E, std::enable_if_t<!std::is_same_v<D, E>, int> = 0>
tvk::physics::Vec3<AutoDiffScalar<D>> operator*(const tvk::physics::Vec3<AutoDiffScalar<D>>& v,
                                                const AutoDiffScalar<E>& s)
{
    const AutoDiffScalar<D> scale(s);
    return v * scale;
}

template <typename D, typename E, std::enable_if_t<!std::is_same_v<D, E>, int> = 0>
tvk::physics::Vec3<AutoDiffScalar<D>> operator/(const tvk::physics::Vec3<AutoDiffScalar<D>>& v,
                                                const AutoDiffScalar<E>& s)
{
    const AutoDiffScalar<D> divisor(s);
    return v / divisor;
}

/// The select of a single value for Duals of which one is an expression: a Dual with the
/// value and derivatives of `ifTrue` where `condition` holds, else of `ifFalse`.
template <typename A, typename B, std::enable_if_t<!std::is_same_v<A, B>, int> = 0>
auto select(bool condition, const AutoDiffScalar<A>& ifTrue, const AutoDiffScalar<B>& ifFalse)
{
    using Plain = AutoDiffScalar<typename internal::remove_all<A>::type::PlainObject>;
    return condition ? Plain(ifTrue) : Plain(ifFalse);
}

} // namespace Eigen

namespace tvk {
namespace mixture {

template <typename Scalar>
physics::Vec3<Scalar> lanes(const Vec3<Scalar>& v)
{
    return {v.x(), v.y(), v.z()};
}

/// A constant vector of the scalar type (no derivatives).
template <typename Scalar>
physics::Vec3<Scalar> constantLanes(const Eigen::Vector3d& v)
{
    return {constant<Scalar>(v.x()), constant<Scalar>(v.y()), constant<Scalar>(v.z())};
}

template <typename Scalar>
Vec3<Scalar> eigen(const physics::Vec3<Scalar>& v)
{
    return Vec3<Scalar>(v.x, v.y, v.z);
}

/// A constant matrix of the scalar type.
template <typename Scalar>
physics::Mat3<Scalar> constantLanes(const Matrix3d& m)
{
    return {constantLanes<Scalar>(Eigen::Vector3d(m.col(0))), constantLanes<Scalar>(Eigen::Vector3d(m.col(1))),
            constantLanes<Scalar>(Eigen::Vector3d(m.col(2)))};
}

/// The world's integration of a body's linear motion (physics::linearMotion) on a model's
/// state: the force (N) over the inverse mass (1/kg), gravity where the world's gravity
/// reaches the body, the step and the damping factor of `constants`.
template <typename Scalar>
void integrateLinear(Vec3<Scalar>& position, Vec3<Scalar>& velocity, const Vec3<Scalar>& force, double inverseMass,
                     const StepConstants& constants)
{
    physics::Vec3<Scalar> p = lanes(position);
    physics::Vec3<Scalar> v = lanes(velocity);
    physics::linearMotion(p, v, lanes(force), constantLanes<Scalar>(constants.gravity), constant<Scalar>(inverseMass),
                          physics::fallsUnderGravity(constants.gravityActive, static_cast<float>(inverseMass)),
                          constant<Scalar>(constants.dt), constant<Scalar>(constants.velocityFactor));
    position = eigen(p);
    velocity = eigen(v);
}

} // namespace mixture
} // namespace tvk
