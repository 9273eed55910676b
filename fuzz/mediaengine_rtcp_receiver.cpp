// Arbitrary datagrams through the RTCP receiver, its callbacks and timers.
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "tests/modules/rtp_rtcp/rtcp_fake_module.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace ruvedor;

namespace {

class StepClock : public RtpRtcpClock {
public:
    // Each reading moves time on by 7 ms, so time passes within a single call and an input replays
    // identically.
    uint32_t GetTimeInMS() override { return ms += 7; }
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override
    {
        secs = 3900000000u + ms / 1000;
        // 4294967 is 2^32 / 1000 rounded down, which turns milliseconds into NTP fraction units;
        // the largest case, 999 * 4294967 = 4290672033, still fits in 32 bits.
        frac = (ms % 1000) * 4294967u;
    }
    uint32_t ms = 1000;
};

struct Feedback : RtcpFeedback {};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    StepClock clock;
    rtptest::FakeRtcpModule module;
    module.sendTimeOfSR = 500;
    Feedback feedback;
    RTCPReceiver rx(1, data[0] & 1, &clock, &module);
    rx.SetSSRC(0x11223344);
    rx.SetRemoteSSRC(0x55667788);
    rx.SetRTCPStatus(kRtcpCompound);
    rx.SetPacketTimeout(50);
    rx.RegisterIncomingRTCPCallback(&feedback);
    // The datagram is copied exactly so a read past its end is caught.
    const std::vector<uint8_t> datagram(data + 2, data + size);
    // The same datagram is parsed afresh in each round, against what earlier rounds left in the
    // receiver. A second byte of 6 gives three rounds and, through bit 2, a true last parser
    // argument.
    for (int round = 0; round < 1 + (data[1] & 3); ++round) {
        RTCPUtility::RTCPParserV2 parser(datagram.data(), static_cast<uint32_t>(datagram.size()), data[1] & 4);
        RTCPHelp::RTCPPacketInformation info;
        rx.IncomingRTCPPacket(info, &parser);
        rx.TriggerCallbacksFromRTCPPacket(info);
        if (rx.UpdateRTCPReceiveInformationTimers())
            rx.UpdateTMMBR();
        rx.PacketTimeout();
        // A 13 second jump ages what this round stored before the next one runs.
        clock.ms += 13000;
    }
    bool owner = false;
    TMMBRSet set;
    rx.BoundingSet(owner, &set);
    std::vector<RTCPReportBlock> blocks;
    rx.StatisticsReceived(&blocks);
    // An SDES item length is one byte, so 255 characters and a terminator fit.
    char cname[256];
    // The lookups use the SSRCs the receiver itself reported, so they run only when it kept report
    // blocks.
    for (const auto& b : blocks) {
        rx.CNAME(b.remoteSSRC, cname);
        uint32_t percent = 0;
        rx.SenderAverageLost(b.remoteSSRC, percent, 5000);
    }
    return 0;
}
