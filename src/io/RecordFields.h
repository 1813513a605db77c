#pragma once

// The fields of each record in the order the world format lists them (docs/WorldFormat.md),
// one list per record for writing and reading alike: `io(field)` for each, with Put (const
// records) or Get.
#include <tvk/BodyRecords.h>
#include <tvk/Settings.h>
#include <tvk/tolvek/Bytes.h>

namespace tvk {
namespace io {

template <typename IO, typename P>
void particleFields(IO& io, P& p)
{
    io(p.position), io(p.velocity), io(p.force), io(p.inverseMass), io(p.restitution), io(p.stiffness),
        io(p.radius), io(p.positionUncertainty), io(p.covariance);
}

template <typename IO, typename B>
void rigidBodyFields(IO& io, B& b)
{
    io(b.position), io(b.velocity), io(b.force), io(b.inverseMass), io(b.restitution), io(b.stiffness),
        io(b.scale), io(b.positionUncertainty), io(b.spreadAngle), io(b.collisionActive), io(b.covariance),
        io(b.angularCovariance), io(b.orientation), io(b.angularVelocity), io(b.torque),
        io(b.inverseInertiaBody), io(b.inverseInertiaWorld), io(b.stateCovariance);
}

template <typename IO, typename M>
void massFields(IO& io, M& mass)
{
    io(mass.inverseInertia), io(mass.mass);
}

template <typename IO, typename C>
void contactFields(IO& io, C& c)
{
    io(c.pointA), io(c.pointB), io(c.normal), io(c.localA), io(c.localB), io(c.radiusA), io(c.radiusB),
        io(c.depth), io(c.bodyA), io(c.bodyB);
}

template <typename IO, typename P>
void planeFields(IO& io, P& plane)
{
    io(plane.point), io(plane.normal);
}

template <typename IO, typename U>
void unscentedFields(IO& io, U& u)
{
    io(u.alpha), io(u.beta), io(u.kappa), io(u.dimension), io(u.lambda), io(u.gamma), io(u.weightMean0),
        io(u.weightCovariance0), io(u.weight);
}

/// Writes each field with its exact bits: floats f32, doubles f64, flags u8, indices u32,
/// 3-vectors and points x y z, quaternions x y z w, 3 × 3 matrices and Eigen matrices of
/// fixed size column by column.
struct Put {
    ByteWriter& out;

    void operator()(float value) { out.f32(value); }
    void operator()(double value) { out.f64(value); }
    void operator()(bool value) { out.boolean(value); }
    void operator()(unsigned value) { out.u32(value); }
    void operator()(const Vector3& v) { out.f32(v.getX()), out.f32(v.getY()), out.f32(v.getZ()); }
    void operator()(const Point3& p) { out.f32(p.getX()), out.f32(p.getY()), out.f32(p.getZ()); }
    void operator()(const Quat& q) { out.f32(q.getX()), out.f32(q.getY()), out.f32(q.getZ()), out.f32(q.getW()); }
    void operator()(const Matrix3& m)
    {
        for (int column = 0; column < 3; ++column) {
            (*this)(m.getCol(column));
        }
    }
    template <int N>
    void operator()(const Eigen::Matrix<double, N, N>& m)
    {
        out.f64s(m.data(), N * N);
    }
};

/// Reads what Put wrote; a flag that is not 0 or 1 is refused.
struct Get {
    ByteReader& in;

    void operator()(float& value) { value = in.f32(); }
    void operator()(double& value) { value = in.f64(); }
    void operator()(bool& value) { value = in.boolean("a flag"); }
    void operator()(unsigned& value) { value = in.u32(); }
    void operator()(Vector3& v)
    {
        float xyz[3];
        in.f32s(xyz, 3);
        v = Vector3(xyz[0], xyz[1], xyz[2]);
    }
    void operator()(Point3& p)
    {
        float xyz[3];
        in.f32s(xyz, 3);
        p = Point3(xyz[0], xyz[1], xyz[2]);
    }
    void operator()(Quat& q)
    {
        float xyzw[4];
        in.f32s(xyzw, 4);
        q = Quat(xyzw[0], xyzw[1], xyzw[2], xyzw[3]);
    }
    void operator()(Matrix3& m)
    {
        for (int column = 0; column < 3; ++column) {
            Vector3 v;
            (*this)(v);
            m.setCol(column, v);
        }
    }
    template <int N>
    void operator()(Eigen::Matrix<double, N, N>& m)
    {
        in.f64s(m.data(), N * N);
    }
};

} // namespace io
} // namespace tvk
