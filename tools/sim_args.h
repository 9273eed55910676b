// Small helpers of the simulators' command lines and summaries: whole
// numbers within bounds, comma-separated lists of them, and a percentile.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace wexo::tools {

// The whole of text as a number within [lo, hi].
inline bool number(const char* text, long lo, long hi, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (end == text || *end || errno || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

inline bool number(const char* text, int lo, int hi, int& out)
{
    long v = 0;
    if (!number(text, static_cast<long>(lo), static_cast<long>(hi), v))
        return false;
    out = static_cast<int>(v);
    return true;
}

// A comma-separated list of 1..32 numbers.
inline bool numbers(const char* text, int lo, int hi, std::vector<int>& out)
{
    out.clear();
    const std::string list = text;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        int k = 0;
        if (!number(list.substr(at, comma - at).c_str(), lo, hi, k) || out.size() == 32)
            return false;
        out.push_back(k);
        at = comma + 1;
    }
    return !out.empty();
}

// The p-th percentile (0..100) by the nearest rank; 0 for no values.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

} // namespace wexo::tools
