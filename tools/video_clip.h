// Encoded video clips cut into frames and written back: Annex B H.264/H.265
// access units, IVF (VP8, VP9, AV1), AV1 low-overhead OBU streams (temporal
// units) and H.263 pictures. Header-only so tools and tests share it.
// Readers never trust sizes in the file: a damaged tail ends the frame list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wexo::tools {

inline bool readBytes(const std::string& path, std::vector<uint8_t>& out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

inline bool writeBytes(const std::string& path, const std::vector<uint8_t>& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

struct VideoFrame {
    std::vector<uint8_t> data;             // Annex B input: NAL units without start codes
    std::vector<uint32_t> offsets, lengths; // NAL units within data (Annex B only)
    bool key = false;
};

// Access units of an Annex B stream: a new unit at an access unit delimiter,
// or at a parameter set, SEI or first slice following a slice of the unit.
inline std::vector<VideoFrame> annexBAccessUnits(const std::vector<uint8_t>& s, bool h265)
{
    std::vector<size_t> starts;   // first byte after each start code
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<VideoFrame> units;
    bool haveSlice = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : s.size();
        while (n + 1 < starts.size() && end > starts[n] && s[end - 1] == 0)
            --end;   // four-byte start code or trailing zeros
        const size_t headerBytes = h265 ? 2 : 1;
        if (end < starts[n] + headerBytes)
            continue;
        const uint8_t* nal = s.data() + starts[n];
        const size_t len = end - starts[n];
        const uint8_t type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        bool slice, firstSlice, delimiter, prefix, key;
        if (h265) {
            slice = type <= 31;
            firstSlice = slice && len > 2 && (nal[2] & 0x80);
            delimiter = type == 35;
            prefix = (type >= 32 && type <= 34) || type == 39;
            key = type >= 16 && type <= 23;
        } else {
            slice = type == 1 || type == 5;
            firstSlice = slice && len > 1 && (nal[1] & 0x80);
            delimiter = type == 9;
            prefix = type == 6 || type == 7 || type == 8;
            key = type == 5;
        }
        if (units.empty() || delimiter || (haveSlice && (prefix || firstSlice))) {
            units.emplace_back();
            haveSlice = false;
        }
        VideoFrame& u = units.back();
        u.offsets.push_back(static_cast<uint32_t>(u.data.size()));
        u.lengths.push_back(static_cast<uint32_t>(len));
        u.data.insert(u.data.end(), nal, nal + len);
        haveSlice |= slice;
        u.key |= key;
    }
    return units;
}

struct IvfInfo {
    std::string fourcc;   // "VP80", "VP90", "AV01"
    uint16_t width = 0, height = 0;
    uint32_t rate = 30, scale = 1;   // frames per second = rate / scale
};

inline uint32_t clipLe32(const uint8_t* p)
{
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Key frame test of one frame of the given IVF codec.
inline bool ivfKeyFrame(const std::string& fourcc, const std::vector<uint8_t>& f);

// Frames of an IVF file; false when the file header is not IVF.
inline bool ivfFrames(const std::vector<uint8_t>& s, IvfInfo& info, std::vector<VideoFrame>& frames)
{
    if (s.size() < 32 || s[0] != 'D' || s[1] != 'K' || s[2] != 'I' || s[3] != 'F')
        return false;
    info.fourcc.assign(reinterpret_cast<const char*>(s.data()) + 8, 4);
    info.width = static_cast<uint16_t>(s[12] | s[13] << 8);
    info.height = static_cast<uint16_t>(s[14] | s[15] << 8);
    info.rate = clipLe32(s.data() + 16);
    info.scale = clipLe32(s.data() + 20);
    if (info.rate == 0 || info.scale == 0) {
        info.rate = 30;
        info.scale = 1;
    }
    size_t pos = s[6] | size_t(s[7]) << 8;
    while (pos + 12 <= s.size()) {
        const size_t size = clipLe32(s.data() + pos);
        pos += 12;
        if (size == 0 || size > s.size() - pos)
            break;
        VideoFrame f;
        f.data.assign(s.begin() + static_cast<std::ptrdiff_t>(pos),
                      s.begin() + static_cast<std::ptrdiff_t>(pos + size));
        f.key = ivfKeyFrame(info.fourcc, f.data);
        frames.push_back(std::move(f));
        pos += size;
    }
    return true;
}

struct IvfFrame {
    std::vector<uint8_t> data;
    uint64_t pts;   // in units of scale / rate seconds
};

inline std::vector<uint8_t> ivfFile(const IvfInfo& info, const std::vector<IvfFrame>& frames)
{
    std::vector<uint8_t> out = {'D', 'K', 'I', 'F', 0, 0, 32, 0};
    auto le16 = [&out](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto le32 = [&](uint32_t v) {
        le16(v & 0xFFFF);
        le16(v >> 16);
    };
    std::string fourcc = info.fourcc;
    fourcc.resize(4, ' ');
    out.insert(out.end(), fourcc.begin(), fourcc.end());
    le16(info.width);
    le16(info.height);
    le32(info.rate);
    le32(info.scale);
    le32(static_cast<uint32_t>(frames.size()));
    le32(0);
    for (const auto& f : frames) {
        le32(static_cast<uint32_t>(f.data.size()));
        le32(static_cast<uint32_t>(f.pts));
        le32(static_cast<uint32_t>(f.pts >> 32));
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    return out;
}

// One AV1 OBU at `pos`: its type and total size (header, size field, data);
// false when the OBU has no size field or its size passes the end.
inline bool av1Obu(const std::vector<uint8_t>& s, size_t pos, uint8_t& type, size_t& size)
{
    if (pos >= s.size())
        return false;
    const uint8_t header = s[pos];
    type = (header >> 3) & 0x0F;
    size_t q = pos + ((header & 0x04) ? 2 : 1);
    if (!(header & 0x02))
        return false;
    uint64_t value = 0;
    for (int i = 0;; ++i) {
        if (i == 8 || q >= s.size())
            return false;
        const uint8_t b = s[q++];
        value |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80))
            break;
    }
    if (value > s.size() - q)
        return false;
    size = q + value - pos;
    return true;
}

// Temporal units of an AV1 low-overhead (Section 5) OBU stream, each
// beginning at a temporal delimiter; a unit holding a sequence header counts
// as a key frame. False when an OBU is damaged.
inline bool obuTemporalUnits(const std::vector<uint8_t>& s, std::vector<VideoFrame>& units)
{
    size_t pos = 0;
    while (pos < s.size()) {
        uint8_t type;
        size_t size;
        if (!av1Obu(s, pos, type, size))
            return false;
        if (type == 2 || units.empty())
            units.emplace_back();
        VideoFrame& u = units.back();
        u.data.insert(u.data.end(), s.begin() + static_cast<std::ptrdiff_t>(pos),
                      s.begin() + static_cast<std::ptrdiff_t>(pos + size));
        u.key |= type == 1;
        pos += size;
    }
    return true;
}

inline bool ivfKeyFrame(const std::string& fourcc, const std::vector<uint8_t>& f)
{
    if (f.empty())
        return false;
    if (fourcc == "VP80")
        return (f[0] & 0x01) == 0;
    if (fourcc == "VP90") {
        // frame_marker(2) profile(2) [reserved when profile 3] show_existing frame_type
        const int profile = ((f[0] >> 5) & 1) | ((f[0] >> 3) & 2);
        const int shift = profile == 3 ? 1 : 0;
        if ((f[0] >> (3 - shift)) & 1)
            return false;
        return ((f[0] >> (2 - shift)) & 1) == 0;
    }
    if (fourcc == "AV01") {
        std::vector<VideoFrame> units;
        return obuTemporalUnits(f, units) && !units.empty() && units[0].key;
    }
    return false;
}

// H.263 pictures, each beginning with a byte-aligned 22-bit start code.
inline std::vector<VideoFrame> h263Pictures(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80)
            starts.push_back(i);
    starts.push_back(s.size());
    std::vector<VideoFrame> frames;
    for (size_t n = 0; n + 1 < starts.size(); ++n) {
        VideoFrame f;
        f.data.assign(s.begin() + static_cast<std::ptrdiff_t>(starts[n]),
                      s.begin() + static_cast<std::ptrdiff_t>(starts[n + 1]));
        // Picture coding type (0 = intra): PTYPE bit 9, or with PLUSPTYPE the
        // type code after UFEP (and OPPTYPE when UFEP is 001).
        const auto& d = f.data;
        if (d.size() >= 8 && (d[4] & 0x1C) == 0x1C) {
            if ((d[4] & 0x03) == 0 && !(d[5] & 0x80))
                f.key = (d[5] & 0x70) == 0;
            else
                f.key = (d[7] & 0x1C) == 0;
        } else {
            f.key = d.size() > 4 && !(d[4] & 0x02);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// One H.264 or H.265 RTP payload (single NAL unit, STAP-A / AP, FU-A / FU)
// appended to an Annex B frame; false for other forms (STAP-B, MTAP, FU-B,
// PACI, DONL) and for sizes that pass the payload's end.
inline bool appendAnnexB(std::vector<uint8_t>& out, const std::vector<uint8_t>& d, bool h265)
{
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    const size_t header = h265 ? 2 : 1;
    if (d.size() < header)
        return false;
    const uint8_t type = h265 ? (d[0] >> 1) & 0x3F : d[0] & 0x1F;
    if (type == (h265 ? 48 : 24)) {   // aggregation: 16-bit sizes
        size_t pos = header;
        while (pos + 2 <= d.size()) {
            const size_t n = size_t(d[pos]) << 8 | d[pos + 1];
            pos += 2;
            if (n == 0 || n > d.size() - pos)
                return false;
            out.insert(out.end(), kStartCode, kStartCode + 4);
            out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(pos),
                       d.begin() + static_cast<std::ptrdiff_t>(pos + n));
            pos += n;
        }
        return pos == d.size();
    }
    if (type == (h265 ? 49 : 28)) {   // fragment
        if (d.size() < header + 1)
            return false;
        const uint8_t fu = d[header];
        if (fu & 0x80) {
            out.insert(out.end(), kStartCode, kStartCode + 4);
            if (h265) {
                out.push_back(static_cast<uint8_t>((d[0] & 0x81) | ((fu & 0x3F) << 1)));
                out.push_back(d[1]);
            } else {
                out.push_back(static_cast<uint8_t>((d[0] & 0xE0) | (fu & 0x1F)));
            }
        }
        out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(header + 1), d.end());
        return true;
    }
    if (type > (h265 ? 47 : 23))
        return false;
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), d.begin(), d.end());
    return true;
}

} // namespace wexo::tools
