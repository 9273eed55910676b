// wexo-video-call: a one-way video call between two video engines in one
// process over UDP on a loopback address, set up through the base, capture
// codec, network and RTP/RTCP sub-interfaces as an application would.
//
//   wexo-video-call --camera synthetic|in.y4m|--preencoded in.264 [--codec H264] [--size 640x480] [--fps 15]
//                   [--bitrate 500] [--frames N] [--loss P] [--ip A] [--port P]
//                   [--nack] [--fec] [--remb] [--enhance] [--keep-frames] [--sent sent.y4m] [--map map.txt] [--xor KEY]
//                   [--ext-transport] [--keepalive S] [--limit LOSS,DELAY] [--dump DIR]
//                   out.y4m
//
// The sending engine allocates an application-fed capture device, connects
// it to a send channel, starts it and feeds it the synthetic pictures (or the
// Y4M file's) in real time on its capture thread; its encoder encodes them and its channel sends
// them through its UDP transport, whose limiter drops P percent of the
// packets (--limit also delays each by DELAY ms). The receiving engine's
// channel listens on A:P (RTCP on P + 1; the sender's sockets are P + 2 and
// P + 3), decodes and writes the pictures to out.y4m. Both ends set their
// network up through the network sub-interface and their RTP settings
// (protection, REMB, keep-alive, dumps) through the RTP/RTCP one. --ext-transport
// replaces the sockets with an external transport on each channel that hands
// the packets to the other channel's packet entry (dropping LOSS percent of
// the RTP ones), --keepalive S has the sender send keep-alive packets of an
// unused payload type (119) every S seconds while no media goes. --dump DIR writes both directions of both channels as rtpdump files:
// send-out.rtp, send-in.rtp, recv-out.rtp and recv-in.rtp.
// --nack has lost packets sent again on request, --fec adds RED/ULPFEC
// (payload types 116 and 117); without either a loss asks for a key frame.
// --remb has the receiver send its bandwidth estimate (REMB) and the sender
// take it. --enhance has the sender brighten and stretch the contrast of its
// pictures before encoding; the receiver's colour enhancement stays off, so
// out.y4m holds the decoded pictures as they are. The sender's resolution
// control is off, so that the pictures keep --size under loss.
// --keep-frames turns the sender's frame dropper and the frame-rate
// decimator that then takes its place off: both measure the camera's rate
// from when pictures reach the encoder, so a late capture thread on a loaded
// machine reads as a camera above --fps and pictures go unsent; without them
// every picture the capture thread hands on is encoded.
// --preencoded replaces the camera with a pre-encoding one that replays the
// H.264 Annex B file in.264 (of --size) at --fps: the sender's encoder takes
// its pictures as they are and asks it for key frames; the file repeats at its
// end. --map then gives the number of the file's picture each written one
// shows (--sent and --enhance have no raw pictures to work on).
// --sent writes the pictures fed to the device, --map one line per written
// picture with the number of the fed picture it shows. --xor installs on
// both channels, through the encryption sub-interface, a hook that XORs
// every RTP payload (and every RTCP packet after its first eight bytes)
// with the key's bytes, leaving the headers readable.
//
// Prints "codec NAME payload type N", "capture device N", "sent N", "frames N", "size WxH" and
// "key frames K delta frames D" (the receiver's decode counts) on stderr.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "modules/interface/common_types.h"
#include "modules/interface/zez_video_api.h"
#include "modules/udp_transport/interface/udp_transport.h"
#include "platform/camera/preencoded_camera.h"
#include "tools/keep_frames.h"
#include "system_wrappers/interface/trace.h"
#include "tools/rtp_link.h"
#include "tools/y4m_reader.h"
#include "tools/y4m_sink.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_encryption.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/include/vie_network.h"
#include "video_engine/video_engine_impl.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_encoder.h"

namespace {

using namespace ruvedor;
using wexo::tools::ParseInt;
using wexo::tools::StderrTrace;
using wexo::tools::WriteY4mHeader;
using wexo::tools::Y4mSink;

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

// The first capture time handed to the device: far from 0, which the
// capture module would replace with its own clock.
constexpr uint64_t kFirstCaptureMs = 100000;

// Of the keep-alive packets: no codec of the call uses it.
constexpr int kKeepAlivePayloadType = 119;

uint64_t CaptureMs(int index, int fps) { return kFirstCaptureMs + uint64_t(index) * 1000 / uint64_t(fps); }

// The pre-encoding camera behind the media framework's video table, which
// the engine's capture module reads its cameras from. One at a time.
class PreEncodedSource {
public:
    using Camera = wexo::platform::PreEncodedCamera;

    PreEncodedSource(int width, int height, int fps) : caps_{width, height, fps}
    {
        camera_.setFrameRate(fps);
        current_ = this;
        SetZezVideoApi(&kTable);
    }
    ~PreEncodedSource()
    {
        SetZezVideoApi(nullptr);
        current_ = nullptr;
    }
    PreEncodedSource(const PreEncodedSource&) = delete;
    PreEncodedSource& operator=(const PreEncodedSource&) = delete;

    bool Load(const std::string& path, std::string& error) { return camera_.load(path, &error); }
    const std::string& Id() const { return id_; }
    // The first picture's capture time.
    static constexpr uint64_t kFirstMs = 1000;

    // Hands the next picture to the sinks as the framework's capture thread
    // would, key-frame requests going back to the camera; the number of the
    // file's picture sent.
    bool DeliverNext(uint32_t& picture)
    {
        return camera_.deliverNext([&](Camera::Piece& p) {
            picture = p.picture;
            ZezCaptureEncoder enc{Camera::kCodec, p.stampMs, p.length, p.flags, 0};
            std::vector<ZezCaptureSink*> sinks;
            {
                std::lock_guard<std::mutex> lock(m_);
                sinks = sinks_;
            }
            for (ZezCaptureSink* sink : sinks) {
                int w = caps_.width, h = caps_.height;
                sink->OnZezCapture(id_.c_str(), 1, 0, 0, &w, &h, 0, 0, p.data, &enc);
            }
            p.flags = enc.flags;
        });
    }

private:
    static int Count() { return 1; }
    static int Name(int index, char* id, char* name)
    {
        if (index != 0 || !current_)
            return -1;
        std::snprintf(id, 512, "%s", current_->id_.c_str());
        std::snprintf(name, 512, "%s", "Pre-encoding camera");
        return 0;
    }
    static bool Ours(const char* id) { return current_ && id && current_->id_ == id; }
    static int Caps(const char* id, ZezCaptureCaps* caps, int* count)
    {
        if (!Ours(id) || !caps || !count || *count < 1)
            return -1;
        caps[0] = current_->caps_;
        *count = 1;
        return 0;
    }
    static int Orient(const char* id, int* facing, int* angle)
    {
        if (!Ours(id))
            return -1;
        *facing = 1;
        *angle = 0;
        return 0;
    }
    static int Start(const char* id, int, int, int) { return Ours(id) ? 0 : -1; }
    static int Stop(const char* id) { return Ours(id) ? 0 : -1; }
    static int AddSink(ZezCaptureSink* sink)
    {
        std::lock_guard<std::mutex> lock(current_->m_);
        current_->sinks_.push_back(sink);
        return 0;
    }
    static int RemoveSink(ZezCaptureSink* sink)
    {
        std::lock_guard<std::mutex> lock(current_->m_);
        auto& v = current_->sinks_;
        v.erase(std::remove(v.begin(), v.end(), sink), v.end());
        return 0;
    }
    static void Render(const char*, int, int, int, int*, int*, unsigned char*, unsigned long) {}
    static constexpr ZezVideoApi kTable = {Count, Name, Caps, Orient, Start, Stop, AddSink, RemoveSink, Render};
    static inline PreEncodedSource* current_ = nullptr;

    const std::string id_ = Camera::deviceId();
    const ZezCaptureCaps caps_;
    Camera camera_;
    std::mutex m_;
    std::vector<ZezCaptureSink*> sinks_;
};

// Rings that spread from the centre (no motion vector predicts them), a
// colour gradient and a checkered square moving a few pixels a picture: the
// encoder spends its bit rate on every picture.
void SyntheticPicture(int w, int h, int n, std::vector<uint8_t>& out)
{
    out.resize(wexo::tools::I420Size(w, h));
    uint8_t* y = out.data();
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* u = y + size_t(w) * h;
    uint8_t* v = u + size_t(cw) * ch;
    const int side = std::max(8, std::min(w, h) / 4);
    const int bx = (n * 6) % std::max(1, w - side), by = (n * 4) % std::max(1, h - side);
    const double cx = w / 2.0, cy = h / 2.0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const double d = std::sqrt((c - cx) * (c - cx) + (r - cy) * (r - cy));
            int value = 40 + (c * 64) / w + (r * 32) / h + int(40 * std::sin(d / 6.0 - n * 0.7));
            if (c >= bx && c < bx + side && r >= by && r < by + side)
                value = 180 + (((c - bx) / 8 + (r - by) / 8) % 2) * 40;
            y[size_t(r) * w + c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            u[size_t(r) * cw + c] = static_cast<uint8_t>(96 + (c * 64) / cw);
            v[size_t(r) * cw + c] = static_cast<uint8_t>(160 - (r * 64) / ch);
        }
}

// An external transport that hands what one channel sends to the other
// channel's packet entry, on a thread of its own so that no channel calls
// into another from inside its send path. Drops `loss` percent of the RTP.
class CrossWire : public Transport {
public:
    CrossWire(ViENetwork& peer_network, int peer_channel, int loss)
        : net_(peer_network), peer_(peer_channel), loss_(loss), thread_([this] { Run(); })
    {
    }
    ~CrossWire() override
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        if (loss_ > 0 && int(random_() % 100) < loss_)
            return len;
        return Keep(false, data, len);
    }
    int SendRTCPPacket(int, const void* data, int len) override { return Keep(true, data, len); }
    // Until every packet handed in so far has reached the peer channel.
    void Drain()
    {
        std::unique_lock<std::mutex> lock(m_);
        idle_.wait(lock, [this] { return stop_ || (queue_.empty() && !busy_); });
    }

private:
    int Keep(bool rtcp, const void* data, int len)
    {
        if (len <= 0)
            return -1;
        {
            std::lock_guard<std::mutex> lock(m_);
            queue_.emplace_back(rtcp, std::string(static_cast<const char*>(data), size_t(len)));
        }
        cv_.notify_one();
        return len;
    }
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            auto [rtcp, packet] = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            if (rtcp)
                net_.ReceivedRTCPPacket(peer_, packet.data(), int(packet.size()));
            else
                net_.ReceivedRTPPacket(peer_, packet.data(), int(packet.size()));
            lock.lock();
            busy_ = false;
            if (queue_.empty())
                idle_.notify_all();
        }
    }
    ViENetwork& net_;
    const int peer_;
    const int loss_;
    std::minstd_rand random_{20261220};
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<bool, std::string>> queue_;
    std::condition_variable idle_; // the queue emptied and nothing in delivery
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// XORs what follows the clear header with the key repeated from its first
// byte; the same operation both ways.
class XorEncryption : public Encryption {
public:
    explicit XorEncryption(std::string key) : key_(std::move(key)) {}
    void encrypt(int, unsigned char* in, unsigned char* out, int n, int* out_n) override
    {
        Apply(in, out, n, RtpHeaderLength(in, n), out_n);
    }
    void decrypt(int, unsigned char* in, unsigned char* out, int n, int* out_n, const char*, uint16_t) override
    {
        Apply(in, out, n, RtpHeaderLength(in, n), out_n);
    }
    void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* out_n) override
    {
        Apply(in, out, n, 8, out_n);
    }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* out_n, const char*, uint16_t) override
    {
        Apply(in, out, n, 8, out_n);
    }

private:
    // The fixed header, its CSRCs and its extension, as far as the packet holds them.
    static int RtpHeaderLength(const unsigned char* p, int n)
    {
        if (n < 12)
            return n;
        int length = 12 + 4 * (p[0] & 0x0F);
        if ((p[0] & 0x10) && length + 4 <= n)
            length += 4 + 4 * ((p[length + 2] << 8) | p[length + 3]);
        return std::min(length, n);
    }
    void Apply(const unsigned char* in, unsigned char* out, int n, int clear, int* out_n) const
    {
        if (n < 0 || n > 1500) {
            *out_n = -1;
            return;
        }
        clear = std::min(clear, n);
        std::memcpy(out, in, size_t(clear));
        for (int i = clear; i < n; ++i)
            out[i] = in[i] ^ static_cast<unsigned char>(key_[size_t(i - clear) % key_.size()]);
        *out_n = n;
    }
    const std::string key_;
};

// One engine with the sub-interfaces the call uses.
struct Side {
    VideoEngine* engine = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(engine);
    ViECapture* capture = ViECapture::GetInterface(engine);
    ViECodec* codec = ViECodec::GetInterface(engine);
    ViEEncryption* encryption = ViEEncryption::GetInterface(engine);
    ViENetwork* network = ViENetwork::GetInterface(engine);
    ViERTP_RTCP* rtp = ViERTP_RTCP::GetInterface(engine);
    ViEImageProcess* image = ViEImageProcess::GetInterface(engine);
    int channel = -1;

    ~Side()
    {
        if (channel >= 0)
            base->DeleteChannel(channel);
        image->Release();
        rtp->Release();
        network->Release();
        encryption->Release();
        codec->Release();
        capture->Release();
        base->Release();
        VideoEngine::Delete(engine);
    }
    // Runs f on the channel under the manager's accessor.
    template <class F>
    int WithChannel(F f)
    {
        ViEChannelManagerScoped cs(*static_cast<VideoEngineImpl*>(engine)->shared_data()->channel_manager());
        ViEChannel* c = cs.Channel(channel);
        return c ? f(*c) : -1;
    }
    int Fail(const char* what)
    {
        std::fprintf(stderr, "%s failed (error %d)\n", what, base->LastError());
        return -1;
    }
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: wexo-video-call --camera synthetic|in.y4m|--preencoded in.264 [--codec H264] [--size WxH] [--fps N] "
                 "[--bitrate KBPS] [--frames N] [--loss PCT] [--ip A] [--port P] [--sent sent.y4m] "
                 "[--nack] [--fec] [--remb] [--enhance] [--keep-frames] [--map map.txt] [--xor KEY] [--ext-transport] [--keepalive S] "
                 "[--limit LOSS,DELAY] [--dump DIR] [--trace] out.y4m\n");
    return 2;
}

bool ParseSize(const char* text, long& w, long& h)
{
    const char* x = std::strchr(text, 'x');
    if (!x)
        return false;
    const std::string left(text, x);
    return ParseInt(left.c_str(), 16, 4096, w) && ParseInt(x + 1, 16, 2160, h) && w % 2 == 0 && h % 2 == 0;
}

bool FindCodec(ViECodec& codecs, const std::string& name, VideoCodec& out)
{
    for (int i = 0; i < codecs.NumberOfCodecs(); ++i) {
        VideoCodec c{};
        if (codecs.GetCodec(static_cast<unsigned char>(i), c) == 0 && name == c.payloadName) {
            out = c;
            return true;
        }
    }
    return false;
}

struct Options {
    std::string camera, codec = "H264", ip = "127.0.0.1", sent, map, xor_key, dump, preencoded;
    long width = 640, height = 480, fps = 15, bitrate = 500, frames = 45, loss = 0, delay = 0, port = 0;
    long keepalive = 0;
    bool size_given = false, trace = false, nack = false, fec = false, ext_transport = false, remb = false;
    bool enhance = false, keep_frames = false;
    const char* out = nullptr;
};

// Both directions of a channel into DIR/NAME-out.rtp and DIR/NAME-in.rtp.
int StartDumps(Side& side, const Options& o, const char* name)
{
    if (o.dump.empty())
        return 0;
    for (auto [direction, suffix] : {std::pair{kRtpOutgoing, "out"}, {kRtpIncoming, "in"}}) {
        const std::string path = o.dump + "/" + name + "-" + suffix + ".rtp";
        if (side.rtp->StartRTPDump(side.channel, path.c_str(), direction) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return -1;
        }
    }
    return 0;
}

void StopDumps(Side& side, const Options& o)
{
    if (o.dump.empty())
        return;
    side.rtp->StopRTPDump(side.channel, kRtpOutgoing);
    side.rtp->StopRTPDump(side.channel, kRtpIncoming);
}

// The same protection on both ends of the call; the sub-interface also has
// the encoder follow it. With --remb the receiver reports its estimate and
// the sender takes it.
int Protect(Side& side, const Options& o, bool receiving_end)
{
    if (o.nack && side.rtp->SetNACKStatus(side.channel, true) != 0)
        return side.Fail("SetNACKStatus");
    if (o.fec && side.rtp->SetFECStatus(side.channel, true, 116, 117) != 0)
        return side.Fail("SetFECStatus");
    if (o.remb && side.rtp->SetRembStatus(side.channel, receiving_end, true) != 0)
        return side.Fail("SetRembStatus");
    return 0;
}

int Call(const Options& o)
{
    std::unique_ptr<wexo::tools::Y4mReader> file;
    long width = o.width, height = o.height;
    // Before the engines, which read their cameras from it, and after them.
    std::unique_ptr<PreEncodedSource> preencoded;
    if (!o.preencoded.empty()) {
        preencoded = std::make_unique<PreEncodedSource>(int(width), int(height), int(o.fps));
        std::string error;
        if (!preencoded->Load(o.preencoded, error)) {
            std::fprintf(stderr, "%s: %s\n", o.preencoded.c_str(), error.c_str());
            return 1;
        }
    } else if (o.camera != "synthetic") {
        file = std::make_unique<wexo::tools::Y4mReader>();
        std::string error;
        if (!file->Open(o.camera, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        if (o.size_given && (file->width != width || file->height != height)) {
            std::fprintf(stderr, "%s is %dx%d, not %ldx%ld\n", o.camera.c_str(), file->width, file->height, width,
                         height);
            return 1;
        }
        width = file->width;
        height = file->height;
    }
    const uint16_t port = o.port ? static_cast<uint16_t>(o.port) : wexo::tools::freeLoopbackPort();
    if (!port) {
        std::fprintf(stderr, "no free port\n");
        return 1;
    }
    FILE* out = std::fopen(o.out, "wb");
    if (!out) {
        std::perror(o.out);
        return 1;
    }
    FILE* sent_file = o.sent.empty() ? nullptr : std::fopen(o.sent.c_str(), "wb");
    FILE* map_file = o.map.empty() ? nullptr : std::fopen(o.map.c_str(), "w");
    if ((!o.sent.empty() && !sent_file) || (!o.map.empty() && !map_file)) {
        std::perror(!sent_file && !o.sent.empty() ? o.sent.c_str() : o.map.c_str());
        for (FILE* f : {out, sent_file, map_file})
            if (f)
                std::fclose(f);
        return 1;
    }

    int status = 1;
    int received = 0, sent = 0;
    // Each received picture's number among the fed ones, from its RTP time stamp.
    std::atomic<uint32_t> start_ts{0};
    const double first_ms = double(preencoded ? PreEncodedSource::kFirstMs : kFirstCaptureMs);
    // Pre-encoded: the file's picture sent as each fed one.
    std::mutex file_pictures_lock;
    std::vector<uint32_t> file_pictures;
    Y4mSink sink(out, int(o.fps), g_stop);
    if (map_file)
        sink.OnWritten([&](const VideoFrame& frame) {
            const double ms = double(uint32_t(frame.timeStamp - start_ts)) / 90.0 - first_ms;
            long n = std::lround(ms * double(o.fps) / 1000.0);
            if (preencoded) {
                std::lock_guard<std::mutex> lock(file_pictures_lock);
                n = n >= 0 && size_t(n) < file_pictures.size() ? long(file_pictures[size_t(n)]) : -1;
            }
            std::fprintf(map_file, "%ld\n", n);
        });
    {
        // Outlives both channels it is installed on.
        XorEncryption xor_hook(o.xor_key);
        Side tx, rx;
        VideoCodec codec{};
        // Declared after both sides: their threads end before the channels go.
        std::unique_ptr<CrossWire> to_rx, to_tx;
        int device = -1;
        ViEExternalCapture* input = nullptr;
        const uint16_t rx_rtp = port, rx_rtcp = uint16_t(port + 1), tx_rtp = uint16_t(port + 2),
                       tx_rtcp = uint16_t(port + 3);
        auto setup = [&]() -> int {
            if (tx.base->Init() != 0 || rx.base->Init() != 0)
                return tx.Fail("engine initialisation");
            if (!FindCodec(*tx.codec, o.codec, codec)) {
                std::fprintf(stderr, "unsupported codec %s\n", o.codec.c_str());
                return -1;
            }
            std::fprintf(stderr, "codec %s payload type %d\n", codec.payloadName, codec.payloadType);
            codec.width = static_cast<uint16_t>(width);
            codec.height = static_cast<uint16_t>(height);
            codec.maxFramerate = static_cast<uint8_t>(o.fps);
            codec.startBitrateKbps = codec.maxBitrateKbps = static_cast<uint32_t>(o.bitrate);
            codec.minBitrateKbps = std::min<uint32_t>(codec.minBitrateKbps ? codec.minBitrateKbps : 30,
                                                      codec.startBitrateKbps);

            // Receiving end: decodes what arrives on its sockets, reports back.
            if (rx.base->CreateChannel(rx.channel) != 0)
                return rx.Fail("receive channel");
            if (rx.codec->SetReceiveCodec(rx.channel, codec) != 0)
                return rx.Fail("SetReceiveCodec");
            // A lost packet asks the sender for a key frame: without
            // retransmission nothing else ends the broken run of pictures.
            if (!o.nack && rx.codec->SetSignalKeyPacketLossStatus(rx.channel, true) != 0)
                return rx.Fail("SetSignalKeyPacketLossStatus");
            if (o.fec)
                for (auto [type, name, pt] : {std::tuple{kVideoCodecRED, "red", 116}, {kVideoCodecULPFEC, "ulpfec", 117}}) {
                    VideoCodec extra{};
                    extra.codecType = type;
                    std::snprintf(extra.payloadName, sizeof(extra.payloadName), "%s", name);
                    extra.payloadType = static_cast<uint8_t>(pt);
                    if (rx.codec->SetReceiveCodec(rx.channel, extra) != 0)
                        return rx.Fail("SetReceiveCodec (FEC)");
                }
            if (rx.WithChannel([&](ViEChannel& c) { return c.RegisterFrameCallback(0, &sink); }) != 0)
                return rx.Fail("receive channel set-up");
            // The receiver writes what it decodes, as wexo-video-recv does.
            if (rx.image->EnableColorEnhancement(rx.channel, false) != 0)
                return rx.Fail("EnableColorEnhancement");
            if (Protect(rx, o, true) != 0 || StartDumps(rx, o, "recv") != 0)
                return -1;
            // Created here: the channel numbers are known now.
            if (tx.base->CreateChannel(tx.channel) != 0)
                return tx.Fail("send channel");
            if (o.ext_transport) {
                to_rx = std::make_unique<CrossWire>(*rx.network, rx.channel, int(o.loss));
                to_tx = std::make_unique<CrossWire>(*tx.network, tx.channel, 0);
                if (rx.network->RegisterSendTransport(rx.channel, *to_tx) != 0)
                    return rx.Fail("RegisterSendTransport");
            } else if (rx.network->SetLocalReceiver(rx.channel, rx_rtp, rx_rtcp, o.ip.c_str()) != 0 ||
                       rx.network->SetSendDestination(rx.channel, o.ip.c_str(), tx_rtp, tx_rtcp) != 0) {
                std::fprintf(stderr, "cannot receive on %s:%u (error %d)\n", o.ip.c_str(), rx_rtp,
                             rx.base->LastError());
                return -1;
            }
            if (!o.xor_key.empty() && rx.encryption->RegisterExternalEncryption(rx.channel, xor_hook) != 0)
                return rx.Fail("RegisterExternalEncryption");
            if (rx.base->StartReceive(rx.channel) != 0)
                return rx.Fail("StartReceive");

            // Sending end: a capture device feeds the channel's encoder.
            if (preencoded) {
                // The camera's codec must be the channel's and the camera
                // started by the time they are connected.
                if (tx.codec->SetSendCodec(tx.channel, codec) != 0)
                    return tx.Fail("SetSendCodec");
                const std::string& id = preencoded->Id();
                if (tx.capture->AllocateCaptureDevice(id.c_str(), unsigned(id.size()), device) != 0)
                    return tx.Fail("AllocateCaptureDevice");
                std::fprintf(stderr, "capture device %d\n", device);
                if (tx.capture->StartCapture(device) != 0)
                    return tx.Fail("StartCapture");
                if (tx.capture->ConnectCaptureDevice(device, tx.channel) != 0)
                    return tx.Fail("ConnectCaptureDevice");
            } else {
                if (tx.capture->AllocateExternalCaptureDevice(device, input) != 0)
                    return tx.Fail("AllocateExternalCaptureDevice");
                std::fprintf(stderr, "capture device %d\n", device);
                if (tx.capture->ConnectCaptureDevice(device, tx.channel) != 0)
                    return tx.Fail("ConnectCaptureDevice");
                // An application-fed device has nothing to start: its pictures
                // flow once IncomingFrame is called.
                if (tx.codec->SetSendCodec(tx.channel, codec) != 0)
                    return tx.Fail("SetSendCodec");
            }
            // The pictures keep the configured size under loss: the coding
            // module's resolution control would shrink them, and out.y4m and
            // --map compare them with the fed ones.
            if (tx.codec->EnableResolutionControl(tx.channel, false) != 0)
                return tx.Fail("EnableResolutionControl");
            if (o.keep_frames && wexo::tools::KeepEveryFrame(tx.engine, *tx.codec, tx.channel) != 0)
                return tx.Fail("EnableFrameDropper");
            if (o.enhance && (tx.codec->EnhanceBrightness(tx.channel, true) != 0 ||
                              tx.codec->EnhanceContrast(tx.channel, true) != 0))
                return tx.Fail("EnhanceBrightness/EnhanceContrast");
            if (Protect(tx, o, false) != 0 || StartDumps(tx, o, "send") != 0)
                return -1;
            if (o.ext_transport) {
                if (tx.network->RegisterSendTransport(tx.channel, *to_rx) != 0)
                    return tx.Fail("RegisterSendTransport");
            } else if (tx.network->SetLocalReceiver(tx.channel, tx_rtp, tx_rtcp, o.ip.c_str()) != 0 ||
                       tx.network->SetSendDestination(tx.channel, o.ip.c_str(), rx_rtp, rx_rtcp) != 0 ||
                       tx.network->SetLimit(tx.channel, int(o.delay), 0, int(o.loss), 0, 0, 1000, 0) != 0) {
                std::fprintf(stderr, "cannot send from %s:%u (error %d)\n", o.ip.c_str(), tx_rtp,
                             tx.base->LastError());
                return -1;
            }
            // Keep-alive starts the module sending, so after the transport.
            if (o.keepalive > 0 &&
                tx.rtp->SetRTPKeepAliveStatus(tx.channel, true, kKeepAlivePayloadType, unsigned(o.keepalive)) != 0)
                return tx.Fail("SetRTPKeepAliveStatus");
            if (!o.xor_key.empty() && tx.encryption->RegisterExternalEncryption(tx.channel, xor_hook) != 0)
                return tx.Fail("RegisterExternalEncryption");
            if (tx.base->StartSend(tx.channel) != 0)
                return tx.Fail("StartSend");
            // Takes in the reports and key frame requests.
            if (tx.base->StartReceive(tx.channel) != 0)
                return tx.Fail("StartReceive");
            // Sending picks the stream's first RTP time stamp.
            return tx.WithChannel([&](ViEChannel& c) {
                start_ts = c.rtp_rtcp()->StartTimestamp();
                return 0;
            });
        };
        if (setup() == 0) {
            if (o.ext_transport)
                std::fprintf(stderr, "calling through external transports\n");
            else
                std::fprintf(stderr, "calling %s:%u\n", o.ip.c_str(), rx_rtp);
            if (sent_file)
                WriteY4mHeader(sent_file, int(width), int(height), int(o.fps));
            std::vector<uint8_t> picture;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < o.frames && !g_stop; ++i) {
                if (preencoded) {
                    std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / o.fps));
                    uint32_t picture = 0;
                    if (!preencoded->DeliverNext(picture))
                        break;
                    {
                        std::lock_guard<std::mutex> lock(file_pictures_lock);
                        file_pictures.push_back(picture);
                    }
                    ++sent;
                    continue;
                }
                if (file) {
                    if (!file->Next(picture))
                        break;
                } else {
                    SyntheticPicture(int(width), int(height), i, picture);
                }
                std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / o.fps));
                if (input->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()),
                                         static_cast<unsigned short>(width), static_cast<unsigned short>(height),
                                         kVideoI420, CaptureMs(i, int(o.fps))) != 0) {
                    std::fprintf(stderr, "the capture device refused picture %d\n", i);
                    break;
                }
                if (sent_file) {
                    std::fputs("FRAME\n", sent_file);
                    std::fwrite(picture.data(), 1, picture.size(), sent_file);
                }
                ++sent;
            }
            received = sink.Wait(sent, std::chrono::milliseconds(2000));
            unsigned key = 0, delta = 0;
            rx.codec->GetReceiveCodecStastistics(rx.channel, key, delta);
            // The receiver stops first and its last packets reach the
            // sender before the sender stops: each side's dump then holds
            // what the other sent it.
            rx.base->StopReceive(rx.channel, false);
            if (to_tx)
                to_tx->Drain();
            tx.base->StopSend(tx.channel);
            tx.base->StopReceive(tx.channel, false);
            std::fprintf(stderr, "sent %d\nframes %d\nsize %ux%u\nkey frames %u delta frames %u\n", sent, received,
                         sink.width(), sink.height(), key, delta);
            status = received > 0 ? 0 : 1;
        }
        if (device >= 0) {
            tx.capture->DisconnectCaptureDevice(tx.channel, device);
            tx.capture->ReleaseCaptureDevice(device);
        }
        StopDumps(rx, o);
        rx.WithChannel([&](ViEChannel& c) { return c.DeregisterFrameCallback(&sink); });
        StopDumps(tx, o);
        if (o.ext_transport) {
            if (tx.channel >= 0)
                tx.network->DeregisterSendTransport(tx.channel);
            if (rx.channel >= 0)
                rx.network->DeregisterSendTransport(rx.channel);
        }
        to_rx.reset();
        to_tx.reset();
    }
    for (FILE* f : {out, sent_file, map_file})
        if (f)
            std::fclose(f);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--camera" && has_value) {
            o.camera = argv[++i];
        } else if (arg == "--codec" && has_value) {
            o.codec = argv[++i];
        } else if (arg == "--size" && has_value) {
            if (!ParseSize(argv[++i], o.width, o.height))
                return Usage();
            o.size_given = true;
        } else if (arg == "--fps" && has_value) {
            if (!ParseInt(argv[++i], 1, 60, o.fps))
                return Usage();
        } else if (arg == "--bitrate" && has_value) {
            if (!ParseInt(argv[++i], 10, 20000, o.bitrate))
                return Usage();
        } else if (arg == "--frames" && has_value) {
            if (!ParseInt(argv[++i], 1, 100000, o.frames))
                return Usage();
        } else if (arg == "--loss" && has_value) {
            if (!ParseInt(argv[++i], 0, 100, o.loss))
                return Usage();
        } else if (arg == "--port" && has_value) {
            if (!ParseInt(argv[++i], 1024, 65532, o.port))
                return Usage();
        } else if (arg == "--ip" && has_value) {
            o.ip = argv[++i];
        } else if (arg == "--preencoded" && has_value) {
            o.preencoded = argv[++i];
        } else if (arg == "--sent" && has_value) {
            o.sent = argv[++i];
        } else if (arg == "--nack") {
            o.nack = true;
        } else if (arg == "--fec") {
            o.fec = true;
        } else if (arg == "--remb") {
            o.remb = true;
        } else if (arg == "--enhance") {
            o.enhance = true;
        } else if (arg == "--keep-frames") {
            o.keep_frames = true;
        } else if (arg == "--dump" && has_value) {
            o.dump = argv[++i];
        } else if (arg == "--ext-transport") {
            o.ext_transport = true;
        } else if (arg == "--keepalive" && has_value) {
            if (!ParseInt(argv[++i], 1, 65, o.keepalive))
                return Usage();
        } else if (arg == "--limit" && has_value) {
            const char* text = argv[++i];
            const char* comma = std::strchr(text, ',');
            if (!comma || !ParseInt(std::string(text, comma).c_str(), 0, 100, o.loss) ||
                !ParseInt(comma + 1, 0, 10000, o.delay))
                return Usage();
        } else if (arg == "--trace") {
            o.trace = true;
        } else if (arg == "--map" && has_value) {
            o.map = argv[++i];
        } else if (arg == "--xor" && has_value) {
            o.xor_key = argv[++i];
            if (o.xor_key.empty() || o.xor_key.size() > 256)
                return Usage();
        } else if (!arg.empty() && arg[0] != '-' && !o.out) {
            o.out = argv[i];
        } else {
            return Usage();
        }
    }
    if (o.camera.empty() == o.preencoded.empty() || !o.out)
        return Usage();
    if (!o.preencoded.empty() && (!o.sent.empty() || o.enhance)) {
        std::fprintf(stderr, "--preencoded has no raw pictures for --sent or --enhance\n");
        return 2;
    }
    if (o.codec != "H264") {
        std::fprintf(stderr, "unsupported codec %s\n", o.codec.c_str());
        return 2;
    }
    if (!UdpTransport::IsIpAddressValid(o.ip.c_str(), false) || o.ip.rfind("127.", 0) != 0) {
        std::fprintf(stderr, "not a loopback address: %s\n", o.ip.c_str());
        return 2;
    }
    StderrTrace trace_sink;
    if (o.trace) {
        Trace::CreateTrace();
        Trace::SetLevelFilter(getenv("WEXO_TRACE_ALL") ? kTraceAll : (kTraceWarning | kTraceError | kTraceCritical));
        Trace::SetTraceCallback(&trace_sink);
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const int status = Call(o);
    if (o.trace) {
        Trace::SetTraceCallback(nullptr);
        Trace::ReturnTrace();
    }
    return status;
}
