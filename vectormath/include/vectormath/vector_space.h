// Arithmetic, dot product, length and normalisation shared by Vector3, Vector4 and Quat.
#ifndef VECTORMATH_VECTOR_SPACE_H
#define VECTORMATH_VECTOR_SPACE_H

#include <cmath>
#include <functional>

#include "vectormath/elements.h"

namespace Vectormath {
namespace Aos {
namespace detail {

/// A FloatTuple that can be added, subtracted and scaled element by element.
template <class Derived, int N>
class VectorSpace : public FloatTuple<Derived, N> {
public:
    Derived operator+(const Derived& b) const { return zipElems<Derived>(*this, b, std::plus<>()); }
    Derived operator-(const Derived& b) const { return zipElems<Derived>(*this, b, std::minus<>()); }
    Derived operator-() const { return mapElems<Derived>(*this, std::negate<>()); }
    Derived operator*(float s) const {
        return mapElems<Derived>(*this, [s](float e) { return e * s; });
    }
    /// Divides every element by s (a true division per element, no reciprocal).
    Derived operator/(float s) const {
        return mapElems<Derived>(*this, [s](float e) { return e / s; });
    }
    friend Derived operator*(float s, const Derived& v) { return v * s; }

    Derived& operator+=(const Derived& b) { return self() = *this + b; }
    Derived& operator-=(const Derived& b) { return self() = *this - b; }
    Derived& operator*=(float s) { return self() = *this * s; }
    Derived& operator/=(float s) { return self() = *this / s; }

protected:
    using FloatTuple<Derived, N>::FloatTuple;

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace detail

/// a.x * b.x + a.y * b.y + a.z * b.z (+ a.w * b.w), added from left to right.
template <class T, int N>
float dot(const detail::VectorSpace<T, N>& a, const detail::VectorSpace<T, N>& b) {
    return sum(mulPerElem(a, b));
}

/// dot(v, v).
template <class T, int N>
float lengthSqr(const detail::VectorSpace<T, N>& v) {
    return dot(v, v);
}

/// Euclidean length, sqrt(dot(v, v)) in single precision.
template <class T, int N>
float length(const detail::VectorSpace<T, N>& v) {
    return std::sqrt(lengthSqr(v));
}

/// v scaled to unit length: v * (1 / length(v)). v must not be zero.
template <class T, int N>
T normalize(const detail::VectorSpace<T, N>& v) {
    return v * (1.0f / length(v));
}

}  // namespace Aos
}  // namespace Vectormath

#endif  // VECTORMATH_VECTOR_SPACE_H
