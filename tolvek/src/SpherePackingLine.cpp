#include <tvk/tolvek/SpherePackingLine.h>

#include <cstdio>

namespace tvk {

SpherePackingLine parseSpherePackingLine(const std::string& line)
{
    SpherePackingLine result;
    if (!line.empty() && line[0] == '#') {
        result.kind = SpherePackingLine::Kind::Comment;
        return result;
    }
    if (line.compare(0, 5, "File ") == 0) {
        result.kind = SpherePackingLine::Kind::FileName;
        return result;
    }
    // The fields after the fourth do not change the first four, so scanning these four
    // alone reads the same sphere as scanning all 34. sscanf stops at the first NUL, which
    // also ends the line for this purpose.
    const int fields = std::sscanf(line.c_str(), "%f %f %f %f", &result.x, &result.y, &result.z,
                                   &result.r);
    if (fields == 4) {
        result.kind = SpherePackingLine::Kind::Sphere;
    } else if (fields == EOF) {
        result.kind = SpherePackingLine::Kind::Blank; // nothing but white space before the end
    } else {
        result = SpherePackingLine{};
        result.kind = SpherePackingLine::Kind::Malformed;
    }
    return result;
}

} // namespace tvk
