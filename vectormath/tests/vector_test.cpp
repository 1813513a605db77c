// Vector3, Point3 and Vector4, and the element access that all vector-like types share.
#include <array>
#include <type_traits>
#include <utility>

#include "test_support.h"

namespace {

using namespace Vectormath::Aos;
using vmtest::floatsOf;

// Each type is exactly its floats, so arrays of them can be read as plain floats.
static_assert(sizeof(Vector3) == 3 * sizeof(float), "Vector3 is three floats");
static_assert(sizeof(Point3) == 3 * sizeof(float), "Point3 is three floats");
static_assert(sizeof(Vector4) == 4 * sizeof(float), "Vector4 is four floats");
static_assert(sizeof(Quat) == 4 * sizeof(float), "Quat is four floats");
// Standard layout and trivial copying are what floatsOf needs in order to read the floats through
// memcpy.
static_assert(std::is_standard_layout_v<Vector3> && std::is_trivially_copyable_v<Vector3>, "");
static_assert(std::is_standard_layout_v<Point3> && std::is_trivially_copyable_v<Point3>, "");
static_assert(std::is_standard_layout_v<Vector4> && std::is_trivially_copyable_v<Vector4>, "");
static_assert(std::is_standard_layout_v<Quat> && std::is_trivially_copyable_v<Quat>, "");

// Conversions between points and vectors must be asked for.
static_assert(!std::is_convertible_v<Point3, Vector3> && !std::is_convertible_v<Vector3, Point3>, "");
// A single float must not turn into a Vector3 implicitly, nor a Point3 into a Vector4.
static_assert(!std::is_convertible_v<float, Vector3> && !std::is_convertible_v<Point3, Vector4>, "");

template <class T>
class ElementAccess : public ::testing::Test {};

using ElementTypes = ::testing::Types<Vector3, Point3, Vector4, Quat>;
// vmtest::TypeNames names each instance after its type, as in ElementAccess/Quat.
TYPED_TEST_SUITE(ElementAccess, ElementTypes, vmtest::TypeNames);

TYPED_TEST(ElementAccess, DefaultConstructedIsZero) {
    // Every float is read from memory, so this also fails if any element is left uninitialised.
    const TypeParam v;
    for (float f : floatsOf(v)) {
        EXPECT_EQ(f, 0.0f);
    }
}

TYPED_TEST(ElementAccess, AccessorsAgreeWithMemoryOrder) {
    // TypeParam::size is the element count; the static_assert proves there is no padding, so
    // indices 0 to n - 1 cover the whole object.
    constexpr int n = TypeParam::size;
    static_assert(n * sizeof(float) == sizeof(TypeParam), "size counts every float");
    TypeParam v;
    for (int i = 0; i < n; ++i) {
        // setElem returns the object itself, which the address comparison checks.
        EXPECT_EQ(&v.setElem(i, 10.0f + static_cast<float>(i)), &v);
    }
    const auto memory = floatsOf(v);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(memory[i], 10.0f + static_cast<float>(i)) << "element " << i;
        EXPECT_EQ(v.getElem(i), memory[i]);
        // std::as_const selects the const operator[], so both subscript overloads are checked.
        EXPECT_EQ(std::as_const(v)[i], memory[i]);
        EXPECT_EQ(v[i], memory[i]);
    }
    EXPECT_EQ(v.getX(), memory[0]);
    EXPECT_EQ(v.getY(), memory[1]);
    EXPECT_EQ(v.getZ(), memory[2]);
    // With if constexpr, getW is only named for the four-element types.
    if constexpr (n == 4) {
        EXPECT_EQ(v.getW(), memory[3]);
    }
}

TYPED_TEST(ElementAccess, SettersWriteTheirElementAndChain) {
    TypeParam v;
    TypeParam& same = v.setX(1.0f).setY(2.0f).setZ(3.0f);
    EXPECT_EQ(&same, &v);
    if constexpr (TypeParam::size == 4) {
        EXPECT_EQ(&v.setW(4.0f), &v);
    }
    // This write goes through after the setters, so memory must show -5 at index 1 and the setter
    // values elsewhere.
    v[1] = -5.0f;  // the non-const subscript is a reference to the element
    const auto memory = floatsOf(v);
    EXPECT_EQ(memory[0], 1.0f);
    EXPECT_EQ(memory[1], -5.0f);
    EXPECT_EQ(memory[2], 3.0f);
    if constexpr (TypeParam::size == 4) {
        EXPECT_EQ(memory[3], 4.0f);
    }
}

TEST(VectorConstruction, ElementsLandWhereNamed) {
    EXPECT_EQ(floatsOf(Vector3(1.0f, 2.0f, 3.0f)), (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
    // The single-float constructor copies its value into every element.
    EXPECT_EQ(floatsOf(Vector3(7.0f)), (std::array<float, 3>{7.0f, 7.0f, 7.0f}));
    EXPECT_EQ(floatsOf(Point3(1.0f, 2.0f, 3.0f)), (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(floatsOf(Point3(-2.0f)), (std::array<float, 3>{-2.0f, -2.0f, -2.0f}));
    EXPECT_EQ(floatsOf(Vector4(1.0f, 2.0f, 3.0f, 4.0f)), (std::array<float, 4>{1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_EQ(floatsOf(Vector4(5.0f)), (std::array<float, 4>{5.0f, 5.0f, 5.0f, 5.0f}));

    EXPECT_VM_EQ(Vector3(Point3(1.0f, 2.0f, 3.0f)), Vector3(1.0f, 2.0f, 3.0f));
    EXPECT_VM_EQ(Point3(Vector3(1.0f, 2.0f, 3.0f)), Point3(1.0f, 2.0f, 3.0f));
    EXPECT_VM_EQ(Vector4(Vector3(1.0f, 2.0f, 3.0f), 0.0f), Vector4(1.0f, 2.0f, 3.0f, 0.0f));
    // A Point3 becomes a Vector4 with w = 1, while the Vector3 form takes w explicitly.
    EXPECT_VM_EQ(Vector4(Point3(1.0f, 2.0f, 3.0f)), Vector4(1.0f, 2.0f, 3.0f, 1.0f));

    Vector4 v(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_VM_EQ(v.getXYZ(), Vector3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(&v.setXYZ(Vector3(-1.0f, -2.0f, -3.0f)), &v);
    EXPECT_VM_EQ(v, Vector4(-1.0f, -2.0f, -3.0f, 4.0f));

    EXPECT_VM_EQ(Vector3::xAxis(), Vector3(1.0f, 0.0f, 0.0f));
    EXPECT_VM_EQ(Vector3::yAxis(), Vector3(0.0f, 1.0f, 0.0f));
    EXPECT_VM_EQ(Vector3::zAxis(), Vector3(0.0f, 0.0f, 1.0f));
}

// Small integers and powers of two keep every result exact.
TEST(VectorArithmetic, Vector3OperatorsActPerElement) {
    const Vector3 a(1.0f, -2.0f, 4.0f), b(3.0f, 5.0f, -8.0f);
    EXPECT_VM_EQ(a + b, Vector3(4.0f, 3.0f, -4.0f));
    EXPECT_VM_EQ(a - b, Vector3(-2.0f, -7.0f, 12.0f));
    EXPECT_VM_EQ(-a, Vector3(-1.0f, 2.0f, -4.0f));
    EXPECT_VM_EQ(a * 3.0f, Vector3(3.0f, -6.0f, 12.0f));
    EXPECT_VM_EQ(3.0f * a, Vector3(3.0f, -6.0f, 12.0f));
    // Division by a power of two is exact, so tolerance 0 is safe.
    EXPECT_VM_EQ(a / 4.0f, Vector3(0.25f, -0.5f, 1.0f));

    Vector3 c = a;
    EXPECT_EQ(&(c += b), &c);
    EXPECT_VM_EQ(c, a + b);
    c = a;
    EXPECT_EQ(&(c -= b), &c);
    EXPECT_VM_EQ(c, a - b);
    c = a;
    EXPECT_EQ(&(c *= 3.0f), &c);
    EXPECT_VM_EQ(c, a * 3.0f);
    c = a;
    EXPECT_EQ(&(c /= 4.0f), &c);
    EXPECT_VM_EQ(c, a / 4.0f);
}

TEST(VectorArithmetic, DivisionDividesEachElement) {
    // A true division per element, not a multiplication by the rounded reciprocal:
    // 7 / 3 and 7 * (1 / 3) differ in the last bit in single precision.
    const float seven = 7.0f, three = 3.0f;
    // The test stops here if the two expressions agree on this platform, because the checks below
    // could then not tell a true division from a reciprocal multiply.
    ASSERT_NE(seven / three, seven * (1.0f / three));
    EXPECT_VM_EQ(Vector3(seven) / three, Vector3(seven / three));
    EXPECT_VM_EQ(Vector4(seven) / three, Vector4(seven / three));
}

// Vector4 and Quat share their linear operations.
template <class T>
class FourElementArithmetic : public ::testing::Test {};

using FourElementTypes = ::testing::Types<Vector4, Quat>;
TYPED_TEST_SUITE(FourElementArithmetic, FourElementTypes, vmtest::TypeNames);

TYPED_TEST(FourElementArithmetic, OperatorsActPerElement) {
    using T = TypeParam;
    const T a(1.0f, -2.0f, 4.0f, 8.0f), b(3.0f, 5.0f, -8.0f, 1.0f);
    EXPECT_VM_EQ(a + b, T(4.0f, 3.0f, -4.0f, 9.0f));
    EXPECT_VM_EQ(a - b, T(-2.0f, -7.0f, 12.0f, 7.0f));
    EXPECT_VM_EQ(-a, T(-1.0f, 2.0f, -4.0f, -8.0f));
    EXPECT_VM_EQ(a * 2.0f, T(2.0f, -4.0f, 8.0f, 16.0f));
    EXPECT_VM_EQ(2.0f * a, T(2.0f, -4.0f, 8.0f, 16.0f));
    EXPECT_VM_EQ(a / 4.0f, T(0.25f, -0.5f, 1.0f, 2.0f));
    T c = a;
    EXPECT_EQ(&(c += b), &c);
    EXPECT_EQ(&(c -= a), &c);
    EXPECT_EQ(&(c *= 4.0f), &c);
    EXPECT_EQ(&(c /= 2.0f), &c);
    // Traced: c = a + b, minus a gives b, times 4 gives 4b, and halved gives 2b; every step is
    // exact.
    EXPECT_VM_EQ(c, b * 2.0f);
    // 3 - 10 - 32 + 8 = -31.
    EXPECT_EQ(dot(a, b), 3.0f - 10.0f - 32.0f + 8.0f);
}

TEST(PointArithmetic, PointsAndVectorsCombineAffinely) {
    const Point3 p(1.0f, 2.0f, 3.0f), q(4.0f, -1.0f, 7.0f);
    const Vector3 v(0.5f, 1.0f, -2.0f);
    // A point minus a point is a Vector3, and adding it back to p must give q exactly.
    EXPECT_VM_EQ(q - p, Vector3(3.0f, -3.0f, 4.0f));
    EXPECT_VM_EQ(p + v, Point3(1.5f, 3.0f, 1.0f));
    EXPECT_VM_EQ(p - v, Point3(0.5f, 1.0f, 5.0f));
    EXPECT_VM_EQ(p + (q - p), q);

    Point3 r = p;
    EXPECT_EQ(&(r += v), &r);
    EXPECT_VM_EQ(r, p + v);
    EXPECT_EQ(&(r -= v), &r);
    EXPECT_VM_EQ(r, p);

    // The differences (3, -3, 4) give 9 + 9 + 16 = 34.
    EXPECT_EQ(distSqr(p, q), 34.0f);
    // The differences (3, 4, 12) give sqrt(169) = 13, which is exact.
    EXPECT_EQ(dist(Point3(1.0f, 1.0f, 1.0f), Point3(4.0f, 5.0f, 13.0f)), 13.0f);
    EXPECT_EQ(dist(q, p), dist(p, q));
}

TEST(VectorProducts, CrossProductIsRightHanded) {
    const Vector3 x = Vector3::xAxis(), y = Vector3::yAxis(), z = Vector3::zAxis();
    EXPECT_VM_EQ(cross(x, y), z);
    EXPECT_VM_EQ(cross(y, z), x);
    EXPECT_VM_EQ(cross(z, x), y);
    EXPECT_VM_EQ(cross(y, x), -z);
    EXPECT_VM_EQ(cross(Vector3(1.0f, 2.0f, 3.0f), Vector3(4.0f, 5.0f, 6.0f)), Vector3(-3.0f, 6.0f, -3.0f));
}

TEST(VectorProducts, CrossProductIsOrthogonalWithLagrangeLength) {
    vmtest::Random random(1);
    for (int i = 0; i < vmtest::kRandomCases; ++i) {
        // Elements are uniform in [-10, 10).
        const Vector3 a = random.vector(10.0f), b = random.vector(10.0f);
        const Vector3 c = cross(a, b);
        const float scale = length(a) * length(b);
        // Dividing by |a|^2 |b| turns the dot product into a scale-free measure of how far c is
        // from orthogonal.
        EXPECT_NEAR(dot(c, a) / (scale * length(a)), 0.0f, 1e-6f) << a << " x " << b;
        EXPECT_NEAR(dot(c, b) / (scale * length(b)), 0.0f, 1e-6f) << a << " x " << b;
        // |a x b|^2 + (a . b)^2 = |a|^2 |b|^2
        EXPECT_NEAR((lengthSqr(c) + dot(a, b) * dot(a, b)) / (scale * scale), 1.0f, 1e-5f);
        // The tolerance is 0: swapping the operands must only flip signs, which float subtraction
        // does exactly.
        EXPECT_VM_EQ(cross(b, a), -c);
        // Positive orientation: det(a, b, a x b) = |a x b|^2 >= 0.
        EXPECT_GE(dot(cross(a, b), c), 0.0f);
    }
}

TEST(VectorProducts, DotAndLengthsMatchClosedForms) {
    // 4 - 10 + 18 = 12, and the Vector4 case adds 4 * 0.5 = 2 to give 14.
    EXPECT_EQ(dot(Vector3(1.0f, 2.0f, 3.0f), Vector3(4.0f, -5.0f, 6.0f)), 12.0f);
    EXPECT_EQ(dot(Vector4(1.0f, 2.0f, 3.0f, 4.0f), Vector4(4.0f, -5.0f, 6.0f, 0.5f)), 14.0f);
    EXPECT_EQ(lengthSqr(Vector3(3.0f, 4.0f, 12.0f)), 169.0f);
    EXPECT_EQ(length(Vector3(3.0f, 4.0f, 12.0f)), 13.0f);
    EXPECT_EQ(length(Vector4(1.0f, 2.0f, 2.0f, 4.0f)), 5.0f);
    EXPECT_VM_NEAR(normalize(Vector3(3.0f, 4.0f, 12.0f)),
                   Vector3(3.0f / 13.0f, 4.0f / 13.0f, 12.0f / 13.0f), 1e-7);
    EXPECT_VM_NEAR(normalize(Vector4(1.0f, 2.0f, 2.0f, 4.0f)), Vector4(0.2f, 0.4f, 0.4f, 0.8f), 1e-7);
}

TEST(VectorProducts, SumsRunLeftToRight) {
    // (1e8 + 1) rounds back to 1e8 in single precision, so only the left-to-right order
    // gives 0; any other order gives 1.
    EXPECT_EQ(sum(Vector3(1e8f, 1.0f, -1e8f)), 0.0f);
    // The dot product with ones must add its terms in the same left-to-right order as sum.
    EXPECT_EQ(dot(Vector3(1e8f, 1.0f, -1e8f), Vector3(1.0f)), 0.0f);
    // 1e8 + 1 rounds to 1e8, minus 1e8 gives 0, and the fourth term then adds 1.
    EXPECT_EQ(dot(Vector4(1e8f, 1.0f, -1e8f, 1.0f), Vector4(1.0f)), 1.0f);
}

TEST(VectorProducts, NormalizeGivesUnitLengthAndKeepsDirection) {
    vmtest::Random random(2);
    for (int i = 0; i < vmtest::kRandomCases; ++i) {
        // Elements are uniform in [-100, 100).
        const Vector3 v = random.vector(100.0f);
        const Vector3 n = normalize(v);
        EXPECT_NEAR(length(n), 1.0f, 1e-6f);
        // Scaling the unit vector back by the original length must recover v.
        EXPECT_VM_NEAR(n * length(v), v, 1e-6);
    }
}

TEST(PerElementFunctions, MatchHandComputedValues) {
    const Vector3 a(1.0f, -2.0f, 4.0f), b(2.0f, 8.0f, -0.5f);
    EXPECT_VM_EQ(mulPerElem(a, b), Vector3(2.0f, -16.0f, -2.0f));
    // 1 / 2 = 0.5, -2 / 8 = -0.25 and 4 / -0.5 = -8, all exact.
    EXPECT_VM_EQ(divPerElem(a, b), Vector3(0.5f, -0.25f, -8.0f));
    EXPECT_VM_EQ(absPerElem(a), Vector3(1.0f, 2.0f, 4.0f));
    EXPECT_VM_EQ(minPerElem(a, b), Vector3(1.0f, -2.0f, -0.5f));
    EXPECT_VM_EQ(maxPerElem(a, b), Vector3(2.0f, 8.0f, 4.0f));
    EXPECT_EQ(minElem(a), -2.0f);
    EXPECT_EQ(maxElem(a), 4.0f);
    EXPECT_EQ(sum(a), 3.0f);

    // Bounding box corners of two points.
    const Point3 p(1.0f, 5.0f, -3.0f), q(2.0f, -1.0f, -4.0f);
    // The per-element minimum and maximum of two points give the box corners and stay Point3.
    EXPECT_VM_EQ(minPerElem(p, q), Point3(1.0f, -1.0f, -4.0f));
    EXPECT_VM_EQ(maxPerElem(p, q), Point3(2.0f, 5.0f, -3.0f));
    EXPECT_VM_EQ(absPerElem(q), Point3(2.0f, 1.0f, 4.0f));
    EXPECT_EQ(maxElem(p), 5.0f);
    EXPECT_EQ(minElem(q), -4.0f);

    const Vector4 c(3.0f, -1.0f, 9.0f, 2.0f);
    EXPECT_EQ(sum(c), 13.0f);
    EXPECT_EQ(maxElem(c), 9.0f);
    EXPECT_EQ(minElem(c), -1.0f);
    // Multiplying per element by a vector of 2s must equal scaling by the scalar 2.
    EXPECT_VM_EQ(mulPerElem(c, Vector4(2.0f)), c * 2.0f);
}

TEST(VectorOutput, WritesElementsInOrder) {
    // With nine significant digits, 0.5 prints as 0.5 and whole numbers print without a decimal
    // point.
    EXPECT_EQ(vmtest::show(Vector3(1.0f, -2.0f, 0.5f)), "(1, -2, 0.5)");
    EXPECT_EQ(vmtest::show(Point3(0.0f, 3.0f, 4.0f)), "(0, 3, 4)");
    EXPECT_EQ(vmtest::show(Vector4(1.0f, 2.0f, 3.0f, 4.0f)), "(1, 2, 3, 4)");
}

}  // namespace
