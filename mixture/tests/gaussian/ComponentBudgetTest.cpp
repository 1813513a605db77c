// The budget's merges that make room for a split: a pair of light pieces on the two sides
// of a contact's reset (a ball before and after its bounce) is cheap by Runnalls' bound,
// yet merging it would make one Gaussian over velocities no member has; such a pair is left
// alone, while a pair whose regions overlap is merged and the split goes ahead, the
// mixture's moments kept.
#include "gaussian/ComponentBudget.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvk {
namespace {

using mixture::Piece;
using Vector2 = Eigen::Matrix<double, 2, 1>;
using Matrix2 = Eigen::Matrix<double, 2, 2>;

// A piece of height and vertical velocity.
Piece<2> piece(double weight, double height, double velocity)
{
    Piece<2> p;
    p.weight = weight;
    p.mean = Vector2(height, velocity);
    p.covariance = Vector2(1e-4, 1e-3).asDiagonal();
    return p;
}

TEST(ComponentBudget, MakesRoomForASplitOnlyByMergingPiecesWhoseRegionsOverlap)
{
    MixtureSettings settings;
    settings.componentBudget = 4;
    settings.splitCount = 3;
    settings.splitAtContact = false; // the table's three parts need two more components
    const SplitTable table = SplitTable::make(settings.splitCount, settings.splitTolerance);
    // The heavy piece straddles a contact; the light ones straddle nothing.
    const auto choose = [](const Piece<2>& p) {
        mixture::SplitChoice<2> choice;
        if (p.weight > 0.9) {
            choice.ambiguity = 0.5;
            choice.direction = Vector2(1.0, 0.0);
        }
        return choice;
    };
    struct Case {
        const char* name;
        double otherVelocity;
        bool merged;
    };
    for (const Case& c : {Case{"after the bounce", 3.0, false}, Case{"next to it", -2.99, true}}) {
        SCOPED_TRACE(c.name);
        const std::vector<Piece<2>> start = {piece(0.98, 0.5, 0.0), piece(0.01, 0.3, -3.0),
                                             piece(0.01, 0.3, c.otherVelocity)};
        ASSERT_LT(mixture::mergeCost(start[1], start[2]), 0.98 * 0.5); // cheap enough either way
        mixture::ComponentBudget<2> budget;
        budget.pieces = start;
        budget.begin();
        budget.split(table, settings, choose);
        const Piece<2> before = mixture::momentMatch<2>(start);
        const Piece<2> after = mixture::momentMatch<2>(budget.pieces);
        EXPECT_NEAR(after.weight, 1.0, 1e-14);
        EXPECT_LT((after.mean - before.mean).norm(), 1e-12);
        EXPECT_LT((after.covariance - before.covariance).norm(), 1e-12 * before.covariance.norm());
        if (c.merged) {
            EXPECT_EQ(budget.pieces.size(), 4u); // the light pair merged, the heavy piece split in 3
        } else {
            ASSERT_EQ(budget.pieces.size(), 3u); // nothing merged, so no room to split
            for (std::size_t i = 0; i < start.size(); ++i) {
                EXPECT_EQ(budget.pieces[i].mean, start[i].mean);
            }
        }
    }
}

} // namespace
} // namespace tvk
