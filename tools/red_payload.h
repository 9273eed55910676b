// RFC 2198 payload from the audio coding module's two RED fragments (primary
// at offset 0, redundant copy at its offset with its timestamp difference), as
// the RTP layer sends it. Header-only so tools and tests share it.
#pragma once

#include <cstdint>
#include <string>

namespace wexo::tools {

// `buffer` is the module's payload buffer; lengths, offsets, time differences
// and payload types are those of its fragmentation header (two fragments).
inline std::string redPayload(const uint8_t* buffer, const uint32_t offset[2], const uint32_t length[2],
                              const uint16_t timeDiff[2], const uint8_t pt[2])
{
    const std::string primary(reinterpret_cast<const char*>(buffer + offset[0]), length[0]);
    std::string out;
    if (length[1] > 0 && length[1] < 1024 && timeDiff[1] < (1u << 14)) {
        out += static_cast<char>(0x80 | (pt[1] & 0x7F));
        out += static_cast<char>((timeDiff[1] >> 6) & 0xFF);
        out += static_cast<char>(((timeDiff[1] & 0x3F) << 2) | ((length[1] >> 8) & 3));
        out += static_cast<char>(length[1] & 0xFF);
        out += static_cast<char>(pt[0] & 0x7F);
        return out + std::string(reinterpret_cast<const char*>(buffer + offset[1]), length[1]) + primary;
    }
    return std::string(1, static_cast<char>(pt[0] & 0x7F)) + primary;
}

} // namespace wexo::tools
