// Storage, column access and arithmetic shared by Matrix3 and Matrix4.
#ifndef VECTORMATH_COLUMN_MATRIX_H
#define VECTORMATH_COLUMN_MATRIX_H

#include <cassert>
#include <functional>
#include <ostream>
#include <type_traits>

#include "vectormath/elements.h"

namespace Vectormath {
namespace Aos {
namespace detail {

/// A square N x N matrix stored as N columns of type Column, column-major, with no padding:
/// the layout of float[N * N], column after column. Every element starts at zero.
template <class Derived, class Column, int N>
class ColumnMatrix {
public:
    /// Number of columns (and of rows).
    static constexpr int size = N;

    const Column& getCol0() const { return cols_[0]; }
    const Column& getCol1() const { return cols_[1]; }
    const Column& getCol2() const { return cols_[2]; }
    template <int M = N, std::enable_if_t<(M > 3), int> = 0>
    const Column& getCol3() const { return cols_[3]; }

    Derived& setCol0(const Column& c) { return setCol(0, c); }
    Derived& setCol1(const Column& c) { return setCol(1, c); }
    Derived& setCol2(const Column& c) { return setCol(2, c); }
    template <int M = N, std::enable_if_t<(M > 3), int> = 0>
    Derived& setCol3(const Column& c) { return setCol(3, c); }

    const Column& getCol(int col) const { return (*this)[col]; }
    Derived& setCol(int col, const Column& c) {
        (*this)[col] = c;
        return self();
    }

    /// Row row, as a value of the column type.
    Column getRow(int row) const {
        Column result;
        for (int col = 0; col < N; ++col) {
            result[col] = (*this)[col][row];
        }
        return result;
    }

    float getElem(int col, int row) const { return (*this)[col][row]; }
    Derived& setElem(int col, int row, float value) {
        (*this)[col][row] = value;
        return self();
    }

    /// Column col.
    const Column& operator[](int col) const {
        assert(col >= 0 && col < N);
        return cols_[col];
    }
    Column& operator[](int col) {
        assert(col >= 0 && col < N);
        return cols_[col];
    }

    Derived operator+(const Derived& b) const { return zipElems<Derived>(*this, b, std::plus<>()); }
    Derived operator-(const Derived& b) const { return zipElems<Derived>(*this, b, std::minus<>()); }
    Derived operator-() const { return mapElems<Derived>(*this, std::negate<>()); }
    Derived operator*(float s) const {
        return mapElems<Derived>(*this, [s](const Column& c) { return c * s; });
    }
    friend Derived operator*(float s, const Derived& m) { return m * s; }

    /// The matrix times the column vector v.
    Column operator*(const Column& v) const { return weightedColumnSum(v, N); }

    /// The matrix product: column i of the result is this matrix times column i of m.
    Derived operator*(const Derived& m) const {
        return mapElems<Derived>(m, [this](const Column& c) { return *this * c; });
    }

    Derived& operator+=(const Derived& b) { return self() = *this + b; }
    Derived& operator-=(const Derived& b) { return self() = *this - b; }
    Derived& operator*=(float s) { return self() = *this * s; }
    Derived& operator*=(const Derived& m) { return self() = *this * m; }

protected:
    ColumnMatrix() = default;

    /// One column per argument, column 0 first.
    template <class... Columns>
    explicit ColumnMatrix(const Columns&... cols) : cols_{cols...} {
        static_assert(sizeof...(Columns) == N, "one value per column");
    }

    /// col0 * weights[0] + col1 * weights[1] + ... over the first count columns, added
    /// from left to right: each row is ((c0 w0 + c1 w1) + c2 w2) + ...
    template <class Weights>
    Column weightedColumnSum(const Weights& weights, int count) const {
        Column result = cols_[0] * weights[0];
        for (int col = 1; col < count; ++col) {
            result = result + cols_[col] * weights[col];
        }
        return result;
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    Column cols_[N];
};

/// Writes the rows: "[a, b, c; d, e, f; g, h, i]", with the stream's number format.
template <class Derived, class Column, int N>
std::ostream& operator<<(std::ostream& os, const ColumnMatrix<Derived, Column, N>& m) {
    os << '[';
    for (int row = 0; row < N; ++row) {
        for (int col = 0; col < N; ++col) {
            os << (col > 0 ? ", " : (row > 0 ? "; " : "")) << m.getElem(col, row);
        }
    }
    return os << ']';
}

}  // namespace detail

/// The transpose: column i of the result is row i of m.
template <class T, class Column, int N>
T transpose(const detail::ColumnMatrix<T, Column, N>& m) {
    T result;
    for (int col = 0; col < N; ++col) {
        result[col] = m.getRow(col);
    }
    return result;
}

}  // namespace Aos
}  // namespace Vectormath

#endif  // VECTORMATH_COLUMN_MATRIX_H
