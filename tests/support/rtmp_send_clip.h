// Sends a clip's access units (4-byte length-prefixed NAL units, 25 fps) and
// ADTS frames (1024 samples at 48 kHz) through a publishing RtmpStream in time
// stamp order: the RTMP tests and the publishing benchmark share it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/media_file/source/mp4_annexb.h"
#include "modules/media_file/source/rtmp_stream.h"

namespace wexo::test {

inline bool SendClipInterleaved(ruvedor::RtmpStream& stream, const std::vector<ruvedor::mp4::AccessUnit>& units,
                                const std::vector<std::string>& frames)
{
    size_t v = 0, a = 0;
    while (v < units.size() || a < frames.size()) {
        uint32_t vts = static_cast<uint32_t>(v * 40);
        uint32_t ats = static_cast<uint32_t>(a * 1024000 / 48000);
        if (v < units.size() && (a >= frames.size() || vts <= ats)) {
            const std::string& au = units[v++].bytes;
            for (size_t pos = 0; pos + 4 <= au.size();) {
                uint32_t len = (static_cast<uint8_t>(au[pos]) << 24) | (static_cast<uint8_t>(au[pos + 1]) << 16) |
                               (static_cast<uint8_t>(au[pos + 2]) << 8) | static_cast<uint8_t>(au[pos + 3]);
                if (!stream.SendAVCPacket(reinterpret_cast<const uint8_t*>(au.data()) + pos + 4, len, vts,
                                          pos + 4 + len >= au.size()))
                    return false;
                pos += 4 + len;
            }
        } else {
            const std::string& f = frames[a++];
            if (!stream.SendAACPacket(reinterpret_cast<const uint8_t*>(f.data()), static_cast<uint32_t>(f.size()), ats))
                return false;
        }
    }
    return true;
}

} // namespace wexo::test
