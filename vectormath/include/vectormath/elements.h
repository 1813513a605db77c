// Storage, element access and per-element functions shared by Vector3, Point3, Vector4
// and Quat.
#ifndef VECTORMATH_ELEMENTS_H
#define VECTORMATH_ELEMENTS_H

#include <cassert>
#include <cmath>
#include <functional>
#include <ostream>
#include <type_traits>

namespace Vectormath {
namespace Aos {
namespace detail {

/// N floats and nothing else: the layout of float[N], with no padding and no virtual
/// functions, so that arrays of these types can be handed to code that reads plain floats.
/// Derived is the concrete type, which the setters return so that calls can be chained.
/// Every element starts at zero.
template <class Derived, int N>
class FloatTuple {
public:
    /// Number of elements.
    static constexpr int size = N;

    float getX() const { return elems_[0]; }
    float getY() const { return elems_[1]; }
    float getZ() const { return elems_[2]; }
    template <int M = N, std::enable_if_t<(M > 3), int> = 0>
    float getW() const { return elems_[3]; }

    Derived& setX(float x) { return setElem(0, x); }
    Derived& setY(float y) { return setElem(1, y); }
    Derived& setZ(float z) { return setElem(2, z); }
    template <int M = N, std::enable_if_t<(M > 3), int> = 0>
    Derived& setW(float w) { return setElem(3, w); }

    /// Element i: 0 is x, 1 is y, 2 is z, 3 is w.
    float getElem(int i) const { return (*this)[i]; }
    Derived& setElem(int i, float value) {
        (*this)[i] = value;
        return static_cast<Derived&>(*this);
    }

    float operator[](int i) const {
        assert(i >= 0 && i < N);
        return elems_[i];
    }
    float& operator[](int i) {
        assert(i >= 0 && i < N);
        return elems_[i];
    }

protected:
    FloatTuple() = default;

    /// One float per element, x first.
    template <class... Floats>
    explicit FloatTuple(Floats... values) : elems_{values...} {
        static_assert(sizeof...(Floats) == N, "one value per element");
    }

private:
    float elems_[N] = {};
};

/// The Result whose element i is op(a[i]).
template <class Result, class A, class Op>
Result mapElems(const A& a, Op op) {
    Result result;
    for (int i = 0; i < Result::size; ++i) {
        result[i] = op(a[i]);
    }
    return result;
}

/// The Result whose element i is op(a[i], b[i]).
template <class Result, class A, class B, class Op>
Result zipElems(const A& a, const B& b, Op op) {
    Result result;
    for (int i = 0; i < Result::size; ++i) {
        result[i] = op(a[i], b[i]);
    }
    return result;
}

/// op(...op(op(a[0], a[1]), a[2])..., a[N-1]): the elements combined from left to right.
template <class Derived, int N, class Op>
float foldElems(const FloatTuple<Derived, N>& a, Op op) {
    float result = a[0];
    for (int i = 1; i < N; ++i) {
        result = op(result, a[i]);
    }
    return result;
}

/// Writes "(x, y, z)", or "(x, y, z, w)", with the stream's number format.
template <class Derived, int N>
std::ostream& operator<<(std::ostream& os, const FloatTuple<Derived, N>& t) {
    os << '(';
    for (int i = 0; i < N; ++i) {
        os << (i > 0 ? ", " : "") << t[i];
    }
    return os << ')';
}

}  // namespace detail

// Per-element functions of Vector3, Point3, Vector4 and Quat. Both arguments have the
// same type; the result has that type too.

template <class T, int N>
T mulPerElem(const detail::FloatTuple<T, N>& a, const detail::FloatTuple<T, N>& b) {
    return detail::zipElems<T>(a, b, std::multiplies<>());
}

template <class T, int N>
T divPerElem(const detail::FloatTuple<T, N>& a, const detail::FloatTuple<T, N>& b) {
    return detail::zipElems<T>(a, b, std::divides<>());
}

template <class T, int N>
T absPerElem(const detail::FloatTuple<T, N>& a) {
    return detail::mapElems<T>(a, [](float e) { return std::fabs(e); });
}

/// Element i is the smaller of a[i] and b[i] (a NaN loses to a number).
template <class T, int N>
T minPerElem(const detail::FloatTuple<T, N>& a, const detail::FloatTuple<T, N>& b) {
    return detail::zipElems<T>(a, b, [](float p, float q) { return std::fmin(p, q); });
}

/// Element i is the larger of a[i] and b[i] (a NaN loses to a number).
template <class T, int N>
T maxPerElem(const detail::FloatTuple<T, N>& a, const detail::FloatTuple<T, N>& b) {
    return detail::zipElems<T>(a, b, [](float p, float q) { return std::fmax(p, q); });
}

/// The smallest element.
template <class T, int N>
float minElem(const detail::FloatTuple<T, N>& a) {
    return detail::foldElems(a, [](float p, float q) { return std::fmin(p, q); });
}

/// The largest element.
template <class T, int N>
float maxElem(const detail::FloatTuple<T, N>& a) {
    return detail::foldElems(a, [](float p, float q) { return std::fmax(p, q); });
}

/// x + y + z (+ w), added from left to right.
template <class T, int N>
float sum(const detail::FloatTuple<T, N>& a) {
    return detail::foldElems(a, std::plus<>());
}

}  // namespace Aos
}  // namespace Vectormath

#endif  // VECTORMATH_ELEMENTS_H
