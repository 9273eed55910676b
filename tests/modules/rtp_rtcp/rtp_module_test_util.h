// Packet builders and recording observers for tests of the RTP/RTCP module.
#pragma once

#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <cstring>
#include <string>
#include <vector>

namespace rtptest {

// Builds RTP datagrams from plain fields, feeds them to a module and records what the module calls
// back. A test fills an RtpPacket, ModuleOnClock::in serialises it into IncomingPacket, and the
// callbacks reach the Recorder as text lines or copied payloads for the test to compare. Time
// comes from the fake clock, which stands still until setMs or advance moves it. Clock, module and
// Recorder live in one object, because the module is given pointers to the other two. The codec
// helpers fill the structs that tests register before sending packets of that type.
struct RtpPacket {
    uint8_t pt = 0;
    bool marker = false;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0x11223344;
    std::vector<uint32_t> csrcs;
    Bytes payload;

    Bytes bytes() const
    {
        Bytes b(12 + 4 * csrcs.size());
        // 0x80 is RTP version 2 with the padding and extension bits clear. The CSRC count has the
        // low four bits, so two entries give 0x82 and more than 15 would spill into the other
        // bits.
        b[0] = static_cast<uint8_t>(0x80 | csrcs.size());
        // The marker is the top bit, so pt must stay below 128: type 98 with the marker gives
        // 0xE2.
        b[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
        ruvedor::ModuleRTPUtility::AssignUWord16ToBuffer(&b[2], seq);
        ruvedor::ModuleRTPUtility::AssignUWord32ToBuffer(&b[4], ts);
        ruvedor::ModuleRTPUtility::AssignUWord32ToBuffer(&b[8], ssrc);
        for (size_t i = 0; i < csrcs.size(); ++i)
            ruvedor::ModuleRTPUtility::AssignUWord32ToBuffer(&b[12 + 4 * i], csrcs[i]);
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    }
};

// Every call of the RTP observers as a line of text; payloads kept whole.
struct Recorder : ruvedor::RtpData, ruvedor::RtpFeedback, ruvedor::RtpAudioFeedback,
                  ruvedor::RtcpFeedback, ruvedor::RtpVideoFeedback {
    struct Delivery {
        Bytes payload;
        ruvedor::RuveDorRTPHeader header;
    };
    // Not recursive: a method that already holds it must not call note().
    std::mutex m;
    std::vector<std::string> events;
    std::vector<Delivery> data;
    // Returned to the module after the delivery is stored, so a refused payload is still found in
    // data.
    int32_t dataResult = 0;
    int32_t decoderResult = 0;

    void note(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(s);
    }
    // Empties the event list, so the next comparison sees only later events; data is left as it
    // is.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m);
        auto out = std::move(events);
        // A moved-from vector has unspecified contents; clear() makes it surely empty.
        events.clear();
        return out;
    }
    int32_t OnReceivedPayloadData(const uint8_t* p, uint16_t n, const ruvedor::RuveDorRTPHeader* h) override
    {
        std::lock_guard<std::mutex> lock(m);
        // A null p is stored as an empty payload, whatever n says.
        data.push_back({p ? Bytes(p, p + n) : Bytes(), *h});
        return dataResult;
    }
    int32_t OnInitializeDecoder(int, int8_t pt, const char* name, int freq, uint8_t ch, uint32_t rate) override
    {
        note("decoder " + std::to_string(pt) + " " + name + " " + std::to_string(freq) + " " +
             std::to_string(ch) + " " + std::to_string(rate));
        return decoderResult;
    }
    void OnPacketTimeout(int) override { note("timeout"); }
    void OnReceivedPacket(int, ruvedor::RtpRtcpPacketType t) override
    {
        // Enums are written as their numbers, so the expected strings in tests depend on the enum
        // values.
        note("packet " + std::to_string(t));
    }
    void OnPeriodicDeadOrAlive(int, ruvedor::RTPAliveType a) override
    {
        note("alive " + std::to_string(a));
    }
    void OnIncomingSSRCChanged(int, uint32_t ssrc) override { note("ssrc " + std::to_string(ssrc)); }
    void OnIncomingCSRCChanged(int, uint32_t csrc, bool added) override
    {
        note("csrc " + std::to_string(csrc) + (added ? " +" : " -"));
    }
    void OnReceivedTelephoneEvent(int, uint8_t event, bool end) override
    {
        note("event " + std::to_string(event) + (end ? " end" : ""));
    }
    void OnPlayTelephoneEvent(int, uint8_t, uint16_t, uint8_t) override {}
    void OnLipSyncUpdate(int, int32_t offset) override { note("lipsync " + std::to_string(offset)); }
    void OnReceivedIntraFrameRequest(int, ruvedor::FrameType t, uint8_t idx) override
    {
        note("intra " + std::to_string(t) + " " + std::to_string(idx));
    }
    void OnReceivedSvcLevelRequest(int, uint8_t, const uint8_t*, uint8_t*) override {}
    void OnNetworkChanged(int, uint32_t bitrate, uint8_t loss, uint16_t rtt) override
    {
        note("network " + std::to_string(bitrate) + " " + std::to_string(loss) + " " +
             std::to_string(rtt));
    }
    // Only the events of the given prefix, in order.
    std::vector<std::string> only(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<std::string> out;
        // Searching back from position 0 can match only at the start of the line: "event" finds
        // "event 5 end". Unlike take(), this leaves the list unchanged.
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
};

// A module on a fake clock whose NTP time follows its milliseconds.
struct ModuleOnClock {
    // Declared before the module, which gets its address on construction, and so also destroyed
    // after it.
    FakeRtpClock clock{100000};
    ruvedor::ModuleRtpRtcpImpl module;
    Recorder rec;

    ModuleOnClock(bool audio, int32_t id = 1, uint8_t streamIndex = 0)
        : module(id, streamIndex, audio, &clock)
    {
        setMs(100000);
        module.RegisterIncomingDataCallback(&rec);
        module.RegisterIncomingRTPCallback(&rec);
        module.RegisterIncomingRTCPCallback(&rec);
        module.SetReceivingStatus(true, true);
        if (audio)
            module.RegisterAudioCallback(&rec);
        else
            module.RegisterIncomingVideoCallback(&rec);
    }
    void setMs(uint32_t ms)
    {
        clock.set(ms);
        // Whole seconds go here: 100000 ms gives 3900000100.
        clock.ntpSecs = 3900000000u + ms / 1000;
        // The fraction counts units of 1/2^32 second, so 500 ms becomes 2^31. The shift needs 64
        // bits, as 32 would lose the value.
        clock.ntpFrac = static_cast<uint32_t>((static_cast<uint64_t>(ms % 1000) << 32) / 1000);
    }
    void advance(uint32_t ms) { setMs(clock.GetTimeInMS() + ms); }
    int32_t in(const RtpPacket& p)
    {
        const Bytes b = p.bytes();
        // The length is passed as 16 bits, so a packet must not exceed 65535 bytes.
        return module.IncomingPacket(b.data(), static_cast<uint16_t>(b.size()));
    }
    int32_t in(const Bytes& b) { return module.IncomingPacket(b.data(), static_cast<uint16_t>(b.size())); }
};

inline ruvedor::CodecInst audioCodec(const char* name, int pt, int freq, int channels = 1, int rate = 0)
{
    ruvedor::CodecInst c{};
    c.pltype = pt;
    // The struct starts zeroed and the last byte is never written, so a name that is too long is
    // cut but still terminated.
    strncpy(c.plname, name, sizeof(c.plname) - 1);
    c.plfreq = freq;
    c.channels = channels;
    c.rate = rate;
    return c;
}

inline ruvedor::VideoCodec videoCodec(const char* name, int pt, ruvedor::VideoCodecType type,
                                      uint32_t maxKbps = 0)
{
    ruvedor::VideoCodec c{};
    c.codecType = type;
    strncpy(c.payloadName, name, sizeof(c.payloadName) - 1);
    c.payloadType = static_cast<uint8_t>(pt);
    c.maxBitrateKbps = maxKbps;
    return c;
}

} // namespace rtptest
