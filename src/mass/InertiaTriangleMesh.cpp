// Volume and inertia of the solid that a closed triangle mesh encloses (unit density),
// about the body origin, from surface integrals by the divergence theorem. Each triangle
// contributes through polynomials of its vertex coordinates; the first moments are not
// needed, since the tensor is taken about the origin and not the centre of mass. Single
// precision, in the order below.
#include "mass/MassModelResult.h"

#include <tvk/Assert.h>
#include <tvk/Physics.h>

namespace tvk {
namespace {

// The per-axis polynomials of one triangle's coordinates w0, w1, w2 on one axis.
struct AxisTerms {
    float f1; // w0 + w1 + w2
    float f3; // for the integral of w² over the solid
    float g0; // for the products with the other axes, one per vertex
    float g1;
    float g2;
};

AxisTerms axisTerms(float w0, float w1, float w2)
{
    const float temp0 = w0 + w1;
    const float f1 = temp0 + w2;
    const float temp1 = w0 * w0;
    const float temp2 = temp1 + w1 * temp0;
    const float f2 = temp2 + w2 * f1;
    const float f3 = w0 * temp1 + w1 * temp2 + w2 * f2;
    return {f1, f3, f2 + w0 * (f1 + w0), f2 + w1 * (f1 + w1), f2 + w2 * (f1 + w2)};
}

} // namespace

void Physics::computeInertiaTensorTriangleMesh(const TvkGeometry& geometry, unsigned index)
{
    TVK_ASSERT(index < rigidBodyState.bodies.size());
    const std::vector<Point3>& points = geometry.getPoints();

    // Integrals over the solid, up to the constant factors applied below: of 1 (s0), of x²,
    // y², z² (sxx, syy, szz) and of xy, yz, zx (sxy, syz, szx).
    float s0 = 0.0f;
    float sxx = 0.0f;
    float syy = 0.0f;
    float szz = 0.0f;
    float sxy = 0.0f;
    float syz = 0.0f;
    float szx = 0.0f;
    for (const std::vector<unsigned>& primitive : geometry.getPrimitives()) {
        if (primitive.size() < 3) {
            continue; // encloses nothing
        }
        // A polygon counts by its first three vertices only.
        TVK_ASSERT(primitive[0] < points.size() && primitive[1] < points.size() &&
                   primitive[2] < points.size());
        const Point3& p0 = points[primitive[0]];
        const Point3& p1 = points[primitive[1]];
        const Point3& p2 = points[primitive[2]];
        const Vector3 d = cross(p1 - p0, p2 - p0); // twice the area along the outward normal

        const AxisTerms x = axisTerms(p0.getX(), p1.getX(), p2.getX());
        const AxisTerms y = axisTerms(p0.getY(), p1.getY(), p2.getY());
        const AxisTerms z = axisTerms(p0.getZ(), p1.getZ(), p2.getZ());

        s0 += d.getX() * x.f1;
        sxx += d.getX() * x.f3;
        syy += d.getY() * y.f3;
        szz += d.getZ() * z.f3;
        sxy += d.getX() * (p0.getY() * x.g0 + p1.getY() * x.g1 + p2.getY() * x.g2);
        syz += d.getY() * (p0.getZ() * y.g0 + p1.getZ() * y.g1 + p2.getZ() * y.g2);
        szx += d.getZ() * (p0.getX() * z.g0 + p1.getX() * z.g1 + p2.getX() * z.g2);
    }
    const float volume = s0 * 0.16666667f;  // 1/6
    sxx *= 0.016666668f;                    // 1/60
    syy *= 0.016666668f;
    szz *= 0.016666668f;
    sxy *= -0.008333334f;                   // −1/120: the products enter the tensor negated
    syz *= -0.008333334f;
    szx *= -0.008333334f;

    const Matrix3 inertia(Vector3(syy + szz, sxy, szx), Vector3(sxy, szz + sxx, syz),
                          Vector3(szx, syz, syy + sxx));
    storeMassProperties(rigidBodyState, index, geometry,
                        {"triangle-mesh", " (is the mesh closed, with outward-facing triangles?)",
                         volume, inverse(inertia), true});
}

} // namespace tvk
