// wexo-rtp-pcap: sends a WAV file through the engine's RTP sender as L16
// (44.1 kHz mono, payload type 11, which Wireshark plays as it is) with a
// compound RTCP report (SR + SDES) every second, into a pcap file; or prints
// every RTP header and RTCP item of a pcap file as the engine's readers see
// them.
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/signal_processing/include/resampler.h"
#include "tools/pcap_io.h"
#include "tools/wav_io.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <vector>

using namespace ruvedor;
using wexo::tools::UdpDatagram;

namespace {

constexpr int kRate = 44100;
constexpr int8_t kL16Pt = 11;
constexpr int8_t kEventPt = 101;
constexpr uint8_t kLevelId = 2;    // the element id of the audio level
constexpr uint16_t kRtpPort = 5004;

int usage()
{
    std::fprintf(stderr,
                 "usage: wexo-rtp-pcap [--dtmf KEYS] [--red PT] [--level] IN.wav OUT.pcap\n"
                 "       wexo-rtp-pcap --dump IN.pcap\n"
                 "  Sends IN.wav (16-bit PCM) as L16 RTP, 44.1 kHz mono, payload type 11, to\n"
                 "  127.0.0.1:%u with RTCP on the next port, one compound report a second.\n"
                 "  --dtmf KEYS  telephone events (0-9 * # A-D, type %d) from the first second\n"
                 "  --red PT     RFC 2198 redundancy under payload type PT (5 ms frames)\n"
                 "  --level      RFC 6464 audio level in header extension element %u\n"
                 "  --dump       prints each RTP header and RTCP item as the engine reads them\n",
                 kRtpPort, kEventPt, kLevelId);
    return 2;
}

// Virtual time: the tool runs faster than real time.
class ToolClock : public RtpRtcpClock {
public:
    ToolClock()
    {
        timeval tv;
        gettimeofday(&tv, nullptr);
        startSecs_ = static_cast<uint32_t>(tv.tv_sec) + 2208988800u;
    }
    uint32_t GetTimeInMS() override { return ms_; }
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override
    {
        secs = startSecs_ + ms_ / 1000;
        frac = static_cast<uint32_t>((ms_ % 1000) * 4294967.296);
    }
    uint32_t ms_ = 0;
    uint32_t usOffset_ = 0;

private:
    uint32_t startSecs_;
};

class PcapTransport : public Transport {
public:
    explicit PcapTransport(ToolClock& clock) : clock_(clock) {}
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        add(kRtpPort, data, len);
        return len;
    }
    int SendRTCPPacket(int, const void* data, int len) override
    {
        add(kRtpPort + 1, data, len);
        return len;
    }
    std::vector<UdpDatagram> out;

private:
    void add(uint16_t port, const void* data, int len)
    {
        UdpDatagram d;
        d.timeUs = clock_.ms_ * 1000 + clock_.usOffset_;
        d.srcPort = static_cast<uint16_t>(port + 10000);
        d.dstPort = port;
        const auto* p = static_cast<const uint8_t*>(data);
        d.data.assign(p, p + len);
        out.push_back(std::move(d));
    }
    ToolClock& clock_;
};

int dtmfKey(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c == '*')
        return 10;
    if (c == '#')
        return 11;
    if (c >= 'A' && c <= 'D')
        return 12 + (c - 'A');
    return -1;
}

// -dBov of the frame's RMS, 0 (loud) to 127 (silence).
uint8_t audioLevel(const int16_t* s, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    const double rms = std::sqrt(sum / double(n ? n : 1)) / 32768.0;
    if (rms <= 0)
        return 127;
    const double db = -20.0 * std::log10(rms);
    return static_cast<uint8_t>(db > 127 ? 127 : (db < 0 ? 0 : db));
}

bool toMono44k(const wexo::tools::Wav& in, std::vector<int16_t>& out, std::string& error)
{
    std::vector<int16_t> mono(in.samples.size() / in.channels);
    for (size_t i = 0; i < mono.size(); ++i) {
        int v = 0;
        for (int c = 0; c < in.channels; ++c)
            v += in.samples[i * in.channels + c];
        mono[i] = static_cast<int16_t>(v / in.channels);
    }
    if (in.rate == kRate) {
        out = std::move(mono);
        return true;
    }
    if (in.rate % 100 != 0) {
        error = "input rate " + std::to_string(in.rate) + " Hz is not a multiple of 100 Hz";
        return false;
    }
    Resampler resampler;
    if (resampler.Reset(in.rate, kRate, kResamplerSynchronous) != 0) {
        error = "cannot convert " + std::to_string(in.rate) + " Hz";
        return false;
    }
    const size_t frameIn = static_cast<size_t>(in.rate) / 100;
    mono.resize((mono.size() + frameIn - 1) / frameIn * frameIn, 0);
    out.resize(mono.size() / frameIn * (kRate / 100));
    for (size_t f = 0, o = 0; f < mono.size(); f += frameIn, o += kRate / 100) {
        int len = 0;
        if (resampler.Push(&mono[f], static_cast<int>(frameIn), &out[o], kRate / 100, len) != 0) {
            error = "conversion failed";
            return false;
        }
    }
    return true;
}

int send(const std::string& inPath, const std::string& outPath, const std::string& dtmf, int redPt,
         bool level)
{
    wexo::tools::Wav wav;
    std::string error;
    std::vector<int16_t> pcm;
    if (!wexo::tools::readWav(inPath, wav, error) || !toMono44k(wav, pcm, error)) {
        std::fprintf(stderr, "wexo-rtp-pcap: %s\n", error.c_str());
        return 1;
    }
    ToolClock clock;
    PcapTransport transport(clock);
    RTPSender rtp(0, true, &clock);
    RTCPSender rtcp(0, true, &clock, &rtp);
    rtp.Init(0);
    rtp.RegisterSendTransport(&transport);
    rtp.SetMaxPayloadLength(1500, 28);
    rtp.RegisterPayload("L16", kL16Pt, kRate, 1, 0);
    rtp.RegisterPayload("telephone-event", kEventPt, kRate, 1, 0);
    RtpVideoCodecTypes unused;
    rtp.CheckPayloadType(kL16Pt, &unused);   // sets the 44.1 kHz RTP clock
    rtp.SetStartTimestamp(ModuleRTPUtility::GetCurrentRTP(&clock, kRate), true);
    rtp.SetStorePacketsStatus(true, 32);
    if (redPt >= 0)
        rtp.SetRED(static_cast<int8_t>(redPt));
    if (level)
        rtp.SetAudioLevelIndicationStatus(true, kLevelId);
    rtcp.SetSSRC(rtp.SSRC());
    rtcp.SetCNAME("wexo-rtp-pcap@127.0.0.1");

    // 10 ms frames; with RED 5 ms ones (220 and 221 samples in turn) so a
    // frame and its copy fit one packet.
    std::vector<size_t> frames;
    for (size_t pos = 0, i = 0; pos < pcm.size(); ++i) {
        size_t n = redPt >= 0 ? (i % 2 ? 221 : 220) : 441;
        n = std::min(n, pcm.size() - pos);
        frames.push_back(n);
        pos += n;
    }
    std::vector<uint8_t> previous;
    int8_t previousPt = kL16Pt;
    uint32_t timestamp = 0, lastRtcpMs = 0, previousTs = 0;
    size_t pos = 0;
    bool dtmfQueued = dtmf.empty();
    double exactMs = 0;
    int failures = 0;
    for (size_t n : frames) {
        clock.ms_ = static_cast<uint32_t>(exactMs);
        if (!dtmfQueued && clock.ms_ >= 1000) {
            for (char c : dtmf)
                rtp.SendTelephoneEvent(static_cast<uint8_t>(dtmfKey(c)), 160, 10);
            dtmfQueued = true;
        }
        std::vector<uint8_t> payload(n * 2);
        for (size_t i = 0; i < n; ++i) {
            payload[2 * i] = static_cast<uint8_t>(pcm[pos + i] >> 8);   // L16 is big-endian
            payload[2 * i + 1] = static_cast<uint8_t>(pcm[pos + i]);
        }
        if (level)
            rtp.SetAudioLevel(audioLevel(&pcm[pos], n));
        int32_t r;
        if (redPt >= 0 && !previous.empty()) {
            std::vector<uint8_t> both = payload;
            both.insert(both.end(), previous.begin(), previous.end());
            RTPFragmentationHeader frag;
            frag.SetCapacity(2);
            frag.fragmentationVectorSize = 2;
            frag.fragmentationOffset[0] = 0;
            frag.fragmentationLength[0] = static_cast<uint32_t>(payload.size());
            frag.fragmentationPlType[0] = kL16Pt;
            frag.fragmentationOffset[1] = static_cast<uint32_t>(payload.size());
            frag.fragmentationLength[1] = static_cast<uint32_t>(previous.size());
            frag.fragmentationPlType[1] = static_cast<uint8_t>(previousPt);
            frag.fragmentationTimeDiff[1] = static_cast<uint16_t>(timestamp - previousTs);
            r = rtp.SendOutgoingData(kAudioFrameSpeech, kL16Pt, timestamp, both.data(),
                                     static_cast<uint32_t>(both.size()), &frag);
        } else {
            r = rtp.SendOutgoingData(kAudioFrameSpeech, kL16Pt, timestamp, payload.data(),
                                     static_cast<uint32_t>(payload.size()), nullptr);
        }
        if (r != 0)
            ++failures;
        previous = payload;
        previousTs = timestamp;
        timestamp += static_cast<uint32_t>(n);
        pos += n;
        exactMs += n * 1000.0 / kRate;
        if (clock.ms_ - lastRtcpMs >= 1000 || pos == pcm.size()) {
            lastRtcpMs = clock.ms_;
            uint8_t buffer[kRtcpMaxPacketLength];
            uint32_t at = 0;
            uint32_t secs, frac;
            clock.CurrentNTP(secs, frac);
            clock.usOffset_ = 1;   // after the RTP packet of the same millisecond
            if (rtcp.BuildSR(buffer, at, secs, frac) == 0 && rtcp.BuildSDEC(buffer, at) == 0)
                transport.SendRTCPPacket(0, buffer, static_cast<int>(at));
            clock.usOffset_ = 0;
        }
    }
    if (!wexo::tools::writePcap(outPath, transport.out)) {
        std::fprintf(stderr, "wexo-rtp-pcap: cannot write %s\n", outPath.c_str());
        return 1;
    }
    std::printf("%s: %zu frames, %zu datagrams (ssrc 0x%08x) -> %s%s\n", inPath.c_str(),
                frames.size(), transport.out.size(), rtp.SSRC(), outPath.c_str(),
                failures ? " (some frames not sent)" : "");
    return failures ? 1 : 0;
}

void dumpRtp(const std::vector<uint8_t>& d, const RtpHeaderExtensionMap& map)
{
    RuveDorRTPHeader h;
    memset(&h, 0, sizeof(h));
    if (!ModuleRTPUtility::RTPHeaderParser(d.data(), static_cast<uint32_t>(d.size())).Parse(h, &map)) {
        std::printf("RTP invalid header (%zu bytes)\n", d.size());
        return;
    }
    std::printf("RTP seq=%u ts=%u pt=%u m=%u ssrc=0x%08x hdr=%u payload=%zu", h.sequenceNumber,
                h.timestamp, h.payloadType, h.markerBit, h.ssrc, h.headerLength,
                d.size() > size_t(h.headerLength) + h.paddingLength
                    ? d.size() - h.headerLength - h.paddingLength
                    : 0);
    for (int i = 0; i < h.numCSRCs; ++i)
        std::printf(" csrc=0x%08x", h.arrOfCSRCs[i]);
    if (h.transmissionTimeOffset)
        std::printf(" toffset=%u", h.transmissionTimeOffset);
    if (h.transmissionTimestamp)
        std::printf(" txtime=%u", h.transmissionTimestamp);
    if (h.rotateAngle >= 0)
        std::printf(" rotate=%d", h.rotateAngle);
    if (h.pictureId >= 0)
        std::printf(" picture=%d", h.pictureId);
    if (h.temporalId >= 0)
        std::printf(" temporal=%d", h.temporalId);
    if (h.pttId)
        std::printf(" ptt=%u/%u", h.pttType, h.pttId);
    if (h.audioPlayDuration)
        std::printf(" duration=%u", h.audioPlayDuration);
    // The audio level element is skipped by the reader; show it from the block.
    if ((d[0] & 0x10) && h.headerLength <= d.size()) {
        size_t p = 12 + 4u * h.numCSRCs + 4;
        while (p < h.headerLength) {
            const uint8_t id = d[p] >> 4, len = d[p] & 0x0F;
            if (id == 15)
                break;
            if (id == kLevelId && len == 0 && p + 1 < h.headerLength)
                std::printf(" level=-%u dBov%s", d[p + 1] & 0x7F, d[p + 1] & 0x80 ? " voice" : "");
            p += (id == 0) ? 1 : 2u + len;
        }
    }
    const uint8_t* payload = d.data() + h.headerLength;
    const size_t size = d.size() > h.headerLength ? d.size() - h.headerLength : 0;
    if (h.payloadType == kEventPt && size >= 4)
        std::printf(" event=%u end=%u volume=%u duration=%u", payload[0], payload[1] >> 7,
                    payload[1] & 0x3F, payload[2] << 8 | payload[3]);
    else if (h.payloadType != kL16Pt && size >= 1 && (payload[0] & 0x80) && size >= 5)
        std::printf(" red: pt=%u offset=%u length=%u, primary pt=%u", payload[0] & 0x7F,
                    (payload[1] << 16 | payload[2] << 8 | payload[3]) >> 10,
                    (payload[2] << 8 | payload[3]) & 0x3FF, payload[4] & 0x7F);
    std::printf("\n");
}

void dumpRtcp(const std::vector<uint8_t>& d)
{
    using namespace RTCPUtility;
    RTCPParserV2 parser(d.data(), static_cast<uint32_t>(d.size()), true);
    if (!parser.IsValid()) {
        std::printf("RTCP invalid datagram (%zu bytes)\n", d.size());
        return;
    }
    for (RTCPPacketTypes t = parser.Begin(); t != kRtcpNotValidCode || parser.LengthLeft() > 0;) {
        const RTCPPacket& p = parser.Packet();
        switch (t) {
        case kRtcpSrCode:
            std::printf("RTCP SR ssrc=0x%08x ntp=%u.%010u rtp=%u packets=%u octets=%u blocks=%u\n",
                        p.SR.SenderSSRC, p.SR.NTPMostSignificant, p.SR.NTPLeastSignificant,
                        p.SR.RTPTimestamp, p.SR.SenderPacketCount, p.SR.SenderOctetCount,
                        p.SR.NumberOfReportBlocks);
            break;
        case kRtcpRrCode:
            std::printf("RTCP RR ssrc=0x%08x blocks=%u\n", p.RR.SenderSSRC, p.RR.NumberOfReportBlocks);
            break;
        case kRtcpReportBlockItemCode:
            std::printf("  block ssrc=0x%08x lost=%u/256 cumulative=%u highest=%u jitter=%u\n",
                        p.ReportBlockItem.SSRC, p.ReportBlockItem.FractionLost,
                        p.ReportBlockItem.CumulativeNumOfPacketsLost,
                        p.ReportBlockItem.ExtendedHighestSequenceNumber, p.ReportBlockItem.Jitter);
            break;
        case kRtcpSdesCode:
            std::printf("RTCP SDES\n");
            break;
        case kRtcpSdesChunkCode:
            std::printf("  chunk ssrc=0x%08x cname=%s\n", p.CName.SenderSSRC, p.CName.CName);
            break;
        case kRtcpByeCode:
            std::printf("RTCP BYE ssrc=0x%08x\n", p.BYE.SenderSSRC);
            break;
        case kRtcpAppCode:
            std::printf("RTCP APP subtype=%u name=%c%c%c%c\n", p.APP.SubType, p.APP.Name >> 24,
                        (p.APP.Name >> 16) & 0xFF, (p.APP.Name >> 8) & 0xFF, p.APP.Name & 0xFF);
            break;
        case kRtcpRtpfbNackItemCode:
            std::printf("  nack pid=%u blp=0x%04x\n", p.NACKItem.PacketID, p.NACKItem.BitMask);
            break;
        case kRtcpNotValidCode:
            break;
        default:
            std::printf("RTCP item type %d\n", t);
            break;
        }
        const int32_t before = parser.LengthLeft();
        t = parser.Iterate();
        if (t == kRtcpNotValidCode && parser.LengthLeft() == before)
            break;
    }
}

int dump(const std::string& path)
{
    std::vector<UdpDatagram> datagrams;
    std::string error;
    if (!wexo::tools::readPcap(path, datagrams, error)) {
        std::fprintf(stderr, "wexo-rtp-pcap: %s\n", error.c_str());
        return 1;
    }
    // The tool's own map: extension ids 1..12 carry types 1..12.
    RtpHeaderExtensionMap map;
    for (int type = 1; type <= 12; ++type)
        map.Register(static_cast<RTPExtensionType>(type), static_cast<uint8_t>(type));
    for (const auto& d : datagrams) {
        std::printf("%u.%06u %u > %u: ", d.timeUs / 1000000, d.timeUs % 1000000, d.srcPort,
                    d.dstPort);
        if (d.data.size() < 2) {
            std::printf("short datagram\n");
            continue;
        }
        if (ModuleRTPUtility::RTPHeaderParser(d.data.data(), static_cast<uint32_t>(d.data.size())).RTCP())
            dumpRtcp(d.data);
        else
            dumpRtp(d.data, map);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string dtmf;
    int redPt = -1;
    bool level = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dump" && i + 1 < argc && argc == 3)
            return dump(argv[++i]);
        if (a == "--dtmf" && i + 1 < argc) {
            dtmf = argv[++i];
            for (char c : dtmf)
                if (dtmfKey(c) < 0)
                    return usage();
        } else if (a == "--red" && i + 1 < argc) {
            char* end = nullptr;
            const long pt = std::strtol(argv[++i], &end, 10);
            if (*end || pt < 96 || pt > 127 || pt == kEventPt)
                return usage();
            redPt = static_cast<int>(pt);
        } else if (a == "--level") {
            level = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2)
        return usage();
    return send(files[0], files[1], dtmf, redPt, level);
}
