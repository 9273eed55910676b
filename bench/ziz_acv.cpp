// Packing a 100 MB log folder into a ".tgz": Ziz_AcvPack against `tar czf` of the same folder
// (GNU tar and gzip at their default level, as the archive writer's); target at most 1.2 times.
// Uploading a 50 MB archive to an HTTP sink on loopback: a pending archive sent by the retry scan
// (Ziz_AcvCheckUploadIn, the form parts and the x-reason with it) against `curl -F upfile=@...`
// of the same file to the same sink; target at most 1.3 times.
// Paired legs in alternating blocks (the ratio in one run), wall time: tar and curl run as child
// processes; files on /dev/shm when there is one.
#include "bench/paired_legs.h"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "tests/support/test_support.h"
#include "tools/ui_events.h"
#include "ziz/msp/msp.h"
#include "ziz/ziz.h"
#include "ziz/ziz_acv.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_prof.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

constexpr int kRounds = 7;

// A new folder on /dev/shm when there is one, the OS layer's logs silenced; empty on failure.
std::string quietTempDir(const char *name)
{
    Zos_CfgSetLogFileEnable(0);
    Zos_CfgSetLogDisp([](const char *) {});
    Zos_CfgSetPrintDisp([](const char *) {});
    std::string dir = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/" + name + "-XXXXXX";
    return mkdtemp(dir.data()) ? dir : std::string();
}

struct LogFolder {
    std::string dir;
    bool ok = false;
    LogFolder()
    {
        dir = quietTempDir("wexo-bench-acv");
        if (dir.empty())
            return;
        ok = Ziz_EnvLocateNew() && Zos_SysInit() == 0;
        std::filesystem::create_directories(dir + "/logs/old");
        // Log lines: a time, a module, a text with a few numbers; 20 files of 5 MB.
        std::mt19937 rng(7);
        static const char *const kWords[] = {"conn", "send", "recv", "timer", "task", "open", "close", "retry",
                                             "rtt", "loss", "jitter", "frame", "audio", "video", "ok", "failed"};
        for (int f = 0; ok && f < 20; ++f) {
            FILE *out = fopen((dir + (f < 10 ? "/logs/" : "/logs/old/") + "pirol" + std::to_string(f) + ".log").c_str(),
                              "wb");
            if (!out) {
                ok = false;
                break;
            }
            size_t written = 0;
            char line[160];
            while (written < 5u * 1024 * 1024) {
                const int n = snprintf(line, sizeof line, "2024-03-05 12:%02u:%02u.%03u ZIZ %s %s <%u> len <%u>.\n",
                                       unsigned(rng() % 60), unsigned(rng() % 60), unsigned(rng() % 1000),
                                       kWords[rng() % 16], kWords[rng() % 16], unsigned(rng() % 100000),
                                       unsigned(rng() % 2000));
                fwrite(line, 1, size_t(n), out);
                written += size_t(n);
            }
            fclose(out);
        }
    }
    ~LogFolder()
    {
        Ziz_EnvDestroy();
        Zos_SysDestroy();
        std::filesystem::remove_all(dir);
    }
};

void BM_AcvPackPaired(benchmark::State &state)
{
    LogFolder logs;
    if (!logs.ok) {
        state.SkipWithError("no log folder");
        return;
    }
    const std::string ours = logs.dir + "/ours.tgz", theirs = logs.dir + "/theirs.tgz";
    const std::string parms = "{\"Paths\":[\"" + logs.dir + "/logs\"]}";
    const std::string cmd = "tar czf " + theirs + " -C " + logs.dir + " logs";
    wexo::bench::runPairedLegs(
        state, 1, kRounds, wexo::bench::steadySeconds, [&] { return Ziz_AcvPack(ours.c_str(), parms.c_str()) == 0; },
        [&] { return system(cmd.c_str()) == 0; }, "pack failed", "pack_s", "tar_s", 1.0);
    state.counters["archive_ratio"] =
        double(std::filesystem::file_size(ours)) / double(std::filesystem::file_size(theirs));
}
BENCHMARK(BM_AcvPackPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

namespace {

// An HTTP sink on 127.0.0.1: one request per connection, "100 Continue" when asked, the body read
// by its Content-Length and dropped, then 200. Counts the body bytes of the last request.
class UploadSink {
public:
    UploadSink()
    {
        const uint16_t port = wexo::test::freeLoopbackPort();
        _fd = wexo::test::listenLoopbackTcp(port, 8);
        if (_fd < 0)
            return;
        _port = port;
        _thread = std::thread([this] { run(); });
    }
    ~UploadSink()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        if (_fd >= 0)
            close(_fd);
    }
    bool ok() const { return _port != 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/um/xlogupload"; }
    long long lastBody() const { return _lastBody.load(); }
    int requests() const { return _requests.load(); }

private:
    void run()
    {
        while (!_stop) {
            pollfd p{_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int c = accept(_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            serve(c);
            close(c);
        }
    }
    static bool sendAll(int c, const char *text)
    {
        size_t n = strlen(text);
        while (n > 0) {
            const ssize_t w = send(c, text, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            text += w, n -= size_t(w);
        }
        return true;
    }
    void serve(int c)
    {
        std::string head;
        static thread_local char buf[1 << 18];
        size_t end = std::string::npos;
        while (end == std::string::npos) {
            const ssize_t r = recv(c, buf, sizeof buf, 0);
            if (r <= 0 || head.size() > 65536)
                return;
            head.append(buf, size_t(r));
            end = head.find("\r\n\r\n");
        }
        std::string lower = head.substr(0, end);
        for (char &ch : lower)
            ch = char(tolower(static_cast<unsigned char>(ch)));
        const size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos)
            return;
        const long long want = atoll(lower.c_str() + at + 17);
        long long got = static_cast<long long>(head.size() - end - 4);
        if (lower.find("\r\nexpect: 100-continue") != std::string::npos && !sendAll(c, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        while (got < want) {
            const ssize_t r = recv(c, buf, sizeof buf, 0);
            if (r <= 0)
                return;
            got += r;
        }
        _lastBody = got;
        ++_requests;
        sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    int _fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<long long> _lastBody{0};
    std::atomic<int> _requests{0};
    std::thread _thread;
};

constexpr long long kArchiveBytes = 50LL * 1024 * 1024;
constexpr int kUploadRounds = 15;

// The client runtime on a profile of its own, its module task driven here.
struct UploadClient {
    std::string dir;
    bool ok = false;
    explicit UploadClient(const std::string &url)
    {
        dir = quietTempDir("wexo-bench-acvup");
        if (dir.empty())
            return;
        std::filesystem::create_directories(dir + "/profiles");
        std::filesystem::create_directories(dir + "/pending");
        ok = Ziz_CliInit((dir + "/profiles").c_str(), wexo::tools::UiEvents::take) == 0 &&
             Ziz_ProfCreateUser("bench") == 0 && Ziz_CliOpen("bench") == 0 && Msp_SetAcvUrl(url.c_str()) == 0 &&
             Ziz_AcvModStart() == 0;
        // An archive's bytes as gzip leaves them: incompressible.
        std::ofstream out(dir + "/master.tgz", std::ios::binary);
        std::mt19937_64 rng(11);
        std::string block(1 << 20, '\0');
        for (long long done = 0; ok && done < kArchiveBytes; done += static_cast<long long>(block.size())) {
            for (size_t i = 0; i < block.size(); i += 8) {
                const uint64_t v = rng();
                memcpy(&block[i], &v, 8);
            }
            out.write(block.data(), std::streamsize(block.size()));
        }
        ok = ok && bool(out);
    }
    ~UploadClient()
    {
        Ziz_AcvModStop();
        Ziz_CliDestroy();
        wexo::tools::UiEvents::instance().discard();
        std::filesystem::remove_all(dir);
    }
    // One pending archive (a link to the master, so nothing is copied) and its side file, sent by
    // the retry scan; true once the upload removed both.
    bool uploadOnce()
    {
        const std::string archive = dir + "/pending/app_1.tgz";
        if (link((dir + "/master.tgz").c_str(), archive.c_str()) != 0)
            return false;
        std::ofstream(archive + ".info") << "{\"Memo\":\"bench\",\"DeviceId\":\"dev-1\",\"ArchiveFile\":\"" << archive
                                         << "\",\"CreateTime\":1,\"FileName\":\"app_1.tgz\",\"HappenTime\":\"\"}";
        Ziz_AcvCheckUploadIn((dir + "/pending").c_str());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Ziz_AcvSessCount() != 0 || access(archive.c_str(), F_OK) == 0) {
            ST_ZOS_EVNT *e = wexo::tools::UiEvents::instance().next(end);
            if (!e)
                return false;
            Ziz_CliDrive(e);
        }
        return access((archive + ".info").c_str(), F_OK) != 0;
    }
};

void BM_AcvUploadPaired(benchmark::State &state)
{
    UploadSink sink;
    if (!sink.ok()) {
        state.SkipWithError("no sink");
        return;
    }
    UploadClient client(sink.url());
    if (!client.ok) {
        state.SkipWithError("no client");
        return;
    }
    const std::string cmd = "curl -s -f -o /dev/null -F upfile=@" + client.dir + "/master.tgz " + sink.url();
    long long ourBody = 0, curlBody = 0;
    wexo::bench::runPairedLegs(
        state, 1, kUploadRounds, wexo::bench::steadySeconds,
        [&] {
            const int before = sink.requests();
            const bool ok = client.uploadOnce() && sink.requests() == before + 1 && sink.lastBody() > kArchiveBytes;
            ourBody = sink.lastBody();
            return ok;
        },
        [&] {
            const int before = sink.requests();
            const bool ok = system(cmd.c_str()) == 0 && sink.requests() == before + 1 && sink.lastBody() > kArchiveBytes;
            curlBody = sink.lastBody();
            return ok;
        },
        "upload failed", "upload_s", "curl_s", 1.0);
    state.counters["body_ratio"] = double(ourBody) / double(curlBody);
}
BENCHMARK(BM_AcvUploadPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
