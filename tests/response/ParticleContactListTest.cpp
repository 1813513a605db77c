// The plain particle responses over a whole contact list against the one-contact responses
// applied in turn.
#include "response/ResponseTestSupport.h"

#include "response/Responses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tvk::test {
namespace {

// Each case pairs a response that takes the whole contact list with the one-contact response it
// must reproduce, and the name becomes the suffix of the instantiated test.
struct ListCase {
    const char* name;
    void (*resolveList)(ParticleState&, const std::vector<ContactPoint>&);
    void (*resolveOne)(ParticleState&, const ContactPoint&);
};

// Both tests read the penalty lines through debug(); the first test clears them between the
// reference run and the list run.
class ParticleContactList : public DebugStoreTest, public testing::WithParamInterface<ListCase> {
protected:
    // Forty particles in a jittered row, moving, each touching the next one and the one
    // seven places on, plus contacts named in reverse order and a pair named twice: more
    // contacts than the list loop looks ahead, most particles in several contacts.
    void SetUp() override
    {
        DebugStoreTest::SetUp();
        for (int i = 0; i < 40; ++i) {
            Particle p;
            // The moduli 3, 5 and 4 cycle out of step, so neighbouring particles differ: particle
            // 7, for example, has radius 0.51, inverse mass 1/1.2, restitution 0.8 and stiffness
            // 2500.
            p.radius = 0.5f + 0.01f * float(i % 3);
            p.inverseMass = 1.0f / (1.0f + 0.1f * float(i % 5));
            p.restitution = 0.5f + 0.1f * float(i % 4);
            p.stiffness = 2000.0f + 500.0f * float(i % 3);
            p.position = Vector3(0.9f * float(i), 0.05f * float(i % 4), -0.03f * float(i % 6));
            // Velocities alternate in x, so each neighbouring pair moves towards or away from each
            // other.
            p.velocity = Vector3(i % 2 == 0 ? 1.0f : -1.0f, 0.1f * float(i % 3), 0.0f);
            p.force = Vector3(0.0f, -float(i), 0.0f);
            state.particles.push_back(p);
        }
        // This gives 39 contacts with the next particle and 33 with the one seven on (i up to 32);
        // with the three below that makes 75 contacts.
        for (unsigned i = 0; i + 1 < 40; ++i) {
            contacts.push_back(particleContact(state, i, i + 1));
            if (i + 7 < 40) {
                contacts.push_back(particleContact(state, i, i + 7));
            }
        }
        // Particle 12 is named before 3, 39 before 0, and the pair 4, 5 repeats one already added
        // by the loop.
        contacts.push_back(particleContact(state, 12, 3));
        contacts.push_back(particleContact(state, 39, 0));
        contacts.push_back(particleContact(state, 4, 5));
    }

    // The bits are compared rather than the values, so −0 and +0 count as different and equal NaN
    // bit patterns count as the same.
    static bool sameBits(const Vector3& a, const Vector3& b)
    {
        const float x[3] = {a.getX(), a.getY(), a.getZ()};
        const float y[3] = {b.getX(), b.getY(), b.getZ()};
        return std::memcmp(x, y, sizeof x) == 0;
    }

    ParticleState state;
    std::vector<ContactPoint> contacts;
};

TEST_P(ParticleContactList, MatchesTheOneContactResponseAppliedInTurnBitForBit)
{
    const ListCase c = GetParam();
    debug().recordPenalty = true;
    // The reference state is copied before any response runs, so both runs start from the same
    // particles.
    ParticleState expected = state;
    for (const ContactPoint& contact : contacts) {
        c.resolveOne(expected, contact);
    }
    // The lines are copied before clear() wipes the store for the list run.
    const std::vector<PhysicsDebug::Line> expectedLines = debug().penaltyLines;
    // Each contact records two penalty lines.
    ASSERT_EQ(expectedLines.size(), 2 * contacts.size());
    PhysicsDebug::clear();

    c.resolveList(state, contacts);

    for (std::size_t i = 0; i < state.particles.size(); ++i) {
        const Particle& got = state.particles[i];
        const Particle& want = expected.particles[i];
        EXPECT_TRUE(sameBits(got.position, want.position)) << "particle " << i;
        EXPECT_TRUE(sameBits(got.velocity, want.velocity)) << "particle " << i;
        EXPECT_TRUE(sameBits(got.force, want.force)) << "particle " << i;
    }
    const std::vector<PhysicsDebug::Line>& lines = debug().penaltyLines;
    ASSERT_EQ(lines.size(), expectedLines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_TRUE(sameBits(lines[k].start, expectedLines[k].start)) << "line " << k;
        EXPECT_TRUE(sameBits(lines[k].end, expectedLines[k].end)) << "line " << k;
    }
}

// recordPenalty is not set in this test, so the list response must write no lines.
TEST_P(ParticleContactList, RecordsNoLinesWhileRecordingIsOff)
{
    GetParam().resolveList(state, contacts);
    EXPECT_TRUE(debug().penaltyLines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Responses, ParticleContactList,
    testing::Values(ListCase{"Penalty", &resolveParticlePenaltyContacts, &resolveParticlePenalty},
                    ListCase{"Impulse", &resolveParticleImpulseContacts, &resolveParticleImpulse}),
    [](const testing::TestParamInfo<ListCase>& method) { return std::string(method.param.name); });

} // namespace
} // namespace tvk::test
