// Fakes and oracle helpers for the RTP/RTCP tests: a settable module clock,
// a capturing transport, a trace collector, and pcap files written by scapy
// and decoded by tshark.
#pragma once

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/trace.h"
#include "tests/support/test_support.h"
#include "tools/pcap_io.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace rtptest {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// RFC 4571 framing (a 16-bit length before each packet), as GStreamer's
// rtpstreampay/rtpstreamdepay read and write it.
inline void writeFramed(const std::string& path, const std::vector<Bytes>& packets)
{
    std::ofstream out(path, std::ios::binary);
    for (const Bytes& p : packets) {
        const char len[2] = {static_cast<char>(p.size() >> 8), static_cast<char>(p.size())};
        out.write(len, 2);
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
}

// The packets of a framed file; `whole` tells whether the last one was complete.
inline std::vector<Bytes> readFramed(const std::string& path, bool* whole = nullptr)
{
    const Bytes s = readFile(path);
    std::vector<Bytes> packets;
    size_t pos = 0;
    while (pos + 2 <= s.size()) {
        const size_t len = size_t(s[pos]) << 8 | s[pos + 1];
        if (pos + 2 + len > s.size()) break;
        packets.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                             s.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len));
        pos += 2 + len;
    }
    if (whole) *whole = pos == s.size();
    return packets;
}

// A RED packet with one block as the media packet it carries: the block's
// payload type in the header, the one-byte block header gone.
inline Bytes unwrapRed(const Bytes& p)
{
    Bytes m = p;
    m[1] = static_cast<uint8_t>((p[1] & 0x80) | (p[12] & 0x7F));
    m.erase(m.begin() + 12);
    return m;
}

// One fragment per NAL unit of an Annex B clip frame (tools/video_clip.h).
template <typename Frame>
void nalFragmentation(ruvedor::RTPFragmentationHeader& frag, const Frame& f)
{
    frag.SetCapacity(static_cast<uint16_t>(f.offsets.size()));
    frag.fragmentationVectorSize = static_cast<uint16_t>(f.offsets.size());
    for (size_t n = 0; n < f.offsets.size(); ++n) {
        frag.fragmentationOffset[n] = f.offsets[n];
        frag.fragmentationLength[n] = f.lengths[n];
    }
}

class FakeRtpClock : public ruvedor::RtpRtcpClock {
public:
    explicit FakeRtpClock(uint32_t ms = 1000) : ms_(ms) {}
    uint32_t GetTimeInMS() override { return ms_; }
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override
    {
        secs = ntpSecs;
        frac = ntpFrac;
    }
    void advance(uint32_t ms) { ms_ += ms; }
    void set(uint32_t ms) { ms_ = ms; }
    uint32_t ntpSecs = 3900000000u;
    uint32_t ntpFrac = 0;

private:
    uint32_t ms_;
};

// Keeps every packet handed to it; answers `result` (its length when 0).
class CapturingTransport : public ruvedor::Transport {
public:
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        std::lock_guard<std::mutex> lock(m);
        const auto* p = static_cast<const uint8_t*>(data);
        packets.emplace_back(p, p + len);
        return result != 0 ? result : len;
    }
    int SendRTCPPacket(int, const void* data, int len) override
    {
        std::lock_guard<std::mutex> lock(m);
        const auto* p = static_cast<const uint8_t*>(data);
        rtcp.emplace_back(p, p + len);
        return rtcpResult != 0 ? rtcpResult : len;
    }
    std::mutex m;
    std::vector<Bytes> packets;
    std::vector<Bytes> rtcp;
    int result = 0;
    int rtcpResult = 0;
};

// Collects trace lines of the levels given while alive.
class TraceCollector : public ruvedor::TraceCallback {
public:
    explicit TraceCollector(uint32_t levels)
    {
        ruvedor::Trace::CreateTrace();
        ruvedor::Trace::SetLevelFilter(levels | ruvedor::kTraceError);
        ruvedor::Trace::SetTraceCallback(this);
    }
    ~TraceCollector() override
    {
        ruvedor::Trace::SetTraceCallback(nullptr);
        ruvedor::Trace::SetLevelFilter(ruvedor::kTraceError);
        ruvedor::Trace::ReturnTrace();
    }
    void Print(ruvedor::TraceLevel, const char* text, int) override
    {
        std::lock_guard<std::mutex> lock(m_);
        lines_.emplace_back(text);
        cv_.notify_all();
    }
    // Waits until a line containing `text` arrived.
    bool waitFor(const std::string& text, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const auto& l : lines_)
                if (l.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// The Debian interpreter: python3-scapy installs there, whatever python3 on
// PATH is.
inline wexo::test::OracleResult debianPython(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const std::string& input)
{
    std::string cmd = "/usr/bin/python3 -c " + wexo::test::shellQuote(program);
    for (const auto& a : args)
        cmd += " " + wexo::test::shellQuote(a);
    return wexo::test::runOracle(cmd, input);
}

inline std::string hex(const Bytes& b)
{
    return wexo::test::toHex(std::string(b.begin(), b.end()));
}

// Writes UDP datagrams (all to `port`) into a pcap file.
inline void writePcap(const std::string& path, const std::vector<Bytes>& datagrams, uint16_t port)
{
    std::vector<wexo::tools::UdpDatagram> out;
    uint32_t t = 0;
    for (const auto& d : datagrams) {
        wexo::tools::UdpDatagram u;
        u.timeUs = t;
        t += 20000;
        u.srcPort = 40000;
        u.dstPort = port;
        u.data = d;
        out.push_back(std::move(u));
    }
    ASSERT_TRUE(wexo::tools::writePcap(path, out)) << path;
}

// One row per frame, one column per field (values of repeated fields joined
// by ','), decoded by tshark with the extra options given.
inline std::vector<std::vector<std::string>> tsharkFields(const std::string& pcap,
                                                          const std::string& options,
                                                          const std::vector<std::string>& fields)
{
    std::string cmd = "tshark -n -r " + wexo::test::shellQuote(pcap) + " " + options +
                      " -T fields -E separator='|' -E aggregator=, -E occurrence=a";
    for (const auto& f : fields)
        cmd += " -e " + f;
    cmd += " -e _ws.malformed 2>/dev/null";
    auto r = wexo::test::runOracle(cmd);
    EXPECT_EQ(r.exitCode, 0) << cmd;
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::string cell;
        std::istringstream cells(line);
        while (std::getline(cells, cell, '|'))
            row.push_back(cell);
        row.resize(fields.size() + 1);
        // Nothing we write may look malformed to tshark.
        EXPECT_EQ(row.back(), "") << "malformed frame " << rows.size() + 1 << " in " << pcap;
        row.pop_back();
        rows.push_back(row);
    }
    return rows;
}

} // namespace rtptest
