// Quat: products, conjugate and the rotation of vectors.
#include <array>
#include <cmath>

#include "test_support.h"

namespace {

using namespace Vectormath::Aos;
using vmtest::floatsOf;

// The quarter-turn angle, rounded to float, used by the rotation cases below.
constexpr float kHalfPi = 1.57079632679489661923f;

TEST(QuatConstruction, StoresXyzw) {
    // floatsOf reads raw memory, so this checks that the four constructor arguments are stored in
    // the order x, y, z, w, with w last.
    EXPECT_EQ(floatsOf(Quat(1.0f, 2.0f, 3.0f, 4.0f)), (std::array<float, 4>{1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_VM_EQ(Quat(Vector3(1.0f, 2.0f, 3.0f), 4.0f), Quat(1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_VM_EQ(Quat(Vector4(1.0f, 2.0f, 3.0f, 4.0f)), Quat(1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_VM_EQ(Vector4(Quat(1.0f, 2.0f, 3.0f, 4.0f)), Vector4(1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_VM_EQ(Quat::identity(), Quat(0.0f, 0.0f, 0.0f, 1.0f));

    Quat q(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_VM_EQ(q.getXYZ(), Vector3(1.0f, 2.0f, 3.0f));
    // setXYZ returns a reference to the same object so calls can chain, and the next check shows
    // it leaves w at 4.
    EXPECT_EQ(&q.setXYZ(Vector3(5.0f, 6.0f, 7.0f)), &q);
    EXPECT_VM_EQ(q, Quat(5.0f, 6.0f, 7.0f, 4.0f));
}

TEST(QuatArithmetic, NormIsSquaredLengthAndConjugateNegatesVectorPart) {
    // norm is the sum of squares, 1 + 4 + 9 + 16 = 30, with no square root; length of (1, 2, 2, 4)
    // is sqrt(25) = 5, which is exact in float.
    EXPECT_EQ(norm(Quat(1.0f, 2.0f, 3.0f, 4.0f)), 30.0f);  // squared length
    EXPECT_EQ(lengthSqr(Quat(1.0f, 2.0f, 3.0f, 4.0f)), 30.0f);
    EXPECT_EQ(length(Quat(1.0f, 2.0f, 2.0f, 4.0f)), 5.0f);
    EXPECT_VM_NEAR(normalize(Quat(1.0f, 2.0f, 2.0f, 4.0f)), Quat(0.2f, 0.4f, 0.4f, 0.8f), 1e-7);
    // Only x, y and z change sign; w keeps its sign.
    EXPECT_VM_EQ(conj(Quat(1.0f, -2.0f, 3.0f, 4.0f)), Quat(-1.0f, 2.0f, -3.0f, 4.0f));
}

// i^2 = j^2 = k^2 = ijk = -1.
TEST(QuatProduct, BasisElementsFollowHamiltonsRules) {
    const Quat one = Quat::identity();
    const Quat i(1.0f, 0.0f, 0.0f, 0.0f), j(0.0f, 1.0f, 0.0f, 0.0f), k(0.0f, 0.0f, 1.0f, 0.0f);
    struct Case {
        Quat p, q, product;
    };
    // Each case needs p * q to equal the product exactly. The pairs include the non-commuting ones
    // (j * i = -k) and the identity on either side, and the last case chains i * j * k = -1.
    const Case cases[] = {
        {i, j, k},   {j, k, i},   {k, i, j},    {j, i, -k},   {k, j, -i},
        {i, k, -j},  {i, i, -one}, {j, j, -one}, {k, k, -one}, {one, i, i},
        {j, one, j}, {i * j, k, -one},
    };
    for (const Case& c : cases) {
        // The message streams p and q through Quat's operator<<, so a failure names the pair.
        EXPECT_VM_EQ(c.p * c.q, c.product) << c.p << " * " << c.q;
    }
}

TEST(QuatProduct, MatchesScalarVectorForm) {
    // (v1, w1)(v2, w2) = (w1 v2 + w2 v1 + v1 x v2, w1 w2 - v1 . v2)
    EXPECT_VM_EQ(Quat(1.0f, 2.0f, 3.0f, 4.0f) * Quat(5.0f, 6.0f, 7.0f, 8.0f),
                 Quat(24.0f, 48.0f, 48.0f, -6.0f));
    vmtest::Random random(3);
    for (int n = 0; n < vmtest::kRandomCases; ++n) {
        // Scaling by 2 and 0.5 makes the operands non-unit, so the formula is checked beyond
        // rotations.
        const Quat p = random.unitQuat() * 2.0f, q = random.unitQuat() * 0.5f;
        const Vector3 v1 = p.getXYZ(), v2 = q.getXYZ();
        const float w1 = p.getW(), w2 = q.getW();
        const Quat expected(v2 * w1 + v1 * w2 + cross(v1, v2), w1 * w2 - dot(v1, v2));
        EXPECT_VM_NEAR(p * q, expected, 1e-6);
    }
}

TEST(QuatProduct, IsAssociativeMultipliesNormsAndConjugatesInReverse) {
    vmtest::Random random(4);
    for (int n = 0; n < vmtest::kRandomCases; ++n) {
        const Quat p = random.unitQuat() * random.uniform(0.5f, 2.0f);
        const Quat q = random.unitQuat() * random.uniform(0.5f, 2.0f);
        const Quat r = random.unitQuat();
        EXPECT_VM_NEAR((p * q) * r, p * (q * r), 1e-6);
        // A ratio keeps the check relative, whatever the sizes of the norms.
        EXPECT_NEAR(norm(p * q) / (norm(p) * norm(q)), 1.0f, 1e-6f);
        EXPECT_VM_NEAR(conj(p * q), conj(q) * conj(p), 1e-6);
        // The product with the conjugate has a zero vector part and w equal to norm(p).
        EXPECT_VM_NEAR(p * conj(p), Quat(0.0f, 0.0f, 0.0f, norm(p)), 1e-6);
        Quat s = p;
        // The compound form must return the object itself and give exactly the bits of p * q,
        // since the tolerance is 0.
        EXPECT_EQ(&(s *= q), &s);
        EXPECT_VM_EQ(s, p * q);
    }
}

TEST(QuatRotation, QuarterTurnsAboutAxesAreRightHanded) {
    const Vector3 x = Vector3::xAxis(), y = Vector3::yAxis(), z = Vector3::zAxis();
    struct Case {
        Quat q;
        Vector3 from, to;
    };
    // Right-handed means a positive quarter turn about z takes x to y. A negated angle, or a
    // negated axis, turns the other way, and a half turn takes x to -x.
    const Case cases[] = {
        {Quat::rotationZ(kHalfPi), x, y},           {Quat::rotationX(kHalfPi), y, z},
        {Quat::rotationY(kHalfPi), z, x},           {Quat::rotation(kHalfPi, z), x, y},
        {Quat::rotation(-kHalfPi, z), y, x},        {Quat::rotationZ(2.0f * kHalfPi), x, -x},
        {Quat::rotation(kHalfPi, -x), z, y},
    };
    for (const Case& c : cases) {
        // The tolerance covers the rounding of sin and cos at the float half pi.
        EXPECT_VM_NEAR(rotate(c.q, c.from), c.to, 2e-7) << "q = " << c.q;
    }
    const Vector3 v(1.0f, -2.0f, 3.0f);
    EXPECT_VM_EQ(rotate(Quat::identity(), v), v);
}

TEST(QuatRotation, AxisRotationsMatchGeneralRotation) {
    vmtest::Random random(5);
    // Angles in [-7, 7) go past a full turn both ways, and each axis constructor must match the
    // general one bit for bit.
    for (int n = 0; n < 50; ++n) {
        const float angle = random.uniform(-7.0f, 7.0f);
        EXPECT_VM_EQ(Quat::rotationX(angle), Quat::rotation(angle, Vector3::xAxis()));
        EXPECT_VM_EQ(Quat::rotationY(angle), Quat::rotation(angle, Vector3::yAxis()));
        EXPECT_VM_EQ(Quat::rotationZ(angle), Quat::rotation(angle, Vector3::zAxis()));
    }
}

TEST(QuatRotation, RotationAboutAxisFollowsRodrigues) {
    vmtest::Random random(6);
    for (int n = 0; n < vmtest::kRandomCases; ++n) {
        const Vector3 axis = random.unitVector(), v = random.vector(5.0f);
        // The range reaches slightly past [-pi, pi].
        const float angle = random.uniform(-3.2f, 3.2f);
        // v cos a + (axis x v) sin a + axis (axis . v)(1 - cos a)
        const float c = std::cos(angle), s = std::sin(angle);
        const Vector3 expected = v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1.0f - c));
        EXPECT_VM_NEAR(rotate(Quat::rotation(angle, axis), v), expected, 2e-6)
            << "angle " << angle << " axis " << axis;
        // A rotation about a unit axis must itself have unit length.
        EXPECT_NEAR(length(Quat::rotation(angle, axis)), 1.0f, 1e-6f);
    }
}

TEST(QuatRotation, RotateAgreesWithSandwichProductAndMatrix) {
    vmtest::Random random(7);
    for (int n = 0; n < vmtest::kRandomCases; ++n) {
        const Quat q = random.unitQuat(), p = random.unitQuat();
        const Vector3 v = random.vector(10.0f);
        const Vector3 rotated = rotate(q, v);
        // The sandwich product q (v, 0) conj(q) carries the rotated vector in its vector part.
        EXPECT_VM_NEAR(rotated, (q * Quat(v, 0.0f) * conj(q)).getXYZ(), 1e-6);
        EXPECT_VM_NEAR(rotated, Matrix3(q) * v, 1e-6);
        EXPECT_VM_NEAR(rotate(-q, v), rotated, 1e-6);  // q and -q are one rotation
        EXPECT_NEAR(length(rotated) / length(v), 1.0f, 1e-6f);
        // In p * q, q acts first and p second.
        EXPECT_VM_NEAR(rotate(p * q, v), rotate(p, rotated), 1e-6);  // q first, then p
        EXPECT_VM_NEAR(rotate(conj(q), rotated), v, 1e-6);
    }
}

TEST(QuatRotation, HalfAngleComposition) {
    // Two rotations by a about one axis are one rotation by 2a.
    vmtest::Random random(8);
    for (int n = 0; n < 50; ++n) {
        const Vector3 axis = random.unitVector();
        const float angle = random.uniform(-1.5f, 1.5f);
        const Quat once = Quat::rotation(angle, axis);
        // sameRotation accepts the result or its negation, since q and -q are the same rotation.
        EXPECT_PRED_FORMAT3(vmtest::sameRotation, once * once, Quat::rotation(2.0f * angle, axis), 1e-6);
    }
}

TEST(QuatOutput, WritesXyzw) {
    // show prints with nine significant digits, so whole numbers appear without a decimal point.
    EXPECT_EQ(vmtest::show(Quat(1.0f, 2.0f, 3.0f, -4.0f)), "(1, 2, 3, -4)");
}

}  // namespace
