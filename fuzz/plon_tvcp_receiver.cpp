// Received TVCP packets: the receiver never reads past a packet, a packet it
// refuses calls nothing, and what it hands on stays within its bounds (NACK
// lists of 410 entries, item data of 1023 bytes). The first byte of a packet
// picks whether a listener is registered.
//
// Input: records of [u16 length][length bytes], each one packet.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "utils/plon/transport/tvcp_receiver.h"

namespace {

struct FuzzEngine : plon::TvcpEngine {
    int calls = 0;
    int ReportBlockStatistics(uint8_t *, uint32_t *, uint32_t *, uint32_t *) override { return -1; }
    uint32_t PacketCountSent() override { return 0; }
    uint32_t ByteCountSent() override { return 0; }
    void LastReceivedNTP(uint32_t *a, uint32_t *s) override { *a = *s = 0; }
    uint16_t GenerateWADSeqNum(uint16_t, bool, const uint8_t *, uint16_t) override { return 0; }
    uint16_t RTT() override { return 0; }
    void OnBwSatusChanged(int, int) override {}
    void OnReceivedNACK(uint16_t count, const uint16_t *list) override
    {
        ++calls;
        if (count > plon::kTvcpMaxNackList || (count && !list))
            __builtin_trap();
    }
    void OnReceiveWAD(uint16_t id, uint16_t) override
    {
        ++calls;
        if (id > 0x3FFF)
            __builtin_trap();
    }
    void OnReceiveAWAD(uint16_t id, uint16_t) override
    {
        ++calls;
        if (id > 0x3FFF)
            __builtin_trap();
    }
    void OnTmmbrReceived(uint32_t) override { ++calls; }
    // Every SR echoed back counts as one of ours.
    uint32_t SendTimeOfSendReport(uint32_t key) override { return key; }
    std::string prompt(const char *, uint16_t) override { return "fuzz"; }
};

struct FuzzListener : plon::TvcpFeedback, plon::TvcpVideoFeedback {
    int calls = 0;
    void OnReceivedWADData(int, uint16_t, uint16_t length, const uint8_t *data, bool) override
    {
        ++calls;
        if (length > plon::kTvcpMaxWadData)
            __builtin_trap();
        volatile uint8_t sink = length ? data[length - 1] : 0;
        (void)sink;
    }
    void OnNetworkChanged(uint8_t loss, uint16_t) override
    {
        ++calls;
        if (loss > 100)
            __builtin_trap();
    }
    void OnBandwidthEstimateUpdate(bool, uint32_t) override { ++calls; }
    void OnUploadNetworkUpdate(const uint8_t *data, uint32_t length) override { check(data, length); }
    void OnServerReportUpdate(const uint8_t *data, uint32_t length) override { check(data, length); }
    void OnReceivedIntraFrameRequest(int, uint8_t) override { ++calls; }
    void check(const uint8_t *data, uint32_t length)
    {
        ++calls;
        if (length > plon::kTvcpMaxItemData)
            __builtin_trap();
        volatile uint8_t sink = length ? data[length - 1] : 0;
        (void)sink;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    FuzzEngine engine;
    FuzzListener listener;
    plon::TVCPReceiver receiver(&engine, "fuzz");
    receiver.RegisterIncomingTVCPVideoCallback(&listener);
    size_t at = 0;
    for (int packets = 0; at + 2 <= size && packets < 5000; ++packets) {
        size_t n = static_cast<size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        if (n > size - at)
            n = size - at;
        // An exact copy, so that ASan sees a read past its end.
        std::vector<uint8_t> packet(data + at, data + at + n);
        at += n;
        receiver.RegisterIncomingTVCPCallback(n && (packet[0] & 1) ? &listener : nullptr);
        plon::TVCPHeader header{};
        const int before = engine.calls + listener.calls;
        const int result = receiver.IncomingTVCPPacket(header, n ? packet.data() : nullptr, static_cast<uint32_t>(n));
        if (result != 0 && (result != -1 || engine.calls + listener.calls != before))
            __builtin_trap();
    }
    uint16_t last = 0, avg = 0, lo = 0, hi = 0;
    receiver.RTT(&last, &avg, &lo, &hi);
    if (lo > hi || (last && (last < lo || last > hi)))
        __builtin_trap();
    return 0;
}
