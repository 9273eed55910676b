// wexo-tvm-peer: one media client as the room client drives it, over a UDP
// socket of its own: a receive thread hands every datagram to
// Tvm_OnReceived, a 30 ms heartbeat calls Tvm_OnHeart, and the participants
// of the room are this peer and one other.
//
//   wexo-tvm-peer --self ID:INDEX --peer ID:INDEX --relay HOST:PORT [--p2p HOST:PORT]
//                 [--limits send|recv,D,J,L,BW,R,Q]... [--engine double] [--room ROOM]
//                 [--mic IN.wav --spk HEARD.wav] [--vsource IN.y4m] [--vpics SEEN.y4m]
//                 [--layer N] [--figures FILE] [--stats-endpoint EP] [--srtp KEY] [--dsp on|off]
//                 [--seconds N]
//
// Server mode: every packet goes to the media server at --relay. With --p2p
// the client is in peer-to-peer mode, binds HOST:PORT and sends to the other
// peer at --relay. --limits sets an emulation stage (delay, jitter, loss %,
// bandwidth bit/s, reorder %, queue bound), --engine double runs over the
// engine double, which sends 800 kbit/s of video (once a layer is asked for)
// and 40 kbit/s of audio.
// Over the real engines (no --engine): --mic is the microphone (a 16-bit mono
// WAV fed in 10 ms blocks in real time, silence after its end) and --spk gets
// what the engine played; --vsource is the camera (a 4:2:0 Y4M file sent at its
// rate, looped) and --vpics gets the pictures the far video renders (those of
// the first size). --layer asks the peer for that video layer (0, the lowest,
// by default). --figures writes one JSON line a second of the Tvm_* statistics
// and the inputs of their opinion scores, and prints a summary line ("fig ...");
// --stats-endpoint runs the realtime statistics service there (statistics
// every second); --srtp protects audio and video with a 30-character key;
// --dsp off turns the microphone's echo control, noise suppression and gain
// control off (a loopback call has no room between speaker and microphone);
// --seconds ends the run after N seconds as the input's end does. With --mic
// it prints {"audioStartNs":N}, the first block's CLOCK_MONOTONIC time.
// Hosts must be on 127.0.0.0/8. It prints {"self":ID,"port":N,"wallMinusMono":MS} once bound
// (the wall clock less the transport's monotonic clock, in ms),
// then reads commands on its standard input, one a line:
//   share TEXT   sends TEXT as share data       (received: {"share":TEXT})
//   stop         stops sending media            {"stopped":true} once its last packet is counted
//   stats        {"sent":{"audio":N,"video":N},"received":{"audio":N,"video":N,"videoSeqs":N,
//                "videoFirst":SEQ,"videoLast":SEQ},"asked":[L0..L3],"sending":[L0..L3]}: distinct video
//                sequence numbers, the lowest, the highest; the layers the other side asked of this one, and
//                those its channel sends
// and ends when the input ends. Bad arguments: a reason and the usage, status 2.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/media/mme_api.h"
#include "client/media/tvm_api.h"
#include "client/media/tvm_api_stats.h"
#include "client/media/tvm_client.h"
#include "mme/mme_internal.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "modules/audio_device/main/source/zez_audio_api.h"
#include "tests/support/mme_double/mme_double.h"
#include "tools/render_log.h"
#include "tools/sim_args.h"
#include "tools/wav_io.h"
#include "tools/y4m_reader.h"
#include "tools/zez_audio_stub.h"
#include "tools/wall_minus_mono.h"
#include "utils/fenra/fenra.h"
#include "utils/plon/plon_log.h"
#include "utils/plon/transport/tvm_header.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/include/vie_render.h"
#include "zos/zos_cfg.h"
#include "zos/zos_log.h"

namespace {

int usage(const std::string &why)
{
    if (!why.empty())
        std::fprintf(stderr, "wexo-tvm-peer: %s\n", why.c_str());
    std::fprintf(stderr, "usage: wexo-tvm-peer --self ID:INDEX --peer ID:INDEX --relay HOST:PORT [--p2p HOST:PORT]\n"
                         "                     [--limits send|recv,D,J,L,BW,R,Q]... [--engine double] [--room ROOM]\n"
                         "                     [--mic IN.wav --spk HEARD.wav] [--vsource IN.y4m] [--vpics SEEN.y4m]\n"
                         "                     [--layer N] [--figures FILE] [--stats-endpoint EP] [--srtp KEY]\n"
                         "                     [--dsp on|off] [--seconds N]\n");
    return 2;
}

bool loopback(const std::string &text, sockaddr_in &out)
{
    const size_t colon = text.rfind(':');
    long port = -1;
    if (colon == std::string::npos || colon == 0 ||
        !wexo::tools::number(text.substr(colon + 1).c_str(), 0L, 65535L, port))
        return false;
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) == 1 &&
           (ntohl(out.sin_addr.s_addr) >> 24) == 127;
}

bool member(const std::string &text, std::string &id, int &index)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || text.size() > 128)
        return false;
    id = text.substr(0, colon);
    for (const char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '@'))
            return false;
    return wexo::tools::number(text.substr(colon + 1).c_str(), 1, 65535, index);
}

std::string jsonText(const std::string &s)
{
    std::string out;
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct Peer {
    int fd = -1;
    sockaddr_in to{};
    std::mutex outLock;
    std::atomic<bool> stop{false}, media{true};
    std::mutex tickLock;   // held while a tick sends, so "stopped" comes after its last packet
    std::atomic<uint64_t> sentAudio{0}, sentVideo{0};
    std::mutex seenLock;
    std::set<uint32_t> videoSeqs;   // ssrc << 16 | seq of the received video
    uint64_t recvAudio = 0, recvVideo = 0;

    void print(const std::string &line)
    {
        std::lock_guard<std::mutex> hold(outLock);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
};

Peer g_peer;

int sendToNet(void *, const char *, const void *data, int length, unsigned char, void *)
{
    const ssize_t n = sendto(g_peer.fd, data, static_cast<size_t>(length), 0,
                             reinterpret_cast<const sockaddr *>(&g_peer.to), sizeof g_peer.to);
    return n < 0 ? -1 : static_cast<int>(n);
}

void onShare(void *, const void *data, int length)
{
    g_peer.print("{\"share\":\"" + jsonText(std::string(static_cast<const char *>(data), length)) + "\"}");
}

// The engine double's receive entries, counting what arrives.
tvmc::MmeApi g_base, g_counting;

void noteRtp(bool video, const uint8_t *data, uint32_t length)
{
    if (!data || length < 12)
        return;
    std::lock_guard<std::mutex> hold(g_peer.seenLock);
    if (!video) {
        ++g_peer.recvAudio;
        return;
    }
    ++g_peer.recvVideo;
    const uint32_t ssrc = static_cast<uint32_t>(data[8]) << 24 | data[9] << 16 | data[10] << 8 | data[11];
    g_peer.videoSeqs.insert((ssrc & 0xFFFF) << 16 | static_cast<uint32_t>(data[2] << 8 | data[3]));
}

void installCountingDouble()
{
    wexo::test::MmeDouble::instance().setLogging(false);
    wexo::test::MmeDouble::instance().install();
    g_base = tvmc::mmeApi();
    g_counting = g_base;
    g_counting.Mvd_TptRecvData = [](uint32_t c, const char *d, uint32_t n) {
        noteRtp(true, reinterpret_cast<const uint8_t *>(d), n);
        return g_base.Mvd_TptRecvData(c, d, n);
    };
    g_counting.Mvc_TptRecvData = [](uint32_t c, const uint8_t *d, int n) {
        noteRtp(false, d, n > 0 ? static_cast<uint32_t>(n) : 0);
        return g_base.Mvc_TptRecvData(c, d, n);
    };
    tvmc::setMmeApi(&g_counting);
}

// 40 kbit/s of audio (100 bytes every 20 ms) and 800 kbit/s of video (30
// frames a second, three packets of about 1100 bytes each).
void publish(tvmc::tvm_client_impl &client, const std::string &peerId)
{
    const auto asked = [&] {
        uint8_t levels[4] = {};
        if (tvmc::ChannelPtr ch = client.Channels().GetChannel(peerId))
            ch->VideoSendLevels(levels);
        return levels[0] != 0;
    };
    using clock = std::chrono::steady_clock;
    uint16_t audioSeq = 0, videoSeq = 0;
    uint32_t audioTs = 0, videoTs = 0;
    auto next = clock::now();
    for (int tick = 0; !g_peer.stop.load(); ++tick) {
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        std::lock_guard<std::mutex> sending(g_peer.tickLock);
        if (!g_peer.media.load())
            continue;
        const uint32_t audio = client.Local().AudioStream(), video = client.Local().VideoStream();
        if (tick % 2 == 0 && audio &&
            wexo::test::MmeDouble::instance().sendRtp(false, audio, audioSeq, audioTs, 0xA0D10, 88) >= 0) {
            ++audioSeq;
            audioTs += 320;
            ++g_peer.sentAudio;
        }
        // The encoder runs once a receiver asked for a layer.
        if (tick % 10 == 0 && video && asked()) {
            for (int i = 0; i < 10; ++i)
                if (wexo::test::MmeDouble::instance().sendRtp(true, video, videoSeq, videoTs, 0x71DE0, 988) >= 0) {
                    ++videoSeq;
                    ++g_peer.sentVideo;
                }
            videoTs += 9000;
        }
    }
}


// ---- The real engines: microphone, speaker, camera and the far pictures ----

struct RealMedia {
    wexo::tools::Wav mic, heard;
    // The camera's pictures, read from the file as they are due and looped
    // over its first kCameraLoop (the whole file held in memory cost the
    // peer's CPU a copy and page faults over 166 MB for 20 s at 640x360).
    wexo::tools::Y4mReader cameraFile;
    std::vector<uint8_t> picture, spare;           // the one due next, the one read after it
    long pictureIndex = 0;
    int width = 0, height = 0, fpsNum = 24, fpsDen = 1;
    std::mutex camLock;                            // held while a picture is handed over
    ruvedor::ViEExternalCapture *camera = nullptr;
    uint32_t cameraStream = 0;
    FILE *pics = nullptr;
    std::unique_ptr<wexo::tools::RenderLog> render;
    uint32_t renderStream = 0;
};

RealMedia g_real;

// The engine's video adapter, for what the media client's interface leaves to the platform.
MvdwVideoEngine *videoAdapter()
{
    int e = 0;
    return Mvdw_VideoAdapter(&e);
}

// The camera: an application-fed capture device in the local video stream's
// capture places, connected at once when the stream already sends.
bool attachCamera(uint32_t stream)
{
    MvdwVideoEngine *adapter = videoAdapter();
    if (!adapter)
        return false;
    int dev = -1;
    ruvedor::ViEExternalCapture *in = nullptr;
    if (adapter->Vie().Capture()->AllocateExternalCaptureDevice(dev, in) != 0 || !in)
        return false;
    bool ok = false;
    Zos_MutexLock(&Mvd_EnvLocate()->stMutex);
    if (ST_MVDW_STRM *st = Mvdw_StrmFromId(stream)) {
        int i = 0;
        while (i < 16 && st->adwCaptureId[i])
            ++i;
        if (i < 16) {
            st->adwCaptureId[i] = static_cast<uint32_t>(dev);
            st->aucCaptureKind[i] = 0;
            ok = !st->bSendActive || st->iChnId < 0 ||
                 adapter->Vie().Capture()->ConnectCaptureDevice(dev, st->iChnId, 0) == 0;
        }
    }
    Zos_MutexUnlock(&Mvd_EnvLocate()->stMutex);
    if (ok) {
        std::lock_guard<std::mutex> hold(g_real.camLock);
        g_real.camera = in;
        g_real.cameraStream = stream;
    }
    return ok;
}

// The far video's pictures into --vpics: a renderer of our own on its channel.
bool attachRender(uint32_t stream)
{
    MvdwVideoEngine *adapter = videoAdapter();
    if (!adapter)
        return false;
    int channel = -1;
    Zos_MutexLock(&Mvd_EnvLocate()->stMutex);
    if (const ST_MVDW_STRM *st = Mvdw_StrmFromId(stream))
        channel = st->iChnId;
    Zos_MutexUnlock(&Mvd_EnvLocate()->stMutex);
    if (channel < 0)
        return false;
    const int fps = g_real.fpsDen > 0 ? std::max(1, g_real.fpsNum / g_real.fpsDen) : 24;
    g_real.render = std::make_unique<wexo::tools::RenderLog>(nullptr, g_real.pics, fps);
    ruvedor::ViERender *render = adapter->Vie().Render();
    render->StopRender(channel);
    render->RemoveRenderer(channel);
    if (render->AddRenderer(channel, ruvedor::kVideoI420, g_real.render.get()) != 0 ||
        render->StartRender(channel) != 0)
        return false;
    g_real.renderStream = stream;
    return true;
}

// 10 ms blocks in real time: one microphone block in, one speaker block out.
void audioLoop()
{
    using wexo::tools::Audio;
    const int rate = g_real.mic.rate;
    const size_t block = static_cast<size_t>(rate / 100);
    std::vector<int16_t> in(block), out(block);
    auto next = std::chrono::steady_clock::now();
    // The first block's instant on CLOCK_MONOTONIC: the microphone's and the speaker's start, which
    // aligns the files of two peers (wexo-callq's --talker WAV@S --heard WAV@S).
    g_peer.print("{\"audioStartNs\":" +
                 std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count()) +
                 "}");
    for (size_t pos = 0; !g_peer.stop.load(); pos += block) {
        for (size_t k = 0; k < block; ++k)
            in[k] = pos + k < g_real.mic.samples.size() ? g_real.mic.samples[pos + k] : 0;
        std::fill(out.begin(), out.end(), 0);
        {
            Audio &au = Audio::get();
            std::lock_guard<std::mutex> g(au.mu);
            if (au.mic && g_peer.media.load())
                au.mic(au.micUser, "default", rate, 1, reinterpret_cast<unsigned char *>(in.data()),
                       static_cast<int>(block * 2), nullptr, 20, 20, 0);
            if (au.spk)
                au.spk(au.spkUser, "default", rate, 1, reinterpret_cast<unsigned char *>(out.data()),
                       static_cast<int>(block * 2));
        }
        g_real.heard.samples.insert(g_real.heard.samples.end(), out.begin(), out.end());
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
}

// The camera's pictures at the file's rate, each stamped with its instant on
// the schedule (CLOCK_MONOTONIC ms, the engine's clock), as a camera stamps them.
constexpr long kCameraLoop = 2000;

// The picture after the one due: the file's next, or its first again after
// kCameraLoop pictures, at its end or at a damaged frame.
void nextPicture()
{
    // Read beside the due one: a short read leaves it whole.
    std::vector<uint8_t> &next = g_real.spare;
    if (!(++g_real.pictureIndex < kCameraLoop && g_real.cameraFile.Next(next))) {
        g_real.pictureIndex = 0;
        if (!g_real.cameraFile.Rewind() || !g_real.cameraFile.Next(next)) {
            g_real.pictureIndex = kCameraLoop;   // not seekable: the last good picture stays
            return;
        }
    }
    g_real.picture.swap(next);
}

void cameraLoop()
{
    const auto t0 = std::chrono::steady_clock::now();
    for (long n = 0; !g_peer.stop.load(); ++n, nextPicture()) {
        const auto due = t0 + std::chrono::microseconds(1000000LL * n * g_real.fpsDen / g_real.fpsNum);
        std::this_thread::sleep_until(due);
        if (!g_peer.media.load())
            continue;
        std::vector<uint8_t> &pic = g_real.picture;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due.time_since_epoch()).count();
        std::lock_guard<std::mutex> hold(g_real.camLock);
        if (g_real.camera)
            g_real.camera->IncomingFrame(pic.data(), static_cast<unsigned>(pic.size()),
                                         static_cast<uint16_t>(g_real.width), static_cast<uint16_t>(g_real.height),
                                         ruvedor::kVideoI420, static_cast<unsigned long long>(ms));
    }
}

// The value after "LABEL:" in a statistics text of 36-byte lines, or "".
std::string textValue(const char *text, const char *label)
{
    if (!text)
        return "";
    const std::string t = text;
    const size_t at = t.find(label);
    if (at == std::string::npos)
        return "";
    size_t v = t.find(':', at) + 1;
    size_t end = t.find("\r\n", v);
    std::string value = t.substr(v, end == std::string::npos ? std::string::npos : end - v);
    const size_t a = value.find_first_not_of(' '), b = value.find_last_not_of(' ');
    return a == std::string::npos ? "" : value.substr(a, b - a + 1);
}

std::string num(double v)
{
    if (!std::isfinite(v))
        return "null";
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

int g_netState = -1;

// One second's figures: the channel's (through Tvm_GetNetworkStatistics),
// the network state (Tvm_VisitNetworkStatus), the statistics JSON
// (Tvm_GetJsonStats), and the session reports that gave the opinion scores
// with the inputs of their formulas.
std::string figures(tvm_t h, tvmc::tvm_client_impl &client, const std::string &peerId, const std::string &room,
                    std::string &summary)
{
    static char buffer[TVM_STATS_BUFFER];
    std::string channelId = peerId;
    tvmc::ChannelPtr ch = client.Channels().GetChannel(peerId);
    if (!ch) {
        ch = client.Channels().GetChannel(room);
        channelId = room;
    }
    uint32_t v[10] = {};
    int rtt = -1;
    // Each link's last report as counts (cumulative lost, extended highest
    // sequence), each pair from one read: the loss over any span of reports.
    uint32_t sendCounts[2] = {}, recvCounts[2] = {};
    // The kbit/s meters hold samples from their read's ms less 2000 on, and read
    // microseconds after this: the ms the figure's time falls in may be a later one.
    const uint32_t readMono = plon::GetTimeInMs();
    if (ch && Tvm_GetNetworkStatistics(h, channelId.c_str(), buffer) == 0) {
        ch->GetStats(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
        rtt = ch->GetRtt();
        ch->Transport().GetSendTvcpStatistics(nullptr, &sendCounts[0], nullptr, &sendCounts[1], nullptr, nullptr,
                                              nullptr, nullptr);
        ch->Transport().GetReceivedTvcpStatistics(nullptr, &recvCounts[0], nullptr, &recvCounts[1], nullptr,
                                                  nullptr, nullptr);
    }
    // The figures' time is that of the read, not of the call's start: a frame's
    // packets sent in between count in the kbit/s (3.7 kB, 5 % of 2 s at
    // 258 kbit/s, one run under load) while the wire's window had closed.
    // In ms to the microsecond: the wire's window ends there, and a whole ms
    // cut off could leave out a frame's packets.
    const long long wallUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const long long wall = wallUs / 1000;
    char wallText[32];
    std::snprintf(wallText, sizeof wallText, "%lld.%03lld", wall, wallUs % 1000);
    std::string out = "{\"wall\":" + std::string(wallText) + ",\"mono\":" + std::to_string(plon::GetTimeInMs()) +
                      ",\"readMono\":" + std::to_string(readMono);
    out += ",\"channel\":{\"sendBwe\":" + std::to_string(v[0]) + ",\"recvBwe\":" + std::to_string(v[1]) +
           ",\"sendKbps\":" + std::to_string(v[2]) + ",\"recvKbps\":" + std::to_string(v[3]) +
           ",\"sendJitter\":" + std::to_string(v[4]) + ",\"recvJitter\":" + std::to_string(v[5]) +
           ",\"sendLoss\":" + std::to_string(v[6]) + ",\"recvLoss\":" + std::to_string(v[7]) +
           ",\"sendLost\":" + std::to_string(v[8]) + ",\"recvLost\":" + std::to_string(v[9]) +
           ",\"rtt\":" + std::to_string(rtt) + ",\"sendCounts\":[" + std::to_string(sendCounts[0]) + "," +
           std::to_string(sendCounts[1]) + "],\"recvCounts\":[" + std::to_string(recvCounts[0]) + "," +
           std::to_string(recvCounts[1]) + "]}";
    // The visitor reports changes only: the last value stands until then.
    Tvm_VisitNetworkStatus(h, const_cast<std::string *>(&peerId), [](void *cookie, const char *id, int value) {
        if (id && *static_cast<const std::string *>(cookie) == id)
            g_netState = value;
    });
    out += ",\"netState\":" + std::to_string(g_netState) + ",\"channelState\":" +
           std::to_string(ch ? ch->GetNetWorkState() : -1);
    uint8_t sending[4] = {}, asked[4] = {};
    if (ch) {
        ch->VideoSendLevels(sending);
        ch->ReceivedVideoSubscription(asked);
    }
    const auto list = [](const uint8_t *l) {
        return "[" + std::to_string(l[0]) + "," + std::to_string(l[1]) + "," + std::to_string(l[2]) + "," +
               std::to_string(l[3]) + "]";
    };
    out += ",\"sending\":" + list(sending) + ",\"asked\":" + list(asked);
    // The audio score and its input (the expand rate of the same refresh: the
    // text is read on both sides of the report until they agree).
    tvmc::StreamManager &sm = client.Streams();
    ST_MVC_SESSION_REPORT ar{};
    std::string expand, textTmos;
    bool audio = false;
    for (int tries = 0; tries < 5 && !audio; ++tries) {
        const std::string before = sm.AudioGetRecvStats(peerId) ? sm.AudioGetRecvStats(peerId) : "";
        if (before.empty() || sm.AudioGetSesstionRecvStats(peerId, &ar) != 0)
            break;
        const char *after = sm.AudioGetRecvStats(peerId);
        audio = after && before == after;
        expand = textValue(before.c_str(), "EpdRate/lr/dc");
        textTmos = textValue(before.c_str(), "Tmos");
    }
    if (audio)
        out += ",\"audio\":{\"tmos\":" + num(ar.fTmos) + ",\"recvKbps\":" + std::to_string(ar.dwRecvBitrate) +
               ",\"recvLossPm\":" + std::to_string(ar.dwRecvLossPm) + ",\"jitter\":" +
               std::to_string(ar.dwRecvJitter) + ",\"expand\":\"" + jsonText(expand) + "\",\"textTmos\":\"" +
               jsonText(textTmos) + "\"}";
    tvmc::ActorPtr remote = client.Actors().GetActor(peerId);
    ST_MVD_SESSION_REPORT vr{};
    if (remote && remote->VideoStream() && sm.VideoGetSesstionStats(remote->VideoStream(), &vr) == 0)
        out += ",\"video\":{\"tmos\":" + num(vr.fRecvMos) + ",\"renderFps\":" + std::to_string(vr.dwRenderFrameRate) +
               ",\"rtt\":" + std::to_string(vr.dwRtt) + ",\"discont\":" + std::to_string(vr.dwDiscontinuity) +
               ",\"recvW\":" + std::to_string(vr.dwRecvWidth) + ",\"recvH\":" + std::to_string(vr.dwRecvHeight) +
               ",\"recvKbps\":" + std::to_string(vr.dwRecvBitrate) + ",\"recvFps\":" +
               std::to_string(vr.dwRecvFrameRate) + "}";
    buffer[0] = 0;
    // As a string: the checker parses it on its own.
    if (Tvm_GetJsonStats(h, buffer) == 0 && buffer[0])
        out += ",\"json\":\"" + jsonText(buffer) + "\"";
    out += "}";
    char line[512];
    std::snprintf(line, sizeof line,
                  "fig %lld.%03lld send %u kbit/s recv %u kbit/s loss %u/%u %% rtt %d ms jitter %u/%u state %d "
                  "audio TMOS %s (expand %s) video TMOS %s (render %u fps, rtt %u, discont %u) %ux%u levels %s",
                  wall / 1000, wall % 1000, v[2], v[3], v[6], v[7], rtt, v[4], v[5], g_netState,
                  audio ? num(ar.fTmos).c_str() : "-", audio ? expand.c_str() : "-", num(vr.fRecvMos).c_str(),
                  vr.dwRenderFrameRate, vr.dwRtt, vr.dwDiscontinuity, vr.dwRecvWidth, vr.dwRecvHeight,
                  list(sending).c_str());
    summary = line;
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 1)
        return usage("");
    std::string self, peer, relay, p2p, engine, room = "room";
    std::string micPath, spkPath, vsource, vpics, figuresPath, statsEndpoint, srtpKey;
    std::vector<std::string> limitTexts;
    long layer = 0, seconds = 0;
    bool dspOff = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage(a + " without its value");
        const std::string v = argv[++i];
        if (a == "--self")
            self = v;
        else if (a == "--peer")
            peer = v;
        else if (a == "--relay")
            relay = v;
        else if (a == "--p2p")
            p2p = v;
        else if (a == "--limits")
            limitTexts.push_back(v);
        else if (a == "--engine")
            engine = v;
        else if (a == "--room")
            room = v;
        else if (a == "--mic")
            micPath = v;
        else if (a == "--spk")
            spkPath = v;
        else if (a == "--vsource")
            vsource = v;
        else if (a == "--vpics")
            vpics = v;
        else if (a == "--figures")
            figuresPath = v;
        else if (a == "--stats-endpoint")
            statsEndpoint = v;
        else if (a == "--srtp")
            srtpKey = v;
        else if (a == "--dsp") {
            if (v != "on" && v != "off")
                return usage("--dsp wants on or off");
            dspOff = v == "off";
        }
        else if (a == "--layer") {
            if (!wexo::tools::number(v.c_str(), 0L, 3L, layer))
                return usage("--layer wants 0 to 3");
        } else if (a == "--seconds") {
            if (!wexo::tools::number(v.c_str(), 1L, 3600L, seconds))
                return usage("--seconds wants 1 to 3600");
        } else
            return usage("unknown argument " + a);
    }
    std::string selfId, peerId;
    int selfIndex = 0, peerIndex = 0;
    if (!member(self, selfId, selfIndex))
        return usage("--self wants ID:INDEX");
    if (!member(peer, peerId, peerIndex) || peerId == selfId)
        return usage("--peer wants ID:INDEX of another participant");
    sockaddr_in bindTo{};
    if (!loopback(relay, g_peer.to))
        return usage("--relay wants HOST:PORT on 127.0.0.0/8");
    if (!p2p.empty() && !loopback(p2p, bindTo))
        return usage("--p2p wants HOST:PORT on 127.0.0.0/8");
    if (p2p.empty()) {
        bindTo.sin_family = AF_INET;
        bindTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    std::vector<std::pair<bool, std::vector<int>>> stages;   // (send stage, its six values)
    for (const std::string &limits : limitTexts) {
        std::vector<int> limit;
        const size_t comma = limits.find(',');
        const std::string side = limits.substr(0, comma);
        if ((side != "send" && side != "recv") || comma == std::string::npos ||
            !wexo::tools::numbers(limits.substr(comma + 1).c_str(), 0, 100000000, limit) || limit.size() != 6)
            return usage("--limits wants send|recv,D,J,L,BW,R,Q");
        stages.emplace_back(side == "send", limit);
    }
    if (!engine.empty() && engine != "double")
        return usage("--engine knows only double");
    const bool dbl = engine == "double";
    if (dbl && (!micPath.empty() || !spkPath.empty() || !vsource.empty() || !vpics.empty()))
        return usage("--mic, --spk, --vsource and --vpics need the real engines");
    if (micPath.empty() != spkPath.empty())
        return usage("--mic and --spk go together");
    if (!srtpKey.empty() && srtpKey.size() != 30)
        return usage("--srtp wants a key of 30 characters");
    for (const char c : srtpKey)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return usage("--srtp wants letters and digits");
    if (!statsEndpoint.empty() && (statsEndpoint.size() > 200 || statsEndpoint.find(' ') != std::string::npos))
        return usage("--stats-endpoint wants an endpoint without blanks");
    if (!micPath.empty()) {
        std::string why;
        if (!wexo::tools::readWav(micPath, g_real.mic, why))
            return usage(why);
        if (g_real.mic.channels != 1 || (g_real.mic.rate != 16000 && g_real.mic.rate != 48000 &&
                                         g_real.mic.rate != 8000 && g_real.mic.rate != 32000))
            return usage("--mic wants a mono WAV at 8, 16, 32 or 48 kHz");
        g_real.heard.rate = g_real.mic.rate;
        g_real.heard.channels = 1;
    }
    if (!vsource.empty()) {
        wexo::tools::Y4mReader &y4m = g_real.cameraFile;
        std::string why;
        if (!y4m.Open(vsource, why))
            return usage(why);
        g_real.width = y4m.width;
        g_real.height = y4m.height;
        g_real.fpsNum = y4m.fpsNum;
        g_real.fpsDen = y4m.fpsDen;
        if (g_real.width > 1920 || g_real.height > 1088)
            return usage("--vsource wants pictures of at most 1920x1088");
        if (!y4m.Next(g_real.picture)) {
            g_real.picture.clear();
            return usage(vsource + ": no whole picture");
        }
    }
    FILE *figuresFile = nullptr;
    if (!figuresPath.empty() && !(figuresFile = std::fopen(figuresPath.c_str(), "w"))) {
        std::fprintf(stderr, "wexo-tvm-peer: cannot write %s\n", figuresPath.c_str());
        return 1;
    }
    if (!vpics.empty() && !(g_real.pics = std::fopen(vpics.c_str(), "wb"))) {
        std::fprintf(stderr, "wexo-tvm-peer: cannot write %s\n", vpics.c_str());
        return 1;
    }

    signal(SIGPIPE, SIG_IGN);
    // WEXO_TVM_PEER_LOG=1: every log line of the clients on standard error.
    if (const char *v = std::getenv("WEXO_TVM_PEER_LOG"); v && *v == '1') {
        Zos_LogSetTestHook([](void *, uint32_t, const char *module, const char *text) {
            std::fprintf(stderr, "%s: %s\n", module ? module : "", text ? text : "");
        }, nullptr);
        Zos_LogOpen(Zos_LogGetZosId(), 0xFFFFFFFFu);
    }
    g_peer.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_peer.fd < 0 || bind(g_peer.fd, reinterpret_cast<sockaddr *>(&bindTo), sizeof bindTo) != 0) {
        std::fprintf(stderr, "wexo-tvm-peer: cannot bind: %s\n", std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof bindTo;
    getsockname(g_peer.fd, reinterpret_cast<sockaddr *>(&bindTo), &len);

    if (dbl)
        installCountingDouble();
    // The real engines write their settings and logs into a folder of this run.
    char dir[] = "/tmp/wexo-tvm-peer-XXXXXX";
    if (!dbl) {
        if (!mkdtemp(dir)) {
            std::fprintf(stderr, "wexo-tvm-peer: no temporary folder\n");
            return 1;
        }
        Zos_CfgSetPrintDisp([](const char *) {});
        // Module and timer tasks on threads of their own: the statistics timers fire.
        Zos_CfgSetModDrvMode(1);
        Zos_CfgSetTimerDrvMode(1);
        ruvedor::SetZezAudioApi(&wexo::tools::kAudio);
    }
    if (Tvm_Initialize2(dbl ? "" : dir, dbl ? 0 : 1) != 0) {
        std::fprintf(stderr, "wexo-tvm-peer: the media engine did not start\n");
        return 1;
    }
    for (const auto &[send, limit] : stages)
        Tvm_SetNetworkLimits(limit[0], limit[1], limit[2], limit[4], limit[3], limit[5], send ? 1 : 0);
    tvm_t h = Tvm_Client2(selfId.c_str(), &g_peer, sendToNet, nullptr);
    auto &client = *static_cast<tvmc::tvm_client_impl *>(h);
    Tvm_SetConfig(h, "TvmP2PMode:%d", p2p.empty() ? 0 : 1);
    if (!srtpKey.empty()) {
        // Before the streams are made: both media protected, one key each way.
        const std::string keys = "{\"aud\":\"" + srtpKey + "\",\"vid\":\"" + srtpKey + "\",\"scr\":\"" + srtpKey + "\"}";
        Tvm_SetConfig(h, "TvmMediaProfile:%s", "{\"aud\":{\"srtp\":1},\"vid\":{\"srtp\":1}}");
        Tvm_SetConfig(h, "TvmSrtpKeys:%s", keys.c_str());
    }
    if (!statsEndpoint.empty())
        Tvm_SetConfig(h, "TvmJsonStatsParam:%d %d %d %s", 1, 1, 0, statsEndpoint.c_str());
    if (dspOff) {
        // No room between speaker and microphone: echo control, noise suppression and gain control off.
        Tvm_SetConfig(nullptr, "TvmDspEnable:%d", 0);
        Tvm_SetConfig(nullptr, "TvmDspMicAgc:%d %d", 0, 0);
    }
    Tvm_RecvShareData(h, nullptr, onShare);
    Tvm_OnSenderChanged(h, room.c_str(), selfId.c_str(), selfIndex, 1, 1, nullptr);
    Tvm_OnSenderChanged(h, room.c_str(), peerId.c_str(), peerIndex, 1, 1, nullptr);
    Tvm_SubscribeAudio(h, room.c_str(), 1, selfId.c_str());
    Tvm_SubscribeAudio(h, peerId.c_str(), 1, selfId.c_str());
    unsigned char wanted[4] = {};
    wanted[layer] = 0x0F;
    Tvm_SubscribeVideo(h, peerId.c_str(), wanted, selfId.c_str());

    std::thread rx([&] {
        std::vector<uint8_t> buffer(4096);
        pollfd p{g_peer.fd, POLLIN, 0};
        while (!g_peer.stop.load()) {
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(g_peer.fd, buffer.data(), buffer.size(), 0);
            if (n > 0)
                Tvm_OnReceived(h, peerId.c_str(), buffer.data(), static_cast<int>(n));
        }
    });
    std::thread beat([&] {
        auto next = std::chrono::steady_clock::now();
        while (!g_peer.stop.load()) {
            next += std::chrono::milliseconds(30);
            std::this_thread::sleep_until(next);
            Tvm_OnHeart(h);
        }
    });
    std::thread media, audio, camera, watch;
    if (dbl)
        media = std::thread([&] { publish(client, peerId); });
    if (!g_real.mic.samples.empty())
        audio = std::thread(audioLoop);
    if (!g_real.picture.empty())
        camera = std::thread(cameraLoop);
    const auto started = std::chrono::steady_clock::now();
    // Once a second: the camera and the far pictures attached once their
    // streams exist, the figures written, the run ended after --seconds.
    std::mutex watchLock;
    std::condition_variable watchWake;
    bool inputEnded = false;
    std::atomic<bool> timeUp{false};
    if (!dbl || figuresFile || seconds)
        watch = std::thread([&] {
            auto next = started;
            while (!g_peer.stop.load()) {
                next += std::chrono::seconds(1);
                {
                    std::unique_lock<std::mutex> wait(watchLock);
                    if (watchWake.wait_until(wait, next, [&] { return inputEnded; }))
                        return;
                }
                if (!g_real.picture.empty() && !g_real.cameraStream && client.Local().VideoStream() &&
                    !attachCamera(client.Local().VideoStream()))
                    std::fprintf(stderr, "wexo-tvm-peer: the camera did not attach\n");
                if (g_real.pics && !g_real.renderStream)
                    if (tvmc::ActorPtr remote = client.Actors().GetActor(peerId); remote && remote->VideoStream())
                        if (!attachRender(remote->VideoStream()))
                            std::fprintf(stderr, "wexo-tvm-peer: the far pictures cannot be taken\n");
                if (figuresFile) {
                    std::string summary;
                    const std::string line = figures(h, client, peerId, room, summary);
                    std::fprintf(figuresFile, "%s\n", line.c_str());
                    std::fflush(figuresFile);
                    g_peer.print(selfId + " " + summary);
                }
                if (seconds && std::chrono::steady_clock::now() - started >= std::chrono::seconds(seconds)) {
                    // As the input's end.
                    timeUp = true;
                    return;
                }
            }
        });

    const long long wallMinusMono = wexo::tools::wallMinusMono();
    g_peer.print("{\"self\":\"" + selfId + "\",\"port\":" + std::to_string(ntohs(bindTo.sin_port)) +
                 ",\"wallMinusMono\":" + std::to_string(wallMinusMono) + "}");
    // Lines of the input until it ends or the time is up.
    std::string pending, line;
    const auto nextLine = [&](std::string &out) {
        char chunk[4096];
        for (;;) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                out = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return true;
            }
            if (timeUp.load())
                return false;
            pollfd p{0, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = read(0, chunk, sizeof chunk);
            if (n > 0) {
                pending.append(chunk, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (pending.empty())
                return false;
            out.swap(pending);
            pending.clear();
            return true;
        }
    };
    while (nextLine(line)) {
        if (line.rfind("share ", 0) == 0) {
            const std::string text = line.substr(6);
            const int r = Tvm_SendShareData(h, text.data(), static_cast<int>(text.size()), peerId.c_str());
            g_peer.print("{\"shared\":" + std::to_string(r) + "}");
        } else if (line == "stop") {
            g_peer.media = false;
            {
                // A tick in flight finishes first.
                std::lock_guard<std::mutex> sent(g_peer.tickLock);
            }
            g_peer.print("{\"stopped\":true}");
        } else if (line == "stats") {
            uint8_t asked[4] = {}, sending[4] = {};
            if (tvmc::ChannelPtr ch = client.Channels().GetChannel(peerId)) {
                ch->ReceivedVideoSubscription(asked);
                ch->VideoSendLevels(sending);
            }
            const auto list = [](const uint8_t *l) {
                return "[" + std::to_string(l[0]) + "," + std::to_string(l[1]) + "," + std::to_string(l[2]) + "," +
                       std::to_string(l[3]) + "]";
            };
            std::lock_guard<std::mutex> hold(g_peer.seenLock);
            g_peer.print("{\"sent\":{\"audio\":" + std::to_string(g_peer.sentAudio.load()) +
                         ",\"video\":" + std::to_string(g_peer.sentVideo.load()) +
                         "},\"received\":{\"audio\":" + std::to_string(g_peer.recvAudio) +
                         ",\"video\":" + std::to_string(g_peer.recvVideo) +
                         ",\"videoSeqs\":" + std::to_string(g_peer.videoSeqs.size()) + ",\"videoFirst\":" +
                         std::to_string(g_peer.videoSeqs.empty() ? -1 : int(*g_peer.videoSeqs.begin() & 0xFFFF)) +
                         ",\"videoLast\":" +
                         std::to_string(g_peer.videoSeqs.empty() ? -1 : int(*g_peer.videoSeqs.rbegin() & 0xFFFF)) +
                         "},\"asked\":" + list(asked) + ",\"sending\":" + list(sending) + "}");
        } else if (!line.empty()) {
            g_peer.print("{\"error\":\"unknown command\"}");
        }
    }
    {
        std::lock_guard<std::mutex> ended(watchLock);
        inputEnded = true;
    }
    watchWake.notify_all();
    g_peer.stop = true;
    for (std::thread *t : {&media, &audio, &camera, &watch})
        if (t->joinable())
            t->join();
    beat.join();
    rx.join();
    {
        std::lock_guard<std::mutex> hold(g_real.camLock);
        g_real.camera = nullptr;
    }
    Tvm_Release(h);
    Tvm_Delete(h);
    Tvm_Finalize2(dbl ? 0 : 1);
    close(g_peer.fd);
    int status = 0;
    if (!dbl) {
        ruvedor::SetZezAudioApi(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    if (g_real.pics && std::fclose(g_real.pics) != 0) {
        std::fprintf(stderr, "wexo-tvm-peer: cannot write %s\n", vpics.c_str());
        status = 1;
    }
    if (figuresFile && std::fclose(figuresFile) != 0) {
        std::fprintf(stderr, "wexo-tvm-peer: cannot write %s\n", figuresPath.c_str());
        status = 1;
    }
    std::string why;
    if (!spkPath.empty() && !wexo::tools::writeWav(spkPath, g_real.heard, why)) {
        std::fprintf(stderr, "wexo-tvm-peer: %s\n", why.c_str());
        status = 1;
    }
    return status;
}
