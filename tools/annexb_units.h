// An Annex B H.264 or H.265 stream cut into its NAL units and grouped into
// pictures, with the parameter sets apart. Shared by wexo-hwcodec and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wexo::tools {

struct AnnexBStream {
    std::vector<uint8_t> vps, sps, pps; // the last of each kind
    std::vector<std::vector<std::vector<uint8_t>>> frames; // units of each picture
};

// Units between start codes (3 or 4 bytes), trailing zero bytes dropped.
inline std::vector<std::vector<uint8_t>> splitAnnexB(const std::string &s)
{
    std::vector<std::vector<uint8_t>> units;
    size_t i = 0, start = std::string::npos;
    auto flush = [&](size_t end) {
        if (start == std::string::npos)
            return;
        while (end > start && s[end - 1] == 0)
            --end;
        if (end > start)
            units.emplace_back(s.begin() + start, s.begin() + end);
    };
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            flush(i);
            start = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    flush(s.size());
    return units;
}

// A picture starts at a slice whose first-slice bit is set. Units other than
// slices and parameter sets (SEI, delimiters) are left out.
inline AnnexBStream groupPictures(const std::vector<std::vector<uint8_t>> &units, bool hevc)
{
    AnnexBStream out;
    for (auto &u : units) {
        size_t header = hevc ? 2 : 1;
        if (u.size() <= header)
            continue;
        int t = hevc ? (u[0] >> 1) & 0x3f : u[0] & 0x1f;
        bool slice = hevc ? t < 32 : (t == 1 || t == 5);
        if (hevc ? t == 32 : false)
            out.vps = u;
        else if (t == (hevc ? 33 : 7))
            out.sps = u;
        else if (t == (hevc ? 34 : 8))
            out.pps = u;
        else if (slice && (u[header] & 0x80))
            out.frames.push_back({u});
        else if (slice && !out.frames.empty())
            out.frames.back().push_back(u);
    }
    return out;
}

} // namespace wexo::tools
