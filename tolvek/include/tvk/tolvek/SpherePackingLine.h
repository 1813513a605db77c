#pragma once

#include <tvk/tolvek/Export.h>

#include <string>

namespace tvk {

/// One line of a sphere-packing file, classified.
///
/// A sphere-packing file is plain text read line by line. A line that begins with '#' is a
/// comment; a line that begins with "File " names a file and carries nothing else; every
/// other line describes one sphere by up to 34 blank-separated fields, of which the first
/// four are the centre x, y, z and the radius r (m, the geometry's own frame). The remaining
/// fields, three groups of one integer followed by nine reals, may follow and are ignored.
/// Lines may be of any length.
struct SpherePackingLine {
    enum class Kind {
        Comment,   ///< Begins with '#'
        FileName,  ///< Begins with "File "
        Blank,     ///< Nothing but white space
        Sphere,    ///< The four leading fields were read into x, y, z, r
        Malformed, ///< Anything else: fewer than four leading numbers
    };

    Kind kind = Kind::Blank;
    float x = 0.0f; ///< Centre, geometry frame (m); set for Kind::Sphere only
    float y = 0.0f;
    float z = 0.0f;
    float r = 0.0f; ///< Radius (m); set for Kind::Sphere only. Not checked: may be 0, negative or not finite
};

/// Classifies `line` (without its line break; a trailing '\r' counts as white space) and,
/// for a sphere line, reads its four leading fields as the C library's sscanf reads
/// "%f %f %f %f": the same numbers, the same acceptance of "inf", "nan", hexadecimal
/// floats and leading white space.
TOLVEK_API SpherePackingLine parseSpherePackingLine(const std::string& line);

} // namespace tvk
