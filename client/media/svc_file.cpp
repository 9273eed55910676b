#include "client/media/svc_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/media/mme_api.h"
#include "utils/plon/plon_log.h"

namespace tvmc {

namespace {

uint32_t be(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// The flag word's bits the player sets from F1 and F2.
constexpr uint64_t kSvcOwnBits = 0xFFull | 0xF00ull | kSvcPictureEnd | (7ull << 18) | (1ull << 24);

uint64_t flagsOf(uint8_t f1, uint8_t f2)
{
    return uint64_t(f2) | uint64_t(f1 & 0x0F) << 8 | uint64_t(f1 >> 7 & 1) << 17 | uint64_t(f1 >> 4 & 7) << 18 |
           uint64_t(f2 >> 6 & 1) << 24;
}

} // namespace

int SvcProbe(FILE *f, SvcHeader &h)
{
    uint8_t b[8];
    if (!f || std::fseek(f, 0, SEEK_SET) != 0 || std::fread(b, 1, 8, f) != 8)
        return kErrSvcFile;
    h.width = static_cast<int>(be(b, 2));
    h.height = static_cast<int>(be(b + 2, 2));
    h.fps = b[4];
    const bool more = std::fgetc(f) != EOF;
    if (h.width < 1 || h.height < 1 || h.fps == 0 || !more || std::fseek(f, 0, SEEK_SET) != 0)
        return kErrSvcFile;
    return 0;
}

SvcReader::SvcReader(FILE *f, const SvcHeader &h)
    : f_(f), limit_(static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) * 3)
{
    if (std::fseek(f_, 0, SEEK_END) == 0)
        size_ = std::max<long>(std::ftell(f_), 0);
    Rewind();
}

void SvcReader::Rewind()
{
    std::fseek(f_, 5, SEEK_SET);
}

SvcReader::Step SvcReader::Next(uint64_t &flags, const std::function<void(uint8_t *, uint32_t)> &unit)
{
    std::atomic_ref<uint64_t> shared(flags);
    uint8_t fh[3];
    const auto rewind = [&] {
        if (!frameSincePass_) {
            why_ = "no whole frame";
            return kEnd;
        }
        frameSincePass_ = false;
        Rewind();
        return kRewound;
    };
    if (std::fread(fh, 1, 3, f_) != 3)
        return rewind();
    const uint64_t own = flagsOf(fh[1], fh[2]);
    uint64_t old = shared.load();
    while (!shared.compare_exchange_weak(old, (old & ~kSvcOwnBits) | own)) {
    }
    for (int i = 0; i < fh[0]; ++i) {
        uint8_t l[4];
        if (std::fread(l, 1, 4, f_) != 4)
            return rewind();
        const uint32_t length = be(l, 4);
        if (length > limit_) {
            why_ = "unit of " + std::to_string(length) + " bytes over its buffer of " + std::to_string(limit_);
            return kEnd;
        }
        // The buffer grows to the units the file really holds.
        const long at = std::ftell(f_);
        if (at < 0 || length > static_cast<uint64_t>(size_ - std::min(at, size_)))
            return rewind();
        if (buffer_.size() < length)
            buffer_.resize(length);
        if (i + 1 == fh[0])
            shared.fetch_or(kSvcLastUnit);
        else
            shared.fetch_and(~kSvcLastUnit);
        if (length && std::fread(buffer_.data(), 1, length, f_) != length)
            return rewind();
        unit(buffer_.data(), length);
    }
    frameSincePass_ = true;
    return kFrame;
}

namespace {

fenra::Mutex g_apiMutex(0);

// Under the lock.
std::string g_name;
fenra_thread_t *g_thread = nullptr;
// Cleared to stop the thread; read by it without the lock.
std::atomic<bool> g_playing{false};
std::atomic<bool> g_running{false};

struct Player {
    FILE *f;
    std::string name, codec;
    SvcHeader header;
};

void *svc_capture(void *arg)
{
    Player *p = static_cast<Player *>(arg);
    SvcHeader h;
    uint8_t b[5];
    if (std::fseek(p->f, 0, SEEK_SET) == 0 && std::fread(b, 1, 5, p->f) == 5 && b[4] != 0) {
        h.width = static_cast<int>(be(b, 2));
        h.height = static_cast<int>(be(b + 2, 2));
        h.fps = b[4];
        SvcReader reader(p->f, h);
        const uint64_t interval = 1000 / static_cast<uint64_t>(h.fps);
        uint64_t last = fenra_time();
        ZezVideoCaptureEncoder d{};
        d.pvCodec = const_cast<char *>(p->codec.c_str());
        int width = h.width, height = h.height;
        const auto unit = [&](uint8_t *data, uint32_t length) {
            d.iReserved = 0;
            d.iLength = length;
            mmeApi().Zez_OnVideoCapture(p->name.c_str(), 0, 0, 0, &width, &height, data, &d);
        };
        while (g_playing.load()) {
            const SvcReader::Step s = reader.Next(d.iFlags, unit);
            if (s == SvcReader::kEnd) {
                // Not running from here on: an open of the same path is refused until it is closed.
                g_running = false;
                TVM_LOG(plon::kLogFatal, "svc:%s playback ends: %s", p->name.c_str(), reader.Why().c_str());
                break;
            }
            std::atomic_ref<uint64_t> flags(d.iFlags);
            if (s != SvcReader::kFrame || !(flags.load() & kSvcPictureEnd))
                continue;
            const uint64_t now = fenra_time();
            if (flags.load() & kSvcRestart) {
                reader.Rewind();
                flags.fetch_and(~kSvcRestart);
            }
            const uint64_t wait = now > last ? (now - last < interval ? interval - (now - last) : 0) : interval;
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            last = fenra_time();
        }
    }
    std::fclose(p->f);
    delete p;
    g_running = false;
    return nullptr;
}

// Under the lock: 0 for the same path while its player runs, else the busy line and -30113.
int busy(const char *path)
{
    if (g_running.load() && g_name == path)
        return 0;
    TVM_LOG(plon::kLogFatal, "already svc[%p]:%s", static_cast<void *>(g_thread), g_name.c_str());
    return kErrSvcBusy;
}

} // namespace

fenra::Mutex &ApiMutex()
{
    return g_apiMutex;
}

int SvcOpen(const char *path)
{
    if (std::strlen(path) > kSvcPathMax)
        return -30002;
    {
        fenra::Lock hold(g_apiMutex.handle());
        if (!g_name.empty() || g_thread)
            return busy(path);
    }
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return -30009;
    SvcHeader h;
    if (SvcProbe(f, h) != 0) {
        std::fclose(f);
        return kErrSvcFile;
    }
    uint8_t start[100] = {};
    if (std::fread(start, 1, 5, f) != 5 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return kErrSvcFile;
    }
    auto *p = new Player{f, path, std::strstr(path, "AV1") ? "AV1" : "H264-SVC", h};
    fenra_thread_t *thread = nullptr;
    {
        fenra::Lock hold(g_apiMutex.handle());
        if (!g_name.empty() || g_thread) {
            std::fclose(f);
            delete p;
            return busy(path);
        }
        ZezVideoCaptureEncoder d{};
        d.pvCodec = const_cast<char *>(p->codec.c_str());
        d.iLength = sizeof start;
        d.iFlags = kSvcLastUnit;
        int width = h.width, height = h.height;
        mmeApi().Zez_OnVideoCapture(path, 0, 0, 0, &width, &height, start, &d);
        g_name = path;
        g_playing = true;
        g_running = true;
        thread = g_thread = fenra_thread_start(svc_capture, p, "svcplay");
        if (!g_thread) {
            g_playing = false;
            g_running = false;
            g_name.clear();
            std::fclose(f);
            delete p;
            TVM_LOG(plon::kLogFatal, "svc:%s failed to create thread", path);
            return kErrSvcBusy;
        }
    }
    TVM_LOG(plon::kLogInfo, "start svc[%p]:%s %dx%d %d", static_cast<void *>(thread), path, h.width, h.height, h.fps);
    return 0;
}

void SvcStop()
{
    std::string name;
    fenra_thread_t *thread;
    {
        fenra::Lock hold(g_apiMutex.handle());
        if (g_name.empty() || !g_thread)
            return;
        name.swap(g_name);
        thread = g_thread;
        g_playing = false;
        fenra_thread_join(g_thread);
        g_thread = nullptr;
    }
    TVM_LOG(plon::kLogInfo, "stop svc[%p]:%s", static_cast<void *>(thread), name.c_str());
    mmeApi().Zez_OnVideoCaptureDidStop(name.c_str());
}

} // namespace tvmc
