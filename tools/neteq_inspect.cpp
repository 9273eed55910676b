// wexo-neteq-inspect: replays the RTP packets of a capture through NetEQ's
// packet side, with arrival times taken from the capture, and prints per
// packet what was stored and which sequence numbers are missing, and per
// 10 ms the decision with the optimal and filtered buffer levels.
//
//   wexo-neteq-inspect capture.pcap --pt 0=pcmu --pt 96=opus [--pt 97=amr] ...
//     [--amr-be] [--nack] [--slots N] [--port P]
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/audio_coding/neteq/dsp_stub.h"
#include "modules/audio_coding/neteq/mcu.h"

using namespace ruvedor;

namespace {

struct CodecName {
    const char* name;
    RuveDorNetEQDecoder kind;
    uint16_t fs;
    uint32_t rtpClock() const
    {
        if (kind == kDecoderOpus) return 48000;
        if (kind == kDecoderG722) return 8000;
        return fs;
    }
};

const CodecName kCodecs[] = {
    {"pcmu", kDecoderPCMu, 8000},       {"pcma", kDecoderPCMa, 8000},
    {"l16", kDecoderPCM16B, 8000},      {"l16-16", kDecoderPCM16Bwb, 16000},
    {"l16-32", kDecoderPCM16Bswb32kHz, 32000}, {"g722", kDecoderG722, 16000},
    {"g729", kDecoderG729AB, 8000},     {"opus", kDecoderOpus, 16000},
    {"amr", kDecoderAMR, 8000},         {"amr-wb", kDecoderAMRWB, 16000},
    {"aac", kDecoderAAC32, 32000},      {"red", kDecoderRED, 8000},
    {"telephone-event", kDecoderAVT, 8000}, {"cn", kDecoderCNG, 8000},
    {"cn16", kDecoderCNG, 16000},       {"cn32", kDecoderCNG, 32000},
};

const char* instructionName(uint16_t i)
{
    switch (i) {
    case DSP_INSTR_NORMAL: return "normal";
    case DSP_INSTR_MERGE: return "merge";
    case DSP_INSTR_EXPAND: return "expand";
    case DSP_INSTR_ACCELERATE: return "accelerate";
    case DSP_INSTR_DO_RFC3389CNG: return "cng";
    case DSP_INSTR_DTMF_GENERATE: return "dtmf";
    case DSP_INSTR_NORMAL_ONE_DESC: return "normal-one-descriptor";
    case DSP_INSTR_DO_CODEC_INTERNAL_CNG: return "codec-cng";
    case DSP_INSTR_PREEMPTIVE_EXPAND: return "preemptive-expand";
    case DSP_INSTR_DO_ALTERNATIVE_PLC: return "codec-plc";
    case DSP_INSTR_DO_ALTERNATIVE_PLC_INC_TS: return "codec-plc-advance";
    case DSP_INSTR_DO_AUDIO_REPETITION: return "repetition";
    case DSP_INSTR_DO_AUDIO_REPETITION_INC_TS: return "repetition-advance";
    default: return "none";
    }
}

struct Rtp {
    double arrivalMs;
    RTPPacket_t header;
    std::vector<uint8_t> payload;
};

// UDP payload of a frame, or false. Handles Ethernet (with VLAN tags),
// Linux cooked capture and raw IP, over IPv4 and IPv6.
bool udpPayload(int linkType, const uint8_t* d, uint32_t len, uint16_t port, const uint8_t** out,
                uint32_t* outLen)
{
    uint32_t off = 0;
    uint16_t etherType = 0;
    if (linkType == DLT_EN10MB) {
        if (len < 14) return false;
        etherType = static_cast<uint16_t>(d[12] << 8 | d[13]);
        off = 14;
        while ((etherType == 0x8100 || etherType == 0x88A8) && off + 4 <= len) {
            etherType = static_cast<uint16_t>(d[off + 2] << 8 | d[off + 3]);
            off += 4;
        }
    } else if (linkType == DLT_LINUX_SLL) {
        if (len < 16) return false;
        etherType = static_cast<uint16_t>(d[14] << 8 | d[15]);
        off = 16;
    } else if (linkType == DLT_RAW || linkType == 228 || linkType == 229) {
        if (len < 1) return false;
        etherType = (d[0] >> 4) == 6 ? 0x86DD : 0x0800;
    } else {
        return false;
    }
    uint8_t proto = 0;
    if (etherType == 0x0800) {
        if (off + 20 > len) return false;
        const uint32_t ihl = (d[off] & 0x0F) * 4u;
        if (ihl < 20 || off + ihl > len) return false;
        if ((d[off + 6] & 0x3F) != 0 || d[off + 7] != 0) return false;  // fragments are not reassembled
        proto = d[off + 9];
        off += ihl;
    } else if (etherType == 0x86DD) {
        if (off + 40 > len) return false;
        proto = d[off + 6];
        off += 40;
    } else {
        return false;
    }
    if (proto != 17 || off + 8 > len) return false;
    const uint16_t dst = static_cast<uint16_t>(d[off + 2] << 8 | d[off + 3]);
    const uint16_t src = static_cast<uint16_t>(d[off] << 8 | d[off + 1]);
    if (port != 0 && dst != port && src != port) return false;
    uint32_t udpLen = static_cast<uint32_t>(d[off + 4] << 8 | d[off + 5]);
    if (udpLen < 8 || off + udpLen > len) udpLen = len - off;
    *out = d + off + 8;
    *outLen = udpLen - 8;
    return true;
}

// Parses an RTP header (RFC 3550) with CSRCs, extension and padding.
bool parseRtp(const uint8_t* d, uint32_t len, RTPPacket_t* h, const uint8_t** payload, uint32_t* payloadLen)
{
    if (len < 12 || (d[0] >> 6) != 2) return false;
    const uint8_t pt = d[1] & 0x7F;
    if (pt >= 72 && pt <= 76) return false;  // RTCP on the same port
    uint32_t off = 12 + 4u * (d[0] & 0x0F);
    if (off > len) return false;
    if (d[0] & 0x10) {
        if (off + 4 > len) return false;
        off += 4 + 4u * static_cast<uint32_t>(d[off + 2] << 8 | d[off + 3]);
        if (off > len) return false;
    }
    uint32_t end = len;
    if (d[0] & 0x20) {
        const uint8_t pad = d[len - 1];
        if (pad == 0 || pad > end - off) return false;
        end -= pad;
    }
    if (end - off > 32767) return false;
    h->payloadType = pt;
    h->seqNumber = static_cast<uint16_t>(d[2] << 8 | d[3]);
    h->timeStamp = static_cast<uint32_t>(d[4]) << 24 | static_cast<uint32_t>(d[5]) << 16 |
                   static_cast<uint32_t>(d[6]) << 8 | d[7];
    h->ssrc = static_cast<uint32_t>(d[8]) << 24 | static_cast<uint32_t>(d[9]) << 16 |
              static_cast<uint32_t>(d[10]) << 8 | d[11];
    *payload = d + off;
    *payloadLen = end - off;
    return true;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: wexo-neteq-inspect capture.pcap --pt N=codec [--pt N=codec ...]\n"
                 "       [--amr-be] [--nack] [--slots N] [--port P]\n"
                 "codecs:");
    for (const auto& c : kCodecs) std::fprintf(stderr, " %s", c.name);
    std::fprintf(stderr, "\n");
    return 2;
}

std::string levelText(uint16_t q8)
{
    char b[32];
    std::snprintf(b, sizeof(b), "%.2f", q8 / 256.0);
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    const char* file = nullptr;
    std::vector<std::pair<int, const CodecName*>> pts;
    bool amrBe = false, nack = false;
    int slots = 0;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pt" && i + 1 < argc) {
            const std::string v = argv[++i];
            const auto eq = v.find('=');
            char* endp = nullptr;
            const long pt = eq == std::string::npos ? -1 : std::strtol(v.c_str(), &endp, 10);
            if (eq == std::string::npos || endp != v.c_str() + eq || pt < 0 || pt > 127) return usage();
            const CodecName* found = nullptr;
            for (const auto& c : kCodecs)
                if (v.compare(eq + 1, std::string::npos, c.name) == 0) found = &c;
            if (!found) return usage();
            pts.emplace_back(static_cast<int>(pt), found);
        } else if (a == "--amr-be") {
            amrBe = true;
        } else if (a == "--nack") {
            nack = true;
        } else if (a == "--slots" && i + 1 < argc) {
            slots = std::atoi(argv[++i]);
            if (slots < 2 || slots > 1000) return usage();
        } else if (a == "--port" && i + 1 < argc) {
            port = std::strtol(argv[++i], nullptr, 10);
            if (port < 0 || port > 65535) return usage();
        } else if (!a.empty() && a[0] != '-' && !file) {
            file = argv[i];
        } else {
            return usage();
        }
    }
    if (!file || pts.empty()) return usage();

    char err[PCAP_ERRBUF_SIZE] = {0};
    pcap_t* cap = pcap_open_offline(file, err);
    if (!cap) {
        std::fprintf(stderr, "wexo-neteq-inspect: %s\n", err);
        return 1;
    }
    const int linkType = pcap_datalink(cap);

    auto mcu = std::make_unique<MCUInst_t>();
    std::memset(mcu.get(), 0, sizeof(MCUInst_t));
    RuveDorNetEQ_McuReset(mcu.get());
    std::vector<RuveDorNetEQDecoder> kinds;
    std::vector<std::unique_ptr<RuveDorNetEQ_LengthDecoder>> decoders;
    for (const auto& [pt, c] : pts) {
        decoders.push_back(std::make_unique<RuveDorNetEQ_LengthDecoder>(RuveDorNetEQ_LengthDecoder{c->kind, c->fs}));
        const int rc = RuveDorNetEQ_DbAdd(&mcu->codec_DB_inst, c->kind, static_cast<int16_t>(pt),
                                          RuveDorNetEQ_LengthDecode, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, decoders.back().get(),
                                          c->fs);
        if (rc < 0) {
            std::fprintf(stderr, "wexo-neteq-inspect: payload type %d (%s) refused: %d\n", pt, c->name, rc);
            pcap_close(cap);
            return 1;
        }
        kinds.push_back(c->kind);
    }
    int maxBytes = 0, maxSlots = 0;
    RuveDorNetEQ_GetDefaultCodecSettings(kinds.data(), static_cast<int16_t>(kinds.size()), &maxBytes, &maxSlots);
    maxSlots *= 8;  // the wrapper's network-type factor for a jittery network
    maxBytes *= 8;
    if (slots) maxSlots = slots;
    if (maxSlots < 2) maxSlots = 2;
    std::vector<uint64_t> memory(static_cast<size_t>(maxBytes + 16 * maxSlots) / 8 + 64);
    if (RuveDorNetEQ_PacketBufferInit(&mcu->PacketBuffer_inst, maxSlots, reinterpret_cast<int16_t*>(memory.data()),
                                      static_cast<int>(memory.size() * 4)) < 0) {
        std::fprintf(stderr, "wexo-neteq-inspect: buffer of %d packets refused\n", maxSlots);
        pcap_close(cap);
        return 1;
    }
    // Time in the buffer's hold-back logic is the capture's time.
    static double captureNowMs = 0;
    mcu->PacketBuffer_inst.nowMs = [] { return static_cast<int64_t>(captureNowMs) + 100000; };
    RuveDorNetEQ_ResetAutomode(&mcu->BufferStat_inst.Automode_inst, maxSlots);
    mcu->AVT_PlayoutOn = 1;
    mcu->amrPackingFormat = amrBe ? 0 : 1;
    auto dsp = std::make_unique<RuveDorNetEQ_DspStub>();
    RuveDorNetEQ_DspStubInit(dsp.get(), mcu.get(), 8000);

    std::printf("# buffer: %d packets, %d bytes; amr %s; nack %s\n", maxSlots, maxBytes,
                amrBe ? "bandwidth-efficient" : "octet-aligned", nack ? "on" : "off");
    pcap_pkthdr* hdr = nullptr;
    const u_char* data = nullptr;
    double firstMs = -1, clockMs = 0;
    long frames = 0, packets = 0;
    uint32_t rtpClock = 8000;
    std::vector<uint16_t> nackList(static_cast<size_t>(maxSlots));

    auto tick = [&] {
        const int rc = RuveDorNetEQ_DspStubCall(dsp.get());
        const AutomodeInst_t& a = mcu->BufferStat_inst.Automode_inst;
        std::printf("%10.1f ms  %-20s payloads %d  opt %s  filt %s  buffered %d", clockMs,
                    rc < 0 ? "error" : instructionName(dsp->instruction), dsp->payloads,
                    levelText(a.optBufLevel).c_str(), levelText(a.buffLevelFilt).c_str(),
                    mcu->PacketBuffer_inst.numPacketsInBuffer);
        if (rc < 0) std::printf("  code %d", rc);
        if (dsp->dtmfEvent >= 0) std::printf("  event %d volume %d", dsp->dtmfEvent, dsp->dtmfVolume);
        std::printf("\n");
        clockMs += 10;
        captureNowMs = clockMs;
    };

    int rcRead;
    while ((rcRead = pcap_next_ex(cap, &hdr, &data)) == 1) {
        ++frames;
        const uint8_t* udp = nullptr;
        uint32_t udpLen = 0;
        if (!udpPayload(linkType, data, hdr->caplen, static_cast<uint16_t>(port), &udp, &udpLen)) continue;
        RTPPacket_t h{};
        const uint8_t* payload = nullptr;
        uint32_t payloadLen = 0;
        if (!parseRtp(udp, udpLen, &h, &payload, &payloadLen)) continue;
        const double t = static_cast<double>(hdr->ts.tv_sec) * 1000.0 + hdr->ts.tv_usec / 1000.0;
        if (firstMs < 0) firstMs = t;
        const double at = t - firstMs;
        while (clockMs + 10 <= at) tick();
        captureNowMs = at;
        ++packets;
        h.payload = payload;
        h.payloadLen = static_cast<int16_t>(payloadLen);
        uint32_t clock = 8000;
        for (const auto& [pt, c] : pts)
            if (pt == h.payloadType) clock = c->rtpClock();
        rtpClock = clock;
        const uint32_t arrivalSamples = static_cast<uint32_t>(at * clock / 1000.0);
        const int rc = RuveDorNetEQ_RecInInternal(mcu.get(), &h, arrivalSamples);
        std::printf("%10.1f ms  packet seq %u ts %u pt %d bytes %u", at, h.seqNumber, h.timeStamp,
                    h.payloadType, payloadLen);
        if (rc < 0) std::printf("  refused %d", rc);
        std::printf("\n            stored:");
        const PacketBuf_t& b = mcu->PacketBuffer_inst;
        for (int i = 0; i < b.maxInsertPositions; ++i)
            if (b.payloadLengthBytes[i] > 0)
                std::printf(" %u@%u/%d%s", b.seqNumber[i], b.timeStamp[i], b.payloadLengthBytes[i],
                            b.rcuPlCntr[i] ? "r" : "");
        if (nack) {
            int n = 0;
            RuveDorNetEQ_PacketBufferGetNackList(&mcu->PacketBuffer_inst, nackList.data(), &n);
            std::printf("\n            nack:");
            for (int i = 0; i < n; ++i) std::printf(" %u", nackList[static_cast<size_t>(i)]);
        }
        std::printf("\n");
    }
    if (rcRead == -1) std::fprintf(stderr, "wexo-neteq-inspect: %s\n", pcap_geterr(cap));
    // Play out what is left.
    for (int i = 0; i < 200 && mcu->PacketBuffer_inst.numPacketsInBuffer > 0; ++i) tick();
    std::printf("# %ld frames, %ld RTP packets, jitter %.2f ms\n", frames, packets,
                mcu->RTCP_inst.jitter / 16.0 * 1000.0 / rtpClock);
    pcap_close(cap);
    return rcRead == -1 ? 1 : 0;
}
