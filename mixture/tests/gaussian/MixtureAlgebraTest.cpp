// Merging, moment matching and splitting of Gaussian pieces: the first two moments of the
// mixture are kept (against Monte-Carlo samples of the mixture and against the split's
// exact moments), the merge cost behaves as a discrimination bound, and two pieces lie
// apart exactly where their k-σ regions do not meet.
#include "gaussian/MixtureAlgebra.h"
#include "support/Sampling.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvk {
namespace {

using mixture::Piece;
using Vector4 = Eigen::Matrix<double, 4, 1>;
using Matrix4 = Eigen::Matrix<double, 4, 4>;

Piece<4> randomPiece(testing::NormalSource& normals, double weight, double offset)
{
    Piece<4> piece;
    piece.weight = weight;
    Matrix4 a;
    for (int i = 0; i < 16; ++i) {
        a(i % 4, i / 4) = normals.next();
    }
    piece.covariance = a * a.transpose() * 0.1;
    piece.covariance(3, 3) = 0.0; // one direction without spread
    piece.covariance.row(3).setZero();
    piece.covariance.col(3).setZero();
    for (int i = 0; i < 3; ++i) {
        piece.mean[i] = offset + normals.next();
    }
    piece.mean[3] = 0.5;
    return piece;
}

TEST(MixtureAlgebra, MergingKeepsTheMixturesFirstTwoMoments)
{
    testing::NormalSource normals(11);
    const std::vector<Piece<4>> pieces = {randomPiece(normals, 0.2, 0.0), randomPiece(normals, 0.5, 1.0),
                                          randomPiece(normals, 0.3, -2.0)};
    const Piece<4> merged = mixture::merge(mixture::merge(pieces[0], pieces[1]), pieces[2]);
    const Piece<4> matched = mixture::momentMatch<4>(pieces);
    EXPECT_NEAR(merged.weight, 1.0, 1e-15);
    EXPECT_LT((merged.mean - matched.mean).norm(), 1e-12);
    EXPECT_LT((merged.covariance - matched.covariance).norm(), 1e-12);

    // Samples of the mixture: its mean and covariance within 5 standard errors.
    testing::Moments<4> moments;
    std::vector<Matrix4> roots;
    for (const Piece<4>& piece : pieces) {
        roots.push_back(testing::squareRoot<4>(piece.covariance));
    }
    constexpr int Samples = 200000;
    for (int s = 0; s < Samples; ++s) {
        const double u = normals.uniform();
        const std::size_t which = u < 0.2 ? 0 : (u < 0.7 ? 1 : 2);
        moments.add(normals.draw<4>(pieces[which].mean, roots[which]));
    }
    const Matrix4 covariance = moments.covariance();
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(merged.mean[i], moments.mean[i], 5.0 * std::sqrt(covariance(i, i) / Samples) + 1e-12);
        for (int j = 0; j < 4; ++j) {
            const double error = std::sqrt((covariance(i, i) * covariance(j, j) + covariance(i, j) * covariance(i, j)) / Samples);
            EXPECT_NEAR(merged.covariance(i, j), covariance(i, j), 5.0 * error + 1e-12) << i << ", " << j;
        }
    }
}

TEST(MixtureAlgebra, SplittingKeepsTheMomentsAndNarrowsAlongTheDirection)
{
    testing::NormalSource normals(5);
    const Piece<4> piece = randomPiece(normals, 0.6, 0.3);
    const SplitTable table = SplitTable::make(3, 0.01);
    Vector4 direction(1.0, -2.0, 0.5, 0.0);
    std::vector<Piece<4>> parts;
    mixture::splitAlong(piece, direction, table, parts);
    ASSERT_EQ(parts.size(), 3u);
    const Piece<4> matched = mixture::momentMatch<4>(parts);
    EXPECT_NEAR(matched.weight, piece.weight, 1e-15);
    EXPECT_LT((matched.mean - piece.mean).norm(), 1e-12);
    EXPECT_LT((matched.covariance - piece.covariance).norm(), 1e-12 * piece.covariance.norm());
    const double variance = direction.dot(piece.covariance * direction);
    for (const Piece<4>& part : parts) {
        EXPECT_NEAR(direction.dot(part.covariance * direction), table.sigma * table.sigma * variance, 1e-12 * variance);
        // Across the direction (orthogonal in the piece's metric) nothing changes.
        const Vector4 across = Vector4(0.0, 0.0, 0.0, 1.0);
        EXPECT_EQ(part.covariance(3, 3), piece.covariance(3, 3));
        EXPECT_EQ((part.mean - piece.mean).dot(across), 0.0);
        EXPECT_GE(Eigen::SelfAdjointEigenSolver<Matrix4>(part.covariance).eigenvalues()[0], -1e-15);
    }
    // A direction without spread leaves the piece whole.
    parts.clear();
    mixture::splitAlong(piece, Vector4(0.0, 0.0, 0.0, 1.0), table, parts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].mean, piece.mean);
}

TEST(MixtureAlgebra, MergeCostIsZeroForEqualPiecesAndGrowsWithTheirDistance)
{
    testing::NormalSource normals(3);
    Piece<4> a = randomPiece(normals, 0.4, 0.0);
    EXPECT_NEAR(mixture::mergeCost(a, a), 0.0, 1e-9);
    double previous = 0.0;
    for (const double shift : {0.1, 0.5, 1.0, 3.0}) {
        Piece<4> b = a;
        b.mean[0] += shift;
        const double cost = mixture::mergeCost(a, b);
        EXPECT_GT(cost, previous);
        EXPECT_NEAR(cost, mixture::mergeCost(b, a), 1e-12);
        previous = cost;
    }
}

// Two pieces of one covariance P overlap exactly when the Mahalanobis distance m of their
// means in P is at most 2k: along f = (2P)⁻¹ Δ the means lie m²/2 apart and each piece
// spreads m/2. A direction without spread on which they agree does not separate them.
TEST(MixtureAlgebra, RegionsOverlapWithinTwiceKMahalanobisUnitsForEqualCovariances)
{
    testing::NormalSource normals(8);
    const Piece<4> a = randomPiece(normals, 0.3, 0.0);
    const Vector4 direction(0.3, -1.0, 0.8, 0.0);
    // Mahalanobis length of `direction`, which has no part along the direction without spread.
    const Eigen::Vector3d spread = direction.head<3>();
    const double unit = std::sqrt(spread.dot(a.covariance.topLeftCorner<3, 3>().ldlt().solve(spread)));
    for (const double k : {1.0, 3.0}) {
        for (const double factor : {0.5, 0.99, 1.01, 3.0}) {
            Piece<4> b = a;
            b.weight = 0.01;
            b.mean += (factor * 2.0 * k / unit) * direction;
            EXPECT_EQ(mixture::regionsOverlap(a, b, k), factor < 1.0) << k << ", " << factor;
            EXPECT_EQ(mixture::regionsOverlap(b, a, k), factor < 1.0) << k << ", " << factor;
        }
    }
    // Means apart on the direction without spread: apart whatever k.
    Piece<4> b = a;
    b.mean[3] += 1e-3;
    EXPECT_FALSE(mixture::regionsOverlap(a, b, 3.0));
}

} // namespace
} // namespace tvk
