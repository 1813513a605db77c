// The merge cost as a pass computes it (each piece's log-determinant once, one ridge for all
// pairs, pairs skipped by a bound) against Runnalls' formula evaluated by eigenvalues, also
// with a direction on which no piece spreads.
#include "gaussian/MergePass.h"
#include "support/Sampling.h"

#include <Eigen/Eigenvalues>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tvk {
namespace {

using mixture::Piece;
using Vector6 = Eigen::Matrix<double, 6, 1>;
using Matrix6 = Eigen::Matrix<double, 6, 6>;

// A random piece; `flat` ≥ 0 gives it no spread along that axis (mean 0.5 there).
Piece<6> randomPiece(testing::NormalSource& normals, double weight, double offset, int flat)
{
    Piece<6> piece;
    piece.weight = weight;
    Matrix6 a;
    for (int i = 0; i < 36; ++i) {
        a(i % 6, i / 6) = normals.next();
    }
    piece.covariance = 0.05 * a * a.transpose();
    for (int i = 0; i < 6; ++i) {
        piece.mean[i] = offset + 0.5 * normals.next();
    }
    if (flat >= 0) {
        piece.covariance.row(flat).setZero();
        piece.covariance.col(flat).setZero();
        piece.mean[flat] = 0.5;
    }
    return piece;
}

double eigenLogDeterminant(const Matrix6& covariance, double ridge)
{
    const Vector6 values = Eigen::SelfAdjointEigenSolver<Matrix6>(covariance).eigenvalues();
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) {
        sum += std::log(std::max(values[i], 0.0) + ridge);
    }
    return sum;
}

// ½ [w log det(Pab + rI) − wa log det(Pa + rI) − wb log det(Pb + rI)] by eigenvalues.
double referenceCost(const Piece<6>& a, const Piece<6>& b, double ridge)
{
    const Piece<6> merged = mixture::merge(a, b);
    return 0.5 * (merged.weight * eigenLogDeterminant(merged.covariance, ridge) -
                  a.weight * eigenLogDeterminant(a.covariance, ridge) -
                  b.weight * eigenLogDeterminant(b.covariance, ridge));
}

// Pieces that agree on a direction without spread cost what their marginals without it
// cost (the ridge cancels); pieces apart on it cost at least ½ w log(1 + c Δ² / r) there.
TEST(MergePass, CostsMatchTheEigenvalueFormulaAndTheRidgeCancelsWhereThePiecesAgree)
{
    testing::NormalSource normals(21);
    std::vector<Piece<6>> pieces;
    for (int i = 0; i < 6; ++i) {
        pieces.push_back(randomPiece(normals, 0.05 + 0.1 * i, 0.3 * i, i < 4 ? 5 : -1));
    }
    mixture::MergePass<6> pass;
    pass.begin(pieces);
    const double ridge = pass.ridge();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            const double cost = pass.cost(i, j);
            const double reference = referenceCost(pieces[i], pieces[j], ridge);
            EXPECT_NEAR(cost, reference, 1e-9 * (1.0 + std::abs(reference))) << i << ", " << j;
            EXPECT_LE(pass.lowerBound(i, j), cost + 1e-12) << i << ", " << j;
        }
    }
    // The first four agree on axis 5 and do not spread there: their costs are those of the
    // five other axes alone, without a ridge.
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = i + 1; j < 4; ++j) {
            Piece<5> a;
            Piece<5> b;
            for (auto [full, reduced] : {std::pair{&pieces[i], &a}, std::pair{&pieces[j], &b}}) {
                reduced->weight = full->weight;
                reduced->mean = full->mean.head<5>();
                reduced->covariance = full->covariance.topLeftCorner<5, 5>();
            }
            const Piece<5> merged = mixture::merge(a, b);
            const auto logDet = [](const Eigen::Matrix<double, 5, 5>& p) { return std::log(p.determinant()); };
            const double marginal = 0.5 * (merged.weight * logDet(merged.covariance) - a.weight * logDet(a.covariance) -
                                           b.weight * logDet(b.covariance));
            EXPECT_NEAR(pass.cost(i, j), marginal, 1e-6 * (1.0 + marginal)) << i << ", " << j;
        }
    }
    // Apart on the direction without spread: the gap there costs about ½ w log(c Δ² / r).
    std::vector<Piece<6>> apart = {pieces[0], pieces[1]};
    apart[1].mean[5] += 1e-3;
    pass.begin(apart);
    const double w = apart[0].weight + apart[1].weight;
    const double c = apart[0].weight * apart[1].weight / (w * w);
    EXPECT_GT(pass.cost(0, 1), 0.5 * w * std::log(c * 1e-6 / pass.ridge()) - 1.0);
    EXPECT_NEAR(pass.cost(0, 1), referenceCost(apart[0], apart[1], pass.ridge()), 1e-6 * pass.cost(0, 1));
}

// Pivots whose product leaves the range of doubles still give their logarithms' sum.
TEST(MergePass, LogDeterminantHoldsFarOutsideTheRangeOfAProduct)
{
    testing::NormalSource normals(9);
    const Matrix6 shape = randomPiece(normals, 1.0, 0.0, -1).covariance;
    for (const double scale : {1e-290, 1e-60, 1.0, 1e60, 1e290}) {
        const double ridge = 1e-12 * scale;
        EXPECT_NEAR(mixture::logDeterminant<6>(scale * shape, ridge), eigenLogDeterminant(scale * shape, ridge),
                    1e-9 * std::abs(std::log(scale)) + 1e-9)
            << scale;
    }
    EXPECT_NEAR(mixture::logDeterminant<6>(Matrix6::Zero(), 1e-300), 6.0 * std::log(1e-300), 1e-9);
}

// The pass's choice, pairs tried by bound and skipped, is the pair a scan of every admitted
// pair finds, also among pieces of which some are equal (ties go to the first pair).
TEST(MergePass, CheapestIsTheLeastCostPairOfAFullScan)
{
    testing::NormalSource normals(5);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<Piece<6>> pieces;
        for (int i = 0; i < 8; ++i) {
            pieces.push_back(randomPiece(normals, 0.02 + 0.2 * normals.next() * normals.next(),
                                         0.5 * normals.next(), trial % 2 == 0 ? 2 : -1));
            pieces.back().weight = std::abs(pieces.back().weight) + 0.01;
        }
        if (trial % 4 == 1) {
            pieces[6] = pieces[2];
            pieces[7] = pieces[2];
        }
        const auto admit = [&](std::size_t i, std::size_t j) { return (i + j + trial) % 5 != 0; };
        mixture::MergePass<6> pass;
        pass.begin(pieces);
        double scanBest = std::numeric_limits<double>::infinity();
        std::size_t scanFirst = 0;
        std::size_t scanSecond = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            for (std::size_t j = i + 1; j < pieces.size(); ++j) {
                const double cost = pass.cost(i, j);
                if (admit(i, j) && cost < scanBest) {
                    scanBest = cost;
                    scanFirst = i;
                    scanSecond = j;
                }
            }
        }
        std::size_t first = 0;
        std::size_t second = 0;
        double best = 0.0;
        ASSERT_TRUE(pass.cheapest(admit, [](std::size_t, std::size_t) { return true; }, first, second, best));
        EXPECT_EQ(first, scanFirst) << trial;
        EXPECT_EQ(second, scanSecond) << trial;
        EXPECT_EQ(best, scanBest) << trial;
        // A pair refused late is passed over for the next cheapest.
        const auto refuse = [&](std::size_t i, std::size_t j) { return !(i == scanFirst && j == scanSecond); };
        ASSERT_TRUE(pass.cheapest(admit, refuse, first, second, best));
        EXPECT_FALSE(first == scanFirst && second == scanSecond);
        EXPECT_GE(best, scanBest);
    }
}

} // namespace
} // namespace tvk
