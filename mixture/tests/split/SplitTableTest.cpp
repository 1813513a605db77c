// The split of the standard normal: its moments against the normal's, its distribution
// function within the tolerance (and no narrower split within it), its argument checks.
#include <tvk/mixture/SplitTable.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace tvk {
namespace {

// E[Z^order] of the standard normal: 0 for odd orders, (order − 1)!! for even ones.
double normalMoment(int order)
{
    if (order % 2 != 0) {
        return 0.0;
    }
    double product = 1.0;
    for (int j = order - 1; j > 1; j -= 2) {
        product *= j;
    }
    return product;
}

// E[X^order] of the split: Σ w E[(m + σ Z)^order], by the binomial sum over the normal's moments.
double splitMoment(const SplitTable& table, int order)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < table.weights.size(); ++i) {
        double binomial = 1.0;
        double term = 0.0;
        for (int j = 0; j <= order; ++j) {
            term += binomial * std::pow(table.means[i], order - j) * std::pow(table.sigma, j) * normalMoment(j);
            binomial = binomial * (order - j) / (j + 1);
        }
        sum += table.weights[i] * term;
    }
    return sum;
}

TEST(SplitTable, MatchesTheNormalsMomentsUpToTwiceItsCountLessOne)
{
    for (unsigned count = 2; count <= 7; ++count) {
        for (const double tolerance : {0.002, 0.01, 0.05}) {
            SCOPED_TRACE("count " + std::to_string(count) + ", tolerance " + std::to_string(tolerance));
            const SplitTable table = SplitTable::make(count, tolerance);
            ASSERT_EQ(table.weights.size(), count);
            double weightSum = 0.0;
            for (const double w : table.weights) {
                EXPECT_GT(w, 0.0);
                weightSum += w;
            }
            EXPECT_NEAR(weightSum, 1.0, 1e-14);
            EXPECT_GT(table.sigma, 0.0);
            EXPECT_LT(table.sigma, 1.0);
            for (int order = 1; order <= static_cast<int>(2 * count - 1); ++order) {
                EXPECT_NEAR(splitMoment(table, order), normalMoment(order), 1e-10 * (1.0 + normalMoment(order)))
                    << "order " << order;
            }
        }
    }
}

TEST(SplitTable, IsTheNarrowestSplitWithinTheTolerance)
{
    for (unsigned count = 2; count <= 5; ++count) {
        const SplitTable table = SplitTable::make(count, 0.01);
        EXPECT_LE(table.distributionError(), 0.01);
        // The same nodes with components 0.002 narrower leave the tolerance.
        SplitTable narrower = table;
        narrower.sigma = table.sigma - 0.002;
        const double spread = std::sqrt(1.0 - narrower.sigma * narrower.sigma) /
                              std::sqrt(1.0 - table.sigma * table.sigma);
        for (double& m : narrower.means) {
            m *= spread;
        }
        EXPECT_GT(narrower.distributionError(), 0.01) << "count " << count;
    }
}

TEST(SplitTable, RejectsCountsAndTolerancesOutOfRange)
{
    const struct {
        unsigned count;
        double tolerance;
        const char* name;
    } cases[] = {{1, 0.01, "count"}, {8, 0.01, "count"}, {3, 0.0, "tolerance"}, {3, 0.5, "tolerance"},
                 {3, std::numeric_limits<double>::quiet_NaN(), "tolerance"}};
    for (const auto& c : cases) {
        try {
            SplitTable::make(c.count, c.tolerance);
            ADD_FAILURE() << "no exception for count " << c.count << ", tolerance " << c.tolerance;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.name), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace tvk
