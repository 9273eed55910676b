// wexo-tvcp-dump CAP.pcap: prints each TVCP item of the UDP datagrams of a
// capture as the receiver reads it, one line per item:
//   <ms> <src>-><dst> index=<n> <ITEM> <fields>
// Datagrams that are not TVCP are passed over; a packet with an item running
// past its end gets one "void" line, as the receiver drops it whole. An
// unreadable capture or bad arguments: a message and status 2.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/pcap_io.h"
#include "utils/plon/transport/tvcp.h"

namespace {

std::string hex(const uint8_t *p, uint32_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string block(const uint8_t *p)
{
    const plon::TVCPReportBlock b = plon::ReadTVCPReportBlock(p);
    char line[200];
    std::snprintf(line, sizeof line, " fraction=%u lost=%u highest=%u jitter=%u lsr=%u dlsr=%u", b.fractionLost,
                  b.cumulativeLost, b.extendedHighestSequence, b.jitter, b.lastSR, b.delaySinceLastSR);
    return line;
}

std::string describe(uint8_t type, const uint8_t *p, uint32_t n)
{
    char line[200];
    switch (type) {
    case plon::kTvcpItemSR:
        if (n < 12)
            break;
        std::snprintf(line, sizeof line, "SR packets=%u bytes=%u time=%u", plon::BufferToUWord32(p) & 0x7FFFFFFFu,
                      plon::BufferToUWord32(p + 4), plon::BufferToUWord32(p + 8));
        return line + ((p[0] & 0x80) && n >= 32 ? block(p + 12) : std::string());
    case plon::kTvcpItemRR:
        return n >= 20 ? "RR" + block(p) : std::string("RR empty");
    case plon::kTvcpItemKeyFrame:
        if (n < 3)
            break;
        std::snprintf(line, sizeof line, "KEYFRAME stream=%u type=%u counter=%u", plon::BufferToUWord16(p), p[2] >> 4,
                      p[2] & 15);
        return line;
    case plon::kTvcpItemTMMBR:
        if (n < 4)
            break;
        std::snprintf(line, sizeof line, "TMMBR bps=%u", plon::BufferToUWord32(p));
        return line;
    case plon::kTvcpItemWAD:
        if (n < 4)
            break;
        std::snprintf(line, sizeof line, "WAD id=%u seq=%u data=", plon::BufferToUWord16(p) & 0x3FFF,
                      plon::BufferToUWord16(p + 2));
        return line + hex(p + 4, n - 4);
    case plon::kTvcpItemAWAD: {
        if (n < 6)
            break;
        std::snprintf(line, sizeof line, "AWAD id=%u", plon::BufferToUWord16(p) & 0x3FFF);
        std::string s = line;
        for (uint32_t at = 2; at + 4 <= n; at += 4) {
            std::snprintf(line, sizeof line, " (%u,0x%04x)", plon::BufferToUWord16(p + at),
                          plon::BufferToUWord16(p + at + 2));
            s += line;
        }
        return s;
    }
    case plon::kTvcpItemNACK: {
        std::string s = "NACK";
        for (uint32_t at = 0; at + 4 <= n; at += 4) {
            std::snprintf(line, sizeof line, " (%u,0x%04x)", plon::BufferToUWord16(p + at),
                          plon::BufferToUWord16(p + at + 2));
            s += line;
        }
        return s;
    }
    case plon::kTvcpItemUpload:
        return "UPLOAD data=" + hex(p, n);
    case plon::kTvcpItemServerReport:
        if (n < 1)
            break;
        std::snprintf(line, sizeof line, "SERVER subtype=%u data=", p[0]);
        return line + hex(p + 1, n - 1);
    default:
        std::snprintf(line, sizeof line, "SKIPPED type=%u length=%u", type, n);
        return line;
    }
    std::snprintf(line, sizeof line, "SHORT type=%u length=%u", type, n);
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: wexo-tvcp-dump CAP.pcap\n");
        return 2;
    }
    std::vector<wexo::tools::UdpDatagram> datagrams;
    std::string error;
    if (!wexo::tools::readPcap(argv[1], datagrams, error)) {
        std::fprintf(stderr, "wexo-tvcp-dump: %s\n", error.c_str());
        return 2;
    }
    for (const auto &d : datagrams) {
        const uint32_t n = static_cast<uint32_t>(d.data.size());
        plon::TVMHeaderParser parser(d.data.data(), n);
        plon::TVCPHeader header{};
        if (!parser.TVCP() || !parser.ParseTVCP(header))
            continue;
        char prefix[80];
        std::snprintf(prefix, sizeof prefix, "%u.%03u %u->%u index=%u", d.timeUs / 1000, d.timeUs % 1000, d.srcPort,
                      d.dstPort, header.index);
        std::vector<std::string> lines;
        const bool whole = plon::ForEachTVCPItem(d.data.data(), n, [&](uint8_t type, const uint8_t *p, uint32_t len) {
            lines.push_back(describe(type, p, len));
        });
        if (!whole)
            std::printf("%s void: an item runs past the end\n", prefix);
        for (const std::string &line : lines)
            std::printf("%s %s\n", prefix, line.c_str());
    }
    return 0;
}
