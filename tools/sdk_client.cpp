// wexo-sdk-client: one party of the SDK demo, an application of libwexo.so alone.
//
//   wexo-sdk-client --name alice --peer bob --service HOST:PORT --out DIR/alice
//                   [--room demo-room] [--seconds 15] [--host 127.0.0.1]
//                   [--delay MS --jitter MS --loss PCT] [--seed N] [--speech WAV] [--appkey KEY]
//
// Creates the engine at the service's router (its own data folder DIR/alice/data), waits for
// the client runtime's sign-in of the device account, joins the room as --name with the audio
// devices not started, pushes speech with a 2 kHz burst each second (inputCustomAudioData every
// 10 ms) and 640x360 I420 video at 15 fps whose luma carries the frame number and send time
// (the app-fed camera), pulls the peer's audio every 10 ms (getAudioOutputData), reads its video
// through the frame callback, sends one message, reads the statistics each second, and leaves
// after --seconds of media. The files it writes in --out are listed in docs/tools.md.
//
// Exit status 0 when every step passed, 1 after a failed step, 2 for a bad option.
#include "public_api/wexo_channel.h"
#include "public_api/wexo_channel_participant.h"
#include "public_api/wexo_engine.h"
#include "public_api/wexo_frame_callbacks.h"
#include "public_api/wexo_main_loop.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_video_canvas.h"
#include "platform/render/host_view.h"
#include "tools/sdk_client_media.h"
#include "ziz/ziz.h"
#include "ziz/ziz_conf.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace wexo::api;
using namespace sdk_client;

constexpr int64_t kTailUs = 500000;

int64_t monoUs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void sleepUntilUs(int64_t us)
{
    timespec t{time_t(us / 1000000), long(us % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

std::string esc(const std::string &s)
{
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += char(c);
        }
    }
    return o + "\"";
}

// ------------------------------------------------------------------ options

struct Options {
    std::string name, peer, service, room = "demo-room", out, host = "127.0.0.1", speech;
    std::string appKey = "5f3a1c7e9b2d4f6a8c0e1b3d"; // the local service's default
    std::string serviceHost;
    int servicePort = 0;
    int seconds = 15;
    int delay = 0, jitter = 0, loss = 0;
    uint32_t seed = 1;
};

const char kUsage[] =
    "usage: wexo-sdk-client --name NAME --peer NAME --service HOST:PORT --out DIR [options]\n"
    "  --name NAME        own user id in the room (letters, digits, '_', '-', '.')\n"
    "  --peer NAME        the other party's user id\n"
    "  --service H:P      the local cloud service's router (its \"router\" udp address)\n"
    "  --out DIR          the folder of this client's files (made)\n"
    "  --room ID          the room to join (demo-room)\n"
    "  --seconds N        seconds of media before leaving, 1 to 3600 (15)\n"
    "  --host ADDR        the loopback address of this client (127.0.0.1)\n"
    "  --delay MS         receive stage delay, 0 to 10000 (0)\n"
    "  --jitter MS        receive stage jitter, 0 to the delay (0)\n"
    "  --loss PCT         receive stage loss in percent, 0 to 100 (0)\n"
    "  --seed N           the receive stage's random seed (1)\n"
    "  --speech WAV       speech to push, 16-bit mono 16 kHz (default: espeak-ng)\n"
    "  --appkey KEY       the service's app key (the local service's default)\n"
    "  --help             this text\n";

int bad(const std::string &why)
{
    std::fprintf(stderr, "wexo-sdk-client: %s (--help lists the options)\n", why.c_str());
    return 2;
}

bool wholeNumber(const std::string &s, long lo, long hi, long &v)
{
    if (s.empty() || s.size() > 10)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    v = std::strtol(s.c_str(), nullptr, 10);
    return v >= lo && v <= hi;
}

bool goodId(const std::string &s)
{
    if (s.empty() || s.size() > 64)
        return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

bool loopback(const std::string &a)
{
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, a.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return inet_pton(AF_INET6, a.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// 0 to go on, else the exit status (help: 0 printed, -1).
int parse(int argc, char **argv, Options &o)
{
    bool delaySet = false, jitterSet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        }
        if (a.rfind("--", 0) != 0)
            return bad("unexpected argument '" + a + "'");
        static const char *known[] = {"--name", "--peer", "--service", "--room", "--out", "--seconds", "--host",
                                      "--delay", "--jitter", "--loss", "--seed", "--speech", "--appkey"};
        bool isKnown = false;
        for (const char *k : known)
            isKnown = isKnown || a == k;
        if (!isKnown)
            return bad("unknown option " + a);
        if (i + 1 >= argc)
            return bad(a + ": a value expected");
        const std::string v = argv[++i];
        long n = 0;
        if (a == "--name" || a == "--peer" || a == "--room") {
            if (!goodId(v))
                return bad(a + ": 1 to 64 letters, digits, '_', '-' or '.' expected, got '" + v + "'");
            (a == "--name" ? o.name : a == "--peer" ? o.peer : o.room) = v;
        } else if (a == "--service") {
            const size_t colon = v.rfind(':');
            std::string host = colon == std::string::npos ? "" : v.substr(0, colon);
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            in_addr v4;
            in6_addr v6;
            if (host.empty() || !wholeNumber(v.substr(colon + 1), 1, 65535, n) ||
                (inet_pton(AF_INET, host.c_str(), &v4) != 1 && inet_pton(AF_INET6, host.c_str(), &v6) != 1))
                return bad("--service: HOST:PORT with an IP address and a port 1 to 65535 expected, got '" + v + "'");
            o.service = v;
            o.serviceHost = host;
            o.servicePort = int(n);
        } else if (a == "--out" || a == "--speech") {
            if (v.empty())
                return bad(a + ": a path expected");
            (a == "--out" ? o.out : o.speech) = v;
        } else if (a == "--appkey") {
            if (!goodId(v))
                return bad("--appkey: letters and digits expected");
            o.appKey = v;
        } else if (a == "--host") {
            if (!loopback(v))
                return bad("--host: a loopback address (127.0.0.0/8, ::1) expected, got '" + v + "'");
            o.host = v;
        } else if (a == "--seconds") {
            if (!wholeNumber(v, 1, 3600, n))
                return bad("--seconds: a whole number 1 to 3600 expected, got '" + v + "'");
            o.seconds = int(n);
        } else if (a == "--delay" || a == "--jitter") {
            if (!wholeNumber(v, 0, 10000, n))
                return bad(a + ": milliseconds 0 to 10000 expected, got '" + v + "'");
            (a == "--delay" ? o.delay : o.jitter) = int(n);
            (a == "--delay" ? delaySet : jitterSet) = true;
        } else if (a == "--loss") {
            if (!wholeNumber(v, 0, 100, n))
                return bad("--loss: a whole percentage 0 to 100 expected, got '" + v + "'");
            o.loss = int(n);
        } else if (a == "--seed") {
            if (!wholeNumber(v, 0, 4294967295L, n))
                return bad("--seed: a whole number 0 to 4294967295 expected, got '" + v + "'");
            o.seed = uint32_t(n);
        }
    }
    (void)delaySet;
    if (jitterSet && o.jitter > o.delay)
        return bad("--jitter: at most the delay (" + std::to_string(o.delay) + " ms), got " + std::to_string(o.jitter));
    for (auto [opt, val] : {std::pair<const char *, std::string *>{"--name", &o.name},
                            {"--peer", &o.peer},
                            {"--service", &o.service},
                            {"--out", &o.out}})
        if (val->empty())
            return bad(std::string(opt) + " missing");
    if (o.name == o.peer)
        return bad("--peer: another name than --name expected");
    return 0;
}

// ------------------------------------------------------------------ files

// A file of JSON lines written from several threads.
class Lines {
public:
    bool open(const std::string &path)
    {
        f_ = std::fopen(path.c_str(), "w");
        return f_ != nullptr;
    }
    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> l(mu_);
        if (f_) {
            std::fputs(line.c_str(), f_);
            std::fputc('\n', f_);
        }
    }
    void flush()
    {
        std::lock_guard<std::mutex> l(mu_);
        if (f_)
            std::fflush(f_);
    }
    void close()
    {
        std::lock_guard<std::mutex> l(mu_);
        if (f_)
            std::fclose(f_);
        f_ = nullptr;
    }
    ~Lines() { close(); }

private:
    std::mutex mu_;
    std::FILE *f_ = nullptr;
};

// client.log: the SDK's log lines (one write each, appended), and whatever the libraries print on
// the standard output and error, which lead there too; the console keeps the step lines.
int g_logFd = -1;
std::FILE *g_console = stdout;

void printLog(const char *text)
{
    if (!text || g_logFd < 0)
        return;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    line += '\n';
    ssize_t done = 0;
    while (done < ssize_t(line.size())) {
        const ssize_t n = write(g_logFd, line.data() + done, line.size() - size_t(done));
        if (n <= 0)
            break;
        done += n;
    }
}

bool openLog(const std::string &path)
{
    g_logFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (g_logFd < 0)
        return false;
    const int console = dup(1);
    std::FILE *c = console >= 0 ? fdopen(console, "w") : nullptr;
    if (!c)
        return false;
    g_console = c;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(g_logFd, 1);
    dup2(g_logFd, 2);
    return true;
}

bool makeDirs(const std::string &path)
{
    std::string at;
    std::stringstream in(path);
    if (!path.empty() && path[0] == '/')
        at = "/";
    std::string part;
    while (std::getline(in, part, '/')) {
        if (part.empty())
            continue;
        at += part + "/";
        if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs a program (no shell); true when it exits 0.
bool run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool onPath(const char *program)
{
    const char *path = std::getenv("PATH");
    std::stringstream in(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(in, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The speech: the given WAV, else espeak-ng's (a voice per name) made 16 kHz mono with sox.
bool speech(const Options &o, std::vector<int16_t> &out, std::string &why)
{
    if (!o.speech.empty())
        return readWav(o.speech, out, why);
    if (!onPath("espeak-ng")) {
        why = "espeak-ng not found (install it, or give --speech WAV)";
        return false;
    }
    if (!onPath("sox")) {
        why = "sox not found (install it, or give --speech WAV)";
        return false;
    }
    static const char *voices[] = {"en-us+f3", "en-gb+m3", "en+f4", "en-us+m2", "en+f2", "en+m4"};
    size_t voice = o.name == "alice" ? 0 : o.name == "bob" ? 1 : 0;
    if (o.name != "alice" && o.name != "bob") {
        uint32_t h = 2166136261u;
        for (unsigned char c : o.name)
            h = (h ^ c) * 16777619u;
        voice = h % (sizeof voices / sizeof *voices);
    }
    const std::string raw = o.out + "/speech-espeak.wav", wav = o.out + "/speech.wav";
    const std::string text = "This is " + o.name +
                             " speaking through the software development kit. One, two, three, four, five. "
                             "The quick brown fox jumps over the lazy dog.";
    if (!run({"espeak-ng", "-v", voices[voice], "-s", "150", "-w", raw, text})) {
        why = "espeak-ng failed";
        return false;
    }
    const bool ok = run({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", wav});
    unlink(raw.c_str());
    if (!ok) {
        why = "sox failed to resample the speech";
        return false;
    }
    const bool read = readWav(wav, out, why);
    unlink(wav.c_str());
    return read;
}

// ------------------------------------------------------------------ the app's objects

struct State {
    std::mutex mu;
    std::atomic<int> initResult{-1};
    std::atomic<int> joinResult{-1}; // 1 joined, 0 refused
    std::atomic<int64_t> joinReason{0};
    std::atomic<int64_t> joinedUs{0};
    std::atomic<bool> left{false};
    std::atomic<bool> peerHere{false};
    std::atomic<bool> peerVideo{false};
    // messages
    int messages = 0;
    int64_t messageUs = 0;
    std::string messageText, messageFrom;
    // media
    std::atomic<int64_t> firstSoundUs{0}, firstPictureUs{0};
    std::atomic<int> framesIn{0}, framesRead{0};
};

State g_state;

// The room knows its members by their accounts' user ids: the peer is the other member.
struct Peer {
    std::mutex mu;
    std::string self, uid, renderId;
    void seen(const std::string &id)
    {
        std::lock_guard<std::mutex> l(mu);
        if (id != self && uid.empty())
            uid = id;
    }
    std::string get()
    {
        std::lock_guard<std::mutex> l(mu);
        return uid;
    }
};
Peer g_peer;

class Handler : public WexoEventHandler {
public:
    Handler()
        : WexoEventHandler(kOnClientInitResult | kOnSelfJoined | kOnSelfLeft | kOnOtherJoined | kOnOtherLeft |
                           kOnUserUpdate | kOnMessageReceived)
    {
    }
    void onClientInitResult(bool result) override { g_state.initResult = result ? 1 : 0; }
    void onSelfJoined(const WexoText &, bool result, int64_t reason, const UserInfo &) override
    {
        g_state.joinReason = reason;
        g_state.joinedUs = monoUs();
        g_state.joinResult = result ? 1 : 0;
    }
    void onSelfLeft(const WexoText &, int64_t) override { g_state.left = true; }
    void onOtherJoined(const WexoText &, const UserInfo &u) override { member(u); }
    void onUserUpdate(const WexoText &, const UserInfo &u) override { member(u); }
    void onOtherLeft(const WexoText &, const UserInfo &u) override
    {
        if (u.uid && *u.uid == g_peer.get())
            g_state.peerHere = false;
    }
    void onMessageReceived(const WexoText &, const WexoText &from, const WexoText &content) override
    {
        const int64_t now = monoUs();
        std::lock_guard<std::mutex> l(g_state.mu);
        if (++g_state.messages == 1) {
            g_state.messageUs = now;
            g_state.messageText = content.value_or("");
            g_state.messageFrom = from.value_or("");
        }
    }

private:
    void member(const UserInfo &u)
    {
        if (!u.uid)
            return;
        g_peer.seen(*u.uid);
        if (*u.uid != g_peer.get())
            return;
        g_state.peerHere = true;
        g_state.peerVideo = u.publishLocalVideo;
    }
};

Lines g_recvFrames;

class Frames : public WexoVideoFrameCallback {
public:
    Frames() : WexoVideoFrameCallback(kOnVideoRenderFrame) {}
    void onVideoRenderFrame(const std::string &renderId, int, int, int, int *width, int *height, unsigned char *buf,
                            unsigned long) override
    {
        const int64_t now = monoUs();
        {
            // The own pictures are rendered too: only the peer's canvas counts.
            std::lock_guard<std::mutex> l(g_peer.mu);
            if (g_peer.renderId.empty() || renderId != g_peer.renderId)
                return;
        }
        const int w = width ? *width : 0, h = height ? *height : 0;
        if (!buf || w <= 0 || h <= 0)
            return; // the render's stop, no picture
        uint32_t frame = 0, sent = 0;
        const bool ok = w > 0 && h > 0 && readCode(buf, w, h, w, frame, sent);
        int64_t expected = 0;
        g_state.firstPictureUs.compare_exchange_strong(expected, now);
        ++g_state.framesIn;
        if (ok)
            ++g_state.framesRead;
        g_recvFrames.add("{\"frame\":" + (ok ? std::to_string(frame) : std::string("-1")) +
                         ",\"sent_us\":" + (ok ? std::to_string(sent) : std::string("-1")) +
                         ",\"mono_us\":" + std::to_string(now) + ",\"width\":" + std::to_string(w) +
                         ",\"height\":" + std::to_string(h) + "}");
    }
};

// ------------------------------------------------------------------ the run

class Client {
public:
    explicit Client(const Options &o) : o_(o) {}
    int run();

private:
    void step(const std::string &name, const std::string &extra = "", const std::string &console = "");
    int fail(const std::string &what, const std::string &detail);
    template <typename P> bool waitFor(P done, int ms)
    {
        const int64_t end = monoUs() + int64_t(ms) * 1000;
        while (!done()) {
            if (monoUs() >= end)
                return false;
            WexoMainLoop::runFor(5);
        }
        return true;
    }
    void pushAudio(int64_t start);
    void pullAudio(int64_t start);
    void pushVideo(int64_t start);
    void media();
    void finish();
    void writeSummary(bool ok);

    const Options &o_;
    Lines steps_, sentAudio_, heardAudio_, sentFrames_, stats_;
    std::vector<int16_t> sent_;
    WavWriter heardWav_;
    std::string uid_;
    int64_t t0_ = 0, loginMs_ = -1, joinMs_ = -1, messageSentUs_ = 0;
    bool failed_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> pushed_{0};
    std::shared_ptr<Handler> handler_ = std::make_shared<Handler>();
    std::shared_ptr<Frames> frames_ = std::make_shared<Frames>();
    std::shared_ptr<WexoEngine> engine_;
};

void Client::step(const std::string &name, const std::string &extra, const std::string &console)
{
    const int64_t now = monoUs();
    steps_.add("{\"step\":" + esc(name) + ",\"mono_us\":" + std::to_string(now) + extra + "}");
    steps_.flush();
    std::fprintf(g_console, "%s: %-16s %7.3f s%s%s\n", o_.name.c_str(), name.c_str(), (now - t0_) / 1e6,
                 console.empty() ? "" : "  ", console.c_str());
    std::fflush(g_console);
}

int Client::fail(const std::string &what, const std::string &detail)
{
    failed_ = true;
    const int64_t now = monoUs();
    steps_.add("{\"step\":\"failed\",\"mono_us\":" + std::to_string(now) + ",\"what\":" + esc(what) +
               ",\"detail\":" + esc(detail) + "}");
    steps_.flush();
    std::fprintf(g_console, "%s: %s failed: %s (read %s/client.log)\n", o_.name.c_str(), what.c_str(),
                 detail.c_str(), o_.out.c_str());
    std::fflush(g_console);
    return 1;
}

void Client::pushAudio(int64_t start)
{
    const size_t blocks = sent_.size() / kBlock;
    auto device = WexoMediaDevice::shared();
    for (size_t n = 0; n < blocks && !stop_; ++n) {
        sleepUntilUs(start + int64_t(n) * 10000);
        const int64_t t = monoUs();
        if (device)
            device->inputCustomAudioData(&sent_[n * kBlock], kBlock * 2, kRate, 1, 0, 0, 0);
        sentAudio_.add("{\"seq\":" + std::to_string(n) + ",\"mono_us\":" + std::to_string(t) + "}");
        pushed_ = n + 1;
    }
}

void Client::pullAudio(int64_t start)
{
    auto device = WexoMediaDevice::shared();
    int16_t block[kBlock];
    for (size_t n = 0; !stop_; ++n) {
        sleepUntilUs(start + int64_t(n) * 10000);
        const int64_t t = monoUs();
        std::memset(block, 0, sizeof block);
        if (device)
            device->getAudioOutputData(reinterpret_cast<char *>(block), kBlock * 2, kRate, 1);
        heardWav_.write(block, kBlock);
        heardAudio_.add("{\"seq\":" + std::to_string(n) + ",\"mono_us\":" + std::to_string(t) + "}");
        int peak = 0;
        for (int16_t s : block)
            peak = std::max(peak, std::abs(int(s)));
        int64_t expected = 0;
        if (peak > 1000)
            g_state.firstSoundUs.compare_exchange_strong(expected, t);
    }
}

void Client::pushVideo(int64_t start)
{
    auto device = WexoMediaDevice::shared();
    std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
    const int64_t frames = int64_t(o_.seconds) * 15;
    for (int64_t n = 0; n < frames && !stop_; ++n) {
        sleepUntilUs(start + n * 1000000 / 15);
        const int64_t t = monoUs();
        drawFrame(picture.data(), uint32_t(n), uint32_t(t));
        if (device)
            device->setVideoFileFrame(picture.data(), picture.size(), 1 /* I420 */, kWidth, kHeight);
        sentFrames_.add("{\"frame\":" + std::to_string(n) + ",\"mono_us\":" + std::to_string(t) + "}");
    }
}

int Client::run()
{
    t0_ = monoUs();
    const std::string data = o_.out + "/data";
    if (!makeDirs(o_.out) || !makeDirs(data)) {
        std::fprintf(stderr, "wexo-sdk-client: cannot make %s\n", data.c_str());
        return 1;
    }
    // Own device id and account: the data folder before the engine exists.
    setenv("WEXO_DATA_DIR", data.c_str(), 1);
    // The network emulator's random generator (loss, jitter) repeats with the seed.
    setenv("WEXO_NETLIMIT_SEED", std::to_string(o_.seed).c_str(), 1);
    const std::string d = o_.out + "/";
    if (!steps_.open(d + "steps.jsonl") || !openLog(d + "client.log") || !sentAudio_.open(d + "sent_audio.jsonl") ||
        !heardAudio_.open(d + "heard_audio.jsonl") || !sentFrames_.open(d + "sent_frames.jsonl") ||
        !g_recvFrames.open(d + "recv_frames.jsonl") || !stats_.open(d + "stats.jsonl") ||
        !heardWav_.open(d + "heard.wav")) {
        std::fprintf(stderr, "wexo-sdk-client: cannot write in %s\n", o_.out.c_str());
        return 1;
    }

    std::vector<int16_t> voice;
    std::string why;
    if (!speech(o_, voice, why)) {
        fail("speech", why);
        writeSummary(false);
        return 1;
    }
    sent_ = mixSpeech(voice, size_t(o_.seconds) * kRate);
    {
        WavWriter w;
        if (!w.open(d + "sent.wav")) {
            fail("speech", "cannot write " + d + "sent.wav");
            writeSummary(false);
            return 1;
        }
        w.write(sent_.data(), sent_.size());
    }

    Ziz_CliCbSetPrint(&printLog);
    auto config = std::make_shared<WexoEngineConfig>();
    config->serverAddress = "udp:" + o_.serviceHost + ":" + std::to_string(o_.servicePort);
    config->sdkLogLevel = 2;
    const int64_t created = monoUs();
    engine_ = WexoEngine::createEngine(o_.appKey, handler_, config);
    if (!engine_) {
        fail("engine", "createEngine returned nil");
        writeSummary(false);
        return 1;
    }
    step("engine");

    if (!waitFor([] { return Ziz_CliGetState() == 3 || g_state.initResult == 0; }, 30000) ||
        Ziz_CliGetState() != 3) {
        fail("logged_in", g_state.initResult == 0 ? "provisioning failed" : "no sign-in within 30 s");
        finish();
        writeSummary(false);
        return 1;
    }
    loginMs_ = (monoUs() - created) / 1000;
    step("logged_in", ",\"login_ms\":" + std::to_string(loginMs_), "login " + std::to_string(loginMs_) + " ms");

    // App-fed media: the devices are not started, samples and pictures come from here.
    auto mc = std::make_shared<WexoMediaConfig>();
    mc->audioInputSamplingRate = mc->audioOutputSamplingRate = kRate;
    mc->audioInputChannelNumber = mc->audioOutputChannelNumber = 1;
    mc->autoStartAudioInputDevice = mc->autoStartAudioOutputDevice = false;
    mc->captureWidth = kWidth;
    mc->captureHeight = kHeight;
    mc->framerate = 15;
    WexoEngine::setMediaConfig(mc);
    engine_->registerVideoFrameCallback(frames_);
    if (auto device = WexoMediaDevice::shared())
        device->startVideoFile();
    // App-fed samples carry no echo and come at their level: no echo canceller, noise
    // suppressor or gain control between them and the encoder (they reshaped the bursts).
    Ziz_ConfDspSetEnable(0);
    Ziz_ConfDspSetMicAgc(0, 0);
    // Only the receive direction: each client limits what reaches it.
    if (o_.delay || o_.jitter || o_.loss)
        Ziz_ConfSetNetworkLimits(0, o_.delay, o_.jitter, o_.loss, 0, 0, 1000);

    // The room knows the member by the signed-in account's user id (the own member is found by it).
    const WexoText uid = engine_->serverUid();
    if (!uid || uid->empty()) {
        fail("joined", "no user id after the sign-in");
        finish();
        writeSummary(false);
        return 1;
    }
    uid_ = *uid;
    {
        std::lock_guard<std::mutex> l(g_peer.mu);
        g_peer.self = uid_;
    }
    auto channelConfig = std::make_shared<WexoChannelConfig>();
    channelConfig->frameRate = 15;
    const int64_t joinStart = monoUs();
    const int64_t code = WexoEngine::joinChannel(o_.room, uid_, std::nullopt, channelConfig);
    if (code != 0) {
        fail("joined", "joinChannel answered " + std::to_string(code));
        finish();
        writeSummary(false);
        return 1;
    }
    if (!waitFor([] { return g_state.joinResult >= 0; }, 20000) || g_state.joinResult != 1) {
        fail("joined", g_state.joinResult == 0 ? "the join was refused, reason " + std::to_string(g_state.joinReason)
                                               : "no join result within 20 s");
        finish();
        writeSummary(false);
        return 1;
    }
    joinMs_ = (g_state.joinedUs - joinStart) / 1000;
    step("joined", ",\"join_ms\":" + std::to_string(joinMs_) + ",\"login_ms\":" + std::to_string(loginMs_) + ",\"uid\":" + esc(uid_),
         "join " + std::to_string(joinMs_) + " ms");

    media();
    finish();
    writeSummary(!failed_);
    return failed_ ? 1 : 0;
}

void Client::media()
{
    // The media starts once the peer is in the room (within 20 s; without it the first sound and
    // picture fail), so that what is sent from the first second on has someone to reach.
    waitFor([] { return g_state.peerHere.load(); }, 20000);
    const int64_t start = monoUs() + 20000;
    std::thread push([&] { pushAudio(start); });
    std::thread pull([&] { pullAudio(start + 5000); });
    std::thread video([&] { pushVideo(start); });
    // The pushes end after --seconds; the pulls and pictures go on for the last ones in flight.
    const int64_t end = start + int64_t(o_.seconds) * 1000000 + kTailUs;
    int64_t nextStats = start + 1000000, nextPlay = 0;
    bool playing = false, sound = false, picture = false, message = false, received = false;
    const std::string text = "hello " + o_.peer + " from " + o_.name;
    while (monoUs() < end) {
        WexoMainLoop::runFor(5);
        const int64_t now = monoUs();
        if (!playing && g_state.peerHere && now >= nextPlay) {
            // The peer's video (size 3 asks for 768 wide: the sender's 640x360 comes as it is).
            auto canvas = WexoEngine::playRemoteVideoStream(o_.room, g_peer.get(), true, 3, 0);
            if (canvas && canvas->videoSource()) {
                playing = true;
                // The canvas's own view starts without a size: the renderer draws only into a view with one.
                if (canvas->videoView())
                    canvas->videoView()->setBounds({0, 0, float(kWidth), float(kHeight)});
                WexoEngine::info("SdkClient", "the peer's canvas: %s", canvas->videoSource()->c_str());
                std::lock_guard<std::mutex> l(g_peer.mu);
                g_peer.renderId = *canvas->videoSource();
            }
            nextPlay = now + 500000;
        }
        if (!sound && g_state.firstSoundUs) {
            sound = true;
            step("first_sound", "", std::to_string((g_state.firstSoundUs - start) / 1000) + " ms after the start");
        }
        if (!picture && g_state.firstPictureUs) {
            picture = true;
            step("first_picture", "", std::to_string((g_state.firstPictureUs - start) / 1000) + " ms after the start");
        }
        if (!message && (picture || now >= start + 5000000)) {
            message = true;
            messageSentUs_ = monoUs();
            const std::string to = g_peer.get();
            const int64_t r = to.empty() ? 3 : WexoEngine::sendMessage(o_.room, text, to);
            if (r != 0)
                fail("message_sent", "sendMessage answered " + std::to_string(r));
            else
                step("message_sent", ",\"text\":" + esc(text));
        }
        if (!received) {
            std::unique_lock<std::mutex> l(g_state.mu);
            if (g_state.messages > 0) {
                received = true;
                const std::string t = g_state.messageText, from = g_state.messageFrom;
                l.unlock();
                // The sender as the peer's name when it is the peer's account, else its user id.
                const std::string name = from == g_peer.get() ? o_.peer : from;
                step("message_received", ",\"text\":" + esc(t) + ",\"from\":" + esc(name) + ",\"from_uid\":" + esc(from),
                     "\"" + t + "\" from " + name);
            }
        }
        if (now >= nextStats) {
            nextStats += 1000000;
            const WexoText s = WexoEngine::getStatistics(o_.room);
            const std::string body = s && !s->empty() && s->front() == '{' ? *s : "null";
            stats_.add("{\"mono_us\":" + std::to_string(now) + ",\"stats\":" + body + "}");
        }
    }
    stop_ = true;
    push.join();
    pull.join();
    video.join();
    if (!sound)
        fail("first_sound", "no sound from " + o_.peer + " within " + std::to_string(o_.seconds) + " s");
    if (!picture)
        fail("first_picture", "no picture from " + o_.peer + " within " + std::to_string(o_.seconds) + " s");
    if (!received)
        fail("message_received", "no message from " + o_.peer + " within " + std::to_string(o_.seconds) + " s");
    // Copies that come late are counted up to the leave.
    WexoMainLoop::runFor(200);
}

void Client::finish()
{
    if (!engine_)
        return;
    if (g_state.joinResult == 1) {
        const int64_t r = WexoEngine::leaveChannel(o_.room);
        if (r != 0 || !waitFor([] { return g_state.left.load(); }, 10000))
            fail("left", r != 0 ? "leaveChannel answered " + std::to_string(r) : "no leave report within 10 s");
        else
            step("left");
    }
    engine_->registerVideoFrameCallback(nullptr);
    engine_ = nullptr;
    WexoEngine::destroy();
    WexoMainLoop::runFor(100);
}

// The receive stage's counts per medium, from the line it writes when the media client goes
// ("receive stage audio in=N dropped=D"): the last of each in client.log.
std::string stageCounts(const std::string &log)
{
    std::ifstream f(log);
    std::string line, audio = "null", video = "null";
    while (std::getline(f, line)) {
        for (const char *medium : {"audio", "video"}) {
            const std::string key = std::string("receive stage ") + medium + " in=";
            const size_t at = line.find(key);
            unsigned long long in = 0, dropped = 0;
            if (at == std::string::npos ||
                std::sscanf(line.c_str() + at + key.size(), "%llu dropped=%llu", &in, &dropped) != 2)
                continue;
            (medium[0] == 'a' ? audio : video) =
                "{\"in\":" + std::to_string(in) + ",\"dropped\":" + std::to_string(dropped) + "}";
        }
    }
    return "{\"audio\":" + audio + ",\"video\":" + video + "}";
}

void Client::writeSummary(bool ok)
{
    std::string sentText = "hello " + o_.peer + " from " + o_.name;
    std::lock_guard<std::mutex> l(g_state.mu);
    std::ostringstream s;
    auto num = [](int64_t v) { return v < 0 ? std::string("null") : std::to_string(v); };
    s << "{\"name\":" << esc(o_.name) << ",\"peer\":" << esc(o_.peer) << ",\"uid\":" << (uid_.empty() ? "null" : esc(uid_))
      << ",\"peer_uid\":" << (g_peer.get().empty() ? "null" : esc(g_peer.get())) << ",\"seed\":" << o_.seed
      << ",\"seconds\":" << o_.seconds << ",\"limits\":{\"delay_ms\":" << o_.delay << ",\"jitter_ms\":" << o_.jitter
      << ",\"loss_pct\":" << o_.loss << "},\"login_ms\":" << num(loginMs_) << ",\"join_ms\":" << num(joinMs_)
      << ",\"message\":{\"sent_mono_us\":" << (messageSentUs_ ? std::to_string(messageSentUs_) : "null")
      << ",\"received_mono_us\":" << (g_state.messages ? std::to_string(g_state.messageUs) : "null")
      << ",\"text\":" << (g_state.messages ? esc(g_state.messageText) : "null") << ",\"count\":" << g_state.messages
      << "},\"stage\":" << stageCounts(o_.out + "/client.log") << ",\"host\":" << esc(o_.host)
      << ",\"exit\":" << (ok ? "\"ok\"" : "\"failed\"") << "}";
    std::ofstream f(o_.out + "/summary.json");
    f << s.str() << "\n";
    (void)sentText;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    const int p = parse(argc, argv, o);
    if (p == -1)
        return 0;
    if (p != 0)
        return p;
    Client c(o);
    return c.run();
}
