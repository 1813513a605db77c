// Matrix3 and Matrix4: layout, element access, products, inverse and transforms.
#include <array>
#include <cmath>
#include <type_traits>
#include <utility>

#include "test_support.h"

namespace {

using namespace Vectormath::Aos;
using vmtest::floatsOf;

// These sizes hold because ColumnMatrix stores only Column cols_[N], each column only float
// elems_[N], with no virtual functions. With standard layout and trivial copying, an array of
// matrices can be read as plain floats, column after column.
static_assert(sizeof(Matrix3) == 9 * sizeof(float), "Matrix3 is nine floats");
static_assert(sizeof(Matrix4) == 16 * sizeof(float), "Matrix4 is sixteen floats");
static_assert(std::is_standard_layout_v<Matrix3> && std::is_trivially_copyable_v<Matrix3>, "");
static_assert(std::is_standard_layout_v<Matrix4> && std::is_trivially_copyable_v<Matrix4>, "");
// Matrix3(const Quat&) and Matrix3(float) are explicit, so neither a quaternion nor a scalar turns
// into a matrix silently in a call or copy-initialisation. Dropping either explicit makes this
// assertion fail.
static_assert(!std::is_convertible_v<Quat, Matrix3> && !std::is_convertible_v<float, Matrix3>, "");

// This is π/2 rounded to float, so its cosine is a tiny nonzero value, not 0. That is why the
// quarter-turn checks below use a tolerance instead of exact equality.
constexpr float kHalfPi = 1.57079632679489661923f;

// Rows [1 2 3; 4 5 6; 7 8 10]: determinant -3, inverse [-2/3 -4/3 1; -2/3 11/3 -2; 1 -2 1].
Matrix3 sampleMatrix() {
    // The arguments are columns, so the rows read 1 2 3 / 4 5 6 / 7 8 10. Expanding along row one
    // gives 1(50-48) - 2(40-42) + 3(32-35) = -3. With 9 in the corner the sum is -3 + 12 - 9 = 0,
    // a singular matrix.
    return Matrix3(Vector3(1.0f, 4.0f, 7.0f), Vector3(2.0f, 5.0f, 8.0f), Vector3(3.0f, 6.0f, 10.0f));
}

// The fixture has no state. Each TYPED_TEST below runs once for Matrix3 and once for Matrix4.
template <class T>
class MatrixAccess : public ::testing::Test {};

using MatrixTypes = ::testing::Types<Matrix3, Matrix4>;
// The third argument is the googletest name generator that labels each type's instance in the
// output.
TYPED_TEST_SUITE(MatrixAccess, MatrixTypes, vmtest::TypeNames);

TYPED_TEST(MatrixAccess, DefaultConstructedIsZero) {
    // The result is zero because every column default-constructs its elems_ through the "= {}"
    // member initialiser.
    for (float f : floatsOf(TypeParam())) {
        EXPECT_EQ(f, 0.0f);
    }
}

TYPED_TEST(MatrixAccess, AccessorsAgreeWithColumnMajorMemory) {
    // Element (col, row) gets 10 * col + row, so its value names its position: column 2, row 1
    // holds 21. With n at most 4, no two positions share a value.
    constexpr int n = TypeParam::size;
    TypeParam m;
    for (int col = 0; col < n; ++col) {
        for (int row = 0; row < n; ++row) {
            // setElem returns self(), so the address comparison proves the chain hands back this
            // object, not a copy.
            EXPECT_EQ(&m.setElem(col, row, static_cast<float>(10 * col + row)), &m);
        }
    }
    const auto memory = floatsOf(m);
    for (int col = 0; col < n; ++col) {
        for (int row = 0; row < n; ++row) {
            const float expected = static_cast<float>(10 * col + row);
            // In column-major storage, element (col, row) sits at index col * n + row. In a
            // Matrix4, column 2, row 1 is index 9, holding 21.
            EXPECT_EQ(memory[col * n + row], expected) << "column " << col << ", row " << row;
            EXPECT_EQ(m.getElem(col, row), expected);
            EXPECT_EQ(m[col][row], expected);
            EXPECT_EQ(std::as_const(m)[col][row], expected);
            EXPECT_EQ(m.getCol(col)[row], expected);
            // getRow builds a new Column from element row of each column. It is a copy, so rows
            // get no address check, unlike the columns below.
            EXPECT_EQ(m.getRow(row)[col], expected);
        }
    }
    EXPECT_EQ(&m.getCol0(), &m[0]);
    EXPECT_EQ(&m.getCol1(), &m[1]);
    EXPECT_EQ(&m.getCol2(), &m[2]);
    // getCol3 exists only when N > 3, through enable_if, so the call must sit under if constexpr
    // for the Matrix3 instance to compile.
    if constexpr (n == 4) {
        EXPECT_EQ(&m.getCol3(), &m[3]);
    }
}

TYPED_TEST(MatrixAccess, ColumnSettersReplaceOneColumn) {
    using Column = std::decay_t<decltype(TypeParam().getCol0())>;
    constexpr int n = TypeParam::size;
    TypeParam m;
    EXPECT_EQ(&m.setCol0(Column(1.0f)).setCol1(Column(2.0f)).setCol2(Column(3.0f)), &m);
    if constexpr (n == 4) {
        EXPECT_EQ(&m.setCol3(Column(4.0f)), &m);
    }
    EXPECT_EQ(&m.setCol(1, Column(-1.0f)), &m);
    m[2] = Column(-2.0f);  // the non-const subscript is a reference to the column
    // Column 0 keeps 1 from setCol0, column 1 gets -1 from setCol, column 2 gets -2 through the
    // subscript, and column 3 keeps 4. Matrix3 reads only the first three entries.
    const float expected[] = {1.0f, -1.0f, -2.0f, 4.0f};
    for (int col = 0; col < n; ++col) {
        EXPECT_VM_EQ(m.getCol(col), Column(expected[col]));
    }
}

TEST(Matrix3Construction, NamedMatricesHaveTheirClosedForms) {
    const Matrix3 m(Vector3(1.0f, 2.0f, 3.0f), Vector3(4.0f, 5.0f, 6.0f), Vector3(7.0f, 8.0f, 9.0f));
    // The constructor takes columns, so memory holds the nine floats in argument order.
    EXPECT_EQ(floatsOf(m),
              (std::array<float, 9>{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f}));
    EXPECT_VM_EQ(Matrix3(2.0f), Matrix3(Vector3(2.0f), Vector3(2.0f), Vector3(2.0f)));
    const Matrix3 identity = Matrix3::identity();
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(identity.getElem(col, row), col == row ? 1.0f : 0.0f);
        }
    }
    // The diagonal scale multiplies per element: (2·1, 3·1, 4·-1).
    EXPECT_VM_EQ(Matrix3::scale(Vector3(2.0f, 3.0f, 4.0f)) * Vector3(1.0f, 1.0f, -1.0f),
                 Vector3(2.0f, 3.0f, -4.0f));
}

TEST(Matrix3Arithmetic, ProductsAreRowTimesColumn) {
    // The product is col0·1 + col1·(-1) + col2·2 = (1,4,7) - (2,5,8) + (6,12,20) = (5, 11, 19),
    // the row-times-column result.
    const Matrix3 m = sampleMatrix();
    // Rows [1 2 3; 4 5 6; 7 8 10] times (1, -1, 2).
    EXPECT_VM_EQ(m * Vector3(1.0f, -1.0f, 2.0f), Vector3(5.0f, 11.0f, 19.0f));
    EXPECT_VM_EQ(Matrix3::identity() * m, m);
    EXPECT_VM_EQ(m * Matrix3::identity(), m);

    // b is not symmetric, so a * b differs from a * transpose(b). With small integer entries every
    // float sum is exact, so the row-by-column dot products must match bit for bit.
    const Matrix3 a = m, b = transpose(m) * 2.0f;
    const Matrix3 ab = a * b;
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(ab.getElem(col, row), dot(a.getRow(row), b.getCol(col)));
        }
    }
    const Vector3 v(2.0f, -3.0f, 1.0f);
    EXPECT_VM_EQ(ab * v, a * (b * v));
    Matrix3 c = a;
    // operator*= forms the whole product before assigning, so no column of c is overwritten while
    // later columns still read it.
    EXPECT_EQ(&(c *= b), &c);
    EXPECT_VM_EQ(c, ab);
}

TEST(Matrix3Arithmetic, LinearOperationsActPerElement) {
    // b is 4 times the identity, so adding or subtracting it changes only the diagonal.
    const Matrix3 a = sampleMatrix(), b = Matrix3::identity() * 4.0f;
    const Matrix3 sum = a + b;
    const Matrix3 difference = a - b;
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(sum.getElem(col, row), a.getElem(col, row) + b.getElem(col, row));
            EXPECT_EQ(difference.getElem(col, row), a.getElem(col, row) - b.getElem(col, row));
            EXPECT_EQ((-a).getElem(col, row), -a.getElem(col, row));
            EXPECT_EQ((a * 0.5f).getElem(col, row), 0.5f * a.getElem(col, row));
        }
    }
    EXPECT_VM_EQ(0.5f * a, a * 0.5f);
    Matrix3 c = a;
    c += b;
    EXPECT_VM_EQ(c, sum);
    // After one addition, two subtractions leave a - b.
    c -= b;
    c -= b;
    EXPECT_VM_EQ(c, difference);
    c *= 2.0f;
    EXPECT_VM_EQ(c, difference * 2.0f);
}

TEST(Matrix3Transpose, SwapsRowsAndColumns) {
    const Matrix3 m = sampleMatrix();
    const Matrix3 t = transpose(m);
    for (int i = 0; i < 3; ++i) {
        EXPECT_VM_EQ(t.getCol(i), m.getRow(i));
        EXPECT_VM_EQ(t.getRow(i), m.getCol(i));
    }
    EXPECT_VM_EQ(transpose(t), m);
    // rotationZ(0) is exactly the identity, since sin 0 = 0 and cos 0 = 1. So b = 3I +
    // transpose(m) has integer entries, and the transpose rule can be checked exactly.
    const Matrix3 b = Matrix3::rotationZ(0.0f) * 3.0f + t;
    EXPECT_VM_EQ(transpose(m * b), transpose(b) * transpose(m));
}

TEST(Matrix3Inverse, DeterminantAndInverseOfAKnownMatrix) {
    const Matrix3 m = sampleMatrix();
    // cross((1,4,7), (2,5,8)) = (-3, 6, -3), and its dot with column 2 (3,6,10) is -9 + 36 - 30 =
    // -3, exact in float.
    EXPECT_EQ(determinant(m), -3.0f);
    const Matrix3 expected(Vector3(-2.0f / 3.0f, -2.0f / 3.0f, 1.0f),
                           Vector3(-4.0f / 3.0f, 11.0f / 3.0f, -2.0f), Vector3(1.0f, -2.0f, 1.0f));
    // Thirds are not representable, and the cofactors are multiplied by a rounded 1 / -3, so this
    // comparison needs a tolerance.
    EXPECT_VM_NEAR(inverse(m), expected, 1e-6);
    EXPECT_EQ(determinant(Matrix3::scale(Vector3(2.0f, 3.0f, 4.0f))), 24.0f);
    // Every cofactor and 1/det here is a power of two. The first cofactor is (2,0,0), det is 4,
    // and invDet is 0.25, so the inverse comes out exact.
    EXPECT_VM_EQ(inverse(Matrix3::scale(Vector3(2.0f, 4.0f, 0.5f))),
                 Matrix3::scale(Vector3(0.5f, 0.25f, 2.0f)));
    // Swapping two columns flips the sign of the determinant.
    EXPECT_EQ(determinant(Matrix3(m.getCol1(), m.getCol0(), m.getCol2())), 3.0f);
}

TEST(Matrix3Inverse, InvertsWellConditionedMatrices) {
    vmtest::Random random(11);
    for (int n = 0; n < vmtest::kRandomCases; ++n) {
        const Matrix3 a = random.wellConditionedMatrix(), b = random.wellConditionedMatrix();
        const Matrix3 inv = inverse(a);
        // Both orders are checked because the cofactor inverse is only approximately two-sided in
        // float.
        EXPECT_VM_NEAR(inv * a, Matrix3::identity(), 1e-5) << "a = " << a;
        EXPECT_VM_NEAR(a * inv, Matrix3::identity(), 1e-5) << "a = " << a;
        EXPECT_NEAR(determinant(a) * determinant(inv), 1.0f, 1e-5f);
        // The ratio makes the check relative, whatever the size of the determinants.
        EXPECT_NEAR(determinant(a * b) / (determinant(a) * determinant(b)), 1.0f, 1e-5f);
    }
}

TEST(Matrix3Rotation, QuaternionMatrixIsAProperRotation) {
    vmtest::Random random(12);
    for (int n = 0; n < vmtest::kRandomCases; ++n) {
        const Quat p = random.unitQuat(), q = random.unitQuat();
        const Matrix3 r(q);
        // An orthogonal matrix with determinant +1 is a rotation. A reflection would also pass the
        // orthogonality check but give -1.
        EXPECT_VM_NEAR(transpose(r) * r, Matrix3::identity(), 1e-6) << "q = " << q;
        EXPECT_NEAR(determinant(r), 1.0f, 1e-6f);
        EXPECT_VM_NEAR(Matrix3(conj(q)), transpose(r), 1e-6);
        // The Hamilton product rotates by q then by p, matching the matrix product, which applies
        // r first.
        EXPECT_VM_NEAR(Matrix3(p * q), Matrix3(p) * r, 1e-6);
        EXPECT_VM_NEAR(inverse(r), transpose(r), 1e-6);
    }
    // For (0,0,0,1) every product term is zero and the diagonal is 1 - 0 - 0, so the match is
    // exact.
    EXPECT_VM_EQ(Matrix3(Quat::identity()), Matrix3::identity());
}

TEST(Matrix3Rotation, AxisRotationsAgreeWithQuaternionsAndTurnRightHanded) {
    vmtest::Random random(13);
    for (int n = 0; n < 50; ++n) {
        // A range slightly wider than ±π covers a full turn in both directions.
        const float angle = random.uniform(-3.2f, 3.2f);
        EXPECT_VM_NEAR(Matrix3::rotationX(angle), Matrix3(Quat::rotationX(angle)), 1e-6);
        EXPECT_VM_NEAR(Matrix3::rotationY(angle), Matrix3(Quat::rotationY(angle)), 1e-6);
        EXPECT_VM_NEAR(Matrix3::rotationZ(angle), Matrix3(Quat::rotationZ(angle)), 1e-6);
    }
    // For right-handed turns, a quarter turn about z takes x to y, about x takes y to z, and about
    // y takes z to x.
    EXPECT_VM_NEAR(Matrix3::rotationZ(kHalfPi) * Vector3::xAxis(), Vector3::yAxis(), 1e-7);
    EXPECT_VM_NEAR(Matrix3::rotationX(kHalfPi) * Vector3::yAxis(), Vector3::zAxis(), 1e-7);
    EXPECT_VM_NEAR(Matrix3::rotationY(kHalfPi) * Vector3::zAxis(), Vector3::xAxis(), 1e-7);
}

TEST(Matrix4Construction, AffineFormsHaveTheirClosedForms) {
    const Matrix3 r = sampleMatrix();
    const Vector3 t(10.0f, 20.0f, 30.0f);
    const Matrix4 m(r, t);
    // r's columns get w = 0 and t becomes column 3 with w = 1.
    EXPECT_EQ(floatsOf(m), (std::array<float, 16>{1.0f, 4.0f, 7.0f, 0.0f, 2.0f, 5.0f, 8.0f, 0.0f, 3.0f, 6.0f,
                                                  10.0f, 0.0f, 10.0f, 20.0f, 30.0f, 1.0f}));
    EXPECT_VM_EQ(m.getUpper3x3(), r);
    EXPECT_VM_EQ(m.getTranslation(), t);

    const Quat q = Quat::rotation(0.7f, normalize(Vector3(1.0f, 2.0f, 3.0f)));
    EXPECT_VM_EQ(Matrix4(q, t), Matrix4(Matrix3(q), t));
    EXPECT_VM_EQ(Matrix4::identity(), Matrix4(Matrix3::identity(), Vector3(0.0f)));
    EXPECT_VM_EQ(Matrix4::translation(t), Matrix4(Matrix3::identity(), t));
    EXPECT_VM_EQ(Matrix4::scale(Vector3(2.0f, 3.0f, 4.0f)) * Vector4(1.0f),
                 Vector4(2.0f, 3.0f, 4.0f, 1.0f));
}

TEST(Matrix4Construction, BlockSettersKeepTheRest) {
    // Row 3 starts as (1, 2, 3, 4), and setUpper3x3 must leave it alone.
    Matrix4 m(Vector4(1.0f), Vector4(2.0f), Vector4(3.0f), Vector4(4.0f));
    EXPECT_EQ(&m.setUpper3x3(sampleMatrix()), &m);
    EXPECT_VM_EQ(m.getUpper3x3(), sampleMatrix());
    EXPECT_VM_EQ(m.getRow(3), Vector4(1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_VM_EQ(m.getCol3(), Vector4(4.0f));
    EXPECT_EQ(&m.setTranslation(Vector3(-1.0f, -2.0f, -3.0f)), &m);
    // Only x, y and z of column 3 change, so w stays 4 rather than becoming 1.
    EXPECT_VM_EQ(m.getCol3(), Vector4(-1.0f, -2.0f, -3.0f, 4.0f));
    EXPECT_VM_EQ(m.getUpper3x3(), sampleMatrix());
}

TEST(Matrix4Transform, PointsAreTranslatedAndVectorsAreNot) {
    const Matrix3 r = sampleMatrix();
    const Vector3 t(10.0f, 20.0f, 30.0f);
    // m's rows are [1 2 3 10; 4 5 6 20; 7 8 10 30; 0 0 0 1]. Times (1, 2, 3, 4), row one gives 1 +
    // 4 + 9 + 40 = 54, and the others give 112, 173 and 4.
    const Matrix4 m(r, t);
    const Point3 p(1.0f, -1.0f, 2.0f);
    const Vector3 v(1.0f, -1.0f, 2.0f);
    // The Point3 product adds column 3, while the Vector3 product sums only the first three
    // columns.
    EXPECT_VM_EQ(m * p, Vector4(r * Vector3(p) + t, 1.0f));
    EXPECT_VM_EQ(m * v, Vector4(r * v, 0.0f));
    EXPECT_VM_EQ(m * Vector4(p), m * p);
    EXPECT_VM_EQ(m * Vector4(v, 0.0f), m * v);
    EXPECT_VM_EQ(Matrix4::translation(t) * p, Vector4(Vector3(p) + t, 1.0f));
    // A general Vector4: rows of m times (1, 2, 3, 4).
    EXPECT_VM_EQ(m * Vector4(1.0f, 2.0f, 3.0f, 4.0f), Vector4(54.0f, 112.0f, 173.0f, 4.0f));
}

TEST(Matrix4Transform, ProductsComposeRigidTransforms) {
    vmtest::Random random(14);
    for (int n = 0; n < vmtest::kRandomCases; ++n) {
        const Quat qa = random.unitQuat(), qb = random.unitQuat();
        const Vector3 ta = random.vector(10.0f), tb = random.vector(10.0f);
        const Point3 p(random.vector(10.0f));
        const Matrix4 a(qa, ta), b(qb, tb);
        // (a b) p = a (b p) = rotate(qa, rotate(qb, p) + tb) + ta
        const Vector3 expected = rotate(qa, rotate(qb, Vector3(p)) + tb) + ta;
        EXPECT_VM_NEAR((a * b) * p, Vector4(expected, 1.0f), 2e-6);
        EXPECT_VM_NEAR(a * (b * p), Vector4(expected, 1.0f), 2e-6);
        EXPECT_VM_NEAR(a * b, Matrix4(qa * qb, rotate(qa, tb) + ta), 2e-6);
        // Columns 0 to 2 have w = 0 and column 3 has w = 1, so row 3 of the product is built from
        // exact zeros and one 1. That allows a tolerance of zero.
        EXPECT_VM_NEAR((a * b).getRow(3), Vector4(0.0f, 0.0f, 0.0f, 1.0f), 0.0);
    }
}

TEST(Matrix4Arithmetic, LinearOperationsAndTranspose) {
    const Matrix4 a(sampleMatrix(), Vector3(1.0f, 2.0f, 3.0f));
    const Matrix4 b = Matrix4::scale(Vector3(2.0f, 4.0f, 8.0f));
    const Matrix4 sum = a + b, difference = a - b, scaled = a * 0.5f, negated = -a;
    const Matrix4 t = transpose(a);
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(sum.getElem(col, row), a.getElem(col, row) + b.getElem(col, row));
            EXPECT_EQ(difference.getElem(col, row), a.getElem(col, row) - b.getElem(col, row));
            EXPECT_EQ(scaled.getElem(col, row), 0.5f * a.getElem(col, row));
            EXPECT_EQ(negated.getElem(col, row), -a.getElem(col, row));
            EXPECT_EQ(t.getElem(col, row), a.getElem(row, col));
        }
    }
    EXPECT_VM_EQ(2.0f * a, a * 2.0f);
    // a has integer entries and b has a power-of-two diagonal, so both sides are exact.
    EXPECT_VM_EQ(transpose(a * b), transpose(b) * transpose(a));
    EXPECT_VM_EQ(Matrix4::identity() * a, a);
}

TEST(MatrixOutput, WritesRows) {
    // Following ColumnMatrix's operator<<, elements within a row are separated by ", " and rows by
    // "; ", in the stream's default format.
    EXPECT_EQ(vmtest::show(sampleMatrix()), "[1, 2, 3; 4, 5, 6; 7, 8, 10]");
    EXPECT_EQ(vmtest::show(Matrix4::translation(Vector3(5.0f, 6.0f, 7.0f))),
              "[1, 0, 0, 5; 0, 1, 0, 6; 0, 0, 1, 7; 0, 0, 0, 1]");
}

}  // namespace
