// Writes RTP packets as a classic pcap capture (Ethernet, IPv4, UDP) so that
// Debian's tools can dissect them; arrival times become the capture times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wexo::test::neteq {

struct RtpPacket {
    uint8_t pt = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0x11223344;
    std::string payload;
    uint32_t arrivalMs = 0;
    bool marker = false;
};

inline std::string rtpBytes(const RtpPacket& p)
{
    std::string b;
    b += static_cast<char>(0x80);
    b += static_cast<char>((p.marker ? 0x80 : 0) | (p.pt & 0x7F));
    b += static_cast<char>(p.seq >> 8);
    b += static_cast<char>(p.seq & 0xFF);
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((p.ts >> s) & 0xFF);
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((p.ssrc >> s) & 0xFF);
    return b + p.payload;
}

inline std::string pcapCapture(const std::vector<RtpPacket>& packets, uint16_t port = 5004)
{
    std::string out;
    auto le32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto le16 = [&out](uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    le32(0xa1b2c3d4);
    le16(2);
    le16(4);
    le32(0);
    le32(0);
    le32(65535);
    le32(1);  // Ethernet
    for (const auto& p : packets) {
        const std::string rtp = rtpBytes(p);
        std::string f;
        f += std::string("\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x08\x00", 14);
        const uint16_t ipLen = static_cast<uint16_t>(20 + 8 + rtp.size());
        std::string ip = {0x45, 0, static_cast<char>(ipLen >> 8), static_cast<char>(ipLen & 0xFF), 0, 0, 0x40, 0, 64, 17, 0, 0,
                          127, 0, 0, 1, 127, 0, 0, 1};
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += static_cast<uint32_t>(static_cast<uint8_t>(ip[i]) << 8 | static_cast<uint8_t>(ip[i + 1]));
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = static_cast<char>((~sum >> 8) & 0xFF);
        ip[11] = static_cast<char>(~sum & 0xFF);
        const uint16_t udpLen = static_cast<uint16_t>(8 + rtp.size());
        std::string udp = {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF), static_cast<char>(port >> 8),
                           static_cast<char>(port & 0xFF), static_cast<char>(udpLen >> 8), static_cast<char>(udpLen & 0xFF), 0, 0};
        f += ip + udp + rtp;
        le32(p.arrivalMs / 1000);
        le32((p.arrivalMs % 1000) * 1000);
        le32(static_cast<uint32_t>(f.size()));
        le32(static_cast<uint32_t>(f.size()));
        out += f;
    }
    return out;
}

} // namespace wexo::test::neteq
