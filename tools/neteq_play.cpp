// Plays a WAV file through NetEQ over a simulated network: the input is coded
// (PCMU, PCMA or L16), cut into packets, lost, delayed, reordered and clock-
// skewed as asked, and NetEQ's 10 ms output is written to a WAV file. Every
// simulated second prints the buffer delay, the expand, accelerate and
// pre-emptive rates and the NACK list.
//
//   wexo-neteq-play in.wav out.wav [--codec pcmu|pcma|l16] [--ptime 20] [--loss 10]
//       [--burst 3] [--jitter 60] [--reorder 2] [--drift 0.3] [--seed 7]
//   wexo-neteq-play --pcap capture.pcap out.wav [--codec pcmu|pcma|l16]
// The second form plays the RTP packets of a capture (payload type 0, 8 or 96
// as the codec asks) at their capture times.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/g711/g711.h"
#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"
#include "modules/audio_coding/neteq/dsp.h"
#include "modules/audio_coding/neteq/neteq.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tools/pcap_io.h"
#include "tools/wav_io.h"

using namespace ruvedor;

namespace {

int64_t gSimMs = 0;
int64_t simClock() { return 1000000 + gSimMs; }

int16_t decodeL16(void* state, const int16_t* encoded, int16_t len, int16_t* out, int16_t* type)
{
    return RuveDorPcm16b_DecodeW16(state, reinterpret_cast<const uint8_t*>(encoded), len, out, type);
}

struct Packet {
    int64_t arrivalMs;
    uint16_t seq;
    uint32_t ts;
    uint32_t ssrc = 0x5EED;
    std::vector<uint8_t> payload;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: wexo-neteq-play in.wav out.wav [--codec pcmu|pcma|l16] [--ptime ms] [--loss pct]\n"
                 "       [--burst n] [--jitter ms] [--reorder n] [--drift pct] [--seed n]\n"
                 "       wexo-neteq-play --pcap capture.pcap out.wav [--codec pcmu|pcma|l16]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    const bool fromPcap = std::strcmp(argv[1], "--pcap") == 0;
    if (fromPcap) {
        argv += 1;
        argc -= 1;
        if (argc < 3) return usage();
    }
    std::string codec = "pcmu";
    int ptime = 20, burst = 1, jitter = 0, reorder = 0;
    double loss = 0, drift = 0;
    unsigned seed = 7;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        char* end = nullptr;
        const double d = std::strtod(v, &end);
        const bool num = end && *end == '\0';
        if (a == "--codec") codec = v;
        else if (!num || fromPcap) return usage();
        else if (a == "--ptime") ptime = static_cast<int>(d);
        else if (a == "--loss") loss = d;
        else if (a == "--burst") burst = static_cast<int>(d);
        else if (a == "--jitter") jitter = static_cast<int>(d);
        else if (a == "--reorder") reorder = static_cast<int>(d);
        else if (a == "--drift") drift = d;
        else if (a == "--seed") seed = static_cast<unsigned>(d);
        else return usage();
    }
    if ((codec != "pcmu" && codec != "pcma" && codec != "l16") || ptime < 10 || ptime > 120 || ptime % 10 ||
        loss < 0 || loss > 100 || burst < 1 || jitter < 0 || jitter > 5000 || reorder < 0 || drift <= -50 || drift >= 50)
        return usage();
    wexo::tools::Wav in;
    std::string err;
    std::vector<wexo::tools::UdpDatagram> captured;
    if (fromPcap ? !wexo::tools::readPcap(argv[1], captured, err) : !wexo::tools::readWav(argv[1], in, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    if (!fromPcap && (in.rate != 8000 || in.channels != 1)) {
        std::fprintf(stderr, "input must be 8 kHz mono\n");
        return 1;
    }

    int size = 0;
    RuveDorNetEQ_AssignSize(&size);
    std::vector<uint64_t> mem(static_cast<size_t>(size) / 8 + 1);
    void* inst = nullptr;
    RuveDorNetEQ_Assign(&inst, mem.data());
    RuveDorNetEQ_Init(inst, 8000);
    RuveDorNetEQ_CodecDef def{};
    def.codec = codec == "pcmu" ? kDecoderPCMu : codec == "pcma" ? kDecoderPCMa : kDecoderPCM16B;
    def.payloadType = static_cast<int16_t>(codec == "pcmu" ? 0 : codec == "pcma" ? 8 : 96);
    def.funcDecode = codec == "pcmu" ? RuveDorG711_DecodeU : codec == "pcma" ? RuveDorG711_DecodeA : decodeL16;
    def.codec_fs = 8000;
    if (RuveDorNetEQ_CodecDbAdd(inst, &def) != 0) return 1;
    int packets = 0, bytes = 0;
    RuveDorNetEQ_GetRecommendedBufferSize(inst, &def.codec, 1, kTCPXLargeJitter, &packets, &bytes);
    std::vector<uint64_t> buf(static_cast<size_t>(bytes) / 8 + 1);
    RuveDorNetEQ_AssignBuffer(inst, packets, buf.data(), bytes);
    static_cast<MainInst_t*>(inst)->MCUinst.PacketBuffer_inst.nowMs = simClock;

    std::vector<Packet> plan;
    if (fromPcap) {
        for (const auto& d : captured) {
            RuveDorRTPHeader h{};
            ModuleRTPUtility::RTPHeaderParser parser(d.data.data(), static_cast<uint32_t>(d.data.size()));
            if (parser.RTCP() || !parser.Parse(h) || h.payloadType != def.payloadType) continue;
            const size_t at = h.headerLength;
            const size_t pad = h.paddingLength;
            if (at + pad >= d.data.size()) continue;
            Packet p;
            p.arrivalMs = static_cast<int64_t>(d.timeUs - captured.front().timeUs) / 1000 + 20;
            p.seq = h.sequenceNumber;
            p.ts = h.timestamp;
            p.ssrc = h.ssrc;
            p.payload.assign(d.data.begin() + static_cast<std::ptrdiff_t>(at), d.data.end() - static_cast<std::ptrdiff_t>(pad));
            plan.push_back(std::move(p));
        }
        if (plan.empty()) {
            std::fprintf(stderr, "no RTP packets of payload type %d in %s\n", def.payloadType, argv[1]);
            return 1;
        }
    }

    // The network.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const int spp = 8 * ptime;
    int lostLeft = 0;
    for (size_t k = 0; !fromPcap && (k + 1) * spp <= in.samples.size(); ++k) {
        if (lostLeft > 0) {
            --lostLeft;
            continue;
        }
        if (loss > 0 && u(rng) * 100 < loss / burst) {
            lostLeft = burst - 1;
            continue;
        }
        Packet p;
        p.arrivalMs = static_cast<int64_t>(ptime * static_cast<double>(k) / (1 + drift / 100)) + 20 +
                      static_cast<int64_t>(u(rng) * jitter);
        p.seq = static_cast<uint16_t>(k);
        p.ts = static_cast<uint32_t>(k * spp);
        const int16_t* s = in.samples.data() + k * spp;
        if (codec == "l16") {
            p.payload.resize(static_cast<size_t>(spp) * 2);
            RuveDorPcm16b_Encode(s, static_cast<int16_t>(spp), p.payload.data());
        } else {
            p.payload.resize(static_cast<size_t>(spp));
            (codec == "pcmu" ? RuveDorG711_EncodeU : RuveDorG711_EncodeA)(nullptr, s, static_cast<int16_t>(spp), p.payload.data());
        }
        plan.push_back(std::move(p));
    }
    if (reorder > 0)
        for (size_t i = 1; i < plan.size(); i += static_cast<size_t>(reorder) * 3) std::swap(plan[i].arrivalMs, plan[i - 1].arrivalMs);
    std::stable_sort(plan.begin(), plan.end(), [](const Packet& a, const Packet& b) { return a.arrivalMs < b.arrivalMs; });

    wexo::tools::Wav out;
    out.rate = 8000;
    out.channels = 1;
    size_t next = 0;
    const int64_t endMs = (plan.empty() ? 0 : plan.back().arrivalMs) + 300;
    std::printf("second buffer_ms expand_pct accelerate_pct preemptive_pct nack\n");
    for (gSimMs = 0; gSimMs <= endMs; gSimMs += 10) {
        while (next < plan.size() && plan[next].arrivalMs <= gSimMs) {
            const Packet& p = plan[next++];
            RuveDorNetEQ_RTPInfo info{static_cast<uint8_t>(def.payloadType), p.seq, p.ts, p.ssrc, 0};
            RuveDorNetEQ_RecInRTPStruct(inst, &info, p.payload.data(), static_cast<int16_t>(p.payload.size()),
                                        static_cast<uint32_t>(gSimMs * 8));
        }
        int16_t pcm[480];
        int16_t len = 0;
        RuveDorNetEQ_RecOut(inst, pcm, &len);
        out.samples.insert(out.samples.end(), pcm, pcm + std::clamp<int16_t>(len, 0, 480));
        if (gSimMs % 1000 == 990) {
            RuveDorNetEQ_NetworkStatistics st;
            RuveDorNetEQ_GetNetworkStatistics(inst, &st);
            uint16_t nack[64];
            uint16_t n = 64;
            RuveDorNetEQ_GetNackList(inst, nack, &n);
            std::printf("%lld %u %.1f %.1f %.1f", static_cast<long long>(gSimMs / 1000), st.currentBufferSize,
                        st.currentExpandRate * 100.0 / 16384, st.currentAccelerateRate * 100.0 / 16384,
                        st.currentPreemptiveRate * 100.0 / 16384);
            for (int i = 0; i < n; ++i) std::printf("%c%u", i ? ',' : ' ', nack[i]);
            std::printf("\n");
        }
    }
    if (!wexo::tools::writeWav(argv[2], out, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    return 0;
}
