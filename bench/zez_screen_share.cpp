// The screen-share link's costs for 1080p NV12 (budget: 33 ms a frame at 30
// fps): one packet from a loopback client through the host end into the
// capture pipeline, against a plain loopback TCP copy of the same bytes with
// the same wait for the far end; and the host's conversion against libyuv's
// NV12ToI420 called directly.
#include "platform/datadir/data_dir.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/screen/app_group.h"
#include "zez/ios/zez_appex_share.h"
#include "zez/ios/zez_screen_frames.h"
#include "zez/zez.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int W = 1920, H = 1080;
constexpr size_t kFrame = size_t(W) * H * 3 / 2;
const char kGroup[] = "group.com.wexo.bench";

std::vector<unsigned char> picture()
{
    std::vector<unsigned char> p(kFrame);
    std::mt19937 rng(7);
    for (auto &c : p)
        c = static_cast<unsigned char>(rng());
    return p;
}

std::atomic<int> g_delivered{0};

void onCapture(void *, const char *, int, int, int, int *, int *, int, int, unsigned char *, ZezVideoCaptureEncoder *)
{
    g_delivered++;
}

int connectTo(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char *p, size_t n)
{
    while (n) {
        ssize_t k = write(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

void BM_LinkPacket1080p(benchmark::State &state)
{
    char tmpl[] = "/tmp/wexo-bench-share-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    Pdata_SetDir(tmpl);
    Zez_LogSetLevel(4);
    Zez_VideoCaptureAddCallback(&g_delivered, onCapture);
    auto &q = wexo::platform::MainQueue::instance();
    q.startThread();
    auto &host = zez::ios::AppExScreenShare::sharedInstance();
    zez::ios::AppExScreenShare::setFirstPort(static_cast<uint16_t>(20000 + getpid() % 20000));
    if (host.startScreenSharing("window_capture_id_1", 30, kGroup, nullptr, false) != 0) {
        state.SkipWithError("host did not start");
        return;
    }
    const std::string token = wexo::platform::AppGroupDefaults(kGroup).stringForKey("ScreenToken").value_or("");
    auto pic = picture();
    std::string packet = zez::ios::screenlink::videoHeadText(int(kFrame), W, H, 0, token) + "\r\n";
    packet.append(reinterpret_cast<const char *>(pic.data()), pic.size());
    int fd = connectTo(host.videoPort());
    for (auto _ : state) {
        const int before = g_delivered.load();
        if (!writeAll(fd, packet.data(), packet.size())) {
            state.SkipWithError("write failed");
            break;
        }
        while (g_delivered.load() == before)
            std::this_thread::yield();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
    close(fd);
    host.stopScreenSharing();
    q.stopThread();
    Zez_VideoCaptureRemoveCallback(&g_delivered);
}
BENCHMARK(BM_LinkPacket1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTcpCopy1080p(benchmark::State &state)
{
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(lfd, 1);
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    int fd = connectTo(ntohs(a.sin_port));
    int peer = accept(lfd, nullptr, nullptr);
    auto pic = picture();
    std::atomic<int> got{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<char> buf(kFrame);
        while (!stop) {
            size_t off = 0;
            while (off < kFrame) {
                ssize_t k = read(peer, buf.data() + off, kFrame - off);
                if (k <= 0)
                    return;
                off += size_t(k);
            }
            got++;
        }
    });
    for (auto _ : state) {
        const int before = got.load();
        writeAll(fd, reinterpret_cast<const char *>(pic.data()), pic.size());
        while (got.load() == before)
            std::this_thread::yield();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrame));
    stop = true;
    close(fd);
    reader.join();
    close(peer);
    close(lfd);
}
BENCHMARK(BM_PlainTcpCopy1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HostConvertZez(benchmark::State &state)
{
    auto src = picture();
    std::vector<unsigned char> dst(kFrame);
    Zez_LogSetLevel(4);
    for (auto _ : state) {
        int w = W, h = H;
        Zez_ConvertToI420(dst.data(), ZEZ_FMT_NV12, src.data(), int(kFrame), W, H, 0, 0, &w, &h, 0);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_HostConvertZez)->Unit(benchmark::kMicrosecond);

void BM_HostConvertLibyuv(benchmark::State &state)
{
    auto src = picture();
    std::vector<unsigned char> dst(kFrame);
    for (auto _ : state) {
        libyuv::NV12ToI420(src.data(), W, src.data() + W * H, W, dst.data(), W, dst.data() + W * H, W / 2,
                           dst.data() + W * H * 5 / 4, W / 2, W, H);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_HostConvertLibyuv)->Unit(benchmark::kMicrosecond);

} // namespace
