// A split at a contact's boundary and the merge back of a split whose contact has passed:
// the sides of a cut normal against their integrals, and a split carried by one affine map
// merged back into the parent carried by that map, while a split that a reset has parted,
// or whose parts still straddle, keeps its components.
#include "gaussian/ComponentBudget.h"
#include "gaussian/OutcomeSplit.h"

#include <Eigen/Dense>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tvk {
namespace {

using mixture::Piece;
using Vector2 = Eigen::Matrix<double, 2, 1>;
using Matrix2 = Eigen::Matrix<double, 2, 2>;

// ∫ x^order φ(x) dx over [lo, hi] by Simpson's rule.
double normalIntegral(int order, double lo, double hi)
{
    const int intervals = 20000;
    const double h = (hi - lo) / intervals;
    double sum = 0.0;
    for (int i = 0; i <= intervals; ++i) {
        const double x = lo + i * h;
        const double f = std::pow(x, order) * std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI);
        sum += (i == 0 || i == intervals ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0)) * f;
    }
    return sum * h / 3.0;
}

TEST(OutcomeSplit, SidesOfTheBoundaryAreTheCutNormalsMomentsAndKeepThePieces)
{
    for (const double b : {-2.7, -0.6, 0.0, 0.35, 2.9}) {
        SCOPED_TRACE(b);
        mixture::TruncatedSide below;
        mixture::TruncatedSide above;
        mixture::truncatedSides(b, below, above);
        const mixture::TruncatedSide* sides[2] = {&below, &above};
        const double bounds[2][2] = {{-12.0, b}, {b, 12.0}};
        for (int s = 0; s < 2; ++s) {
            const double mass = normalIntegral(0, bounds[s][0], bounds[s][1]);
            const double mean = normalIntegral(1, bounds[s][0], bounds[s][1]) / mass;
            const double second = normalIntegral(2, bounds[s][0], bounds[s][1]) / mass;
            EXPECT_NEAR(sides[s]->weight, mass, 1e-10);
            EXPECT_NEAR(sides[s]->mean, mean, 1e-8);
            EXPECT_NEAR(sides[s]->variance, second - mean * mean, 1e-7);
        }

        // A correlated piece in three dimensions cut along a direction: the sides together
        // keep its weight, mean and covariance, and each is narrowed only along the cut.
        Piece<3> piece;
        piece.weight = 0.4;
        piece.mean = Eigen::Vector3d(1.0, -2.0, 0.5);
        Eigen::Matrix3d root;
        root << 0.3, 0.0, 0.0, 0.1, 0.2, 0.0, -0.05, 0.07, 0.1;
        piece.covariance = root * root.transpose();
        const Eigen::Vector3d direction(0.6, -1.0, 2.0);
        std::vector<Piece<3>> parts;
        mixture::splitAtBoundary(piece, direction, b, parts);
        ASSERT_EQ(parts.size(), 2u);
        const Piece<3> together = mixture::momentMatch<3>(parts);
        EXPECT_NEAR(together.weight, piece.weight, 1e-15);
        EXPECT_LT((together.mean - piece.mean).norm(), 1e-12);
        EXPECT_LT((together.covariance - piece.covariance).norm(), 1e-12 * piece.covariance.norm());
        const double sigma = std::sqrt(direction.dot(piece.covariance * direction));
        // Uncorrelated with the cut variable: Pᵀ·across ⊥ direction.
        const Eigen::Vector3d across = piece.covariance.inverse() * direction.cross(Eigen::Vector3d(1.0, 0.0, 0.0));
        for (int s = 0; s < 2; ++s) {
            EXPECT_NEAR(direction.dot(parts[s].mean - piece.mean), sides[s]->mean * sigma, 1e-12);
            EXPECT_NEAR(direction.dot(parts[s].covariance * direction), sides[s]->variance * sigma * sigma, 1e-12);
            // ... keeps its variance.
            EXPECT_NEAR(across.dot(parts[s].covariance * across), across.dot(piece.covariance * across), 1e-9);
        }
    }
}

// A piece of height and vertical velocity.
Piece<2> start()
{
    Piece<2> p;
    p.weight = 1.0;
    p.mean = Vector2(0.5, -1.0);
    p.covariance << 4e-4, 1e-4, 1e-4, 2.5e-3;
    return p;
}

// The affine map of a free flight of dt under gravity, on a piece.
Piece<2> fly(const Piece<2>& piece, double dt)
{
    Matrix2 f;
    f << 1.0, dt, 0.0, 1.0;
    Piece<2> out = piece;
    out.mean = f * piece.mean + Vector2(-0.5 * 9.81 * dt * dt, -9.81 * dt);
    out.covariance = f * piece.covariance * f.transpose();
    return out;
}

TEST(ComponentBudget, GivesASplitBackOnceItsContactHasPassedWithoutPartingIt)
{
    struct Case {
        const char* name;
        bool atContact;     // split at the contact's boundary, or by the table
        bool bounceOnePart; // the first part alone reverses its velocity (a reset)
        bool stillStraddles;
        bool mergedBack;
    };
    const Case cases[] = {
        {"boundary split, carried alike", true, false, false, true},
        {"table split, carried alike", false, false, false, true},
        {"boundary split, one part bounced", true, true, false, false},
        {"table split, one part bounced", false, true, false, false},
        {"boundary split, still straddling", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixtureSettings settings;
        settings.splitAtContact = c.atContact;
        const SplitTable table = SplitTable::make(settings.splitCount, settings.splitTolerance);
        mixture::ComponentBudget<2> budget;
        budget.pieces = {start()};
        budget.begin();
        // The first step: a floor straddles the whole piece, and only it.
        budget.split(table, settings, [](const Piece<2>& p) {
            mixture::SplitChoice<2> choice;
            if (p.weight == 1.0) {
                choice.ambiguity = 0.3;
                choice.direction = Vector2(1.0, 0.0);
                choice.boundary = -0.5;
            }
            return choice;
        });
        const std::size_t parts = c.atContact ? 2u : table.weights.size();
        ASSERT_EQ(budget.pieces.size(), parts);
        for (std::size_t i = 0; i < parts; ++i) {
            budget.pieces[i] = fly(budget.pieces[i], 0.05);
            if (c.bounceOnePart && i == 0) {
                budget.pieces[i].mean.y() *= -0.8;
                budget.pieces[i].covariance.row(1) *= -0.8;
                budget.pieces[i].covariance.col(1) *= -0.8;
            }
        }
        const Piece<2> before = mixture::momentMatch<2>(budget.pieces);
        // The next step: nothing straddles, unless the case says the parts still do.
        budget.begin();
        budget.split(table, settings, [&](const Piece<2>& p) {
            mixture::SplitChoice<2> choice;
            if (c.stillStraddles && p.weight < 1.0) {
                choice.ambiguity = 0.1;
                choice.direction = Vector2(0.0, 1.0);
            }
            return choice;
        });
        const Piece<2> after = mixture::momentMatch<2>(budget.pieces);
        EXPECT_LT((after.mean - before.mean).norm(), 1e-12);
        EXPECT_LT((after.covariance - before.covariance).norm(), 1e-12 * before.covariance.norm());
        if (c.mergedBack) {
            // The parent carried by the same flight.
            const Piece<2> parent = fly(start(), 0.05);
            ASSERT_EQ(budget.pieces.size(), 1u);
            EXPECT_NEAR(budget.pieces[0].weight, 1.0, 1e-15);
            EXPECT_LT((budget.pieces[0].mean - parent.mean).norm(), 1e-12);
            EXPECT_LT((budget.pieces[0].covariance - parent.covariance).norm(), 1e-12 * parent.covariance.norm());
            EXPECT_EQ(budget.lineages[0].depth, 0);
        } else {
            EXPECT_GE(budget.pieces.size(), parts);
        }
    }
}

} // namespace
} // namespace tvk
