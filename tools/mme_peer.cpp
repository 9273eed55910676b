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
// --record-call records both talkers into a WAV; --stats
// prints the sent and received statistics texts each second and the
// session report at the end. Two of them on 127.0.0.1 make a call.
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mme/mme_internal.h"
#include "mme/mme_srtp.h"
#include "mme/mme_util.h"
#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "mme/mvcw_engine.h"
#include "modules/audio_device/main/source/zez_audio_api.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "tools/srtp_key.h"
#include "tools/wav_io.h"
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
                 "                     [--el|--en] [--srtp aes|sm4|zuc --key HEX] [--tail MS] [--red PT]\n"
                 "                     [--dtmf EVENT] [--no-mux] [--no-rtcp] [--aec] [--ns] [--agc]\n"
                 "                     [--send-file F.wav] [--play-file F.wav] [--en-out F] [--record-call CALL.wav]\n"
                 "                     [--rtx PT]\n"
                 "                     [--limit DELAY,LOSS[,JITTER]] [--stats] [--realtime] [--stamps FILE]\n"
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
                 "  --rtx    NACK on, lost packets resent under this payload type (96-127)\n"
                 "  --limit  delay and jitter in ms and loss in percent added to what this party sends\n"
                 "  --stats  the sent and received statistics texts each second, the session report at the end\n"
                 "  --realtime  this tool's audio and receive loops and the engine's highest-priority threads\n"
                 "           real-time, as a sound card's are, where the process may (else a note)\n"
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

} // namespace

int main(int argc, char **argv)
{
    std::string micPath, spkPath, local, remote, codec, srtp, keyHex;
    std::string sendFile, playFile, recordCall, stampsPath, enOut;
    bool en = false, el = false, mux = true, rtcp = true, aec = false, ns = false, agc = false, stats = false;
    bool limited = false, realTime = false;
    uint32_t limit[7] = {};
    int tailMs = 1500, red = -1, dtmf = -1, rtx = -1;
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
        else if (a == "--realtime")
            realTime = true;
        else if (a == "--limit" && value(v)) {
            if (!parseLimit(v, limit))
                return usage("--limit takes DELAY,LOSS[,JITTER]: ms 0..5000, percent 0..100");
            limited = true;
        }
        else if (a == "--send-file" && value(sendFile)) {
        } else if (a == "--play-file" && value(playFile)) {
        } else if (a == "--en-out" && value(enOut)) {
        } else if (a == "--record-call" && value(recordCall)) {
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
    if (micPath.empty() || spkPath.empty() || codec.empty() || !splitAddr(local, lip, lport) ||
        !splitAddr(remote, rip, rport))
        return usage("--mic, --spk, --local, --remote and --codec are required");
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
    if (!wexo::tools::readWav(micPath, mic, error)) {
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
    int r;
    const bool ext = en || el;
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
    if (Mvc_SetRecv(id, 1) != 0 || Mvc_SetPlay(id, 1) != 0 || Mvc_SetSend(id, 1) != 0) {
        std::fprintf(stderr, "wexo-mme-peer: the stream did not start\n");
        return 1;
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

    // 10 ms blocks in real time: one microphone block in, one speaker block out.
    Wav heard;
    heard.rate = mic.rate;
    heard.channels = 1;
    const size_t block = static_cast<size_t>(mic.rate / 100);
    const size_t total = mic.samples.size() + static_cast<size_t>(tailMs) * static_cast<size_t>(mic.rate) / 1000;
    std::vector<int16_t> in(block), out(block);
    const auto start = std::chrono::steady_clock::now();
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
    for (size_t pos = 0; pos < total; pos += block) {
        if (stats && pos > 0 && pos % static_cast<size_t>(mic.rate) == 0) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            printText(t, "sent", Mvc_GetSentStats(id));
            printText(t, "recv", Mvc_GetRecvStats(id));
            std::fflush(stdout);
        }
        for (size_t k = 0; k < block; k++)
            in[k] = pos + k < mic.samples.size() ? mic.samples[pos + k] : 0;
        std::fill(out.begin(), out.end(), 0);
        {
            Audio &au = Audio::get();
            std::lock_guard<std::mutex> g(au.mu);
            if (au.mic)
                au.mic(au.micUser, "default", mic.rate, 1, reinterpret_cast<unsigned char *>(in.data()),
                       static_cast<int>(block * 2), nullptr, 20, 20, 0);
            if (au.spk)
                au.spk(au.spkUser, "default", mic.rate, 1, reinterpret_cast<unsigned char *>(out.data()),
                       static_cast<int>(block * 2));
        }
        heard.samples.insert(heard.samples.end(), out.begin(), out.end());
        if (dtmf >= 0 && pos == static_cast<size_t>(mic.rate / 2) &&
            Mvc_DtmfSend(id, static_cast<uint8_t>(dtmf), 200, 0) != 0)
            std::fprintf(stderr, "wexo-mme-peer: DTMF refused\n");
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    stop = true;
    if (rx.joinable())
        rx.join();
    if (stats)
        printReport(id);
    if (realTimeDenied)
        std::fprintf(stderr, "wexo-mme-peer: note: real-time scheduling refused; the loops ran time-shared\n");
    if (!recordCall.empty() && Mvc_RecCallStop(id) != 0)
        std::fprintf(stderr, "wexo-mme-peer: the call recording did not stop\n");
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
    if (!wexo::tools::writeWav(spkPath, heard, error)) {
        std::fprintf(stderr, "wexo-mme-peer: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
