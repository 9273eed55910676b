// wexo-mme-peer: one party of a voice call through the voice channels' C
// interface (Mvc_*) only. A WAV is the microphone, delivered in real time
// as the media framework's audio input; what the engine plays goes to
// --spk. The stream sends to --remote and receives on --local, either on the
// engine's own sockets or through an external send callback over a socket
// of this tool, whose received datagrams go back in through
// Mvc_TptRecvData: --el (EL form, the microphone) or --en (EN form, which
// the engine makes its mixed-playout channel: it encodes what the engine
// plays, not the microphone). With --srtp both directions are protected as encryption
// layer 2. --limit sends through the transport's network emulator; --rtx
// asks for lost packets (NACK) and resends them under an RTX payload type
// (RFC 4588); --send-file sends a WAV in place of the microphone,
// --play-file plays one through the engine's own playout (what an EN stream
// sends) and
// --record-call records both talkers into a WAV (--record-all with the
// engine-wide call recorder); --rtcp-sta prints the stream's RTCP figures at
// a second of the call; --ptt sends the push-to-talk element; --stats
// prints the sent and received statistics texts each second and the
// session report at the end. Two of them on 127.0.0.1 make a call.
// --video CODEC adds a video stream (or, without --mic, is the call) through
// the video channels' C interface (Mvd_*): an EL stream over its own socket
// (--vlocal, --vremote), fed by a moving synthetic picture or a Y4M file
// (--vsource) on an application-fed capture device; --vout writes the RTP
// this party received as a pcap; --relay sends the received video on to a
// third party through a second stream; --sync links it to the voice stream
// for lip sync; --zoom/--focus ask the peer for a region of its camera;
// --keep-frames has the video sender encode every picture it is handed.
#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mme/mme_internal.h"
#include "mme/mme_srtp.h"
#include "mme/mme_util.h"
#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "mme/mvcw_engine.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "modules/audio_device/main/source/zez_audio_api.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/include/vie_render.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "tools/keep_frames.h"
#include "tools/pcap_io.h"
#include "tools/render_log.h"
#include "tools/srtp_key.h"
#include "tools/wav_io.h"
#include "tools/y4m_reader.h"
#include "tools/zez_audio_stub.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

using wexo::tools::Audio;
using wexo::tools::kAudio;
using wexo::tools::Wav;

int usage(const char *why = nullptr)
{
    if (why)
        std::fprintf(stderr, "%s\n", why);
    std::fprintf(stderr,
                 "usage: wexo-mme-peer --mic IN.wav --spk HEARD.wav --local IP:PORT --remote IP:PORT --codec NAME\n"
                 "                     [--video CODEC [--vlocal IP:PORT --vremote IP:PORT] [--vsource synthetic|IN.y4m]\n"
                 "                      [--size WxH] [--fps N] [--vbitrate BPS] [--profile N --level N] [--vout OUT.pcap]\n"
                 "                      [--relay IP:PORT] [--sync] [--keep-frames] [--zoom Z --focus X,Y [--zoom-at S]] [--ric] [--ric-until S] [--probe] [--vrender LOG] [--vpics OUT.y4m]\n"
                 "                      [--record OUT [--rectype 11..18] [--watermark LOGO.rgba]]]\n"
                 "       wexo-mme-peer --video CODEC --vlocal IP:PORT --vremote IP:PORT --seconds N [video options]\n"
                 "                     [--el|--en] [--srtp aes|sm4|zuc --key HEX] [--tail MS] [--red PT]\n"
                 "                     [--dtmf EVENT] [--no-mux] [--no-rtcp] [--aec] [--ns] [--agc]\n"
                 "                     [--send-file F.wav] [--play-file F.wav] [--en-out F] [--record-call CALL.wav]\n"
                 "                     [--record-all CALL.wav] [--rtcp-sta S] [--ptt T,SQU,ID,PM,PTTS,SCT,DATA] [--rtx PT]\n"
                 "                     [--limit DELAY,LOSS[,JITTER]] [--stats] [--events] [--realtime] [--speaker-thread]\n"
                 "                     [--stall MS] [--stamps FILE]\n"
                 "  --codec  a codec name of the voice channels (PCMU, PCMA, G722, opus, ...)\n"
                 "  --el     external transport: the EL send callback over this tool's socket\n"
                 "  --en     the same with the EN callback (the engine's mixed playout is sent)\n"
                 "  --key    60 hex digits: the master key and salt of both directions\n"
                 "  --red    send RED (RFC 2198) under this payload type\n"
                 "  --no-mux RTCP to the remote RTP port + 1 (mme.ini multiplexes it by default)\n"
                 "  --no-rtcp no RTCP, so no loss report switches RED off\n"
                 "  --dtmf   send this RFC 4733 event (0-15) for 200 ms, half a second in\n"
                 "  --aec, --ns, --agc  echo cancellation, noise suppression, gain control on\n"
                 "  --send-file  send this WAV in place of the microphone\n"
                 "  --play-file  play this WAV locally (mixed into the playout an EN stream sends)\n"
                 "  --en-out  also write what the EN callback sends (AAC: an ADTS stream) to this file\n"
                 "  --record-call  record the call (both talkers) into this WAV (16 kHz)\n"
                 "  --record-all  the same through the engine-wide call recorder (every stream)\n"
                 "  --rtcp-sta  at this second of the call print \"rtcp_sta EPOCH_S\" and the ten RTCP figures\n"
                 "  --ptt    the push-to-talk element (RFC 8285 id 9) with these values on every packet\n"
                 "  --rtx    NACK on, lost packets resent under this payload type (96-127)\n"
                 "  --limit  delay and jitter in ms and loss in percent added to what this party sends\n"
                 "           (the video RTP it sends meets the loss only)\n"
                 "  --events  each video engine event as \"T event TYPE stream ID len N values W...\"\n"
                 "  --stats  the sent and received statistics texts each second, the session report at the end\n"
                 "           between two copies of the received text\n"
                 "           (for video each second: vsent, vrecv lines, or one line saying none came)\n"
                 "  --report  the video session report and the realtime data each second (video only)\n"
                 "  --video  a video codec of the video channels (H264, VP8, VP9, AV1, H263, ...): a video stream\n"
                 "  --vlocal, --vremote  the video stream's addresses (default: the voice ports + 2)\n"
                 "  --vsource  synthetic (a moving picture, the default), flash (dark, white in the first frame\n"
                 "           of each second of the start the audio shares) or a 4:2:0 Y4M file sent at --fps\n"
                 "  --vrender  for each picture the far video renders, \"MONO_NS MEAN_LUMA RTP_TS\" into this file\n"
                 "  --vpics  the pictures the far video renders, as Y4M\n"
                 "  --size, --fps, --vbitrate  the synthetic picture and the send codec (352x288, 15, 500000)\n"
                 "  --profile, --level  H.264 profile_idc (66, 77, 88, 100) and level_idc (31 = 3.1, 40 = 4.0)\n"
                 "  --vout   the received video RTP as a pcap (to 127.0.0.1, destination port 5004)\n"
                 "  --relay  relay the received video through a second stream to this address, from its port\n"
                 "           on --vlocal's address\n"
                 "  --sync   lip sync: the video stream follows the voice stream's playout\n"
                 "  --keep-frames  the video sender's frame dropper and frame-rate decimator off: every picture\n"
                 "           handed on is encoded (both judge the camera's rate by when pictures reach the\n"
                 "           encoder, so a late capture thread reads as a camera above --fps)\n"
                 "  --zoom, --focus  ask the peer for Z-times zoom around X,Y (0..1 each) by remote zoom\n"
                 "  --ric    answer the peer's remote zoom (a --zoom party does too)\n"
                 "  --zoom-at  ask for the zoom from this second of the call on (default: at once)\n"
                 "  --ric-until  answer the peer's remote zoom until this second, then switch it off\n"
                 "  --probe  the encoder's capacity probe: an AV1 sender falls back to H.264 when it cannot keep up\n"
                 "  --seconds  the call's length without a voice stream\n"
                 "  --record  the sent video recorded to OUT (record type --rectype, 15 MP4 by default;\n"
                 "           14 AVI, 18 RTMP), through the adapter's recording slots\n"
                 "  --watermark  an RGBA picture of the video's size (--size) laid over every recorded frame\n"
                 "  --realtime  this tool's audio and receive loops and the engine's highest-priority threads\n"
                 "           real-time, as a sound card's are, where the process may (else a note)\n"
                 "  --speaker-thread  the speaker blocks taken on a thread of their own, on its own 10 ms clock\n"
                 "           from the same start, as a sound card's two callbacks run (a loaded machine then\n"
                 "           delays and bunches each side apart from the other)\n"
                 "  --stall MS  with --speaker-thread: the microphone loop parked for MS (1..900) every 5 s,\n"
                 "           then catching up in a burst, as a parked sound card thread does\n"
                 "  --stamps FILE  \"mic_start_ns N\" and \"speaker_start_ns N\": the monotonic time of the first\n"
                 "           microphone and speaker blocks, so the two files of a call can be aligned\n");
    return 2;
}

bool splitAddr(const std::string &s, std::string &ip, uint16_t &port)
{
    size_t c = s.rfind(':');
    if (c == std::string::npos)
        return false;
    ip = s.substr(0, c);
    int p = std::atoi(s.c_str() + c + 1);
    if (p <= 0 || p > 65535)
        return false;
    port = static_cast<uint16_t>(p);
    return true;
}

// DELAY,LOSS[,JITTER]: whole numbers, delay and jitter 0..5000 ms, loss 0..100 %.
bool parseLimit(const std::string &s, uint32_t limit[7])
{
    int delay = -1, loss = -1, jitter = 0, end = 0;
    const int n = std::sscanf(s.c_str(), "%d,%d%n,%d%n", &delay, &loss, &end, &jitter, &end);
    if (n < 2 || static_cast<size_t>(end) != s.size() || delay < 0 || delay > 5000 || loss < 0 || loss > 100 ||
        jitter < 0 || jitter > 5000)
        return false;
    // delay, jitter, loss, bandwidth, reorder, buffer length, burst
    const uint32_t v[7] = {static_cast<uint32_t>(delay), static_cast<uint32_t>(jitter), static_cast<uint32_t>(loss),
                           0, 0, 1000, 0};
    std::copy(v, v + 7, limit);
    return true;
}

// One text of 36-byte lines, each printed without its CR LF after a tag.
void printText(double t, const char *tag, const char *text)
{
    if (!text)
        return;
    const std::string copy = text;
    for (size_t i = 0; i + 34 <= copy.size(); i += 36)
        std::printf("%.1f %s %.34s\n", t, tag, copy.c_str() + i);
}

void printReport(uint32_t id)
{
    ST_MVC_SESSION_REPORT r{};
    if (Mvc_GetSessionReport(id, &r) != 0) {
        std::fprintf(stderr, "wexo-mme-peer: no session report\n");
        return;
    }
    std::printf("report codec=%.32s remote=%.32s send_kbps=%u send_loss_pm=%u send_jitter=%u ptime=%u "
                "recv_kbps=%u recv_loss_pm=%u rtt=%u recv_jitter=%u quality=%u cur_recv_kbps=%u cur_send_kbps=%u "
                "recent_recv_loss_pm=%u last_rtt=%d last_recv_jitter=%u tmos=%.2f tmos_avg=%.2f\n",
                r.acCodec, r.acRmtAddr, r.dwSendBitrate, r.dwSendLossPm, r.dwSendJitter, r.dwPacketTime,
                r.dwRecvBitrate, r.dwRecvLossPm, r.dwRtt, r.dwRecvJitter, r.dwQuality, r.dwCurRecvBitrate,
                r.dwCurSendBitrate, r.dwRecentRecvLossPm, r.iLastRtt, r.dwLastRecvJitter,
                static_cast<double>(r.fTmos), static_cast<double>(r.fTmosAvg));
}

// SCHED_FIFO at its lowest level for the calling thread; false where refused.
bool realTimeThread()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

int g_sock = -1;
sockaddr_in g_remote{};

int sendTo(const uint8_t *data, int len)
{
    return sendto(g_sock, data, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr *>(&g_remote),
                  sizeof g_remote) == len
               ? 0
               : -1;
}

// --en-out: what the EN callback hands over (for AAC, an ADTS stream).
FILE *g_enOut = nullptr;

int sendEN(uint32_t, void *, const uint8_t *data, int len, uint32_t, int)
{
    if (g_enOut && std::fwrite(data, 1, static_cast<size_t>(len), g_enOut) != static_cast<size_t>(len))
        return -1;
    return sendTo(data, len);
}

int sendEL(uint32_t, void *, const uint8_t *data, int len, int, uint32_t)
{
    return sendTo(data, len);
}

// ---- Video: an EL stream over a socket of this tool ----

// One video stream's end: its socket, the peer, and what it received.
struct VideoEnd {
    int sock = -1;
    int channel = -1; // the engine channel, for RTCP input
    sockaddr_in remote{};
    uint32_t id = 0;
    std::mutex mu;
    std::vector<wexo::tools::UdpDatagram> received;
    bool keep = false;
    std::chrono::steady_clock::time_point start;
    // --limit's loss on the video RTP this party sends: the engine's
    // emulator sits in the voice transport, the video leaves through here.
    uint32_t lossPct = 0;
    std::minstd_rand lossRng{20261220};
};

std::chrono::steady_clock::time_point g_eventsStart;

// --events: one line per engine event, its type, stream and payload words.
void printEvent(ST_MVD_EVNT *e, unsigned long)
{
    if (!e)
        return;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_eventsStart).count();
    std::string values;
    const uint32_t len = e->dwLen > 1024 ? 1024 : e->dwLen;
    for (uint32_t off = sizeof(ST_MVD_EVNT); off + 4 <= len; off += 4) {
        uint32_t w;
        std::memcpy(&w, reinterpret_cast<const uint8_t *>(e) + off, 4);
        values += " " + std::to_string(w);
    }
    std::printf("%.1f event %u stream %u len %u values%s\n", t, e->dwType, e->dwStrmId, e->dwLen, values.c_str());
    std::fflush(stdout);
}

int sendVideo(uint32_t, void *cookie, const uint8_t *data, int len, int bRtp, uint32_t)
{
    auto *e = static_cast<VideoEnd *>(cookie);
    // RTCP shares the RTP port (multiplexed); only RTP meets the loss.
    if (e->lossPct && bRtp && !(len >= 2 && data[1] >= 200 && data[1] <= 206) &&
        e->lossRng() % 100 < e->lossPct)
        return 0;
    return sendto(e->sock, data, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr *>(&e->remote),
                  sizeof e->remote) == len
               ? 0
               : -1;
}

bool parseSize(const std::string &s, int &w, int &h)
{
    int end = 0;
    return std::sscanf(s.c_str(), "%dx%d%n", &w, &h, &end) == 2 && static_cast<size_t>(end) == s.size() && w >= 16 &&
           h >= 16 && w <= 1920 && h <= 1088 && w % 2 == 0 && h % 2 == 0;
}

bool parseFocus(const std::string &s, float &x, float &y)
{
    int end = 0;
    return std::sscanf(s.c_str(), "%f,%f%n", &x, &y, &end) == 2 && static_cast<size_t>(end) == s.size() && x >= 0 &&
           x <= 1 && y >= 0 && y <= 1;
}

int openSocket(const std::string &lip, uint16_t lport, const std::string &rip, uint16_t rport, sockaddr_in &remote)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in l{};
    l.sin_family = AF_INET;
    l.sin_port = htons(lport);
    remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(rport);
    if (fd < 0 || inet_pton(AF_INET, lip.c_str(), &l.sin_addr) != 1 ||
        inet_pton(AF_INET, rip.c_str(), &remote.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&l), sizeof l) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// A moving picture: diagonal ramps that shift each frame.
void syntheticI420(int w, int h, int n, std::vector<uint8_t> &p)
{
    const int cw = w / 2, ch = h / 2;
    p.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(16 + (x + 2 * y + 3 * n) % 220);
    uint8_t *u = p.data() + static_cast<size_t>(w) * h, *v = u + static_cast<size_t>(cw) * ch;
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) {
            u[y * cw + x] = static_cast<uint8_t>(64 + (x + n) % 128);
            v[y * cw + x] = static_cast<uint8_t>(64 + (y + n) % 128);
        }
}

// A dark moving picture that is white in the first frame of each second
// (frame n % fps == 0): with beeps at the same whole seconds of the shared
// start it shows the lip-sync offset at the far end.
void flashI420(int w, int h, int n, int fps, std::vector<uint8_t> &p)
{
    syntheticI420(w, h, n, p);
    const size_t luma = static_cast<size_t>(w) * h;
    const bool white = n % fps == 0;
    for (size_t i = 0; i < luma; i++)
        p[i] = white ? 235 : static_cast<uint8_t>(16 + p[i] % 48);
    std::fill(p.begin() + static_cast<std::ptrdiff_t>(luma), p.end(), static_cast<uint8_t>(128));
}

// Runs a table slot of the video layer as its Mvd_* callers do: under the
// layer's mutex (slots without an Mvd_* function of their own).
template <class F> int underVideoLock(F f)
{
    Zos_MutexLock(&Mvd_EnvLocate()->stMutex);
    const int r = f(Mvd_CfgLocate()->stTbl);
    Zos_MutexUnlock(&Mvd_EnvLocate()->stMutex);
    return r;
}

void printVideoStats(double t, uint32_t id)
{
    const char *sent = Mvd_GetSentStats(id), *recv = Mvd_GetRecvStats(id);
    if (sent)
        printText(t, "vsent", sent);
    else
        std::printf("%.1f vsent none\n", t);
    if (recv)
        printText(t, "vrecv", recv);
    else
        std::printf("%.1f vrecv none\n", t);
}

void printVideoReport(double t, uint32_t id)
{
    ST_MVD_SESSION_REPORT r{};
    const int e = Mvd_GetSessionReport(id, &r);
    if (e != 0) {
        std::printf("%.1f vreport none %d\n", t, e);
    } else {
        std::printf("%.1f vreport codec=%.32s remote=%.32s send=%ux%u@%u sendkbps=%u loss=%u jitter=%u mos=%.2f/%.2f "
                    "encode=%ums enc=%ux%u rates=%08x recv=%ux%u@%u render=%u recvkbps=%u loss=%u jitter=%u "
                    "discont=%u level=%u mos=%.2f/%.2f decode=%u rtt=%u/%u traffic=%u/%ukbps bwe=%u/%u "
                    "latest-loss=%u latest-jitter=%u cpu=%u/%u\n",
                    t, r.acCodecName, r.acRmtAddr, r.dwSendWidth, r.dwSendHeight, r.dwSendFrameRate,
                    r.dwSendBitrate, r.dwSendLossRate, r.dwSendJitter, double(r.fSendMosAvg), double(r.fSendMos),
                    r.dwEncodeTime, r.dwEncWidth, r.dwEncHeight, r.dwEncFrameRates, r.dwRecvWidth, r.dwRecvHeight,
                    r.dwRecvFrameRate, r.dwRenderFrameRate, r.dwRecvBitrate, r.dwRecvLossRate, r.dwRecvJitter,
                    r.dwDiscontinuity, r.dwQualityLevel, double(r.fRecvMos), double(r.fRecvMosLatest),
                    r.dwDecFrameRate, r.dwRtt, r.dwRttLatest, r.dwTrafficSendKbps, r.dwTrafficRecvKbps,
                    r.dwSendBwe, r.dwRecvBwe, r.dwSendLossLatest, r.dwRecvJitterLatest, r.dwCpuLoad1,
                    r.dwCpuLoad2);
    }
    if (const char *json = Mvd_ReadRealtimeJson(id))
        std::printf("%.1f vrealtime %s\n", t, json);
    else
        std::printf("%.1f vrealtime none\n", t);
}

// Opens an EL video stream sending through `e` with the codec chosen.
int openVideo(VideoEnd &e, const std::string &codec, int w, int h, int fps, int bitrate, int profile, int level,
              bool probe, uint32_t &payload)
{
    if (int r = Mvd_OpenEL(sendVideo, &e, 0, &e.id))
        return r;
    // Before the send codec: an AV1 send codec then registers its H.264 fallback.
    if (probe)
        if (int r = Mvd_SetEncoderCapacityProbe(e.id, 1))
            return r;
    ST_MVD_CODEC c{};
    // The codec of the call's size, rate and bit rate.
    auto configure = [&](const char *name) {
        if (int r = Mvd_GetCdc(e.id, name, &c))
            return r;
        c.dwWidth = static_cast<uint32_t>(w);
        c.dwHeight = static_cast<uint32_t>(h);
        c.dwFrameRate = static_cast<uint32_t>(fps);
        c.dwBitrate = static_cast<uint32_t>(bitrate);
        if (profile >= 0)
            c.ucProfile = static_cast<uint8_t>(profile);
        if (level >= 0)
            c.ucLevel = static_cast<uint8_t>(level);
        return Mvd_SetCdc(e.id, &c);
    };
    // The fallback is a configured H.264 codec of the stream: without one the
    // engine turns the probe off when the AV1 send codec is chosen.
    if (probe && codec == "AV1")
        if (int r = configure("H264"))
            return r;
    if (int r = configure(codec.c_str()))
        return r;
    payload = c.dwPayload;
    if (int r = Mvd_SetSendPayload(e.id, static_cast<uint8_t>(c.dwPayload)))
        return r;
    if (int r = Mvd_TptSetSend(e.id, 1))
        return r;
    return Mvd_TptSetRecv(e.id, 1);
}

// The stream's RTCP figures through table slot 33 (no Mvc_* caller), under
// the layer's mutex, with the wall-clock time they were read at.
void printRtcpSta(uint32_t id)
{
    const ST_MVC_FUNC_TBL &t = Mvc_CfgLocate()->stTbl;
    uint32_t v[10] = {};
    int32_t rtt = 0;
    Zos_MutexLock(&Mvc_EnvLocate()->stMutex);
    const int r = t.pfnRtcpGetSta ? t.pfnRtcpGetSta(id, &v[0], &v[1], &v[2], &v[3], &v[4], &rtt, &v[6], &v[7], &v[8], &v[9])
                                  : MVC_ERR_NO_IMPL;
    Zos_MutexUnlock(&Mvc_EnvLocate()->stMutex);
    const double epoch =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (r != 0) {
        std::printf("rtcp_sta %.6f failed %d\n", epoch, r);
    } else {
        std::printf("rtcp_sta %.6f %u %u %u %u %u %d %u %u %u %u\n", epoch, v[0], v[1], v[2], v[3], v[4], rtt, v[6],
                    v[7], v[8], v[9]);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::string micPath, spkPath, local, remote, codec, srtp, keyHex;
    std::string sendFile, playFile, recordCall, recordAll, stampsPath, enOut;
    int rtcpStaSec = -1;
    bool ptt = false;
    ST_MVC_PTT pttParm{};
    int pttFlag = 0;
    bool en = false, el = false, mux = true, rtcp = true, aec = false, ns = false, agc = false, stats = false;
    bool limited = false, realTime = false, events = false, ric = false, speakerThread = false;
    uint32_t limit[7] = {};
    int stallMs = 0;
    int tailMs = 1500, red = -1, dtmf = -1, rtx = -1;
    std::string vcodec, vlocal, vremote, vsource = "synthetic", vout, relayTo, focus, vrender, vpics;
    int vw = 352, vh = 288, vfps = 15, vbitrate = 500000, profile = -1, level = -1, seconds = 0;
    bool sync = false, report = false, probe = false, keepFrames = false;
    std::string recordPath, watermark;
    int recType = 15;
    float zoom = 0, focusX = 0.5f, focusY = 0.5f, zoomAt = 0, ricUntil = 0;
    bool zoomPending = false, ricOn = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](std::string &v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--en")
            en = true;
        else if (a == "--el")
            el = true;
        else if (a == "--no-mux")
            mux = false;
        else if (a == "--no-rtcp")
            rtcp = false;
        else if (a == "--aec")
            aec = true;
        else if (a == "--ns")
            ns = true;
        else if (a == "--agc")
            agc = true;
        else if (a == "--stats")
            stats = true;
        else if (a == "--events")
            events = true;
        else if (a == "--ric")
            ric = true;
        else if (a == "--realtime")
            realTime = true;
        else if (a == "--speaker-thread")
            speakerThread = true;
        else if (a == "--stall" && value(v)) {
            char *end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (!end || *end || n < 1 || n > 900)
                return usage("--stall takes MS, 1..900");
            stallMs = static_cast<int>(n);
        }
        else if (a == "--sync")
            sync = true;
        else if (a == "--keep-frames")
            keepFrames = true;
        else if (a == "--record" && value(recordPath)) {
        } else if (a == "--watermark" && value(watermark)) {
        } else if (a == "--rectype" && value(v)) {
            char *end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || !end || *end || n < 11 || n > 18)
                return usage("--rectype takes a record type, 11..18");
            recType = static_cast<int>(n);
        }
        else if (a == "--report")
            report = true;
        else if (a == "--probe")
            probe = true;
        else if (a == "--video" && value(vcodec)) {
        } else if (a == "--vlocal" && value(vlocal)) {
        } else if (a == "--vremote" && value(vremote)) {
        } else if (a == "--vsource" && value(vsource)) {
        } else if (a == "--vout" && value(vout)) {
        } else if (a == "--vrender" && value(vrender)) {
        } else if (a == "--vpics" && value(vpics)) {
        } else if (a == "--relay" && value(relayTo)) {
        } else if (a == "--size" && value(v)) {
            if (!parseSize(v, vw, vh))
                return usage("--size takes WxH, even numbers 16..1920 by 16..1088");
        } else if (a == "--focus" && value(v)) {
            if (!parseFocus(v, focusX, focusY))
                return usage("--focus takes X,Y, each 0..1");
            focus = v;
        } else if ((a == "--zoom-at" || a == "--ric-until") && value(v)) {
            char *end = nullptr;
            const float t = std::strtof(v.c_str(), &end);
            if (v.empty() || *end != 0 || !(t > 0 && t <= 3600))
                return usage((a + " takes seconds, above 0").c_str());
            (a == "--zoom-at" ? zoomAt : ricUntil) = t;
        } else if (a == "--zoom" && value(v)) {
            zoom = std::strtof(v.c_str(), nullptr);
            if (!(zoom >= 1 && zoom <= 16))
                return usage("--zoom takes a factor 1..16");
        } else if ((a == "--fps" || a == "--vbitrate" || a == "--profile" || a == "--level" || a == "--seconds") &&
                   value(v)) {
            char *end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            const bool ok = !v.empty() && *end == 0;
            if (a == "--fps" && ok && n >= 1 && n <= 60)
                vfps = static_cast<int>(n);
            else if (a == "--vbitrate" && ok && n >= 10000 && n <= 20000000)
                vbitrate = static_cast<int>(n);
            else if (a == "--profile" && ok && n >= 0 && n <= 255)
                profile = static_cast<int>(n);
            else if (a == "--level" && ok && n >= 0 && n <= 255)
                level = static_cast<int>(n);
            else if (a == "--seconds" && ok && n >= 1 && n <= 3600)
                seconds = static_cast<int>(n);
            else
                return usage((a + " has a bad value " + v).c_str());
        }
        else if (a == "--limit" && value(v)) {
            if (!parseLimit(v, limit))
                return usage("--limit takes DELAY,LOSS[,JITTER]: ms 0..5000, percent 0..100");
            limited = true;
        }
        else if (a == "--send-file" && value(sendFile)) {
        } else if (a == "--play-file" && value(playFile)) {
        } else if (a == "--en-out" && value(enOut)) {
        } else if (a == "--record-call" && value(recordCall)) {
        } else if (a == "--record-all" && value(recordAll)) {
        } else if (a == "--rtcp-sta" && value(v)) {
            rtcpStaSec = std::atoi(v.c_str());
            if (rtcpStaSec < 1 || rtcpStaSec > 3600)
                return usage("--rtcp-sta takes a second of the call, 1..3600");
        } else if (a == "--ptt" && value(v)) {
            unsigned f[7];
            if (std::sscanf(v.c_str(), "%u,%u,%u,%u,%u,%u,%u", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]) != 7 ||
                f[0] > 7 || f[1] > 1 || f[2] > 63 || f[3] > 1 || f[4] > 1 || f[5] > 1 || f[6] > 65535)
                return usage("--ptt takes TYPE(0-7),SQU,ID(1-63),PM,PTTS,SCT (0 or 1 each),DATA(0-65535)");
            pttParm.ptt_type = uint8_t(f[0]), pttParm.squ = uint8_t(f[1]), pttParm.id = uint8_t(f[2]);
            pttParm.pm = uint8_t(f[3]), pttParm.ptts = uint8_t(f[4]), pttParm.sct = uint8_t(f[5]);
            pttParm.extension_data = f[6];
            pttFlag = f[6] != 0;
            ptt = true;
        } else if (a == "--stamps" && value(stampsPath)) {
        }
        else if (a == "--mic" && value(micPath)) {
        } else if (a == "--spk" && value(spkPath)) {
        } else if (a == "--local" && value(local)) {
        } else if (a == "--remote" && value(remote)) {
        } else if (a == "--codec" && value(codec)) {
        } else if (a == "--srtp" && value(srtp)) {
        } else if (a == "--key" && value(keyHex)) {
        } else if (a == "--tail" && value(v))
            tailMs = std::atoi(v.c_str());
        else if (a == "--red" && value(v))
            red = std::atoi(v.c_str());
        else if (a == "--dtmf" && value(v))
            dtmf = std::atoi(v.c_str());
        else if (a == "--rtx" && value(v)) {
            rtx = std::atoi(v.c_str());
            if (rtx < 96 || rtx > 127)
                return usage("--rtx takes a dynamic payload type, 96..127");
        }
        else
            return usage(("unknown or incomplete option " + a).c_str());
    }
    std::string lip, rip;
    uint16_t lport = 0, rport = 0;
    const bool voice = !micPath.empty() || !spkPath.empty() || !codec.empty() || !local.empty() || !remote.empty();
    const bool video = !vcodec.empty();
    if (!video && !recordPath.empty())
        return usage("--record needs --video");
    // The watermark: RGBA of the video's size, made over in place by the blend slot.
    static std::vector<uint8_t> logo;
    if (!watermark.empty()) {
        std::FILE *f = std::fopen(watermark.c_str(), "rb");
        logo.resize(static_cast<size_t>(vw) * vh * 4 + 1);
        const size_t got = f ? std::fread(logo.data(), 1, logo.size(), f) : 0;
        if (f)
            std::fclose(f);
        if (got != logo.size() - 1)
            return usage("--watermark takes a file of WxHx4 bytes (RGBA at --size)");
        logo.pop_back();
    }
    if ((voice || !video) && (micPath.empty() || spkPath.empty() || codec.empty() || !splitAddr(local, lip, lport) ||
                              !splitAddr(remote, rip, rport)))
        return usage("--mic, --spk, --local, --remote and --codec are required");
    std::string vlip, vrip, relayIp;
    uint16_t vlport = 0, vrport = 0, relayPort = 0;
    if (video) {
        if (vlocal.empty() && voice && lport < 65534)
            vlocal = lip + ":" + std::to_string(lport + 2);
        if (vremote.empty() && voice && rport < 65534)
            vremote = rip + ":" + std::to_string(rport + 2);
        if (!splitAddr(vlocal, vlip, vlport) || !splitAddr(vremote, vrip, vrport))
            return usage("--video needs --vlocal and --vremote as IP:PORT (or a voice stream to derive them)");
        if (!voice && seconds == 0)
            return usage("--video without a voice stream needs --seconds");
        if (recordPath.empty() && !watermark.empty())
            return usage("--watermark needs --record");
        if (!relayTo.empty() && !splitAddr(relayTo, relayIp, relayPort))
            return usage("--relay takes IP:PORT");
        if (sync && !voice)
            return usage("--sync needs the voice stream");
        if ((!focus.empty() || zoomAt > 0) && zoom == 0)
            return usage("--focus and --zoom-at need --zoom");
    } else if (!vout.empty() || !vrender.empty() || !vpics.empty() || !relayTo.empty() || sync || keepFrames || report || events || ric || probe || zoom != 0 || ricUntil > 0 ||
               !focus.empty() ||
               profile >= 0 || level >= 0) {
        return usage("the video options need --video");
    }
    wexo::tools::Y4mReader y4m;
    const bool flash = vsource == "flash";
    if (video && vsource != "synthetic" && !flash) {
        std::string why;
        if (!y4m.Open(vsource, why)) {
            std::fprintf(stderr, "wexo-mme-peer: %s\n", why.c_str());
            return 1;
        }
        vw = y4m.width;
        vh = y4m.height;
    }
    if (!voice)
        tailMs = 0;
    uint8_t cipher = 0;
    std::vector<uint8_t> key;
    if (!srtp.empty()) {
        cipher = srtp == "aes" ? MME_SRTP_CIPHER_AES : srtp == "sm4" ? MME_SRTP_CIPHER_SM4
                                                   : srtp == "zuc" ? MME_SRTP_CIPHER_ZUC : 0;
        if (!cipher)
            return usage("--srtp is aes, sm4 or zuc");
        if (!wexo::tools::parseSrtpKey(keyHex, key))
            return usage("--key takes 60 hex digits (30 bytes: master key and salt)");
    }
    Wav mic;
    std::string error;
    if (!voice) { // the loop's clock: silence of the call's length, never sent
        mic.rate = 16000;
        mic.channels = 1;
        mic.samples.assign(static_cast<size_t>(seconds) * 16000, 0);
    } else if (!wexo::tools::readWav(micPath, mic, error)) {
        std::fprintf(stderr, "wexo-mme-peer: %s\n", error.c_str());
        return 1;
    }
    if (mic.channels != 1 || (mic.rate != 8000 && mic.rate != 16000 && mic.rate != 32000 && mic.rate != 48000)) {
        std::fprintf(stderr, "wexo-mme-peer: the microphone WAV must be mono at 8, 16, 32 or 48 kHz\n");
        return 1;
    }

    // A loaded machine parks a time-shared audio loop for tens of ms; the
    // blocks it then catches up on reach the far jitter buffer as bursts,
    // which grows its delay and makes it stretch the speech.
    std::atomic<bool> realTimeDenied{false};
    if (realTime) {
        ruvedor::ThreadWrapper::EnableRealtimeScheduling(true);
        if (!realTimeThread())
            realTimeDenied = true;
    }
    Zos_CfgSetPrintDisp([](const char *) {});
    // Module and timer tasks on threads of their own: the statistics timer fires.
    Zos_CfgSetModDrvMode(1);
    Zos_CfgSetTimerDrvMode(1);
    Zos_SysInit();
    char dir[] = "/tmp/wexo-mme-peer-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    Mme_CfgSetCfgDir(dir);
    Mme_CfgSetLogDir(dir);
    Mme_CfgSetLogPrint(0);
    ruvedor::SetZezAudioApi(&kAudio);
    if (Mme_Start() != 0 || Mvc_TaskStart() != 0) {
        std::fprintf(stderr, "wexo-mme-peer: the media engine did not start\n");
        return 1;
    }
    uint32_t id = 0;
    int r = 0;
    const bool ext = voice && (en || el);
    if (voice) {
        if (!enOut.empty()) {
            if (!en)
                return usage("--en-out needs --en");
            if (!(g_enOut = std::fopen(enOut.c_str(), "wb"))) {
                std::fprintf(stderr, "wexo-mme-peer: cannot write %s\n", enOut.c_str());
                return 1;
            }
        }
        if (ext) {
            g_sock = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in l{};
            l.sin_family = AF_INET;
            l.sin_port = htons(lport);
            g_remote.sin_family = AF_INET;
            g_remote.sin_port = htons(rport);
            if (inet_pton(AF_INET, lip.c_str(), &l.sin_addr) != 1 || inet_pton(AF_INET, rip.c_str(), &g_remote.sin_addr) != 1 ||
                bind(g_sock, reinterpret_cast<sockaddr *>(&l), sizeof l) != 0) {
                std::fprintf(stderr, "wexo-mme-peer: cannot bind %s\n", local.c_str());
                return 1;
            }
            timeval tv{0, 100000};
            setsockopt(g_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            r = en ? Mvc_OpenEN(sendEN, nullptr, 0, &id) : Mvc_OpenEL(sendEL, nullptr, 0, &id);
        } else {
            r = Mvc_Open(lip.c_str(), lport, &id);
            if (r == 0 && !mux)
                r = Mvc_RtcpEnableMux(id, 0);
            if (r == 0)
                r = Mvc_SetRmtAddr(id, rip.c_str(), rport);
        }
        if (r != 0) {
            std::fprintf(stderr, "wexo-mme-peer: open failed %d\n", r);
            return 1;
        }
        ST_MVC_CODEC c{};
        if (Mvc_GetCdc(id, codec.c_str(), &c) != 0 || Mvc_SetSendPayload(id, static_cast<uint8_t>(c.dwPayload)) != 0) {
            std::fprintf(stderr, "wexo-mme-peer: codec %s not available\n", codec.c_str());
            return 1;
        }
        // The emulator has no Mvc_* caller: its table slot is called as the media client would.
        if (limited) {
            const auto setLimit = Mvc_CfgLocate()->stTbl.pfnTptSetLimit;
            if (ext || !setLimit || setLimit(id, limit) != 0) {
                std::fprintf(stderr, "wexo-mme-peer: --limit refused (it needs the engine's own sockets)\n");
                return 1;
            }
        }
        if (!rtcp && Mvc_RtcpEnable(id, 0) != 0)
            std::fprintf(stderr, "wexo-mme-peer: RTCP not switched off\n");
        if (red > 0 && Mvc_RedEnable(id, 1, red) != 0)
            std::fprintf(stderr, "wexo-mme-peer: RED not available\n");
        if (cipher && (Mvc_SrtpSetSend(id, cipher, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, key.data(), 3, 3) != 0 ||
                       Mvc_SrtpSetRecv(id, cipher, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, key.data(), 3, 3) != 0 ||
                       Mvc_SrtpEnableSend(id, 1) != 0 || Mvc_SrtpEnableRecv(id, 1) != 0)) {
            std::fprintf(stderr, "wexo-mme-peer: SRTP refused\n");
            return 1;
        }
        // Each set both ways: mme.ini starts with echo cancellation and gain control on.
        if (Mvc_DspSetAecEnable(aec) != 0 || Mvc_DspSetAnrEnable(ns) != 0 || Mvc_DspSetAgcEnable(agc) != 0) {
            std::fprintf(stderr, "wexo-mme-peer: audio processing refused\n");
            return 1;
        }
        // RTX has no Mvc_* caller: the adapter's operations are called as the media client would.
        if (rtx > 0) {
            int e = 0;
            MvcwVoiceEngine *adapter = Mvcw_VoiceAdapter(&e);
            if (!adapter || Mvc_TptEnableNack(id, 1) != 0 ||
                adapter->TptSetRtxPayloadType(id, static_cast<uint8_t>(rtx), static_cast<uint8_t>(c.dwPayload)) != 0 ||
                adapter->TptEnableRtx(id, 1) != 0) {
                std::fprintf(stderr, "wexo-mme-peer: --rtx refused\n");
                return 1;
            }
        }
        // File type 2: a WAV file; the call recorded as 16 kHz linear PCM in a WAV.
        if (!sendFile.empty() && (r = Mvc_SndSendStartX(id, sendFile.c_str(), 2, 0, 0, 0)) != 0) {
            std::fprintf(stderr, "wexo-mme-peer: --send-file refused %d\n", r);
            return 1;
        }
        // Played locally: it joins the engine's playout mix, which an EN stream encodes.
        if (!playFile.empty() && (r = Mvc_SndPlayStartX(playFile.c_str(), 2, 0, 0, 0, 0)) != 0) {
            std::fprintf(stderr, "wexo-mme-peer: --play-file refused %d\n", r);
            return 1;
        }
        if (!recordCall.empty() && (r = Mvc_RecCallStart(id, recordCall.c_str(), 2)) != 0) {
            std::fprintf(stderr, "wexo-mme-peer: --record-call refused %d\n", r);
            return 1;
        }
        if (!recordAll.empty() && (r = Mvc_RecCallStart(0xFFFFFFFFu, recordAll.c_str(), 2)) != 0) {
            std::fprintf(stderr, "wexo-mme-peer: --record-all refused %d\n", r);
            return 1;
        }
        // The push-to-talk slots have no Mvc_* caller: called as the media client would, under the layer's mutex.
        if (ptt) {
            const ST_MVC_FUNC_TBL &t = Mvc_CfgLocate()->stTbl;
            Zos_MutexLock(&Mvc_EnvLocate()->stMutex);
            r = !t.pfnSetPttExt || !t.pfnSetPttExtParams ? MVC_ERR_NO_IMPL : t.pfnSetPttExt(id, 1);
            if (r == 0)
                r = t.pfnSetPttExtParams(id, pttFlag, &pttParm, 0);
            Zos_MutexUnlock(&Mvc_EnvLocate()->stMutex);
            if (r != 0) {
                std::fprintf(stderr, "wexo-mme-peer: --ptt refused %d\n", r);
                return 1;
            }
        }
        if (Mvc_SetRecv(id, 1) != 0 || Mvc_SetPlay(id, 1) != 0 || Mvc_SetSend(id, 1) != 0) {
            std::fprintf(stderr, "wexo-mme-peer: the stream did not start\n");
            return 1;
        }
    }

    // The video stream, with an application-fed capture device as its camera.
    VideoEnd vid, rel;
    ruvedor::ViEExternalCapture *vin = nullptr;
    MvdwVideoEngine *vadapter = nullptr;
    FILE *renderFile = nullptr, *picsFile = nullptr;
    std::unique_ptr<wexo::tools::RenderLog> renderLog;
    if (video) {
        int e = 0;
        MvdwVideoEngine *&adapter = vadapter;
        if (Mvd_TaskStart() != 0 || !(adapter = Mvdw_VideoAdapter(&e))) {
            std::fprintf(stderr, "wexo-mme-peer: the video layer did not start %d\n", e);
            return 1;
        }
        if ((vid.sock = openSocket(vlip, vlport, vrip, vrport, vid.remote)) < 0) {
            std::fprintf(stderr, "wexo-mme-peer: cannot bind %s\n", vlocal.c_str());
            return 1;
        }
        vid.keep = !vout.empty();
        if (limited)
            vid.lossPct = limit[2];
        if (events) {
            g_eventsStart = std::chrono::steady_clock::now();
            if ((r = Mvd_EvntAddCallback(1, printEvent, 0xFFFFFFFFu)) != 0) {
                std::fprintf(stderr, "wexo-mme-peer: --events refused %d\n", r);
                return 1;
            }
        }
        uint32_t vpt = 0;
        if ((r = openVideo(vid, vcodec, vw, vh, vfps, vbitrate, profile, level, probe, vpt)) != 0) {
            std::fprintf(stderr, "wexo-mme-peer: video codec %s refused %d\n", vcodec.c_str(), r);
            return 1;
        }
        int dev = -1;
        if (adapter->Vie().Capture()->AllocateExternalCaptureDevice(dev, vin) != 0 || !vin) {
            std::fprintf(stderr, "wexo-mme-peer: no capture device for the video\n");
            return 1;
        }
        // The application-fed device has no name in the capture table: it
        // is put in the stream's first capture place, as a camera.
        Zos_MutexLock(&Mvd_EnvLocate()->stMutex);
        if (ST_MVDW_STRM *st = Mvdw_StrmFromId(vid.id))
            st->adwCaptureId[0] = static_cast<uint32_t>(dev);
        Zos_MutexUnlock(&Mvd_EnvLocate()->stMutex);
        // Remote zoom under extension id 6: both parties switch it on; the
        // region is asked for (below) once the peer has reported its own.
        if (zoom != 0 || ric || ricUntil > 0) {
            const uint32_t vidId = vid.id;
            r = underVideoLock([&](ST_MVD_FUNC_TBL &t) {
                if (!t.pfnRicSetRtpExt || !t.pfnRicSetEnable || !t.pfnRicSetParm)
                    return MVD_ERR_NO_IMPL;
                int x = t.pfnRicSetRtpExt(vidId, 6);
                if (x == 0)
                    x = t.pfnRicSetEnable(vidId, 1);
                return x;
            });
            if (r != 0)
                std::fprintf(stderr, "wexo-mme-peer: remote zoom refused %d\n", r);
            else
                zoomPending = zoom != 0, ricOn = true;
        }
        if (sync && (r = Mvd_SetAudioSync(vid.id, id)) != 0) {
            std::fprintf(stderr, "wexo-mme-peer: --sync refused %d\n", r);
            return 1;
        }
        if ((r = Mvd_ProcStart(vid.id)) != 0) {
            std::fprintf(stderr, "wexo-mme-peer: the video stream did not start %d\n", r);
            return 1;
        }
        if (!recordPath.empty()) {
            const uint32_t vidId = vid.id;
            r = underVideoLock([&](ST_MVD_FUNC_TBL &t) {
                if (!t.pfnFileRecSetBlend || !t.pfnFileRecSendStart || !t.pfnFileRecSetQuality)
                    return MVD_ERR_NO_IMPL;
                int x = t.pfnFileRecSetQuality(static_cast<uint32_t>(vfps), 1, 1, 0, 0, 0, 0, 0);
                if (x == 0 && !logo.empty())
                    x = t.pfnFileRecSetBlend(logo.data(), vw, vh);
                if (x == 0)
                    x = t.pfnFileRecSendStart(vidId, recordPath.c_str(), static_cast<uint8_t>(recType),
                                              static_cast<uint32_t>(vw), static_cast<uint32_t>(vh), 0);
                return x;
            });
            if (r != 0) {
                std::fprintf(stderr, "wexo-mme-peer: --record refused %d\n", r);
                return 1;
            }
        }
        if (!relayTo.empty()) {
            uint32_t rpt = 0;
            // From the relay's port on this party's address: the third
            // party answers there, and its key-frame requests are how it
            // starts when it joins after the relay's first key picture.
            if ((rel.sock = openSocket(vlip, relayPort, relayIp, relayPort, rel.remote)) < 0) {
                std::fprintf(stderr, "wexo-mme-peer: --relay cannot bind %s:%u\n", vlip.c_str(), relayPort);
                return 1;
            }
            if ((r = openVideo(rel, vcodec, vw, vh, vfps, vbitrate, profile, level, probe, rpt)) != 0 ||
                (r = Mvd_RelayAttach(rel.id, vid.id, 0)) != 0 || (r = Mvd_ProcStart(rel.id)) != 0) {
                std::fprintf(stderr, "wexo-mme-peer: --relay refused %d\n", r);
                return 1;
            }
        }
        Zos_MutexLock(&Mvd_EnvLocate()->stMutex);
        for (VideoEnd *ve : {&vid, &rel})
            if (const ST_MVDW_STRM *st = ve->id ? Mvdw_StrmFromId(ve->id) : nullptr)
                ve->channel = st->iChnId;
        Zos_MutexUnlock(&Mvd_EnvLocate()->stMutex);
        // The stream's own switch keeps the dropper off should its codec be
        // set again; the decimator the engine turns on in the dropper's place
        // has no switch in this layer, so it is turned off on the channel.
        if (keepFrames) {
            ruvedor::VideoEngine *engine = vadapter->Vie().Engine();
            ruvedor::ViECodec *codec = vadapter->Vie().Codec();
            if ((r = Mvd_ArsEnableFrCtrl(vid.id, 0)) != 0 || !engine || !codec ||
                wexo::tools::KeepEveryFrame(engine, *codec, vid.channel) != 0) {
                std::fprintf(stderr, "wexo-mme-peer: --keep-frames refused %d\n", r);
                return 1;
            }
        }
        if (!vrender.empty() || !vpics.empty()) {
            for (auto [path, file, mode] : {std::tuple{&vrender, &renderFile, "w"}, std::tuple{&vpics, &picsFile, "wb"}})
                if (!path->empty() && !(*file = std::fopen(path->c_str(), mode))) {
                    std::fprintf(stderr, "wexo-mme-peer: cannot write %s\n", path->c_str());
                    return 1;
                }
            renderLog = std::make_unique<wexo::tools::RenderLog>(renderFile, picsFile, vfps);
            ruvedor::ViERender *render = vadapter->Vie().Render();
            render->StopRender(vid.channel);
            render->RemoveRenderer(vid.channel);
            if (render->AddRenderer(vid.channel, ruvedor::kVideoI420, renderLog.get()) != 0 ||
                render->StartRender(vid.channel) != 0) {
                std::fprintf(stderr, "wexo-mme-peer: --vrender refused\n");
                return 1;
            }
        }
    }

    std::atomic<bool> stop{false};
    std::thread rx;
    if (ext)
        rx = std::thread([&] {
            if (realTime && !realTimeThread())
                realTimeDenied = true;
            std::vector<uint8_t> buf(2048);
            while (!stop) {
                ssize_t n = recv(g_sock, buf.data(), buf.size(), 0);
                if (n > 0)
                    Mvc_TptRecvData(id, buf.data(), static_cast<int>(n));
            }
        });

    // Video: the pictures at --fps, and what arrives on each video socket.
    std::vector<std::thread> vthreads;
    auto vrecv = [&](VideoEnd &e) {
        std::vector<uint8_t> buf(2048);
        while (!stop) {
            ssize_t n = recv(e.sock, buf.data(), buf.size(), 0);
            if (n <= 0)
                continue;
            if (e.keep) {
                wexo::tools::UdpDatagram d;
                d.timeUs = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                     std::chrono::steady_clock::now() - e.start)
                                                     .count());
                d.srcPort = 5006;
                d.dstPort = 5004;
                d.data.assign(buf.begin(), buf.begin() + n);
                std::lock_guard<std::mutex> g(e.mu);
                e.received.push_back(std::move(d));
            }
            // RTCP (packet types 200-206) has no Mvd_* input: it goes to the
            // engine channel's RTCP input, as a media client's transport does.
            if (n >= 8 && (buf[0] & 0xC0) == 0x80 && buf[1] >= 200 && buf[1] <= 206) {
                if (vadapter && e.channel >= 0)
                    vadapter->Vie().Network()->ReceivedRTCPPacket(e.channel, buf.data(), static_cast<int>(n));
                continue;
            }
            Mvd_TptRecvData(e.id, reinterpret_cast<const char *>(buf.data()), static_cast<uint32_t>(n));
        }
    };
    // The audio loop and the pictures start together: a flash and a beep of
    // the same second leave at the same time.
    const auto epoch = std::chrono::steady_clock::now() + std::chrono::milliseconds(video ? 100 : 0);
    if (video) {
        vid.start = rel.start = std::chrono::steady_clock::now();
        vthreads.emplace_back(vrecv, std::ref(vid));
        if (rel.sock >= 0)
            vthreads.emplace_back(vrecv, std::ref(rel));
        vthreads.emplace_back([&] {
            std::vector<uint8_t> pic;
            bool fileLeft = vsource != "synthetic" && !flash;
            const auto t0 = epoch;
            for (int n = 0; !stop; n++) {
                const auto due = t0 + std::chrono::microseconds(1000000LL * n / vfps);
                std::this_thread::sleep_until(due);
                if (fileLeft) {
                    std::vector<uint8_t> next;
                    if (y4m.Next(next))
                        pic.swap(next);
                    else
                        fileLeft = false; // the last picture is sent on
                } else if (flash) {
                    flashI420(vw, vh, n, vfps, pic);
                } else if (vsource == "synthetic") {
                    syntheticI420(vw, vh, n, pic);
                }
                // Each picture carries its instant on the schedule (CLOCK_MONOTONIC
                // ms, the engine's clock), as a camera stamps its frames. Stamped
                // when handed on, the pictures a late thread catches up on shared
                // one millisecond, and the capture module drops a picture with
                // its predecessor's stamp as a repeat: a second's one white
                // picture among them left its beep without a flash.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due.time_since_epoch()).count();
                if (!pic.empty())
                    vin->IncomingFrame(pic.data(), static_cast<unsigned>(pic.size()), static_cast<uint16_t>(vw),
                                       static_cast<uint16_t>(vh), ruvedor::kVideoI420,
                                       static_cast<unsigned long long>(ms));
            }
        });
    }

    // 10 ms blocks in real time: one microphone block in, one speaker block out.
    Wav heard;
    heard.rate = mic.rate;
    heard.channels = 1;
    const size_t block = static_cast<size_t>(mic.rate / 100);
    const size_t total = mic.samples.size() + static_cast<size_t>(tailMs) * static_cast<size_t>(mic.rate) / 1000;
    std::vector<int16_t> in(block), out(block);
    std::this_thread::sleep_until(epoch);
    const auto start = video ? epoch : std::chrono::steady_clock::now();
    if (!stampsPath.empty()) {
        // steady_clock is CLOCK_MONOTONIC here: the same clock in every process.
        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        FILE *f = std::fopen(stampsPath.c_str(), "w");
        if (!f || std::fprintf(f, "mic_start_ns %lld\nspeaker_start_ns %lld\n", ns, ns) < 0 || std::fclose(f) != 0) {
            std::fprintf(stderr, "wexo-mme-peer: cannot write %s\n", stampsPath.c_str());
            return 1;
        }
    }
    auto next = start;
    // The speaker on its own thread: the same blocks on the same clock.
    std::thread speaker;
    if (speakerThread && voice)
        speaker = std::thread([&] {
            if (realTime && !realTimeThread())
                realTimeDenied = true;
            std::vector<int16_t> o(block);
            auto at = start;
            for (size_t pos = 0; pos < total; pos += block) {
                std::fill(o.begin(), o.end(), 0);
                {
                    Audio &au = Audio::get();
                    std::lock_guard<std::mutex> g(au.mu);
                    if (au.spk)
                        au.spk(au.spkUser, "default", mic.rate, 1, reinterpret_cast<unsigned char *>(o.data()),
                               static_cast<int>(block * 2));
                }
                heard.samples.insert(heard.samples.end(), o.begin(), o.end());
                at += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(at);
            }
        });
    for (size_t pos = 0; pos < total; pos += block) {
        if (stats && pos > 0 && pos % static_cast<size_t>(mic.rate) == 0) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (voice) {
                printText(t, "sent", Mvc_GetSentStats(id));
                printText(t, "recv", Mvc_GetRecvStats(id));
            }
            if (video)
                printVideoStats(t, vid.id);
            std::fflush(stdout);
        }
        // Every 100 ms until the peer's report of its region has come.
        if (ricOn && ricUntil > 0 && pos >= static_cast<size_t>(ricUntil * static_cast<float>(mic.rate))) {
            const uint32_t vidId = vid.id;
            const int x = underVideoLock([&](ST_MVD_FUNC_TBL &t) { return t.pfnRicSetEnable(vidId, 0); });
            if (x != 0)
                std::fprintf(stderr, "wexo-mme-peer: remote zoom off refused %d\n", x);
            ricOn = false;
        }
        if (zoomPending && pos % static_cast<size_t>(mic.rate / 10) == 0 &&
            pos >= static_cast<size_t>(zoomAt * static_cast<float>(mic.rate))) {
            const float z = zoom, fx = focusX, fy = focusY;
            const uint32_t vidId = vid.id;
            const int x = underVideoLock([&](ST_MVD_FUNC_TBL &t) { return t.pfnRicSetParm(vidId, fx, fy, z, 0, 0); });
            if (x == 0)
                zoomPending = false;
            else if (x != -22118) // the peer's region not known yet
                std::fprintf(stderr, "wexo-mme-peer: remote zoom refused %d\n", x), zoomPending = false;
        }
        if (report && video && pos > 0 && pos % static_cast<size_t>(mic.rate) == 0) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            printVideoReport(t, vid.id);
            std::fflush(stdout);
        }
        for (size_t k = 0; k < block; k++)
            in[k] = pos + k < mic.samples.size() ? mic.samples[pos + k] : 0;
        std::fill(out.begin(), out.end(), 0);
        if (voice) {
            Audio &au = Audio::get();
            std::lock_guard<std::mutex> g(au.mu);
            if (au.mic)
                au.mic(au.micUser, "default", mic.rate, 1, reinterpret_cast<unsigned char *>(in.data()),
                       static_cast<int>(block * 2), nullptr, 20, 20, 0);
            if (au.spk && !speakerThread)
                au.spk(au.spkUser, "default", mic.rate, 1, reinterpret_cast<unsigned char *>(out.data()),
                       static_cast<int>(block * 2));
        }
        if (!speaker.joinable())
            heard.samples.insert(heard.samples.end(), out.begin(), out.end());
        if (voice && rtcpStaSec > 0 && pos == static_cast<size_t>(rtcpStaSec) * static_cast<size_t>(mic.rate))
            printRtcpSta(id);
        if (voice && dtmf >= 0 && pos == static_cast<size_t>(mic.rate / 2) &&
            Mvc_DtmfSend(id, static_cast<uint8_t>(dtmf), 200, 0) != 0)
            std::fprintf(stderr, "wexo-mme-peer: DTMF refused\n");
        if (stallMs > 0 && speaker.joinable() && pos > 0 && pos % (5 * static_cast<size_t>(mic.rate)) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs)); // then a burst catches up
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    if (speaker.joinable())
        speaker.join();
    stop = true;
    if (rx.joinable())
        rx.join();
    for (std::thread &t : vthreads)
        t.join();
    if (stats && voice) {
        // The received text once more on each side of the report: its packet
        // count is the one the report's loss figure was taken with, from the
        // engine's last refresh (a refresh may fall between them).
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        printText(t, "recv", Mvc_GetRecvStats(id));
        printReport(id);
        printText(t, "recv", Mvc_GetRecvStats(id));
    }
    if (video) {
        if (!recordPath.empty()) {
            const uint32_t vidId = vid.id;
            const int x = underVideoLock([&](ST_MVD_FUNC_TBL &t) { return t.pfnFileRecSendStop(vidId); });
            if (x != 0)
                std::fprintf(stderr, "wexo-mme-peer: stopping the recording: %d\n", x);
        }
        if (rel.id)
            Mvd_Close(rel.id);
        Mvd_Close(vid.id);
        Mvd_TaskStop();
        if ((renderFile && std::fclose(renderFile) != 0) || (picsFile && std::fclose(picsFile) != 0)) {
            std::fprintf(stderr, "wexo-mme-peer: cannot write %s or %s\n", vrender.c_str(), vpics.c_str());
            return 1;
        }
        for (int fd : {vid.sock, rel.sock})
            if (fd >= 0)
                close(fd);
        if (!vout.empty() && !wexo::tools::writePcap(vout, vid.received)) {
            std::fprintf(stderr, "wexo-mme-peer: cannot write %s\n", vout.c_str());
            return 1;
        }
    }
    if (realTimeDenied)
        std::fprintf(stderr, "wexo-mme-peer: note: real-time scheduling refused; the loops ran time-shared\n");
    if (!recordCall.empty() && Mvc_RecCallStop(id) != 0)
        std::fprintf(stderr, "wexo-mme-peer: the call recording did not stop\n");
    if (!recordAll.empty() && Mvc_RecCallStop(0xFFFFFFFFu) != 0)
        std::fprintf(stderr, "wexo-mme-peer: the engine's call recording did not stop\n");
    if (voice)
        Mvc_Close(id);
    Mvc_TaskStop();
    Mme_Stop();
    ruvedor::SetZezAudioApi(nullptr);
    if (g_sock >= 0)
        close(g_sock);
    if (g_enOut && std::fclose(g_enOut) != 0) {
        std::fprintf(stderr, "wexo-mme-peer: cannot write %s\n", enOut.c_str());
        return 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored); // the engine's mme.ini and logs of this run
    if (voice && !wexo::tools::writeWav(spkPath, heard, error)) {
        std::fprintf(stderr, "wexo-mme-peer: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
