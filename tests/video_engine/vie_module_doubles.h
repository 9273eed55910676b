// Real RTP/RTCP and video coding modules that also note the calls a video
// channel's paths, REMB coordinator and sync module make into them, and an
// external encryption whose output length each test scripts.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/utility/source/rtp_file_reader.h"
#include "tests/video_engine/vie_vcm_double.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

namespace wexo::test::vie {

using Bytes = std::vector<uint8_t>;

// Calls in the order they happened, from any number of modules.
struct CallLog {
    std::mutex m;
    std::vector<std::string> calls;
    std::vector<Bytes> packets;   // what each IncomingPacket got
    void add(const std::string& call, const Bytes& bytes = {})
    {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(call);
        packets.push_back(bytes);
    }
    std::vector<std::string> takeCalls()
    {
        std::lock_guard<std::mutex> lock(m);
        auto out = std::move(calls);
        calls.clear();
        packets.clear();
        return out;
    }
};

// A video RTP module; with `forward` the packets also reach the real module.
class RecordingRtpRtcp : public ruvedor::ModuleRtpRtcpImpl {
public:
    RecordingRtpRtcp(std::string name, CallLog& log, ruvedor::RtpRtcpClock* clock, bool forward = false,
                     int32_t id = 0)
        : ModuleRtpRtcpImpl(id, 0, false, clock), name_(std::move(name)), log_(log), forward_(forward)
    {
    }
    int32_t IncomingPacket(const uint8_t* p, uint16_t n) override
    {
        log_.add(name_ + " packet", Bytes(p, p + n));
        return forward_ ? ModuleRtpRtcpImpl::IncomingPacket(p, n) : 0;
    }
    int32_t SetREMBData(uint32_t bitrate, uint8_t count, const uint32_t* ssrcs) override
    {
        std::string call = name_ + " remb " + std::to_string(bitrate);
        for (uint8_t i = 0; i < count; ++i)
            call += " " + std::to_string(ssrcs[i]);
        log_.add(call);
        return ModuleRtpRtcpImpl::SetREMBData(bitrate, count, ssrcs);
    }
    int32_t SetMaximumBitrateEstimate(uint32_t bitrate) override
    {
        log_.add(name_ + " max " + std::to_string(bitrate));
        return ModuleRtpRtcpImpl::SetMaximumBitrateEstimate(bitrate);
    }
    uint32_t RemoteSSRC() const override
    {
        return remoteSsrc != 0 ? remoteSsrc.load() : ModuleRtpRtcpImpl::RemoteSSRC();
    }
    std::atomic<uint32_t> remoteSsrc{0};

private:
    std::string name_;
    CallLog& log_;
    bool forward_;
};

// Output length kCopy: the input with every byte flipped by `key`; any other
// value n: min(n, 1500) bytes written and n reported.
class ScriptedEncryption : public ruvedor::Encryption {
public:
    static constexpr int kCopy = 1 << 30;
    ~ScriptedEncryption() override {}
    void encrypt(int channel, unsigned char* in, unsigned char* out, int n, int* outLen) override
    {
        run(channel, in, out, n, outLen, encryptOut);
    }
    void decrypt(int channel, unsigned char* in, unsigned char* out, int n, int* outLen, const char*,
                 uint16_t) override
    {
        run(channel, in, out, n, outLen, decryptOut);
    }
    void encrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int n, int* outLen) override
    {
        run(channel, in, out, n, outLen, encryptOut);
    }
    void decrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int n, int* outLen, const char*,
                      uint16_t) override
    {
        ++rtcpDecrypts;
        run(channel, in, out, n, outLen, decryptOut);
    }
    std::atomic<int> encryptOut{kCopy}, decryptOut{kCopy};
    std::atomic<int> calls{0};
    std::atomic<int> rtcpDecrypts{0};
    std::atomic<int> lastChannel{-1};
    uint8_t key = 0x5A;

private:
    void run(int channel, const unsigned char* in, unsigned char* out, int n, int* outLen, int script)
    {
        ++calls;
        lastChannel = channel;
        if (script == kCopy) {
            for (int i = 0; i < n; ++i)
                out[i] = in[i] ^ key;
            *outLen = n;
            return;
        }
        std::memset(out, 0xC3, static_cast<size_t>(std::min(std::max(script, 0), 1500)));
        *outLen = script;
    }
};

inline Bytes flipped(Bytes b, uint8_t key)
{
    for (auto& x : b)
        x ^= key;
    return b;
}

// The packets of an rtpdump file.
inline std::vector<Bytes> dumpedPackets(const std::string& path)
{
    std::vector<Bytes> out;
    ruvedor::RtpDumpReader reader;
    if (!reader.Init(path.c_str()))
        return out;
    ruvedor::RtpFileReader::Packet p;
    while (reader.NextPacket(&p))
        out.emplace_back(p.data, p.data + p.length);
    return out;
}

} // namespace wexo::test::vie
