// Numbers of the media profile's JSON: texts read as atoi and atof read
// them (an int held at its bounds), and the writer's stream format
// (integers in decimal, floats with six significant digits, no trailing
// zeros).
#pragma once

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace plon {

inline int clampToInt(double v)
{
    if (!(v > INT_MIN))   // NaN too
        return v > 0 ? INT_MAX : INT_MIN;
    return v >= INT_MAX ? INT_MAX : static_cast<int>(v);
}

inline int textToInt(const std::string &text)
{
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

inline double textToDouble(const std::string &text)
{
    return std::strtod(text.c_str(), nullptr);
}

inline void appendInt(std::string &out, long long v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

inline void appendFloat(std::string &out, float v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

} // namespace plon
