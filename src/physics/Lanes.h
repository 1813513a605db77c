#pragma once

// The building blocks of the plain step (physics/) are templates on the scalar type S:
// float for the world's own step, a SIMD batch of floats (one ensemble member per lane) for
// the batched ensemble stepper, and derivative-carrying numbers where a law is
// differentiated. Their branch decisions are masks: a comparison of two S gives bool for a
// single value and a mask of lanes for a batch, and select(mask, a, b) takes a where the
// mask is set and b elsewhere. So a block is written once as straight-line code whose every
// lane does the arithmetic of the scalar step, in the same order; where no lane needs the
// rest of a block, any(mask) lets it return early, as the scalar step does.
//
// For a batch type, select() is the batch library's own, found by argument-dependent
// lookup. Both sides of a select are evaluated: a discarded side may divide by zero or
// overflow, which IEEE arithmetic answers without trapping.
#include <type_traits>
#include <utility>

/// Marks a building block: a few operations called from the innermost loops of a step,
/// inlined into them whatever the compiler's size estimates say (a call costs as much as
/// the work, and a batch passed by reference would go through memory).
#if defined(__GNUC__)
#define TVK_BLOCK inline __attribute__((always_inline))
#else
#define TVK_BLOCK inline
#endif

namespace tvk {
namespace physics {

template <typename S>
struct Vec3;
template <typename S>
struct Quaternion;
template <typename S>
struct Mat3;

namespace detail {
// The types of several scalars, whose select() goes element by element.
template <typename T>
struct IsComposite : std::false_type {};
template <typename S>
struct IsComposite<Vec3<S>> : std::true_type {};
template <typename S>
struct IsComposite<Quaternion<S>> : std::true_type {};
template <typename S>
struct IsComposite<Mat3<S>> : std::true_type {};
} // namespace detail

/// The mask type of the scalar type S: what a comparison of two S gives.
template <typename S>
using MaskOf = decltype(std::declval<const S&>() < std::declval<const S&>());

/// Whether the mask of a single value is set. For a batch, any() is the batch library's
/// own: whether the mask is set in some lane.
TVK_BLOCK bool any(bool mask)
{
    return mask;
}

/// `ifTrue` where `condition` holds, else `ifFalse`: the select of a single value.
template <typename T, std::enable_if_t<!detail::IsComposite<T>::value, int> = 0>
TVK_BLOCK T select(bool condition, const T& ifTrue, const T& ifFalse)
{
    return condition ? ifTrue : ifFalse;
}

} // namespace physics
} // namespace tvk
