// A network trace as a CSV text: one row per change, "time_s,bandwidth_kbps,
// loss_pct,rtt_ms", the values holding until the next row; the last row's
// time ends the trace. A header row (first cell not a number), blank lines
// and lines starting with '#' are skipped. Times rise strictly from 0 and
// stay within an hour; bandwidth 1..100000, loss 0..100, RTT 0..10000.
// Header-only so the rate tool and its fuzz target share it.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace wexo::tools {

struct NetSample {
    double timeS = 0;
    double bandwidthKbps = 0;
    double lossPct = 0;
    double rttMs = 0;
};

struct NetTrace {
    std::vector<NetSample> rows;
    int errorLine = 0;   // 1-based line of the error, 0 for the whole text
    std::string error;
};

namespace nettrace {
constexpr size_t kMaxRows = 100000;
constexpr size_t kMaxLine = 256;

// The whole of a trimmed cell as a number in [lo, hi], else false.
inline bool number(const std::string& cell, double lo, double hi, double& out)
{
    const size_t a = cell.find_first_not_of(" \t\r");
    const size_t b = cell.find_last_not_of(" \t\r");
    if (a == std::string::npos)
        return false;
    const std::string t = cell.substr(a, b - a + 1);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    if (errno != 0 || end != t.c_str() + t.size() || !std::isfinite(v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}
} // namespace nettrace

inline NetTrace parseNetTrace(const std::string& text)
{
    NetTrace trace;
    auto fail = [&](int line, const std::string& why) {
        trace.rows.clear();
        trace.errorLine = line;
        trace.error = why;
        return trace;
    };
    size_t from = 0;
    int lineNo = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos)
            nl = text.size();
        const std::string line = text.substr(from, nl - from);
        from = nl + 1;
        ++lineNo;
        if (line.size() > nettrace::kMaxLine)
            return fail(lineNo, "line too long");
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#')
            continue;
        std::vector<std::string> cells;
        size_t c = 0;
        while (true) {
            const size_t comma = line.find(',', c);
            cells.push_back(line.substr(c, comma == std::string::npos ? std::string::npos : comma - c));
            if (comma == std::string::npos)
                break;
            c = comma + 1;
        }
        double first = 0;
        if (trace.rows.empty() && lineNo == 1 && !nettrace::number(cells[0], -1e300, 1e300, first))
            continue;   // the header
        if (cells.size() != 4)
            return fail(lineNo, "want 4 cells: time_s,bandwidth_kbps,loss_pct,rtt_ms");
        NetSample s;
        if (!nettrace::number(cells[0], 0, 3600, s.timeS))
            return fail(lineNo, "time_s is not a number in 0..3600");
        if (!nettrace::number(cells[1], 1, 100000, s.bandwidthKbps))
            return fail(lineNo, "bandwidth_kbps is not a number in 1..100000");
        if (!nettrace::number(cells[2], 0, 100, s.lossPct))
            return fail(lineNo, "loss_pct is not a number in 0..100");
        if (!nettrace::number(cells[3], 0, 10000, s.rttMs))
            return fail(lineNo, "rtt_ms is not a number in 0..10000");
        if (trace.rows.empty() ? s.timeS != 0 : s.timeS <= trace.rows.back().timeS)
            return fail(lineNo, trace.rows.empty() ? "the first row must be at time 0" : "times must rise");
        if (trace.rows.size() == nettrace::kMaxRows)
            return fail(lineNo, "too many rows");
        trace.rows.push_back(s);
    }
    if (trace.rows.size() < 2)
        return fail(0, "a trace needs at least two rows (the last one ends it)");
    return trace;
}

} // namespace wexo::tools
