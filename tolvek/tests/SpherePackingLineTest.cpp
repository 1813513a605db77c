// Classifying the lines of sphere-packing files.
#include <tvk/tolvek/SpherePackingLine.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace tvk::test {
namespace {

using Kind = SpherePackingLine::Kind;

struct LineCase {
    const char* line;
    Kind kind;
};

// Names the case by its line in test listings (rather than by its bytes, which hold an address).
void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << '"' << c.line << '"';
}

class SpherePackingLineKinds : public testing::TestWithParam<LineCase> {};

TEST_P(SpherePackingLineKinds, AreTold)
{
    EXPECT_EQ(parseSpherePackingLine(GetParam().line).kind, GetParam().kind) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SpherePackingLineKinds,
    testing::Values(LineCase{"# 1 2 3 4", Kind::Comment}, LineCase{"#", Kind::Comment},
                    LineCase{"File 1 2 3 4", Kind::FileName}, LineCase{"File ", Kind::FileName},
                    LineCase{"", Kind::Blank}, LineCase{" \t \r", Kind::Blank},
                    LineCase{"1 2 3 4", Kind::Sphere}, LineCase{"1 2 3 4\r", Kind::Sphere},
                    LineCase{"  1\t2 3   4 trailing words", Kind::Sphere},
                    // Only a '#' or "File " at the very start marks a line.
                    LineCase{" # 1 2 3 4", Kind::Malformed}, LineCase{"File", Kind::Malformed},
                    LineCase{"Files 1 2 3 4", Kind::Malformed},
                    LineCase{"1 2 3", Kind::Malformed}, LineCase{"1,2,3,4", Kind::Malformed},
                    LineCase{"x 1 2 3 4", Kind::Malformed}));

TEST(SpherePackingLine, ReadsTheFourLeadingFieldsAsScanfDoes)
{
    const SpherePackingLine line = parseSpherePackingLine("-1.5 2e-1 +3 0x1p-2");
    EXPECT_EQ(line.kind, Kind::Sphere);
    EXPECT_EQ(line.x, -1.5f);
    EXPECT_EQ(line.y, 0.2f);
    EXPECT_EQ(line.z, 3.0f);
    EXPECT_EQ(line.r, 0.25f);

    // Not finite and not positive numbers are read as they stand; judging them is the reader's.
    const SpherePackingLine odd = parseSpherePackingLine("nan inf -inf -2");
    EXPECT_EQ(odd.kind, Kind::Sphere);
    EXPECT_TRUE(std::isnan(odd.x));
    EXPECT_EQ(odd.y, INFINITY);
    EXPECT_EQ(odd.z, -INFINITY);
    EXPECT_EQ(odd.r, -2.0f);
}

TEST(SpherePackingLine, IgnoresTheThirtyTrailingFieldsAndReadsLongLines)
{
    std::string full = "0.5 -0.25 1 0.125";
    for (int group = 0; group < 3; ++group) {
        full += " 7";
        for (int real = 0; real < 9; ++real) {
            full += " 9.5";
        }
    }
    const SpherePackingLine line = parseSpherePackingLine(full + std::string(5000, ' ') + "x");
    EXPECT_EQ(line.kind, Kind::Sphere);
    EXPECT_EQ(line.x, 0.5f);
    EXPECT_EQ(line.y, -0.25f);
    EXPECT_EQ(line.z, 1.0f);
    EXPECT_EQ(line.r, 0.125f);

    EXPECT_EQ(parseSpherePackingLine(std::string(3000, ' ') + "1 2 3 4").kind, Kind::Sphere);
}

} // namespace
} // namespace tvk::test
