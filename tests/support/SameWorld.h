/*
 * Compares two worlds of one type bit for bit and returns a GoogleTest AssertionResult whose
 * signature fits the predicate-format assertions. SameWorld walks the particles, the global
 * covariance, the rigid bodies, the pairJacobians map and both contact lists, and hands each pair
 * of fields to a Differences collector. The collector tests floats and doubles by copying them
 * into integers of the same size, so NaNs with equal bits match while 0 and -0 differ. Only the
 * first eight differing field names reach the failure message, but any difference makes the
 * assertion fail.
 */
#pragma once

// Bit-for-bit comparison of two worlds' body records and contact lists, for the tests that
// step twins of a world (copies, moved worlds, worlds on other threads) side by side.
#include <tvk/Physics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace tvk::test {

namespace detail {

// Copies each value's bytes into an unsigned integer through memcpy and compares the integers, so
// equality means identical representation rather than numeric equality.
template <typename T, typename Bits>
bool sameBits(T a, T b)
{
    // Pairs each type with an integer of its exact size, such as float with uint32_t and double
    // with uint64_t, so no byte is skipped or read past.
    static_assert(sizeof(T) == sizeof(Bits));
    Bits x;
    Bits y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

/// Collects the names of the fields whose bits differ.
class Differences {
public:
    void scalar(const std::string& name, float a, float b)
    {
        note(name, sameBits<float, std::uint32_t>(a, b));
    }

    void index(const std::string& name, unsigned a, unsigned b) { note(name, a == b); }

    void vector(const std::string& name, const Vector3& a, const Vector3& b)
    {
        bool same = true;
        for (int k = 0; k < 3; ++k) {
            // The && short-circuits, so once one component differs the rest are not compared.
            same = same && sameBits<float, std::uint32_t>(a.getElem(k), b.getElem(k));
        }
        note(name, same);
    }

    void quat(const std::string& name, const Quat& a, const Quat& b)
    {
        bool same = true;
        for (int k = 0; k < 4; ++k) {
            same = same && sameBits<float, std::uint32_t>(a.getElem(k), b.getElem(k));
        }
        note(name, same);
    }

    template <typename A, typename B>
    void matrix(const std::string& name, const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b)
    {
        // A shape mismatch counts as a difference without reading any element, so no out-of-range
        // access happens.
        bool same = a.rows() == b.rows() && a.cols() == b.cols();
        for (Eigen::Index c = 0; same && c < a.cols(); ++c) {
            for (Eigen::Index r = 0; same && r < a.rows(); ++r) {
                // Every element is passed as double, so float matrices widen exactly and a one-bit
                // difference in a float element still shows.
                same = sameBits<double, std::uint64_t>(a(r, c), b(r, c));
            }
        }
        note(name, same);
    }

    // Counts every difference, including those past the eighth that are left out of the text.
    bool any() const { return count_ > 0; }
    std::string text() const { return out_.str(); }

private:
    void note(const std::string& name, bool same)
    {
        // The post-increment records only the first eight names: differences with counts 0 to 7
        // are written, and the ninth sees 8, adds nothing to the text, and still raises the count
        // to 9.
        if (!same && count_++ < 8) {
            out_ << " " << name;
        }
    }

    std::ostringstream out_;
    int count_ = 0;
};

// Compares the sizes, then only the common prefix of the two lists, checking the body indices,
// depth and normal of each contact but not its points or radii.
inline void compareContacts(Differences& d, const std::string& list,
                            const std::vector<ContactPoint>& a, const std::vector<ContactPoint>& b)
{
    d.index(list + ".size", static_cast<unsigned>(a.size()), static_cast<unsigned>(b.size()));
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
        const std::string name = list + "[" + std::to_string(k) + "].";
        d.index(name + "bodyA", a[k].bodyA, b[k].bodyA);
        d.index(name + "bodyB", a[k].bodyB, b[k].bodyB);
        d.scalar(name + "depth", a[k].depth, b[k].depth);
        d.vector(name + "normal", a[k].normal, b[k].normal);
    }
}

} // namespace detail

/// Whether the body records, the joint particle covariance, the pairJacobians and the
/// contact lists of `a` and `b` are the same bit for bit; names the differing fields.
template <typename WorldType>
testing::AssertionResult SameWorld(const char* aText, const char* bText, const WorldType& a,
                                   const WorldType& b)
{
    detail::Differences d;
    const std::vector<Particle>& pa = a.getParticleState().particles;
    const std::vector<Particle>& pb = b.getParticleState().particles;
    d.index("particles.size", static_cast<unsigned>(pa.size()), static_cast<unsigned>(pb.size()));
    // Only the shared prefix is walked; a length mismatch has already been noted as
    // particles.size.
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        const std::string name = "particle " + std::to_string(i) + " ";
        d.vector(name + "position", pa[i].position, pb[i].position);
        d.vector(name + "velocity", pa[i].velocity, pb[i].velocity);
        d.vector(name + "force", pa[i].force, pb[i].force);
        d.matrix(name + "covariance", pa[i].covariance, pb[i].covariance);
    }
    d.matrix("globalCovariance", a.getParticleState().globalCovariance,
             b.getParticleState().globalCovariance);

    const RigidBodyState& ra = a.getRigidBodySate();
    const RigidBodyState& rb = b.getRigidBodySate();
    d.index("bodies.size", static_cast<unsigned>(ra.bodies.size()), static_cast<unsigned>(rb.bodies.size()));
    for (std::size_t i = 0; i < ra.bodies.size() && i < rb.bodies.size(); ++i) {
        const RigidBody& x = ra.bodies[i];
        const RigidBody& y = rb.bodies[i];
        const std::string name = "body " + std::to_string(i) + " ";
        d.vector(name + "position", x.position, y.position);
        d.vector(name + "velocity", x.velocity, y.velocity);
        d.quat(name + "orientation", x.orientation, y.orientation);
        d.vector(name + "angularVelocity", x.angularVelocity, y.angularVelocity);
        d.matrix(name + "covariance", x.covariance, y.covariance);
        d.matrix(name + "angularCovariance", x.angularCovariance, y.angularCovariance);
        d.matrix(name + "stateCovariance", x.stateCovariance, y.stateCovariance);
    }
    d.index("pairJacobians.size", static_cast<unsigned>(ra.pairJacobians.size()),
            static_cast<unsigned>(rb.pairJacobians.size()));
    // Walks only the entries of a; entries present only in b show up through the size difference
    // above.
    for (const auto& [pair, jacobian] : ra.pairJacobians) {
        const auto other = rb.pairJacobians.find(pair);
        const std::string name =
            "pairJacobians(" + std::to_string(pair.first) + ", " + std::to_string(pair.second) + ")";
        if (other == rb.pairJacobians.end()) {
            // Records a key missing from b as a difference by comparing 0 with 1, which never
            // match.
            d.index(name, 0, 1);
        } else {
            d.matrix(name, jacobian, other->second);
        }
    }
    detail::compareContacts(d, "particleContacts", a.getParticleContacts(), b.getParticleContacts());
    detail::compareContacts(d, "rigidBodyContacts", a.getRigidBodyContacts(), b.getRigidBodyContacts());

    if (!d.any()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << aText << " and " << bText << " differ in:" << d.text();
}

} // namespace tvk::test
