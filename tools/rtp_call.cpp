// wexo-rtp-call: a loopback call through four RTP/RTCP modules and four
// engine UDP transports on 127.0.0.1. Audio (G.711 u-law, payload type 0)
// and H.264 video (NACK, RTX, RED+ULPFEC) go through the transports' send
// limiter; what arrives is written as a WAV file and an Annex B stream, and
// the senders' RTCP view (loss, jitter, RTT) is printed each second.
//
//   wexo-rtp-call [--loss PCT] [--delay MS] [--cap KBPS] [--fps N] [--out DIR] in.wav in.h264
//
// DIR (default ".") receives received.wav, received.h264 and audio.pcap (the
// audio packets as the receiver saw them, with their arrival times).
#include "modules/audio_coding/codecs/g711/g711.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/udp_transport/interface/udp_transport.h"
#include "system_wrappers/interface/trace.h"
#include "tools/pcap_io.h"
#include "tools/rtp_link.h"
#include "tools/video_clip.h"
#include "tools/wav_io.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ruvedor;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int8_t kPcmuPt = 0;
constexpr int8_t kH264Pt = 102;
constexpr int8_t kRtxPt = 98;
constexpr int8_t kRedPt = 127;
constexpr int8_t kFecPt = 125;


// Everything a receiving module delivered, kept by sequence number.
struct VideoSink : RtpData {
    struct Packet {
        Bytes payload;
        uint32_t ts;
        bool marker;
        bool empty;
    };
    std::mutex m;
    std::map<int64_t, Packet> packets;   // unwrapped sequence number
    int64_t highest = -1;
    uint32_t skipTs = 0xFFFFFFFF;   // a frame not to write

    int64_t unwrap(uint16_t seq) const { return wexo::tools::unwrapSequence(highest, seq); }
    int32_t OnReceivedPayloadData(const uint8_t* p, uint16_t n, const RuveDorRTPHeader* h) override
    {
        std::lock_guard<std::mutex> lock(m);
        const int64_t s = unwrap(h->sequenceNumber);
        packets[s] = {p ? Bytes(p, p + n) : Bytes(), h->timestamp, h->markerBit != 0, p == nullptr};
        highest = std::max(highest, s);
        return 0;
    }
    // Sequence numbers missing below the highest one, not asked for twice
    // within the given round (the caller keeps time).
    std::vector<uint16_t> gaps(size_t max)
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<uint16_t> out;
        if (packets.empty())
            return out;
        for (int64_t s = std::max(packets.begin()->first, highest - 300); s < highest && out.size() < max; ++s)
            if (!packets.count(s))
                out.push_back(static_cast<uint16_t>(s));
        return out;
    }
    // The Annex B stream and the count of complete frames; the timestamps
    // of incomplete ones go to `broken`.
    Bytes annexB(size_t& frames, std::vector<uint32_t>& broken)
    {
        std::lock_guard<std::mutex> lock(m);
        Bytes out;
        frames = 0;
        bool gap = false, started = false;
        int64_t last = -1;
        for (const auto& [seq, pk] : packets) {
            if (last >= 0 && seq != last + 1)
                gap = true;
            last = seq;
            if (pk.empty || pk.ts == skipTs)
                continue;
            const Bytes& d = pk.payload;
            if (d.empty())
                continue;
            const uint8_t type = d[0] & 0x1F;
            const uint8_t startCode[4] = {0, 0, 0, 1};
            if (type == 28 && d.size() >= 2) {
                if (d[1] & 0x80) {
                    out.insert(out.end(), startCode, startCode + 4);
                    out.push_back(static_cast<uint8_t>((d[0] & 0xE0) | (d[1] & 0x1F)));
                }
                out.insert(out.end(), d.begin() + 2, d.end());
            } else {
                out.insert(out.end(), startCode, startCode + 4);
                out.insert(out.end(), d.begin(), d.end());
            }
            started = true;
            if (pk.marker) {
                if (!gap && started)
                    ++frames;
                else
                    broken.push_back(pk.ts);
                gap = false;
                started = false;
            }
        }
        return out;
    }
};

struct AudioSink : RtpData {
    std::mutex m;
    std::map<uint32_t, Bytes> frames;   // by timestamp
    int32_t OnReceivedPayloadData(const uint8_t* p, uint16_t n, const RuveDorRTPHeader* h) override
    {
        std::lock_guard<std::mutex> lock(m);
        if (p && h->payloadType == kPcmuPt)
            frames[h->timestamp] = Bytes(p, p + n);
        return 0;
    }
};

// The sender's view of the last receiver report.
void printReport(const wexo::tools::RtpLink& link, const char* name)
{
    std::vector<RTCPReportBlock> blocks;
    link.tx->RemoteRTCPStat(&blocks);
    if (blocks.empty()) {
        printf("%s: no report yet", name);
        return;
    }
    const RTCPReportBlock& b = blocks.front();
    uint16_t rtt = 0, average = 0;
    link.tx->RTT(b.remoteSSRC, &rtt, &average, nullptr, nullptr);
    printf("%s: fraction lost %u/255 cumulative %u jitter %u rtt %u ms (average %u)", name, b.fractionLost,
           b.cumulativeLost, b.jitter, rtt, average);
}

// The loss the receiver reports told over the call: the growth of their
// cumulative loss over that of their extended highest sequence number, from
// the first report the sender took to the last. A report's fraction lost
// covers only the packets since the receiver's report before, so weighting
// the fractions of the reports sampled would miscount wherever a report was
// lost on the way or replaced by the next before it was sampled.
struct ReportedLoss {
    uint32_t firstExtMax = 0, lastExtMax = 0;
    uint32_t firstCumulative = 0, lastCumulative = 0;
    bool seen = false;
    int reports = 0;

    void poll(const wexo::tools::RtpLink& link)
    {
        std::vector<RTCPReportBlock> blocks;
        link.tx->RemoteRTCPStat(&blocks);
        if (blocks.empty())
            return;
        const RTCPReportBlock& b = blocks.front();
        if (!seen) {
            seen = true;
            firstExtMax = lastExtMax = b.extendedHighSeqNum;
            firstCumulative = lastCumulative = b.cumulativeLost;
            return;
        }
        const uint32_t advance = b.extendedHighSeqNum - lastExtMax;
        if (advance == 0 || advance >= 0x8000)
            return;
        lastExtMax = b.extendedHighSeqNum;
        lastCumulative = b.cumulativeLost;
        ++reports;
    }
    uint64_t packets() const { return lastExtMax - firstExtMax; }
    // 255 x lost packets, the scale of a report's fraction lost.
    double weighted() const
    {
        const int32_t lost = static_cast<int32_t>(lastCumulative - firstCumulative);
        return 255.0 * std::max(lost, 0);
    }
    double mean() const { return packets() ? weighted() / static_cast<double>(packets()) : 0.0; }
};

// WEXO_RTP_CALL_TRACE=<level mask> prints the engine trace on standard error.
struct TracePrinter : TraceCallback {
    void Print(TraceLevel, const char* text, int) override { fprintf(stderr, "%s\n", text); }
};

int usage(const std::string& why = std::string())
{
    if (!why.empty())
        fprintf(stderr, "wexo-rtp-call: %s\n", why.c_str());
    fprintf(stderr, "usage: wexo-rtp-call [--loss PCT] [--delay MS] [--cap KBPS] [--fps N] [--out DIR] "
                    "in.wav in.h264\n"
                    "  DIR (default .) is made when missing.\n");
    return 2;
}

// 8 kHz mono for G.711: channels mixed, then linear interpolation.
std::vector<int16_t> toNarrowband(const wexo::tools::Wav& wav)
{
    const size_t frames = wav.samples.size() / std::max(1, wav.channels);
    std::vector<double> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (int c = 0; c < wav.channels; ++c)
            sum += wav.samples[i * wav.channels + c];
        mono[i] = sum / wav.channels;
    }
    const double step = static_cast<double>(wav.rate) / 8000.0;
    std::vector<int16_t> out;
    for (double t = 0; t + 1 < static_cast<double>(frames); t += step) {
        const size_t i = static_cast<size_t>(t);
        const double f = t - static_cast<double>(i);
        out.push_back(static_cast<int16_t>(mono[i] * (1 - f) + mono[i + 1] * f));
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    int lossPct = 0, delayMs = 0, capKbps = 0, fps = 25;
    std::string outDir = ".";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](int& v) {
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            const long n = strtol(argv[++i], &end, 10);
            if (*end || n < 0 || n > 1000000)
                return false;
            v = static_cast<int>(n);
            return true;
        };
        if (a == "--loss") {
            if (!value(lossPct) || lossPct > 100)
                return usage("--loss: a percentage 0..100");
        } else if (a == "--delay") {
            if (!value(delayMs))
                return usage("--delay: milliseconds 0..1000000");
        } else if (a == "--cap") {
            if (!value(capKbps))
                return usage("--cap: kbit/s 0..1000000");
        } else if (a == "--fps") {
            if (!value(fps) || fps == 0 || fps > 120)
                return usage("--fps: frames per second 1..120");
        } else if (a == "--out" && i + 1 < argc) {
            outDir = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return usage(a == "--out" ? "--out without its folder" : "unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2)
        return usage("two inputs are needed, a WAV file and an H.264 stream");
    TracePrinter tracePrinter;
    if (const char* mask = getenv("WEXO_RTP_CALL_TRACE")) {
        Trace::CreateTrace();
        Trace::SetLevelFilter(static_cast<uint32_t>(strtoul(mask, nullptr, 0)));
        Trace::SetTraceCallback(&tracePrinter);
    }
    wexo::tools::Wav wav;
    std::string error;
    if (!wexo::tools::readWav(files[0], wav, error)) {
        fprintf(stderr, "wexo-rtp-call: %s\n", error.c_str());
        return 1;
    }
    Bytes h264;
    errno = 0;
    if (!wexo::tools::readBytes(files[1], h264)) {
        fprintf(stderr, "wexo-rtp-call: cannot read %s%s%s\n", files[1].c_str(), errno ? ": " : "",
                errno ? strerror(errno) : "");
        return 1;
    }
    // The output folder is made, or refused, before the call rather than after it.
    {
        std::error_code ec;
        std::filesystem::create_directories(outDir, ec);
        if (!ec && !std::filesystem::is_directory(outDir, ec))
            ec = std::make_error_code(std::errc::not_a_directory);
        if (ec || access(outDir.c_str(), W_OK | X_OK) != 0) {
            const std::string why = ec ? ec.message() : std::strerror(errno);
            fprintf(stderr, "wexo-rtp-call: --out %s: %s\n", outDir.c_str(), why.c_str());
            return 1;
        }
    }
    const std::vector<int16_t> pcm = toNarrowband(wav);
    const std::vector<wexo::tools::VideoFrame> units = wexo::tools::annexBAccessUnits(h264, false);

    wexo::tools::RtpLink audio, video;
    if (!audio.open(10, true, delayMs, lossPct, capKbps * 1000) ||
        !video.open(20, false, delayMs, lossPct, capKbps * 1000)) {
        fprintf(stderr, "wexo-rtp-call: cannot open the loopback transports\n");
        audio.close();
        video.close();
        return 1;
    }
    std::vector<wexo::tools::UdpDatagram> capture;
    const Clock::time_point start = Clock::now();
    audio.rxFeed.start = start;
    {
        std::lock_guard<std::mutex> lock(audio.rxFeed.m);
        audio.rxFeed.capture = &capture;
    }

    CodecInst pcmu{};
    pcmu.pltype = kPcmuPt;
    strcpy(pcmu.plname, "PCMU");
    pcmu.plfreq = 8000;
    pcmu.pacsize = 160;
    pcmu.channels = 1;
    pcmu.rate = 64000;
    audio.tx->RegisterSendPayload(pcmu);
    audio.rx->RegisterReceivePayload(pcmu);
    AudioSink audioSink;
    audio.rx->RegisterIncomingDataCallback(&audioSink);

    const VideoCodec codec = video.registerVideo(kVideoCodecH264, "H264", kH264Pt, 2000);
    VideoCodec red = codec, fec = codec;
    strcpy(red.payloadName, "red");
    red.payloadType = kRedPt;
    strcpy(fec.payloadName, "ULPFEC");
    fec.payloadType = kFecPt;
    video.rx->RegisterReceivePayload(red);
    video.rx->RegisterReceivePayload(fec);
    video.tx->SetGenericFECStatus(true, kRedPt, kFecPt);
    video.tx->SetFECCodeRate(64, 32);
    video.tx->SetStorePacketsStatus(true, 600);
    video.tx->SetRTXSendStatus(true);
    video.tx->SetRTXSendPayloadType(kH264Pt, kRtxPt);
    video.rx->SetRTXReceiveStatus(true);
    video.rx->SetRTXReceivePayloadType(kRtxPt, kH264Pt);
    video.rx->SetRTXReceivePayloadType(kRtxPt + 1, kRedPt);
    video.tx->SetRTXSendPayloadType(kRedPt, kRtxPt + 1);
    video.tx->SetNACKStatus(kNackRtcp);
    video.rx->SetNACKStatus(kNackRtcp);
    video.tx->SetSendBitrate(1000000, 100, 2000);
    VideoSink videoSink;
    video.rx->RegisterIncomingDataCallback(&videoSink);
    audio.rxFeed.wireSsrc = audio.tx->SSRC();
    video.rxFeed.wireSsrc = video.tx->SSRC();
    video.rxFeed.wireSkipPts = {kRtxPt, kRtxPt + 1};
    for (RtpRtcp* m : {audio.tx, video.tx})
        m->SetSendingStatus(true);

    std::atomic<bool> running{true};
    ReportedLoss audioLoss, videoLoss;
    std::thread process([&] {
        Clock::time_point nextPrint = Clock::now() + std::chrono::seconds(1);
        Clock::time_point nextNack = Clock::now();
        int second = 0;
        while (running) {
            audio.process();
            video.process();
            audioLoss.poll(audio);
            videoLoss.poll(video);
            const Clock::time_point now = Clock::now();
            if (now >= nextNack) {
                // What the video coding module's NACK list would ask for.
                const std::vector<uint16_t> gaps = videoSink.gaps(256);
                if (!gaps.empty())
                    video.rx->SendNACK(gaps.data(), static_cast<uint16_t>(gaps.size()));
                nextNack = now + std::chrono::milliseconds(20);
            }
            if (now >= nextPrint) {
                printf("%3d s  ", ++second);
                printReport(audio, "audio");
                printf("  |  ");
                printReport(video, "video");
                printf("\n");
                fflush(stdout);
                nextPrint += std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    const size_t audioFrames = pcm.size() / 160;
    const double videoStepMs = 1000.0 / fps;
    size_t a = 0, v = 0;
    uint8_t encoded[160];
    // One more copy of the last frame closes the stream, so that losses at the
    // end of the last real frame show as gaps; it is left out of the output.
    const size_t videoFrames = units.size() + (units.empty() ? 0 : 1);
    const uint32_t fillerTs = static_cast<uint32_t>(units.size() * 90000 / fps);
    const uint32_t videoStart = video.tx->StartTimestamp();
    videoSink.skipTs = videoStart + fillerTs;
    while (a < audioFrames || v < videoFrames) {
        const double aDue = a < audioFrames ? a * 20.0 : 1e18;
        const double vDue = v < videoFrames ? v * videoStepMs : 1e18;
        const double due = std::min(aDue, vDue);
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(due * 1000)));
        if (aDue <= vDue) {
            RuveDorG711_EncodeU(nullptr, &pcm[a * 160], 160, encoded);
            audio.tx->SendOutgoingData(kAudioFrameSpeech, kPcmuPt, static_cast<uint32_t>(a * 160), encoded,
                                       160);
            ++a;
        } else {
            const wexo::tools::VideoFrame& u = units[std::min(v, units.size() - 1)];
            RTPFragmentationHeader frag;
            frag.SetCapacity(static_cast<uint16_t>(u.offsets.size()));
            frag.fragmentationVectorSize = static_cast<uint16_t>(u.offsets.size());
            for (size_t n = 0; n < u.offsets.size(); ++n) {
                frag.fragmentationOffset[n] = u.offsets[n];
                frag.fragmentationLength[n] = u.lengths[n];
            }
            RTPVideoHeader header{};
            header.codecHeader.H264.mode = 1;
            video.tx->SendOutgoingData(u.key ? kVideoFrameKey : kVideoFrameDelta, kH264Pt,
                                       static_cast<uint32_t>(v * 90000 / fps), u.data.data(),
                                       static_cast<uint32_t>(u.data.size()), &frag, &header);
            ++v;
        }
    }
    // Time for the last resends and reports; on a busy machine the last
    // resends may take longer, so gaps still open get a few seconds more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500 + 4 * delayMs));
    for (const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
         !videoSink.gaps(1).empty() && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running = false;
    process.join();

    // The receiver's running interarrival jitter at the end of the call.
    uint8_t fraction = 0;
    uint32_t cumulative = 0, extMax = 0, jitter = 0, jitterOffset = 0;
    audio.rx->ReportBlockStatistics(&fraction, &cumulative, &extMax, &jitter, &jitterOffset);
    const uint32_t audioJitter = jitter;
    size_t complete = 0;
    std::vector<uint32_t> broken;
    const Bytes received = videoSink.annexB(complete, broken);
    for (uint32_t ts : broken)
        printf("video: frame %u incomplete\n", (ts - videoStart) * fps / 90000);
    for (uint16_t seq : videoSink.gaps(64))
        printf("video: packet %u never arrived\n", seq);
    bool ok = true;
    {
        const std::string path = outDir + "/received.h264";
        std::ofstream f(path, std::ios::binary);
        if (!f.write(reinterpret_cast<const char*>(received.data()), static_cast<std::streamsize>(received.size())) ||
            !f.flush()) {
            fprintf(stderr, "wexo-rtp-call: cannot write %s\n", path.c_str());
            ok = false;
        }
    }
    wexo::tools::Wav out;
    out.rate = 8000;
    out.channels = 1;
    out.samples.assign(audioFrames * 160, 0);
    {
        std::lock_guard<std::mutex> lock(audioSink.m);
        const uint32_t audioStart = audio.tx->StartTimestamp();
        for (const auto& [ts, bytes] : audioSink.frames) {
            const size_t at = ts - audioStart;
            for (size_t i = 0; i < bytes.size() && at + i < out.samples.size(); ++i)
                out.samples[at + i] = RuveDorG711_UToLinear(bytes[i]);
        }
    }
    if (!wexo::tools::writeWav(outDir + "/received.wav", out, error)) {
        fprintf(stderr, "wexo-rtp-call: %s\n", error.c_str());
        ok = false;
    }
    {
        std::lock_guard<std::mutex> lock(audio.rxFeed.m);
        audio.rxFeed.capture = nullptr;
        if (!wexo::tools::writePcap(outDir + "/audio.pcap", capture)) {
            fprintf(stderr, "wexo-rtp-call: cannot write %s/audio.pcap\n", outDir.c_str());
            ok = false;
        }
    }
    printf("audio: received on port %u\n", audio.rxFeed.port);
    printf("audio: %zu frames sent, %zu received, receiver jitter %u (8 kHz units)\n", audioFrames,
           audioSink.frames.size(), audioJitter);
    printf("video: %zu frames sent, %zu complete\n", units.size(), complete);
    for (const auto& [name, loss] : {std::pair<const char*, const ReportedLoss*>{"audio", &audioLoss},
                                     {"video", &videoLoss}})
        printf("%s: reported fraction lost %.1f/255 over %d reports of %llu packets\n", name, loss->mean(),
               loss->reports, static_cast<unsigned long long>(loss->packets()));
    const uint64_t packets = audioLoss.packets() + videoLoss.packets();
    printf("reports: fraction lost %.1f/255\n",
           packets ? (audioLoss.weighted() + videoLoss.weighted()) / static_cast<double>(packets) : 0.0);
    uint64_t expected = 0, arrived = 0;
    for (const wexo::tools::RtpLink* link : {&audio, &video}) {
        const wexo::tools::RtpFeed::WireCount c = link->rxFeed.wire();
        expected += c.expected;
        arrived += c.arrived;
    }
    printf("wire: %llu of %llu media packets arrived, fraction lost %.1f/255\n",
           static_cast<unsigned long long>(arrived), static_cast<unsigned long long>(expected),
           expected ? 256.0 * static_cast<double>(expected - arrived) / static_cast<double>(expected) : 0.0);
    printf("final  ");
    printReport(audio, "audio");
    printf("  |  ");
    printReport(video, "video");
    printf("\n");
    audio.close();
    video.close();
    return ok ? 0 : 1;
}
