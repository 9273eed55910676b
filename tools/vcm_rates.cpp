// wexo-vcm-rates: a network trace replayed through the coding module's media
// optimisation on a simulated clock. A camera delivers pictures at --fps;
// a model encoder makes each kept picture the size its target rate asks
// for; a model sender packetises it, protects it with FEC from the RTP
// module's generator at the rates media optimisation chose and resends the
// lost share when NACK is on, and reports what it sent over the last second
// back to media optimisation. Prints one CSV row per interval (the channel
// columns are the report media optimisation last took):
//
//   time_s,channel_kbps,loss_pct,rtt_ms,target_kbps,protection_kbps,video_kbps,
//   nack_kbps,fec_kbps,fec_delta,fec_key,fps,width,height,qp_mode,resizes,resized_at_s
//
//   wexo-vcm-rates --trace net.csv --size WxH --fps N [--nack|--fec|--hybrid]
//                  [--codec h264|i420] [--max-rate KBPS] [--interval MS] [--update MS]
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>

#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/video_coding/main/source/media_optimization.h"
#include "modules/video_coding/main/source/video_coding_impl.h"
#include "tools/net_trace.h"

using namespace ruvedor;

namespace {

// Send cuts pictures by this size and main passes it to SetMtu, so media optimisation and the
// model sender work from the same figure.
constexpr int kPayload = 1200;   // media bytes per RTP packet

// Time stands still until main writes ms. The module, the sender and media optimisation all refer
// to one instance, so they see the same instant throughout a pass of the loop.
class SimClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
    int64_t ms = 0;
};

// The coding module's side of media optimisation: records what the encoder is to get.
class ToolModule : public VideoCodingModuleImpl {
public:
    explicit ToolModule(TickTimeBase* clock) : VideoCodingModuleImpl(0, clock, false) {}
    int32_t SetQP(int mode) override
    {
        qpMode = mode;
        return 0;
    }
    // Nothing is encoded here: main reads rate (kbit/s) and fps back to size the next picture it
    // keeps.
    int32_t SetRatesCallback(uint32_t rate, uint32_t frameRate) override
    {
        this->rate = rate;
        fps = frameRate;
        return 0;
    }
    int32_t SetChannelParametersCallback(uint8_t, uint32_t) override { return 0; }
    int32_t CameraOveruseAlert() override { return 0; }

    int qpMode = 0;
    uint32_t rate = 0;
    uint32_t fps = 0;
};

// The packetiser and RTP sender: FEC from the real generator, NACK resends
// of the lost share, sent rates over the last second.
class Sender : public VCMProtectionCallback, public VCMQMSettingsCallback {
public:
    explicit Sender(SimClock& clock) : clock_(clock), fec_(0) {}

    // Data goes both ways: the FEC rates and NACK flag are kept for later Send calls, and the
    // caller gets back what was sent over the last second, in bits per second. All three pointers
    // are written without a check, so they must be valid.
    int32_t ProtectionRequest(uint8_t deltaFecRate, uint8_t keyFecRate, bool, bool, int, bool nackOn,
                              uint32_t* video, uint32_t* nack, uint32_t* fec) override
    {
        deltaRate = deltaFecRate;
        keyRate = keyFecRate;
        nack_ = nackOn;
        Sums(*video, *nack, *fec);
        return 0;
    }
    // Only notes the wanted size; main applies it after a network report. A second request before
    // then replaces the first, and a width of 0 means nothing is waiting.
    int32_t SetVideoQMSettings(uint32_t, uint32_t width, uint32_t height, uint32_t) override
    {
        pendingWidth = width;
        pendingHeight = height;
        return 0;
    }

    // Nothing is transmitted, only byte counts are recorded. lossShare is a fraction from 0 to 1,
    // and resends are modelled as one round: 6000 bytes at 0.05 adds 300 NACK bytes, with no
    // resends of lost resends.
    void Send(int bytes, bool key, double lossShare)
    {
        const uint8_t factor = key ? keyRate : deltaRate;
        uint32_t fecBytes = 0;
        int left = bytes;
        while (left > 0) {
            // At most 48 media packets share one set of FEC packets.
            ForwardErrorCorrection::PacketList media;
            // A picture of 60000 bytes makes 50 packets, so it is protected as one group of 48 and
            // one of 2, each with its own FEC.
            for (int i = 0; i < ForwardErrorCorrection::kMaxMediaPackets && left > 0; ++i) {
                auto* p = new ForwardErrorCorrection::Packet();
                const int n = std::min(left, kPayload);
                p->length = static_cast<uint16_t>(n + ForwardErrorCorrection::kRtpHeaderSize);
                p->data[0] = 0x80;
                p->data[3] = static_cast<uint8_t>(seq_++);
                media.push_back(p);
                left -= n;
            }
            if (factor > 0) {
                ForwardErrorCorrection::PacketList out;
                // When the generator fails, the group simply adds no FEC bytes. The packets in out
                // are only read here, while the media packets made above are this method's to
                // release, once the generator has used them.
                if (fec_.GenerateFEC(media, factor, 0, false, out) == 0)
                    for (const ForwardErrorCorrection::Packet* p : out)
                        fecBytes += p->length;
            }
            for (ForwardErrorCorrection::Packet* p : media)
                p->Release();
        }
        const uint32_t nackBytes = nack_ ? static_cast<uint32_t>(bytes * lossShare) : 0;
        sent_.push_back({clock_.ms, static_cast<uint32_t>(bytes), nackBytes, fecBytes});
    }

    // Bits per second sent in the last second.
    void Sums(uint32_t& video, uint32_t& nack, uint32_t& fec)
    {
        // Entries aged 0 to 999 ms stay, which is exactly 1000 ms, so bytes times 8 is already
        // bits per second: 30 pictures of 1250 bytes give 300000. Pictures are added in clock
        // order, so the oldest is at the front. During the first second the window is only partly
        // filled and the figures run low.
        while (!sent_.empty() && clock_.ms - sent_.front().ms > 999)
            sent_.pop_front();
        uint64_t v = 0, n = 0, x = 0;
        for (const Sent& s : sent_) {
            v += s.video;
            n += s.nack;
            x += s.fec;
        }
        video = static_cast<uint32_t>(v * 8);
        nack = static_cast<uint32_t>(n * 8);
        fec = static_cast<uint32_t>(x * 8);
    }

    uint8_t deltaRate = 0;
    uint8_t keyRate = 0;
    uint32_t pendingWidth = 0;
    uint32_t pendingHeight = 0;

private:
    struct Sent {
        int64_t ms;
        uint32_t video, nack, fec;
    };
    SimClock& clock_;
    ForwardErrorCorrection fec_;
    std::deque<Sent> sent_;
    bool nack_ = false;
    uint16_t seq_ = 0;
};

int Usage(const char* why = nullptr)
{
    if (why)
        fprintf(stderr, "wexo-vcm-rates: %s\n", why);
    fprintf(stderr, "usage: wexo-vcm-rates --trace net.csv --size WxH --fps N [--nack|--fec|--hybrid]\n"
                    "                      [--codec h264|i420] [--max-rate KBPS] [--interval MS] [--update MS]\n");
    return 2;
}

bool Number(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (!text[0] || *end || errno != 0 || v < low || v > high)
        return false;
    out = v;
    return true;
}

// A QP for the bits per pixel a picture gets (a rough H.264 curve).
uint8_t ModelQp(int bytes, int w, int h)
{
    // Each doubling of bits per pixel takes 6 off the QP: 0.1 gives 30, 0.2 gives 24, 0.05 gives
    // 36. The floor of 1e-4 keeps the logarithm finite for tiny pictures, and the result is held
    // to 10..51.
    const double bpp = std::max(bytes * 8.0 / (static_cast<double>(w) * h), 1e-4);
    return static_cast<uint8_t>(std::clamp(std::lround(30 - 6 * std::log2(bpp / 0.1)), 10L, 51L));
}

} // namespace

int main(int argc, char** argv)
{
    std::string tracePath, codec = "h264";
    long width = 0, height = 0, fps = 0, maxRate = 4000, interval = 1000, update = 500;
    int method = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--trace" && more) {
            tracePath = argv[++i];
        } else if (a == "--size" && more) {
            const char* s = argv[++i];
            const char* x = strchr(s, 'x');
            // Splits at the first x. Number refuses trailing text, so "640x360x2" fails on its
            // second half.
            if (!x || !Number(std::string(s, x - s).c_str(), 16, 4096, width) || !Number(x + 1, 16, 4096, height))
                return Usage("--size wants WxH, each side 16..4096");
        } else if (a == "--fps" && more) {
            if (!Number(argv[++i], 1, 60, fps))
                return Usage("--fps wants 1..60");
        } else if (a == "--codec" && more) {
            codec = argv[++i];
            if (codec != "h264" && codec != "i420")
                return Usage("--codec wants h264 or i420");
        } else if (a == "--max-rate" && more) {
            if (!Number(argv[++i], 30, 100000, maxRate))
                return Usage("--max-rate wants 30..100000");
        } else if (a == "--interval" && more) {
            if (!Number(argv[++i], 10, 60000, interval))
                return Usage("--interval wants 10..60000 ms");
        } else if (a == "--update" && more) {
            if (!Number(argv[++i], 10, 10000, update))
                return Usage("--update wants 10..10000 ms");
        } else if (a == "--nack" || a == "--fec" || a == "--hybrid") {
            // -1 means no protection option was seen, so a second one is refused even if it
            // repeats the first. The same value later skips EnableProtectionMethod.
            if (method != -1)
                return Usage("one of --nack, --fec, --hybrid");
            method = a == "--nack" ? kNack : a == "--fec" ? kFec : kNackFec;
        } else {
            return Usage(("unknown or incomplete argument " + a).c_str());
        }
    }
    // Height needs no test of its own: --size either sets both sides or ends the program.
    if (tracePath.empty() || width == 0 || fps == 0)
        return Usage("--trace, --size and --fps are needed");
    std::ifstream file(tracePath, std::ios::binary);
    if (!file)
        return Usage(("cannot read " + tracePath).c_str());
    std::ostringstream text;
    text << file.rdbuf();
    if (text.str().size() > (1u << 24))
        return Usage("trace larger than 16 MiB");
    const wexo::tools::NetTrace trace = wexo::tools::parseNetTrace(text.str());
    if (!trace.error.empty()) {
        fprintf(stderr, "wexo-vcm-rates: %s:%d: %s\n", tracePath.c_str(), trace.errorLine, trace.error.c_str());
        return 1;
    }

    SimClock clock;
    clock.ms = 1000;
    const int64_t startMs = clock.ms;
    ToolModule vcm(&clock);
    Sender sender(clock);
    // Media optimisation is given pointers to the clock, the module and the sender, so they are
    // declared ahead of it and destroyed after it.
    VCMMediaOptimization mo(0, &clock);
    mo.RegisterVCMCallback(&vcm);
    mo.RegisterProtectionCallback(&sender);
    mo.RegisterVideoQMCallback(&sender);
    mo.SetMtu(kPayload);
    const VideoCodecType type = codec == "h264" ? kVideoCodecH264 : kVideoCodecI420;
    const char* name = codec == "h264" ? "H264" : "I420";
    const uint32_t startRate = 300;
    mo.ResetEncodingData(type, name, static_cast<uint32_t>(maxRate), 30, static_cast<uint32_t>(fps), startRate,
                         static_cast<uint16_t>(width), static_cast<uint16_t>(height), 1);
    if (method >= 0)
        mo.EnableProtectionMethod(true, static_cast<VCMProtectionMethodEnum>(method), 30, 300);
    // Gives the encoder model a rate before any callback has set one: 300 kbit/s at 30 fps is 1250
    // bytes a picture.
    vcm.rate = startRate;
    vcm.fps = static_cast<uint32_t>(fps);

    printf("time_s,channel_kbps,loss_pct,rtt_ms,target_kbps,protection_kbps,video_kbps,nack_kbps,fec_kbps,"
           "fec_delta,fec_key,fps,width,height,qp_mode,resizes,resized_at_s\n");
    // This and rows[0] below rely on an error-free trace having at least one row. The run ends
    // with the last row's time, so a trace with a single row at 0 yields one picture and no CSV
    // row.
    const int64_t endMs = static_cast<int64_t>(std::llround(trace.rows.back().timeS * 1000));
    size_t row = 0;
    int64_t frame = 0;
    int resizes = 0;
    int64_t resizedAt = -1;
    wexo::tools::NetSample reported = trace.rows[0];   // the report media optimisation last took
    bool netPending = false;
    for (int64_t t = 0; t <= endMs; ++t) {
        clock.ms = startMs + t;
        // The row in force is the last one whose time has come: with rows at 0, 2.5 and 4 s, t =
        // 2499 still uses the first and t = 2500 the second. Before its own time the first row
        // applies too.
        while (row + 1 < trace.rows.size() && trace.rows[row + 1].timeS * 1000 <= t)
            ++row;
        const wexo::tools::NetSample& net = trace.rows[row];
        if (t % update == 0)
            netPending = true;   // as the RTP module's report, applied with the next picture
        // Picture times are rounded down to whole ms, at 30 fps 0, 33, 66, 100. The test is for
        // equality, so t must advance by 1 ms: a step over one picture time would leave frame
        // stuck and stop all later pictures.
        if (t == frame * 1000 / fps) {
            ++frame;
            // Called ahead of the drop decision, so dropped pictures still count towards the
            // camera's rate. A dropped picture also leaves netPending set, and the report waits
            // for the next kept one.
            mo.UpdateIncomingFrameRate();
            if (!mo.DropFrame()) {
                if (netPending) {
                    netPending = false;
                    // Scales percent to 0..255, so 5% is 12.75 and becomes 13.
                    uint8_t lost = static_cast<uint8_t>(std::lround(net.lossPct * 255 / 100));
                    mo.OnNetStatChangeCallback(static_cast<int>(net.bandwidthKbps), lost,
                                               static_cast<uint32_t>(net.rttMs));
                    reported = net;
                    if (sender.pendingWidth != 0) {
                        // The engine re-registers the send codec at the new size.
                        mo.SetEncodingData(type, name, static_cast<uint32_t>(maxRate), 30, static_cast<uint32_t>(fps),
                                           0, static_cast<uint16_t>(sender.pendingWidth),
                                           static_cast<uint16_t>(sender.pendingHeight), 1);
                        // Cleared so that one request is applied, and counted in resizes, once.
                        sender.pendingWidth = sender.pendingHeight = 0;
                        ++resizes;
                        resizedAt = clock.ms - startMs;
                    }
                }
                // The frame dropper keeps the encoder's frame rate.
                const bool key = frame == 1 || (frame % (fps * 10)) == 0;
                // Turns kbit/s into bytes per picture: 300 at 30 fps gives 1250, or 3750 for a key
                // picture, with no later picture shrunk to pay for it. The key test uses frame,
                // which counts dropped pictures too, so a key picture that falls on a drop is
                // skipped, not postponed.
                int bytes = static_cast<int>(vcm.rate * 1000.0 / 8 / std::max<uint32_t>(vcm.fps, 1));
                if (key)
                    bytes *= 3;
                bytes = std::max(bytes, 1);
                mo.UpdateWithEncodedData(bytes, key ? kVideoFrameKey : kVideoFrameDelta, 0);
                mo.UpdateQp(ModelQp(bytes, mo.EncodeWidth(), mo.EncodeHeight()));
                // The resent share follows the trace row in force now, not the last report, so it
                // can change before the loss_pct column does.
                sender.Send(bytes, key, net.lossPct / 100);
            }
        }
        if (t > 0 && t % 1000 == 0) {
            // The module's statistics every second.
            uint8_t rates[4];
            mo.SentFrameRate(rates);
            mo.SentBitRate();
        }
        // Comes after the picture step, so a picture sent in this same ms is included. The sums
        // cover the last second whatever the interval: at 5000 ms a row shows only the final
        // second, and below 1000 ms neighbouring rows overlap.
        if (t > 0 && t % interval == 0) {
            uint32_t v = 0, n = 0, x = 0;
            sender.Sums(v, n, x);
            // Sent rates are cut down to whole kbit/s. Until the first resize the last column
            // reads -0.001, from the starting value of -1 ms.
            printf("%.3f,%.0f,%.1f,%.0f,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%d,%d,%.3f\n", t / 1000.0,
                   reported.bandwidthKbps, reported.lossPct, reported.rttMs, vcm.rate, mo.ProtectionBitRate(), v / 1000, n / 1000, x / 1000,
                   sender.deltaRate, sender.keyRate, vcm.fps, mo.EncodeWidth(), mo.EncodeHeight(), mo.QpMode(),
                   resizes, resizedAt / 1000.0);
        }
    }
    return 0;
}
