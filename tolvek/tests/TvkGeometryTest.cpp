/*
 * Tests that TvkGeometry owns its ExtraData: setting the same pointer again keeps it, setting
 * another deletes the old one, and destroying the geometry deletes the current one. Also checks
 * that getSphereTree returns the extra data only when it is a sphere tree, and that the bounding
 * box changes only when updateBBox runs.
 */
#include <tvk/Tolvek.h>

#include <gtest/gtest.h>

namespace tvk {
namespace {

// Extra data of a kind other than a sphere tree, counting its destructions.
class CountedData : public ExtraData {
public:
    explicit CountedData(int& destroyed) : destroyed_(destroyed) {}
    ~CountedData() override { ++destroyed_; }
    // A kind value outside the sphere-tree kind, so getSphereTree must return null for it.
    Kind kind() const override { return static_cast<Kind>(99); }

private:
    int& destroyed_;
};

TEST(TvkGeometry, OwnsItsExtraData)
{
    int destroyed = 0;
    {
        TvkGeometry geometry("owner");
        auto* first = new CountedData(destroyed);
        geometry.setExtraData(first);
        // If the same pointer were deleted on reassignment, the geometry would be left holding
        // freed memory.
        geometry.setExtraData(first); // the same object again: kept
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(geometry.extraData, first);

        geometry.setExtraData(new CountedData(destroyed));
        EXPECT_EQ(destroyed, 1) << "replaced data is deleted";
    }
    EXPECT_EQ(destroyed, 2) << "the geometry deletes its data";
}

TEST(TvkGeometry, SphereTreeOnlyWhenTheExtraDataIsOne)
{
    int destroyed = 0;
    TvkGeometry geometry("tree");
    EXPECT_EQ(geometry.getSphereTree(), nullptr);
    geometry.setExtraData(new CountedData(destroyed));
    EXPECT_EQ(geometry.getSphereTree(), nullptr);
    auto* tree = new ExtraData_SphereTree(Point3(0.0f), 1.0f);
    geometry.setExtraData(tree);
    EXPECT_EQ(geometry.getSphereTree(), tree);
    EXPECT_STREQ(geometry.getName(), "tree");
}

TEST(TvkGeometry, BoundingBoxOfThePoints)
{
    TvkGeometry geometry;
    Point3 lo(7.0f);
    Point3 hi(7.0f);
    // With no points, this overwrites the 7s and puts both corners at the origin.
    geometry.updateBBox();
    geometry.getBBox(lo, hi);
    EXPECT_EQ(lo.getX(), 0.0f) << "no points: both corners at the origin";
    EXPECT_EQ(hi.getZ(), 0.0f);

    geometry.editPointsRef() = {Point3(1.0f, -2.0f, 3.0f), Point3(-4.0f, 5.0f, 0.5f),
                                Point3(2.0f, 0.0f, -6.0f)};
    geometry.editPrimitivesRef().push_back({0, 1, 2});
    geometry.getBBox(lo, hi);
    // hi.x is still 0 here, even though the points now reach x 2.
    EXPECT_EQ(hi.getX(), 0.0f) << "the box changes only with updateBBox()";
    geometry.updateBBox();
    geometry.getBBox(lo, hi);
    EXPECT_EQ(lo.getX(), -4.0f);
    EXPECT_EQ(lo.getY(), -2.0f);
    EXPECT_EQ(lo.getZ(), -6.0f);
    EXPECT_EQ(hi.getX(), 2.0f);
    EXPECT_EQ(hi.getY(), 5.0f);
    EXPECT_EQ(hi.getZ(), 3.0f);
    EXPECT_EQ(geometry.getPrimitives().size(), 1u);
}

} // namespace
} // namespace tvk
