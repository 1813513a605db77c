// The quaternion exponential of a half rotation vector.
#include "numeric/NumericRoutines.h"

#include "support/Approx.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

namespace tvk::test {
namespace {

constexpr float Threshold = 1e-7f;

TEST(QuaternionExp, ZeroIsTheIdentity)
{
    const Quat q = quaternionExp(Vector3(0.0f), Threshold);
    EXPECT_EQ(q.getX(), 0.0f);
    EXPECT_EQ(q.getY(), 0.0f);
    EXPECT_EQ(q.getZ(), 0.0f);
    EXPECT_EQ(q.getW(), 1.0f);
}

// A half rotation vector h turns by 2|h| about h/|h|: compared with Eigen's angle-axis
// rotation of a few vectors, and of unit norm.
TEST(QuaternionExp, TurnsByTwiceTheLengthAboutTheDirection)
{
    const Vector3 halves[] = {
        Vector3(0.0f, 0.0f, static_cast<float>(M_PI / 4.0)), Vector3(0.3f, -0.1f, 0.2f),
        Vector3(-1.0f, 2.0f, 0.5f), Vector3(1e-4f, 0.0f, -2e-4f), Vector3(0.0f, 1.5f, 0.0f),
    };
    const Vector3 probes[] = {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f), Vector3(0.3f, -0.4f, 0.9f)};
    for (const Vector3& h : halves) {
        SCOPED_TRACE(testing::Message() << h);
        const Quat q = quaternionExp(h, Threshold);
        EXPECT_NEAR(norm(q), 1.0f, 2e-7f);
        const Eigen::Vector3d axis = toEigen(h).normalized();
        const Eigen::AngleAxisd expected(2.0 * toEigen(h).norm(), axis);
        for (const Vector3& v : probes) {
            const Eigen::Vector3d turned = expected * toEigen(v);
            EXPECT_PRED_FORMAT3(VectorNear, rotate(q, v),
                                Vector3(float(turned.x()), float(turned.y()), float(turned.z())), 1e-6);
        }
    }
    // The quarter turn about z of the documented example, component by component.
    EXPECT_PRED_FORMAT3(QuatNearUpToSign, quaternionExp(halves[0], Threshold),
                        Quat(0.0f, 0.0f, std::sin(float(M_PI / 4.0)), std::cos(float(M_PI / 4.0))), 1e-7);
}

// Below the threshold the normalised (h, 1) replaces the sine–cosine form; at it and above,
// the sine–cosine form applies. A large threshold makes the two forms tell apart.
TEST(QuaternionExp, TheThresholdSelectsTheForm)
{
    const Vector3 h(0.0f, 0.0f, 0.5f);
    const Quat normalised = quaternionExp(h, 0.6f);
    const float k = 1.0f / std::sqrt(1.25f);
    EXPECT_PRED_FORMAT3(QuatNearUpToSign, normalised, Quat(0.0f, 0.0f, 0.5f * k, k), 1e-7);
    const Quat sineCosine = quaternionExp(h, 0.5f);
    EXPECT_PRED_FORMAT3(QuatNearUpToSign, sineCosine, Quat(0.0f, 0.0f, std::sin(0.5f), std::cos(0.5f)), 1e-7);

    // Just below the library's threshold the normalised form is h itself with w = 1: the
    // sine–cosine form would differ only in the last bits.
    const Vector3 tiny(3e-8f, -4e-8f, 0.0f); // |h| = 5e-8
    const Quat q = quaternionExp(tiny, Threshold);
    EXPECT_EQ(q.getX(), tiny.getX());
    EXPECT_EQ(q.getY(), tiny.getY());
    EXPECT_EQ(q.getZ(), 0.0f);
    EXPECT_EQ(q.getW(), 1.0f);
    EXPECT_FLOAT_EQ(q.getX(), static_cast<float>(std::sin(5e-8) / 5e-8 * 3e-8));
}

} // namespace
} // namespace tvk::test
