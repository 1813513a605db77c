/*
 * Checks that an XCollision returns its message from what() and that print writes the same text to
 * a file, prefixed by the class name and ended by a newline.
 */
#include <tvk/tolvek/XCollision.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tvk {
namespace {

TEST(XCollision, CarriesItsMessageAndPrintsIt)
{
    const XCollision error("geometry \"box\" has no sphere tree");
    EXPECT_STREQ(error.what(), "geometry \"box\" has no sphere tree");

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    error.print(file);
    // Reads back from the start of the temporary file; the buffer keeps one zero byte spare.
    std::rewind(file);
    char buffer[128] = {};
    const std::size_t size = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(buffer, size), "XCollision: geometry \"box\" has no sphere tree\n");
}

} // namespace
} // namespace tvk
