// wexo-neteq-inspect: replays the RTP packets of a capture through NetEQ's
// packet side, with arrival times taken from the capture, and prints per
// packet what was stored and which sequence numbers are missing, and per
// 10 ms the decision with the optimal and filtered buffer levels.
//
//   wexo-neteq-inspect capture.pcap --pt 0=pcmu --pt 96=opus [--pt 97=amr] ...
//     [--amr-be] [--nack] [--slots N] [--port P]
#include <pcap/pcap.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/audio_coding/neteq/dsp_stub.h"
#include "modules/audio_coding/neteq/mcu.h"

using namespace ruvedor;

namespace {

// A row ties a name accepted by --pt to the decoder and the sampling rate given to the decoder
// database. That rate is not always the one RTP timestamps advance at, so arrival times go through
// rtpClock() instead of `fs`.
struct CodecName {
    const char* name;
    RuveDorNetEQDecoder kind;
    uint16_t fs;
    uint32_t rtpClock() const
    {
        // Opus timestamps run at 48 kHz whatever the decoding rate, and G.722 ones at 8 kHz
        // although the audio is 16 kHz. A packet 20 ms into the capture is thus at sample 960 for
        // opus, where `fs` would give 320 and upset the jitter estimate.
        if (kind == kDecoderOpus) return 48000;
        if (kind == kDecoderG722) return 8000;
        return fs;
    }
};

// Names are matched exactly, case included, and usage() prints this table, so a new row is
// accepted and listed at once. The three comfort noise rows share a decoder and differ only in
// rate.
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

// UDP payload of a frame, or false. Handles Ethernet (with VLAN tags),
// Linux cooked capture and raw IP, over IPv4 and IPv6.
bool udpPayload(int linkType, const uint8_t* d, uint32_t len, uint16_t port, const uint8_t** out,
                uint32_t* outLen)
{
    // `off` is the start of the next header. Each branch checks it against `len` before reading,
    // and `len` is the captured length, so a frame cut short by the capture is turned down rather
    // than read past its end.
    uint32_t off = 0;
    uint16_t etherType = 0;
    if (linkType == DLT_EN10MB) {
        if (len < 14) return false;
        etherType = static_cast<uint16_t>(d[12] << 8 | d[13]);
        off = 14;
        // A tag takes four bytes, the last two being the next type: with one tag the type is read
        // from bytes 16 and 17 and `off` goes from 14 to 18. Stacked tags go round again. A tag
        // that is cut off leaves its own type behind, which the IP checks below reject.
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
        // There is no link header, so the IP version nibble picks the branch and `off` stays 0.
        // Anything but 6 is taken as IPv4.
        etherType = (d[0] >> 4) == 6 ? 0x86DD : 0x0800;
    } else {
        return false;
    }
    uint8_t proto = 0;
    if (etherType == 0x0800) {
        if (off + 20 > len) return false;
        // The length field counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, and
        // IP options make it longer. Less than 20 cannot be a valid header.
        const uint32_t ihl = (d[off] & 0x0F) * 4u;
        if (ihl < 20 || off + ihl > len) return false;
        // The mask keeps the more-fragments flag and the high bits of the offset but leaves out
        // the don't-fragment bit (0x40), which ordinary media packets often carry.
        if ((d[off + 6] & 0x3F) != 0 || d[off + 7] != 0) return false;  // fragments are not reassembled
        proto = d[off + 9];
        off += ihl;
    } else if (etherType == 0x86DD) {
        if (off + 40 > len) return false;
        // UDP must follow the fixed header directly. A packet with extension headers in between
        // fails the protocol check below and is skipped.
        proto = d[off + 6];
        off += 40;
    } else {
        return false;
    }
    if (proto != 17 || off + 8 > len) return false;
    const uint16_t dst = static_cast<uint16_t>(d[off + 2] << 8 | d[off + 3]);
    const uint16_t src = static_cast<uint16_t>(d[off] << 8 | d[off + 1]);
    // Port 0 takes any port. Otherwise a match at either end is enough, so both directions of a
    // call pass.
    if (port != 0 && dst != port && src != port) return false;
    uint32_t udpLen = static_cast<uint32_t>(d[off + 4] << 8 | d[off + 5]);
    // A length field that is too small or runs past the captured bytes gives way to what is there:
    // a field of 0 with 180 bytes left gives a payload of 172. The check for 8 bytes above keeps
    // the subtraction below from wrapping.
    if (udpLen < 8 || off + udpLen > len) udpLen = len - off;
    *out = d + off + 8;
    *outLen = udpLen - 8;
    return true;
}

// Only kMedia reaches NetEQ. kRtcp and kOther are passed over silently, while kBroken is printed,
// counted and makes the tool exit with 1.
enum class RtpKind { kMedia, kRtcp, kOther, kBroken };

// Parses an RTP header (RFC 3550) with CSRCs, extension and padding. A
// version-2 datagram whose header or padding does not fit is broken, and
// `why` says what does not fit; anything shorter than a header or of another
// version is not RTP at all.
RtpKind parseRtp(const uint8_t* d, uint32_t len, RTPPacket_t* h, const uint8_t** payload, uint32_t* payloadLen,
                 std::string* why)
{
    if (len < 12 || (d[0] >> 6) != 2) return RtpKind::kOther;
    const uint8_t pt = d[1] & 0x7F;
    // RTCP packet types 200 to 204 read as 72 to 76 once the top bit is masked off, a sender
    // report for one: 200 - 128 = 72.
    if (pt >= 72 && pt <= 76) return RtpKind::kRtcp;  // RTCP on the same port
    char b[96];
    uint32_t off = 12 + 4u * (d[0] & 0x0F);
    if (off > len) {
        std::snprintf(b, sizeof(b), "%u CSRCs do not fit in %u bytes", d[0] & 0x0Fu, len);
        *why = b;
        return RtpKind::kBroken;
    }
    if (d[0] & 0x10) {
        if (off + 4 > len) {
            *why = "the header extension does not fit";
            return RtpKind::kBroken;
        }
        // The length leaves out the extension's own four bytes, so one word moves `off` by 8. Even
        // 65535 words stay far from overflowing 32 bits.
        const uint32_t words = static_cast<uint32_t>(d[off + 2] << 8 | d[off + 3]);
        off += 4 + 4u * words;
        if (off > len) {
            std::snprintf(b, sizeof(b), "a header extension of %u words does not fit in %u bytes", words, len);
            *why = b;
            return RtpKind::kBroken;
        }
    }
    uint32_t end = len;
    if (d[0] & 0x20) {
        // The last byte counts the padding including itself, hence 0 is invalid. `off` is at most
        // `len` here, so `end - off` cannot wrap. With 172 bytes, a 12-byte header and a padding
        // of 4, the payload is 156 bytes.
        const uint8_t pad = d[len - 1];
        if (pad == 0 || pad > end - off) {
            std::snprintf(b, sizeof(b), "a padding of %u bytes after a payload of %u", pad, end - off);
            *why = b;
            return RtpKind::kBroken;
        }
        end -= pad;
    }
    // main() stores the length in an int16_t, where anything larger would turn negative.
    if (end - off > 32767) {
        std::snprintf(b, sizeof(b), "a payload of %u bytes is over 32767", end - off);
        *why = b;
        return RtpKind::kBroken;
    }
    // `h` is filled only after all checks, so the other kinds leave it untouched. An empty payload
    // still counts as media. The payload pointer refers into `d` and lives no longer than the
    // frame does.
    h->payloadType = pt;
    h->seqNumber = static_cast<uint16_t>(d[2] << 8 | d[3]);
    h->timeStamp = static_cast<uint32_t>(d[4]) << 24 | static_cast<uint32_t>(d[5]) << 16 |
                   static_cast<uint32_t>(d[6]) << 8 | d[7];
    h->ssrc = static_cast<uint32_t>(d[8]) << 24 | static_cast<uint32_t>(d[9]) << 16 |
              static_cast<uint32_t>(d[10]) << 8 | d[11];
    *payload = d + off;
    *payloadLen = end - off;
    return RtpKind::kMedia;
}

// main() asks this once before reading, so an unsupported capture gets a clear message instead of
// ending as one without RTP packets. Keep the list in step with the branches of udpPayload().
bool linkTypeKnown(int linkType)
{
    return linkType == DLT_EN10MB || linkType == DLT_LINUX_SLL || linkType == DLT_RAW || linkType == 228 ||
           linkType == 229;
}

// Returns 2 so that main() can return the call itself; failures after the command line is read
// return 1.
int usage(const std::string& why = std::string())
{
    if (!why.empty()) std::fprintf(stderr, "wexo-neteq-inspect: %s\n", why.c_str());
    std::fprintf(stderr,
                 "usage: wexo-neteq-inspect capture.pcap --pt N=codec [--pt N=codec ...]\n"
                 "       [--amr-be] [--nack] [--slots N] [--port P]\n"
                 "codecs:");
    for (const auto& c : kCodecs) std::fprintf(stderr, " %s", c.name);
    std::fprintf(stderr, "\n");
    return 2;
}

// A whole decimal number in [lo, hi], or false.
bool wholeNumber(const char* text, long lo, long hi, long* out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // `end == text` refuses an empty string, `*end` refuses trailing text such as "8x", and errno
    // catches values beyond a long. On failure `out` keeps its earlier value.
    if (end == text || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The level has 8 fractional bits: 384 prints as "1.50".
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
    // Zero means not given: the default buffer size for `slots`, any port for `port`.
    long slots = 0, port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The branches for options with a value ask for this too, so such an option at the end of
        // the command line falls to the last branch and is reported as being without its value.
        const bool hasValue = i + 1 < argc;
        if (a == "--pt" && hasValue) {
            const std::string v = argv[++i];
            const auto eq = v.find('=');
            long pt = -1;
            if (eq == std::string::npos || !wholeNumber(v.substr(0, eq).c_str(), 0, 127, &pt))
                return usage("--pt " + v + ": not a payload type 0..127 and a codec");
            const CodecName* found = nullptr;
            for (const auto& c : kCodecs)
                if (v.compare(eq + 1, std::string::npos, c.name) == 0) found = &c;
            if (!found) return usage("--pt " + v + ": unknown codec " + v.substr(eq + 1));
            pts.emplace_back(static_cast<int>(pt), found);
        } else if (a == "--amr-be") {
            amrBe = true;
        } else if (a == "--nack") {
            nack = true;
        } else if (a == "--slots" && hasValue) {
            if (!wholeNumber(argv[++i], 2, 1000, &slots))
                return usage(std::string("--slots ") + argv[i] + ": not a number of packets 2..1000");
        } else if (a == "--port" && hasValue) {
            if (!wholeNumber(argv[++i], 0, 65535, &port))
                return usage(std::string("--port ") + argv[i] + ": not a port 0..65535");
        } else if (!a.empty() && a[0] != '-' && !file) {
            file = argv[i];
        } else {
            return usage(a[0] == '-' && hasValue ? "unknown option " + a
                         : a[0] == '-'           ? a + " without its value"
                                                 : "more than one capture: " + a);
        }
    }
    if (!file) return usage("no capture given");
    if (pts.empty()) return usage("no payload type given (--pt N=codec)");

    char err[PCAP_ERRBUF_SIZE] = {0};
    pcap_t* cap = pcap_open_offline(file, err);
    if (!cap) {
        // libpcap names the file itself when it cannot open it.
        if (std::strncmp(err, file, std::strlen(file)) == 0)
            std::fprintf(stderr, "wexo-neteq-inspect: %s\n", err);
        else
            std::fprintf(stderr, "wexo-neteq-inspect: %s: %s\n", file, err);
        return 1;
    }
    // From here on each return closes the capture.
    std::unique_ptr<pcap_t, void (*)(pcap_t*)> capOwner(cap, pcap_close);
    const int linkType = pcap_datalink(cap);
    if (!linkTypeKnown(linkType)) {
        const char* name = pcap_datalink_val_to_name(linkType);
        std::fprintf(stderr,
                     "wexo-neteq-inspect: %s: link type %d (%s) is not Ethernet, Linux cooked capture or raw IP\n",
                     file, linkType, name ? name : "unknown");
        return 1;
    }

    auto mcu = std::make_unique<MCUInst_t>();
    std::memset(mcu.get(), 0, sizeof(MCUInst_t));
    RuveDorNetEQ_McuReset(mcu.get());
    std::vector<RuveDorNetEQDecoder> kinds;
    RuveDorNetEQ_StubDecoders decoders;
    for (const auto& [pt, c] : pts) {
        // The payload types have to be in the decoder database before the first packet goes in.
        // One refusal ends the run; the accepted kinds set the default buffer size below.
        const int rc = decoders.Add(&mcu->codec_DB_inst, c->kind, static_cast<int16_t>(pt), c->fs);
        if (rc < 0) {
            std::fprintf(stderr, "wexo-neteq-inspect: payload type %d (%s) refused: %d\n", pt, c->name, rc);
            return 1;
        }
        kinds.push_back(c->kind);
    }
    int maxBytes = 0, maxSlots = 0;
    RuveDorNetEQ_GetDefaultCodecSettings(kinds.data(), static_cast<int16_t>(kinds.size()), &maxBytes, &maxSlots);
    maxSlots *= 8;  // the wrapper's network-type factor for a jittery network
    maxBytes *= 8;
    // Applied after the factor, so --slots 20 means exactly 20 packets, while the byte size stays
    // at its default.
    if (slots) maxSlots = static_cast<int>(slots);
    if (maxSlots < 2) maxSlots = 2;
    // uint64_t elements keep the memory aligned to 8 bytes. With 16000 bytes and 80 slots this is
    // 17280 / 8 + 64 = 2224 elements, passed below as 8896 16-bit words. The packet buffer works
    // in this memory, so the vector must not be resized afterwards.
    std::vector<uint64_t> memory(static_cast<size_t>(maxBytes + 16 * maxSlots) / 8 + 64);
    if (RuveDorNetEQ_PacketBufferInit(&mcu->PacketBuffer_inst, maxSlots, reinterpret_cast<int16_t*>(memory.data()),
                                      static_cast<int>(memory.size() * 4)) < 0) {
        std::fprintf(stderr, "wexo-neteq-inspect: buffer of %d packets refused\n", maxSlots);
        return 1;
    }
    // Time in the buffer's hold-back logic is the capture's time.
    static double captureNowMs = 0;
    // captureNowMs is static so that the lambda can read it without a capture and so convert to a
    // plain function pointer. The constant offset does not change time differences.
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
    // A negative firstMs means no RTP packet yet; it is in absolute capture time, while the other
    // two count from that packet. lastMs is the latest arrival and clockMs the time of the next
    // playout step.
    double firstMs = -1, lastMs = 0, clockMs = 0;
    long frames = 0, packets = 0, broken = 0, backwards = 0;
    std::string firstBroken;
    uint32_t rtpClock = 8000;
    std::vector<uint16_t> nackList(static_cast<size_t>(maxSlots));

    // One 10 ms step: decide, print under the current clock, then advance both clocks together. An
    // error is printed with its code and the replay goes on.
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
    // Playout between two packets; a gap of more than a minute is skipped
    // after its first minute, which has long turned into concealment.
    constexpr double kPlayedGapMs = 60000;
    auto playUntil = [&](double at) {
        // With the clock at 100 and a packet at 100000, ticks run to 60100, then 39.9 s are
        // skipped. The extra 10 ms makes sure that rounding `at` down to a whole step cannot put
        // skipTo before the end of the played minute.
        if (at - clockMs > kPlayedGapMs + 10) {
            const double end = clockMs + kPlayedGapMs;
            while (clockMs < end) tick();
            const double skipTo = std::floor(at / 10) * 10;
            std::printf("# %.1f s without packets skipped\n", (skipTo - clockMs) / 1000);
            clockMs = skipTo;
            captureNowMs = clockMs;
        }
        while (clockMs + 10 <= at) tick();
    };

    int rcRead;
    // `data` belongs to libpcap and is good until the next read, so a packet is parsed and
    // inserted within one pass. End of file and errors both leave the loop; -1 is told apart
    // below.
    while ((rcRead = pcap_next_ex(cap, &hdr, &data)) == 1) {
        // Counts all frames, RTP or not, so the numbers in the messages are positions in the
        // capture.
        ++frames;
        const uint8_t* udp = nullptr;
        uint32_t udpLen = 0;
        if (!udpPayload(linkType, data, hdr->caplen, static_cast<uint16_t>(port), &udp, &udpLen)) continue;
        RTPPacket_t h{};
        const uint8_t* payload = nullptr;
        uint32_t payloadLen = 0;
        std::string why;
        const RtpKind kind = parseRtp(udp, udpLen, &h, &payload, &payloadLen, &why);
        if (kind == RtpKind::kBroken) {
            ++broken;
            std::printf("            frame %ld: broken RTP: %s\n", frames, why.c_str());
            if (firstBroken.empty()) firstBroken = "frame " + std::to_string(frames) + ": " + why;
        }
        if (kind != RtpKind::kMedia) continue;
        const double t = static_cast<double>(hdr->ts.tv_sec) * 1000.0 + hdr->ts.tv_usec / 1000.0;
        if (firstMs < 0) firstMs = t;
        // Arrival never runs backwards: a packet stamped before the one ahead
        // of it in the file arrives together with that one.
        double at = t - firstMs;
        // Stamps of 0, 20 and 15 ms give arrivals at 0, 20 and 20.
        if (at < lastMs) {
            at = lastMs;
            ++backwards;
        }
        lastMs = at;
        // Steps that end by the arrival run first, so their decisions do not see this packet. For
        // one at 25 ms the steps labelled 0 and 10 run before it and the one labelled 20 after it.
        // The buffer's clock is then moved from the 10 ms grid to the exact arrival.
        playUntil(at);
        captureNowMs = at;
        ++packets;
        h.payload = payload;
        h.payloadLen = static_cast<int16_t>(payloadLen);
        // A payload type without a --pt entry falls back to 8 kHz. If a type was given twice, the
        // last entry sets the clock.
        uint32_t clock = 8000;
        for (const auto& [pt, c] : pts)
            if (pt == h.payloadType) clock = c->rtpClock();
        rtpClock = clock;
        // Arrival in samples of the packet's clock, wrapping as RTP time does.
        const uint32_t arrivalSamples = static_cast<uint32_t>(static_cast<uint64_t>(at * clock / 1000.0));
        // At 25 ms a 48 kHz packet arrives at sample 1200. A refusal is printed with its code and
        // does not stop the replay.
        const int rc = RuveDorNetEQ_RecInInternal(mcu.get(), &h, arrivalSamples);
        std::printf("%10.1f ms  packet seq %u ts %u pt %d bytes %u", at, h.seqNumber, h.timeStamp,
                    h.payloadType, payloadLen);
        if (rc < 0) std::printf("  refused %d", rc);
        std::printf("\n            stored:");
        const PacketBuf_t& b = mcu->PacketBuffer_inst;
        // A length above 0 marks a slot in use. The list is in slot order, not sequence order, as
        // sequence@timestamp/bytes, with an "r" where rcuPlCntr is not zero.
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
    // A read error does not throw away what came before it: the rest is still played out and
    // summed up, and the exit code follows after the summary.
    if (rcRead == -1) std::fprintf(stderr, "wexo-neteq-inspect: %s: %s\n", file, pcap_geterr(cap));
    // Play out what is left.
    for (int i = 0; i < 200 && mcu->PacketBuffer_inst.numPacketsInBuffer > 0; ++i) tick();
    // The jitter has 4 fractional bits and is in RTP clock units: 1600 is 100 samples, or 12.50 ms
    // at 8 kHz. The clock is that of the last packet, which matters when payload types with
    // different clocks are mixed.
    std::printf("# %ld frames, %ld RTP packets, jitter %.2f ms", frames, packets,
                mcu->RTCP_inst.jitter / 16.0 * 1000.0 / rtpClock);
    if (broken) std::printf(", %ld broken", broken);
    if (backwards) std::printf(", %ld stamped before the packet ahead of them", backwards);
    std::printf("\n");
    if (rcRead == -1) return 1;
    if (broken) {
        std::fprintf(stderr, "wexo-neteq-inspect: %s: %ld broken RTP packet%s, the first in %s\n", file, broken,
                     broken == 1 ? "" : "s", firstBroken.c_str());
        return 1;
    }
    // A replay without media is a failure, so a wrong --port does not pass for a good run.
    if (packets == 0) {
        std::fprintf(stderr, "wexo-neteq-inspect: %s: no RTP packets%s\n", file,
                     port ? (" on port " + std::to_string(port)).c_str() : "");
        return 1;
    }
    return 0;
}
