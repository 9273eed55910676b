// Minimal pcap (libpcap classic format, Ethernet link) writing and reading of
// IPv4/UDP datagrams, header-only so tools and tests share it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace wexo::tools {

struct UdpDatagram {
    uint32_t timeUs = 0;   // capture time from the file start
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    std::vector<uint8_t> data;
};

namespace pcapdetail {
inline void le32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}
inline void le16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}
inline void be16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}
inline uint32_t rd32(const uint8_t* p, bool swap)
{
    return swap ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}
} // namespace pcapdetail

// An RTP sequence number placed on a 64-bit line next to the highest one
// seen so far (-1: none yet; the first lands at 65536 + seq so that numbers
// just before it stay positive).
inline int64_t unwrapSequence(int64_t highest, uint16_t seq)
{
    if (highest < 0)
        return seq + 65536;
    int64_t v = (highest & ~int64_t(0xFFFF)) | seq;
    if (v < highest - 32768)
        v += 65536;
    else if (v > highest + 32768)
        v -= 65536;
    return v;
}

// Each datagram from 127.0.0.1:srcPort to 127.0.0.1:dstPort. False when the
// file cannot be written or a datagram is too large for IPv4.
inline bool writePcap(const std::string& path, const std::vector<UdpDatagram>& datagrams)
{
    using namespace pcapdetail;
    std::string out;
    le32(out, 0xA1B2C3D4);
    le16(out, 2);
    le16(out, 4);
    le32(out, 0);
    le32(out, 0);
    le32(out, 65535);
    le32(out, 1);   // Ethernet
    uint16_t ipId = 1;
    for (const auto& d : datagrams) {
        if (d.data.size() > 65507)
            return false;
        const uint32_t udpLen = static_cast<uint32_t>(8 + d.data.size());
        const uint32_t ipLen = 20 + udpLen;
        le32(out, d.timeUs / 1000000);
        le32(out, d.timeUs % 1000000);
        le32(out, 14 + ipLen);
        le32(out, 14 + ipLen);
        out.append(12, '\0');   // MAC addresses
        be16(out, 0x0800);
        const uint8_t ip[20] = {0x45, 0, uint8_t(ipLen >> 8), uint8_t(ipLen), uint8_t(ipId >> 8),
                                uint8_t(ipId), 0x40, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        ++ipId;
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += uint32_t(ip[i]) << 8 | ip[i + 1];
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        std::string header(reinterpret_cast<const char*>(ip), 20);
        header[10] = static_cast<char>(~sum >> 8);
        header[11] = static_cast<char>(~sum);
        out += header;
        be16(out, d.srcPort);
        be16(out, d.dstPort);
        be16(out, static_cast<uint16_t>(udpLen));
        be16(out, 0);   // no UDP checksum
        out.append(reinterpret_cast<const char*>(d.data.data()), d.data.size());
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    return fclose(f) == 0 && ok;
}

// Reads the IPv4/UDP datagrams of an Ethernet (or raw IPv4) pcap, with their
// time from the first record (never decreasing); other frames are passed
// over. False with a message naming the file for a damaged one.
inline bool readPcap(const std::string& path, std::vector<UdpDatagram>& datagrams,
                     std::string& error)
{
    using namespace pcapdetail;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> file;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        file.insert(file.end(), chunk, chunk + n);
    fclose(f);
    if (file.size() < 24) {
        error = path + ": not a pcap file";
        return false;
    }
    const uint32_t magic = rd32(file.data(), false);
    bool swap;
    bool nanos = false;
    if (magic == 0xA1B2C3D4 || magic == 0xA1B23C4D) {
        swap = false;
        nanos = magic == 0xA1B23C4D;
    } else if (magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1) {
        swap = true;
        nanos = magic == 0x4D3CB2A1;
    } else {
        error = path + ": not a pcap file";
        return false;
    }
    const uint32_t link = rd32(file.data() + 20, swap);
    if (link != 1 && link != 101) {
        error = path + ": link type " + std::to_string(link) + " is not Ethernet or raw IPv4";
        return false;
    }
    size_t pos = 24;
    bool first = true;
    uint64_t startUs = 0, lastUs = 0;
    while (pos + 16 <= file.size()) {
        const uint64_t sec = rd32(file.data() + pos, swap);
        const uint64_t frac = rd32(file.data() + pos + 4, swap);
        const uint32_t incl = rd32(file.data() + pos + 8, swap);
        pos += 16;
        if (incl > file.size() - pos) {
            error = path + ": truncated record";
            return false;
        }
        const uint8_t* frame = file.data() + pos;
        pos += incl;
        uint64_t us = sec * 1000000 + (nanos ? frac / 1000 : frac);
        if (first) {
            startUs = us;
            first = false;
        }
        // Capture time never runs backwards: a record stamped before the one
        // ahead of it in the file is taken at that one's time.
        us = std::max(us, lastUs);
        lastUs = us;
        size_t off = 0;
        if (link == 1) {
            if (incl < 14 || frame[12] != 0x08 || frame[13] != 0x00)
                continue;
            off = 14;
        }
        if (incl < off + 20 || (frame[off] >> 4) != 4)
            continue;
        const size_t ihl = (frame[off] & 0x0F) * 4u;
        if (ihl < 20 || frame[off + 9] != 17 || incl < off + ihl + 8)
            continue;
        const uint8_t* udp = frame + off + ihl;
        const size_t udpLen = size_t(udp[4]) << 8 | udp[5];
        if (udpLen < 8 || udpLen > incl - off - ihl)
            continue;
        UdpDatagram d;
        d.timeUs = static_cast<uint32_t>(us - startUs);
        d.srcPort = static_cast<uint16_t>(udp[0] << 8 | udp[1]);
        d.dstPort = static_cast<uint16_t>(udp[2] << 8 | udp[3]);
        d.data.assign(udp + 8, udp + udpLen);
        datagrams.push_back(std::move(d));
    }
    return true;
}

} // namespace wexo::tools
