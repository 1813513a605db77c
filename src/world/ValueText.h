#pragma once

// Numbers and vectors as text, for the messages of exceptions and state faults: each value
// with the fewest digits that read back as the same number ("-0.01", "1e-30", "nan",
// "(0, -inf, 2)").
#include <tvk/MathTypes.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tvk {

inline std::string valueText(double value)
{
    char text[40];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (value != value || std::strtod(text, nullptr) == value) {
            break;
        }
    }
    return text;
}

inline std::string valueText(float value)
{
    char text[40];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (value != value || std::strtof(text, nullptr) == value) {
            break;
        }
    }
    return text;
}

inline std::string valueText(const Vector3& v)
{
    return "(" + valueText(v.getX()) + ", " + valueText(v.getY()) + ", " + valueText(v.getZ()) + ")";
}

inline std::string valueText(const Matrix3& m)
{
    return "columns " + valueText(m.getCol0()) + ", " + valueText(m.getCol1()) + ", " + valueText(m.getCol2());
}

inline std::string valueText(const Quat& q)
{
    return "(" + valueText(q.getX()) + ", " + valueText(q.getY()) + ", " + valueText(q.getZ()) +
           ", " + valueText(q.getW()) + ")";
}

} // namespace tvk
