// Plays a WAV file through two audio coding modules over a simulated network:
// the sender encodes with any catalogue codec (optionally with RED, DTX and
// adaptive rate switching), packets are lost, delayed, reordered and clock-
// skewed as asked, and the receiver's 10 ms playout is written to a WAV file.
// Every simulated second prints the buffer delay, the expand, accelerate and
// pre-emptive rates and the send rate and frame length. --pcap-out writes the
// sent RTP packets (before the network) for Wireshark or tshark.
//
//   wexo-neteq-play in.wav out.wav [--codec pcmu|pcma|l16|g722|amr|amr-wb|g729|opus|aac]
//       [--ptime 20] [--loss 10] [--burst 3] [--jitter 60] [--reorder 2] [--drift 0.3]
//       [--seed 7] [--red] [--dtx] [--ars] [--pcap-out sent.pcap]
//   wexo-neteq-play --pcap capture.pcap out.wav [--codec ...]
// The second form plays the RTP packets of a capture (the codec's payload type
// found in it, which sets the rate, and comfort noise, any SSRC) through the
// receiving module at their capture times. Either form takes [--min-delay MS],
// the receiver's minimum playout delay (a call's setting, as the voice tools'
// --min-delay), to replay a call's capture as its receiver played it.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tools/pcap_io.h"
#include "tools/red_payload.h"
#include "tools/wav_io.h"

using namespace ruvedor;

namespace {

// The time both modules see through simClock(), in milliseconds. The receive loop moves it 10 ms
// per step, so a run does not wait for real time and does not depend on the machine's speed.
int64_t gSimMs = 1000000;
int64_t simClock() { return gSimMs; }

// A packet on its way from the sender, or from a capture, to the receiver. arrivalMs stays 0 until
// the network step sets it. The default SSRC has the same bytes that --pcap-out writes into its
// headers.
struct Packet {
    int64_t sendMs;
    int64_t arrivalMs;
    uint8_t pt;
    uint16_t seq;
    uint32_t ts;
    bool cng;
    std::string payload;
    uint32_t ssrc = 0x5EED5EED;
};

// Takes the sender's encoded packets in place of a transport. It numbers them itself and stamps
// them with nowMs, which the encoding loop must set before each block.
class Collector : public AudioPacketizationCallback {
public:
    int32_t SendData(FrameType type, uint8_t pt, uint32_t ts, const uint8_t* payload, uint16_t size,
                     const RTPFragmentationHeader* frag) override
    {
        // An empty payload uses up no sequence number, so the receiver does not take it for a
        // loss.
        if (size == 0) return 0;
        Packet p{nowMs, 0, pt, seq++, ts, type == kAudioFrameCN, std::string()};
        // Two or more fragments mean redundant audio: redPayload() joins the parts from their
        // offsets, lengths, time differences and payload types. Otherwise the payload goes out as
        // it is.
        if (frag && frag->fragmentationVectorSize >= 2) {
            uint8_t pts[2] = {frag->fragmentationPlType[0], frag->fragmentationPlType[1]};
            p.payload = wexo::tools::redPayload(payload, frag->fragmentationOffset, frag->fragmentationLength,
                                                frag->fragmentationTimeDiff, pts);
        } else {
            p.payload.assign(reinterpret_cast<const char*>(payload), size);
        }
        packets.push_back(std::move(p));
        return 0;
    }
    int64_t nowMs = 0;
    uint16_t seq = 0;
    std::vector<Packet> packets;
};

struct CodecChoice {
    const char* name;   // catalogue name
    int rate;           // bit rate
};

// The keys are the names --codec takes. A rate of 0 (l16 and aac) leaves the catalogue's own rate
// in place.
const std::map<std::string, CodecChoice> kCodecs = {
    {"pcmu", {"PCMU", 64000}},   {"pcma", {"PCMA", 64000}}, {"l16", {"L16", 0}},     {"g722", {"G722", 64000}},
    {"amr", {"AMR", 12200}},     {"amr-wb", {"AMR-WB", 23850}}, {"g729", {"G729AB", 8000}},
    {"opus", {"opus", 32000}},   {"aac", {"AAC", 0}}};

int usage(const std::string& why = std::string())
{
    if (!why.empty()) std::fprintf(stderr, "wexo-neteq-play: %s\n", why.c_str());
    std::fprintf(stderr,
                 "usage: wexo-neteq-play in.wav out.wav [--codec pcmu|pcma|l16|g722|amr|amr-wb|g729|opus|aac]\n"
                 "       [--ptime ms] [--loss pct] [--burst n] [--jitter ms] [--reorder n] [--drift pct]\n"
                 "       [--seed n] [--red] [--dtx] [--ars] [--pcap-out sent.pcap]\n"
                 "       wexo-neteq-play --pcap capture.pcap out.wav [--codec ...]\n"
                 "Either form takes [--min-delay ms], the receiver's minimum playout delay.\n"
                 "A capture plays at the rate of the codec's payload type found in it (l16 at 8, 16\n"
                 "or 32 kHz, aac at 16, 32 or 48 kHz), with comfort noise of that rate or payload type 13.\n");
    return 2;
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "wexo-neteq-play: %s\n", why.c_str());
    return 1;
}

// Modules are made by Create() and must go back through Destroy(), so a plain delete would be
// wrong.
struct AcmDestroy {
    void operator()(AudioCodingModule* m) const { AudioCodingModule::Destroy(m); }
};
using Acm = std::unique_ptr<AudioCodingModule, AcmDestroy>;

// An RTP packet of a capture, parsed.
struct Captured {
    RuveDorRTPHeader header;
    int64_t ms;   // capture time from the first datagram
    std::string payload;
};

// Keeps the capture's order and drops RTCP, datagrams that do not parse as RTP and packets without
// a payload.
std::vector<Captured> parseCapture(const std::vector<wexo::tools::UdpDatagram>& datagrams)
{
    std::vector<Captured> out;
    for (const auto& d : datagrams) {
        Captured c{};
        ModuleRTPUtility::RTPHeaderParser parser(d.data.data(), static_cast<uint32_t>(d.data.size()));
        if (parser.RTCP() || !parser.Parse(c.header)) continue;
        const size_t at = c.header.headerLength, pad = c.header.paddingLength;
        // Also guards the iterators below: header and padding together must leave at least one
        // byte. A datagram of 172 bytes with a 12-byte header and no padding gives 160.
        if (at + pad >= d.data.size()) continue;
        c.ms = static_cast<int64_t>(d.timeUs) / 1000;
        c.payload.assign(d.data.begin() + static_cast<std::ptrdiff_t>(at),
                         d.data.end() - static_cast<std::ptrdiff_t>(pad));
        out.push_back(std::move(c));
    }
    return out;
}

// The catalogue entry of `name` whose payload type has the most packets in
// the capture; false with the payload types tried.
bool codecOfCapture(const char* name, const std::vector<Captured>& packets, CodecInst& inst, std::string& tried)
{
    // Counting first lets a codec with several catalogue entries, such as L16 at different rates,
    // be settled by the payload type the capture really uses.
    std::map<int, size_t> count;
    for (const auto& c : packets) ++count[c.header.payloadType];
    size_t best = 0;
    for (uint8_t i = 0; i < AudioCodingModule::NumberOfCodecs(); ++i) {
        CodecInst c;
        if (AudioCodingModule::Codec(i, c) < 0 || strcasecmp(c.plname, name) != 0) continue;
        tried += (tried.empty() ? "" : ", ") + std::to_string(c.pltype);
        const auto it = count.find(c.pltype);
        // A tie keeps the earlier catalogue entry, as only a larger count replaces it. `inst` is
        // written only when some entry has packets, so it must not be used after a false return.
        if (it != count.end() && it->second > best) {
            best = it->second;
            inst = c;
        }
    }
    return best > 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    const bool fromPcap = std::strcmp(argv[1], "--pcap") == 0;
    if (fromPcap) {
        // Shifts the arguments by one, so that in both forms argv[1] is the input, argv[2] the
        // output and the options start at argv[3].
        argv += 1;
        argc -= 1;
        if (argc < 3) return usage("--pcap needs a capture and an output file");
    }
    std::string codec = "pcmu", pcapOut;
    // A ptime of 0 keeps the catalogue's packet size.
    int ptime = 0, burst = 1, jitter = 0, reorder = 0, minDelay = 0;
    double loss = 0, drift = 0;
    unsigned seed = 7;
    bool red = false, dtx = false, ars = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (fromPcap && a != "--codec" && a != "--min-delay")
            return usage(a + " does not go with --pcap: the capture is the network");
        // Flags are dealt with before the next argument is taken as a value; what comes below
        // always uses up two arguments.
        if (a == "--red") { red = true; continue; }
        if (a == "--dtx") { dtx = true; continue; }
        if (a == "--ars") { ars = true; continue; }
        if (i + 1 >= argc) return usage(a + " without its value");
        const char* v = argv[++i];
        char* end = nullptr;
        const double d = std::strtod(v, &end);
        // Worked out for each value, though --codec and --pcap-out ignore it. The limit of 1e9
        // keeps the casts to int below in range.
        const bool num = end != v && *end == '\0' && std::isfinite(d) && std::fabs(d) < 1e9;
        if (a == "--codec") codec = v;
        else if (a == "--pcap-out") pcapOut = v;
        else if (a != "--ptime" && a != "--loss" && a != "--burst" && a != "--jitter" && a != "--reorder" &&
                 a != "--drift" && a != "--seed" && a != "--min-delay") return usage("unknown option " + a);
        else if (!num) return usage(a + " " + v + ": not a number");
        else if (a == "--ptime") ptime = static_cast<int>(d);
        else if (a == "--loss") loss = d;
        else if (a == "--burst") burst = static_cast<int>(d);
        else if (a == "--jitter") jitter = static_cast<int>(d);
        else if (a == "--reorder") reorder = static_cast<int>(d);
        else if (a == "--drift") drift = d;
        else if (a == "--min-delay") {
            if (d < 0 || d > 10000 || d != std::floor(d)) return usage("--min-delay: 0 to 10000 ms");
            minDelay = static_cast<int>(d);
        }
        else seed = static_cast<unsigned>(static_cast<int64_t>(d));
    }
    const auto choice = kCodecs.find(codec);
    if (choice == kCodecs.end()) return usage("unknown codec " + codec);
    if (ptime != 0 && (ptime < 10 || ptime > 120 || ptime % 10)) return usage("--ptime: 10 to 120 in steps of 10");
    if (loss < 0 || loss > 100) return usage("--loss: 0 to 100");
    if (burst < 1) return usage("--burst: 1 or more");
    if (jitter < 0 || jitter > 5000) return usage("--jitter: 0 to 5000");
    if (reorder < 0) return usage("--reorder: 0 or more");
    // Keeps the divisor 1 + drift / 100 between 0.5 and 1.5, so arrival times stay positive and in
    // proportion.
    if (drift <= -50 || drift >= 50) return usage("--drift: between -50 and 50");
    wexo::tools::Wav in;
    std::string err;
    std::vector<Captured> captured;
    CodecInst inst;
    if (fromPcap) {
        std::vector<wexo::tools::UdpDatagram> datagrams;
        if (!wexo::tools::readPcap(argv[1], datagrams, err)) return fail(err);
        captured = parseCapture(datagrams);
        std::string tried;
        if (!codecOfCapture(choice->second.name, captured, inst, tried))
            return fail(std::string("no RTP packets of ") + codec + " (payload type " + tried + ") in " + argv[1]);
        // The output follows the codec's rate.
        in.rate = inst.plfreq;
        in.channels = 1;
    } else {
        if (!wexo::tools::readWav(argv[1], in, err)) return fail(err);
        if ((in.rate != 8000 && in.rate != 16000 && in.rate != 32000 && in.rate != 48000) || in.channels != 1)
            return fail(std::string(argv[1]) + ": mono at 8, 16, 32 or 48 kHz is needed, not " +
                        std::to_string(in.channels) + " channel(s) at " + std::to_string(in.rate) + " Hz");
        // L16 and AAC follow the input's rate where the catalogue has it; the others have their own.
        const int want = codec == "l16" || codec == "aac" ? in.rate : -1;
        // The wanted rate is tried first, -1 leaving it to the catalogue, and then a fixed
        // fallback. The codec may so run at another rate than the WAV file, whose rate still sets
        // the frames fed in and the output.
        if (AudioCodingModule::Codec(choice->second.name, inst, want) < 0 &&
            AudioCodingModule::Codec(choice->second.name, inst, codec == "aac" ? 32000 : 8000) < 0)
            return fail("codec " + codec + " not available at " + std::to_string(in.rate) + " Hz");
    }
    if (choice->second.rate) inst.rate = choice->second.rate;
    // The size is in samples per packet: 20 ms at 16 kHz is 16000 / 1000 * 20 = 320. AAC keeps its
    // catalogue frame size, so --ptime has no effect on it.
    if (ptime && codec != "aac") inst.pacsize = inst.plfreq / 1000 * ptime;
    // Checked after the rate and size were changed, since the catalogue entry alone says nothing
    // about the combination asked for.
    if (!AudioCodingModule::IsCodecValid(inst))
        return fail(codec + " does not take " + std::to_string(ptime) + " ms packets");

    Acm tx(AudioCodingModule::Create(1, nullptr, nullptr, 0, simClock));
    Acm rx(AudioCodingModule::Create(2, nullptr, nullptr, 0, simClock));
    if (!tx || !rx) return fail("cannot create the audio coding modules");
    Collector sent;
    tx->RegisterTransportCallback(&sent);
    // Both sides register the same entry, so the payload types the sender writes are those the
    // receiver knows.
    if (tx->RegisterSendCodec(inst) < 0 || rx->RegisterReceiveCodec(inst) < 0) return fail("cannot register " + codec);
    if (minDelay > 0 && rx->SetMinimumPlayoutDelay(minDelay) < 0)
        return fail("minimum playout delay of " + std::to_string(minDelay) + " ms refused");
    // A codec that refuses DTX, or adaptive rate below, only gets a warning and the run goes on
    // without it. A refused minimum delay above ends the run, because the replay would not match
    // what was asked.
    if (dtx && tx->SetVAD(true, true, VADNormal) < 0) std::fprintf(stderr, "wexo-neteq-play: DTX refused for %s\n", codec.c_str());
    if (red) tx->SetFECStatus(kFecOn);
    if (ars && tx->SetAudioArs(true) < 0) std::fprintf(stderr, "wexo-neteq-play: ARS refused for %s\n", codec.c_str());

    // The sender, 10 ms at a time.
    const int n = in.rate / 100;
    // One entry per full second of input, looked up by second when the receiver prints its
    // statistics.
    std::vector<std::pair<int32_t, int32_t>> rateAndFrame;
    // A last block shorter than 10 ms is left out. With --pcap there are no samples, so nothing is
    // encoded and the table of rates stays empty.
    for (size_t k = 0; (k + 1) * static_cast<size_t>(n) <= in.samples.size(); ++k) {
        AudioFrame f;
        f.sample_rate_hz_ = in.rate;
        f.samples_per_channel_ = static_cast<uint16_t>(n);
        f.num_channels_ = 1;
        // The timestamp counts samples at the input rate: at 16 kHz, block 3 starts at 480.
        f.timeStamp_ = static_cast<uint32_t>(k * static_cast<size_t>(n));
        std::memcpy(f.data_, in.samples.data() + k * static_cast<size_t>(n), static_cast<size_t>(n) * 2);
        // Set before the block goes in, because SendData() copies it into the packets that the
        // block completes.
        sent.nowMs = static_cast<int64_t>(k) * 10;
        tx->Add10MsData(f);
        tx->Process();
        if (k % 100 == 99) {
            int32_t rate = 0, frame = 0;
            // When the module cannot tell, the rate comes from SendBitrate() and the frame length
            // stays 0.
            if (tx->GetCodecRateAndFrameLength(rate, frame) < 0) rate = tx->SendBitrate();
            rateAndFrame.emplace_back(rate, frame);
        }
    }
    // Written before the network step, so packets that are lost later are still in this file.
    if (!pcapOut.empty()) {
        std::vector<wexo::tools::UdpDatagram> dgrams;
        for (const auto& p : sent.packets) {
            wexo::tools::UdpDatagram d;
            d.timeUs = static_cast<uint32_t>(p.sendMs * 1000);
            d.srcPort = d.dstPort = 5004;
            // A plain 12-byte RTP header: 0x80 is version 2 without padding, extension or CSRCs.
            // The fields are big-endian, so sequence number 258 is written as 1, 2. The marker bit
            // is not set.
            const uint8_t head[12] = {0x80, p.pt, static_cast<uint8_t>(p.seq >> 8), static_cast<uint8_t>(p.seq),
                                      static_cast<uint8_t>(p.ts >> 24), static_cast<uint8_t>(p.ts >> 16),
                                      static_cast<uint8_t>(p.ts >> 8), static_cast<uint8_t>(p.ts), 0x5E, 0xED, 0x5E, 0xED};
            d.data.assign(head, head + 12);
            d.data.insert(d.data.end(), p.payload.begin(), p.payload.end());
            dgrams.push_back(std::move(d));
        }
        if (!wexo::tools::writePcap(pcapOut, dgrams)) return fail("cannot write " + pcapOut);
    }

    if (fromPcap) {
        // The capture's own packets replace what the sender made: the codec's
        // payload type and comfort noise at its rate (or at 8 kHz, type 13).
        CodecInst cn;
        const int cnPt = AudioCodingModule::Codec("CN", cn, inst.plfreq) < 0 ? 13 : cn.pltype;
        sent.packets.clear();
        for (const auto& c : captured) {
            const int pt = c.header.payloadType;
            // Other payload types of the capture, such as telephone events or another codec, are
            // left out. Packets of different SSRCs all go to the one receiver, each with its own
            // SSRC.
            if (pt != inst.pltype && pt != cnPt && pt != 13) continue;
            // Whatever passed the filter without being the codec's own type is comfort noise.
            Packet p{c.ms, 0, static_cast<uint8_t>(pt), c.header.sequenceNumber, c.header.timestamp,
                     pt != inst.pltype, c.payload};
            p.ssrc = c.header.ssrc;
            sent.packets.push_back(std::move(p));
        }
    }

    // The network.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Packet> plan;
    int lostLeft = 0;
    for (auto& p : sent.packets) {
        if (lostLeft > 0) {
            --lostLeft;
            continue;
        }
        // A hit drops this packet and the burst - 1 after it, so the chance of a hit is divided by
        // the burst length: 10 percent with a burst of 2 starts a loss at 5 percent of the packets
        // tested and takes two each time.
        if (loss > 0 && u(rng) * 100 < loss / burst) {
            lostLeft = burst - 1;
            continue;
        }
        // A positive drift makes the sender's clock fast, so packets come closer together. With a
        // drift of 25, a jitter of 60 and a draw of 0.5, a packet sent at 1000 ms arrives at 800 +
        // 20 + 30 = 850. For a capture this only adds the fixed 20 ms.
        p.arrivalMs = static_cast<int64_t>(static_cast<double>(p.sendMs) / (1 + drift / 100)) + 20 +
                      static_cast<int64_t>(u(rng) * jitter);
        plan.push_back(p);
    }
    // Swaps the arrival times of neighbours at regular steps: with 2, the pairs are packets 0 and
    // 1, 6 and 7, 12 and 13. A larger number therefore reorders less often.
    if (reorder > 0)
        for (size_t i = 1; i < plan.size(); i += static_cast<size_t>(reorder) * 3) std::swap(plan[i].arrivalMs, plan[i - 1].arrivalMs);
    // The receiver walks the plan once from the front, so it must be in arrival order. A stable
    // sort keeps packets that arrive in the same millisecond in their earlier order.
    std::stable_sort(plan.begin(), plan.end(), [](const Packet& a, const Packet& b) { return a.arrivalMs < b.arrivalMs; });

    // The receiver.
    wexo::tools::Wav out;
    out.rate = in.rate;
    out.channels = 1;
    size_t next = 0;
    // Runs on for 300 ms after the last arrival so that buffered audio is played out. With an
    // empty plan this still writes a short file.
    const int64_t endMs = (plan.empty() ? 0 : plan.back().arrivalMs) + 300;
    std::printf("second buffer_ms expand_pct accelerate_pct preemptive_pct send_bps frame_ms\n");
    for (int64_t ms = 0; ms <= endMs; ms += 10) {
        // The clock moves first, so that the packets put in and the playout of this step see the
        // same time.
        gSimMs = 1000000 + ms;
        // All packets due go in before the playout. One arriving at 25 ms is delivered in the step
        // at 30.
        while (next < plan.size() && plan[next].arrivalMs <= ms) {
            const Packet& p = plan[next++];
            RuveDorRTPHeader h;
            std::memset(&h, 0, sizeof h);
            h.payloadType = p.pt;
            h.sequenceNumber = p.seq;
            h.timestamp = p.ts;
            h.ssrc = p.ssrc;
            h.type.Audio.channel = 1;
            h.type.Audio.isCNG = p.cng;
            rx->IncomingPacket(reinterpret_cast<const uint8_t*>(p.payload.data()), static_cast<int32_t>(p.payload.size()), h);
        }
        AudioFrame o;
        // Audio is asked for at the output file's rate. If the module has none to give, 10 ms of
        // silence go in instead, so the file keeps its place in time.
        if (rx->PlayoutData10Ms(in.rate, o) == 0) out.samples.insert(out.samples.end(), o.data_, o.data_ + o.samples_per_channel_);
        else out.samples.insert(out.samples.end(), static_cast<size_t>(n), 0);
        // True in the last step of each simulated second, at 990, 1990 and so on; a second cut
        // short by the end prints nothing.
        if (ms % 1000 == 990) {
            ACMNetworkStatistics st{};
            rx->NetworkStatistics(st);
            const size_t sec = static_cast<size_t>(ms / 1000);
            // The sender's figures for the same second. Past the end of its input, and throughout
            // a capture, the current bit rate and a frame length of 0 stand in.
            const auto rf = sec < rateAndFrame.size() ? rateAndFrame[sec] : std::pair<int32_t, int32_t>(tx->SendBitrate(), 0);
            // The rates are fractions with 14 fractional bits: 1638 prints as 10.0 percent.
            std::printf("%lld %u %.1f %.1f %.1f %d %d\n", static_cast<long long>(ms / 1000), st.currentBufferSize,
                        st.currentExpandRate * 100.0 / 16384, st.currentAccelerateRate * 100.0 / 16384,
                        st.currentPreemptiveRate * 100.0 / 16384, rf.first, rf.second);
        }
    }
    if (!wexo::tools::writeWav(argv[2], out, err)) return fail(err);
    return 0;
}
