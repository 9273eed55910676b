// The jitter buffer's statistics as a CSV text, one row per interval (a
// second unless an interval_ms column says otherwise), with an expand_rate
// column in Q14 (the share of played samples that concealment made up):
// the milliseconds concealed are the sum of expand_rate / 16384 x interval.
// Header-only so the call-quality tool and its fuzz target share it.
#pragma once

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace wexo::tools {

struct Concealment {
    double ms = 0;
    int rows = 0;
    int errorLine = 0;   // 1-based line of the error, 0 for none or the whole text
    std::string error;
};

namespace jbdetail {
inline std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (true) {
        const size_t comma = line.find(',', from);
        std::string cell = line.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const size_t a = cell.find_first_not_of(" \t\r");
        const size_t b = cell.find_last_not_of(" \t\r");
        out.push_back(a == std::string::npos ? std::string() : cell.substr(a, b - a + 1));
        if (comma == std::string::npos)
            return out;
        from = comma + 1;
    }
}

// A whole cell as a number in [lo, hi], or NaN.
inline double number(const std::string& text, double lo, double hi)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        return NAN;
    return v;
}
} // namespace jbdetail

// False with `error` (and `errorLine`) set for a text without an expand_rate
// column, a row of another width or a cell that is not a number in range.
inline bool sumConcealment(const std::string& text, Concealment& c)
{
    using namespace jbdetail;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) {
        c.error = "empty";
        return false;
    }
    const std::vector<std::string> header = cells(line);
    int expandCol = -1, intervalCol = -1;
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == "expand_rate")
            expandCol = int(i);
        else if (header[i] == "interval_ms")
            intervalCol = int(i);
    }
    if (expandCol < 0) {
        c.error = "no expand_rate column";
        return false;
    }
    int lineNo = 1;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const std::vector<std::string> row = cells(line);
        c.errorLine = lineNo;
        if (row.size() != header.size()) {
            c.error = std::to_string(row.size()) + " cells, the header has " + std::to_string(header.size());
            return false;
        }
        const double rate = number(row[expandCol], 0, 16384);
        if (std::isnan(rate)) {
            c.error = "expand_rate needs a number from 0 to 16384, not \"" + row[expandCol] + "\"";
            return false;
        }
        double interval = 1000;
        if (intervalCol >= 0) {
            interval = number(row[intervalCol], 0, 600000);
            if (std::isnan(interval)) {
                c.error = "interval_ms needs a number from 0 to 600000, not \"" + row[intervalCol] + "\"";
                return false;
            }
        }
        c.ms += rate / 16384.0 * interval;
        ++c.rows;
    }
    c.errorLine = 0;
    return true;
}

} // namespace wexo::tools
