// Arbitrary datagrams through IncomingPacket of an audio and a video module
// with every header extension, RED, ULPFEC, RTX and every video codec
// registered, and Process ticks between them. The first byte picks the
// module kind and seeds the settings; the rest is split into datagrams by
// two-byte length prefixes.
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace ruvedor;

namespace {

class StepClock : public RtpRtcpClock {
public:
    // Reading the clock advances it, so the module's timers move on without any real waiting and
    // do so identically on each replay.
    uint32_t GetTimeInMS() override { return ms += 3; }
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override
    {
        secs = 3900000000u + ms / 1000;
        // Scales milliseconds to the 32-bit NTP fraction: 500 ms gives 2147483500, just under half
        // of 2^32.
        frac = (ms % 1000) * 4294967u;
    }
    uint32_t ms = 100000;
};

// One object stands behind every callback interface and the transport. Only payload delivery,
// decoder initialisation and the two send methods do or return something; the rest have nothing to
// check.
struct Sink : RtpData, RtpFeedback, RtpAudioFeedback, RtcpFeedback, RtpVideoFeedback, Transport {
    int32_t OnReceivedPayloadData(const uint8_t* p, uint16_t n, const RuveDorRTPHeader*) override
    {
        // Touch every delivered byte so the sanitizers see reads past the end.
        uint32_t sum = 0;
        for (uint16_t i = 0; i < n; ++i)
            sum += p[i];
        return sum == 0xFFFFFFFF ? 1 : 0;
    }
    int32_t OnInitializeDecoder(int, int8_t, const char* name, int, uint8_t, uint32_t) override
    {
        // A name starting with 'x' is refused, which gives the audio entry "x" (payload type 99) a
        // decoder that fails to initialise.
        return name[0] == 'x' ? -1 : 0;
    }
    void OnPacketTimeout(int) override {}
    void OnReceivedPacket(int, RtpRtcpPacketType) override {}
    void OnPeriodicDeadOrAlive(int, RTPAliveType) override {}
    void OnIncomingSSRCChanged(int, uint32_t) override {}
    void OnIncomingCSRCChanged(int, uint32_t, bool) override {}
    void OnReceivedTelephoneEvent(int, uint8_t, bool) override {}
    void OnPlayTelephoneEvent(int, uint8_t, uint16_t, uint8_t) override {}
    void OnReceivedIntraFrameRequest(int, FrameType, uint8_t) override {}
    void OnReceivedSvcLevelRequest(int, uint8_t, const uint8_t*, uint8_t*) override {}
    void OnNetworkChanged(int, uint32_t, uint8_t, uint16_t) override {}
    // Returning the full length reports the packet as sent.
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

CodecInst audio(const char* name, int pt, int freq, int channels)
{
    CodecInst c{};
    c.pltype = pt;
    // The struct was zeroed and the copy stops one byte short of the array, so a long name is cut
    // but stays terminated.
    strncpy(c.plname, name, sizeof(c.plname) - 1);
    c.plfreq = freq;
    c.channels = channels;
    return c;
}

VideoCodec video(const char* name, int pt)
{
    VideoCodec c{};
    // The same type is set for each entry, so the entries differ only by name and payload type.
    c.codecType = kVideoCodecNone;
    strncpy(c.payloadName, name, sizeof(c.payloadName) - 1);
    c.payloadType = static_cast<uint8_t>(pt);
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool isAudio = data[0] & 1;
    StepClock clock;
    Sink sink;
    // Declared after the clock and the sink, so it is destroyed before them and the pointers it
    // was given stay valid throughout its life.
    ModuleRtpRtcpImpl m(1, 0, isAudio, &clock);
    // Report times from a fixed seed, so that an input replays as it ran.
    m.SetReportIntervalSeed(1);
    m.InitReceiver();
    m.RegisterSendTransport(&sink);
    m.InitSender();
    m.RegisterIncomingDataCallback(&sink);
    m.RegisterIncomingRTPCallback(&sink);
    m.RegisterIncomingRTCPCallback(&sink);
    m.SetReceivingStatus(true, true);
    m.SetRTCPStatus(kRtcpCompound);
    m.SetNACKStatus(kNackRtcp);
    m.SetStorePacketsStatus(true, 50);
    m.SetPacketTimeout(20, 50);
    m.SetPeriodicDeadOrAliveStatus(true, 1);
    m.SetRTXReceiveStatus((data[0] & 2) != 0);
    // 120 and 121 appear in neither codec table below, while the second arguments do: 0 (PCMU) and
    // 96 (L16) for audio, 100 (VP8) and 127 (red) for video.
    m.SetRTXReceivePayloadType(120, isAudio ? 0 : 100);
    m.SetRTXReceivePayloadType(121, isAudio ? 96 : 127);
    for (int t = 1; t <= 12; ++t)
        m.RegisterReceiveRtpHeaderExtension(static_cast<RTPExtensionType>(t), static_cast<uint8_t>(t));
    if (isAudio) {
        m.RegisterAudioCallback(&sink);
        // Bit 2 of the first byte serves both kinds: telephone events here, REMB in the video
        // branch. Bit 3 matters to video alone.
        m.SetTelephoneEventStatus(true, (data[0] & 4) != 0);
        // The channel counts run from 1 to 4 and CN is listed at two rates, so registration meets
        // entries that share a name but not a payload type.
        const struct {
            const char* name;
            int pt, freq, channels;
        } codecs[] = {{"PCMU", 0, 8000, 1},   {"G722", 9, 16000, 1},  {"L16", 96, 16000, 2},
                      {"G726-24", 97, 8000, 3}, {"CELT", 98, 48000, 2}, {"opus", 111, 48000, 2},
                      {"CN", 13, 8000, 1},      {"CN", 105, 16000, 1},  {"telephone-event", 101, 8000, 1},
                      {"red", 127, 8000, 1},    {"x", 99, 8000, 1},     {"AMR", 118, 8000, 4}};
        for (const auto& c : codecs)
            m.RegisterReceivePayload(audio(c.name, c.pt, c.freq, c.channels));
    } else {
        m.RegisterIncomingVideoCallback(&sink);
        m.SetREMBStatus((data[0] & 4) != 0);
        m.SetTMMBRStatus((data[0] & 8) != 0);
        const struct {
            const char* name;
            int pt;
        } codecs[] = {{"VP8", 100}, {"H264", 102}, {"H264-SVC", 103}, {"H263", 34},   {"H265", 104},
                      {"VP9", 105}, {"H263-1998", 106}, {"AV1", 107}, {"JPEG", 26},    {"I420", 108},
                      {"red", 127}, {"ULPFEC", 125}};
        for (const auto& c : codecs)
            m.RegisterReceivePayload(video(c.name, c.pt));
    }
    size_t pos = 1;
    while (pos + 2 <= size) {
        // The length is big-endian: bytes 0x01 0x02 announce 258 bytes.
        size_t n = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        // A length beyond the input is cut to what remains, so the tail is still delivered as a
        // shorter datagram. The loop condition keeps pos within size, so the subtraction cannot
        // wrap.
        if (n > size - pos)
            n = size - pos;
        // Two bytes hold at most 65535, so the cast loses nothing. A zero length passes an empty
        // datagram, and the loop still advances past its prefix.
        m.IncomingPacket(data + pos, static_cast<uint16_t>(n));
        pos += n;
        // The low bit of the length after cutting also decides the tick: 258 announced with 41
        // left becomes 41, which is odd, so Process runs.
        if (n & 1)
            m.Process();
    }
    // A last tick covers inputs whose final datagram had an even length, or that held none.
    m.Process();
    return 0;
}
