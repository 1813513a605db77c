// Matrix3 and Matrix4: 3 x 3 and 4 x 4 single-precision matrices, column-major.
#ifndef VECTORMATH_MATRIX_H
#define VECTORMATH_MATRIX_H

#include <cmath>

#include "vectormath/column_matrix.h"
#include "vectormath/quat.h"
#include "vectormath/vector.h"

namespace Vectormath {
namespace Aos {

/// A 3 x 3 matrix of three Vector3 columns. Matrices act on column vectors: m * v.
class Matrix3 : public detail::ColumnMatrix<Matrix3, Vector3, 3> {
public:
    /// The zero matrix.
    Matrix3() = default;
    Matrix3(const Vector3& col0, const Vector3& col1, const Vector3& col2)
        : ColumnMatrix(col0, col1, col2) {}
    /// Every element set to scalar.
    explicit Matrix3(float scalar) : Matrix3(Vector3(scalar), Vector3(scalar), Vector3(scalar)) {}
    /// The rotation matrix of a unit quaternion: Matrix3(q) * v = rotate(q, v).
    explicit Matrix3(const Quat& unitQuat);

    static Matrix3 identity() { return scale(Vector3(1.0f)); }

    /// The diagonal matrix with s on the diagonal.
    static Matrix3 scale(const Vector3& s) {
        return Matrix3(Vector3(s.getX(), 0.0f, 0.0f), Vector3(0.0f, s.getY(), 0.0f),
                       Vector3(0.0f, 0.0f, s.getZ()));
    }

    // Rotations by radians about a coordinate axis, counter-clockwise looking down the axis.
    static Matrix3 rotationX(float radians) {
        const float s = std::sin(radians), c = std::cos(radians);
        return Matrix3(Vector3::xAxis(), Vector3(0.0f, c, s), Vector3(0.0f, -s, c));
    }
    static Matrix3 rotationY(float radians) {
        const float s = std::sin(radians), c = std::cos(radians);
        return Matrix3(Vector3(c, 0.0f, -s), Vector3::yAxis(), Vector3(s, 0.0f, c));
    }
    static Matrix3 rotationZ(float radians) {
        const float s = std::sin(radians), c = std::cos(radians);
        return Matrix3(Vector3(c, s, 0.0f), Vector3(-s, c, 0.0f), Vector3::zAxis());
    }
};

inline Matrix3::Matrix3(const Quat& unitQuat) {
    const float x = unitQuat.getX(), y = unitQuat.getY(), z = unitQuat.getZ(), w = unitQuat.getW();
    const float x2 = x + x, y2 = y + y, z2 = z + z;
    const float xx2 = x * x2, yy2 = y * y2, zz2 = z * z2;
    const float xy2 = x * y2, xz2 = x * z2, yz2 = y * z2;
    const float wx2 = w * x2, wy2 = w * y2, wz2 = w * z2;
    setCol0(Vector3(1.0f - yy2 - zz2, xy2 + wz2, xz2 - wy2));
    setCol1(Vector3(xy2 - wz2, 1.0f - xx2 - zz2, yz2 + wx2));
    setCol2(Vector3(xz2 + wy2, yz2 - wx2, 1.0f - xx2 - yy2));
}

/// The determinant, as the triple product dot(col2, cross(col0, col1)).
inline float determinant(const Matrix3& m) {
    return dot(m.getCol2(), cross(m.getCol0(), m.getCol1()));
}

/// The inverse by cofactors: the rows of the result are cross(col1, col2),
/// cross(col2, col0) and cross(col0, col1), each times 1 / determinant(m).
/// m must not be singular.
inline Matrix3 inverse(const Matrix3& m) {
    const Vector3 t0 = cross(m.getCol1(), m.getCol2());
    const Vector3 t1 = cross(m.getCol2(), m.getCol0());
    const Vector3 t2 = cross(m.getCol0(), m.getCol1());
    const float invDet = 1.0f / dot(m.getCol2(), t2);
    return transpose(Matrix3(t0, t1, t2)) * invDet;
}

/// A 4 x 4 matrix of four Vector4 columns, most often an affine transform: the upper 3 x 3
/// block rotates (and scales), column 3 holds the translation and the bottom row is (0, 0, 0, 1).
class Matrix4 : public detail::ColumnMatrix<Matrix4, Vector4, 4> {
public:
    /// The zero matrix.
    Matrix4() = default;
    Matrix4(const Vector4& col0, const Vector4& col1, const Vector4& col2, const Vector4& col3)
        : ColumnMatrix(col0, col1, col2, col3) {}
    /// The affine transform p -> upper3x3 * p + translation.
    Matrix4(const Matrix3& upper3x3, const Vector3& translation)
        : Matrix4(Vector4(upper3x3.getCol0(), 0.0f), Vector4(upper3x3.getCol1(), 0.0f),
                  Vector4(upper3x3.getCol2(), 0.0f), Vector4(translation, 1.0f)) {}
    /// The rigid transform p -> rotate(unitQuat, p) + translation.
    Matrix4(const Quat& unitQuat, const Vector3& translation)
        : Matrix4(Matrix3(unitQuat), translation) {}

    static Matrix4 identity() { return translation(Vector3(0.0f)); }
    /// The diagonal matrix (s, 1).
    static Matrix4 scale(const Vector3& s) { return Matrix4(Matrix3::scale(s), Vector3(0.0f)); }
    /// The transform p -> p + t.
    static Matrix4 translation(const Vector3& t) { return Matrix4(Matrix3::identity(), t); }

    /// The x, y, z rows of columns 0 to 2.
    Matrix3 getUpper3x3() const {
        return Matrix3(getCol0().getXYZ(), getCol1().getXYZ(), getCol2().getXYZ());
    }
    /// Replaces the x, y, z rows of columns 0 to 2; the bottom row is kept.
    Matrix4& setUpper3x3(const Matrix3& m) {
        for (int col = 0; col < 3; ++col) {
            (*this)[col].setXYZ(m[col]);
        }
        return *this;
    }
    /// The x, y, z rows of column 3.
    Vector3 getTranslation() const { return getCol3().getXYZ(); }
    /// Replaces the x, y, z rows of column 3; its w is kept.
    Matrix4& setTranslation(const Vector3& t) {
        (*this)[3].setXYZ(t);
        return *this;
    }

    using ColumnMatrix::operator*;

    /// The matrix times (v, 0): the translation column does not act on a vector.
    Vector4 operator*(const Vector3& v) const { return weightedColumnSum(v, 3); }
    /// The matrix times (p, 1).
    Vector4 operator*(const Point3& p) const { return weightedColumnSum(p, 3) + getCol3(); }
};

}  // namespace Aos
}  // namespace Vectormath

#endif  // VECTORMATH_MATRIX_H
