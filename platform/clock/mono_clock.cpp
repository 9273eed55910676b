#include "platform/clock/mono_clock.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define WEXO_MONO_TSC 1
#endif

namespace wexo::platform {

namespace {

int64_t systemNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

#ifdef WEXO_MONO_TSC

// The counter is re-anchored to CLOCK_MONOTONIC this often: the scale comes
// from the last span, so a slewed CLOCK_MONOTONIC (NTP) is followed, and the
// error of one span's scale (microseconds) never adds up to a millisecond.
constexpr int64_t kReanchorNs = 100000000;
// The first scale is taken over at least this span; until then the time
// comes from clock_gettime.
constexpr int64_t kCalibrateNs = 10000000;
// A counter, clock_gettime, counter triple longer than this was interrupted
// (a clock_gettime takes about a hundred ticks): its pair is not used.
constexpr uint64_t kMaxPairTicks = 20000;

// CLOCK_MONOTONIC at a counter value and the scale from there on, published
// as a sequence lock: a reader whose sequence was odd or changed retries
// through clock_gettime. Written with release stores and read with acquire
// loads, so a reader that sees a new field also sees the odd sequence.
struct TscAnchor {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint64_t> tsc{0};
    std::atomic<int64_t> ns{0};            // 0: not anchored yet
    std::atomic<double> nsPerTick{0.0};     // 0: not calibrated yet
    std::atomic<uint64_t> spanTicks{0};     // re-anchor once this many ticks passed
};
TscAnchor g_anchor;
// The largest value handed out: the counters of two cores may differ by a few
// ticks and a new scale may start slightly behind the old one.
std::atomic<int64_t> g_lastMs{0};

int64_t keepMonotonic(int64_t ms)
{
    int64_t last = g_lastMs.load(std::memory_order_acquire);
    while (ms > last)
        if (g_lastMs.compare_exchange_weak(last, ms, std::memory_order_acq_rel, std::memory_order_acquire))
            return ms;
    return last;
}

// The slow path: one caller takes a fresh pair and moves the anchor, every
// other caller meanwhile reads clock_gettime.
int64_t tscReanchor()
{
    uint32_t s = g_anchor.seq.load(std::memory_order_relaxed);
    if ((s & 1) != 0 ||
        !g_anchor.seq.compare_exchange_strong(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
        return keepMonotonic(systemNs() / 1000000);
    const uint64_t t1 = __rdtsc();
    const int64_t ns = systemNs();
    const uint64_t t2 = __rdtsc();
    if (t2 >= t1 && t2 - t1 <= kMaxPairTicks) {
        const uint64_t mid = t1 + (t2 - t1) / 2;
        const uint64_t prevTsc = g_anchor.tsc.load(std::memory_order_relaxed);
        const int64_t prevNs = g_anchor.ns.load(std::memory_order_relaxed);
        const bool calibrated = g_anchor.nsPerTick.load(std::memory_order_relaxed) > 0.0;
        if (prevNs != 0 && mid > prevTsc && ns - prevNs >= kCalibrateNs) {
            const double k = static_cast<double>(ns - prevNs) / static_cast<double>(mid - prevTsc);
            g_anchor.nsPerTick.store(k, std::memory_order_release);
            g_anchor.spanTicks.store(static_cast<uint64_t>(static_cast<double>(kReanchorNs) / k),
                                     std::memory_order_release);
            g_anchor.tsc.store(mid, std::memory_order_release);
            g_anchor.ns.store(ns, std::memory_order_release);
        } else if (prevNs == 0 || calibrated) {
            // The first pair, or a counter that went back (another core's):
            // a new start; the scale is kept.
            g_anchor.tsc.store(mid, std::memory_order_release);
            g_anchor.ns.store(ns, std::memory_order_release);
        }
    }
    g_anchor.seq.store(s + 2, std::memory_order_release);
    return keepMonotonic(ns / 1000000);
}

int64_t tscMonoMs()
{
    const uint32_t s = g_anchor.seq.load(std::memory_order_acquire);
    const uint64_t aTsc = g_anchor.tsc.load(std::memory_order_acquire);
    const int64_t aNs = g_anchor.ns.load(std::memory_order_acquire);
    const double k = g_anchor.nsPerTick.load(std::memory_order_acquire);
    const uint64_t span = g_anchor.spanTicks.load(std::memory_order_acquire);
    const uint64_t now = __rdtsc();
    // A counter behind the anchor wraps to a large difference: re-anchored.
    if ((s & 1) != 0 || g_anchor.seq.load(std::memory_order_relaxed) != s || !(k > 0.0) || now - aTsc >= span)
        return tscReanchor();
    // The difference is below the span (about 100 ms of ticks): as a signed
    // value it converts in one instruction (an unsigned 64-bit one takes a
    // branch and several).
    return keepMonotonic((aNs + static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(now - aTsc)) * k)) /
                         1000000);
}

// The first "flags" line of /proc/cpuinfo decides.
bool cpuQualifiesForTsc()
{
    FILE *f = std::fopen("/proc/cpuinfo", "r");
    if (!f)
        return false;
    char *line = nullptr;
    size_t cap = 0;
    bool ok = false;
    while (getline(&line, &cap, f) > 0) {
        if (std::strncmp(line, "flags", 5) == 0) {
            ok = cpuInfoAllowsTsc(line);
            break;
        }
    }
    std::free(line);
    std::fclose(f);
    return ok;
}

#endif // WEXO_MONO_TSC

MonoNowMs pickDefault(bool allowTsc)
{
#ifdef WEXO_MONO_TSC
    if (allowTsc && cpuQualifiesForTsc())
        return tscMonoMs;
#else
    (void)allowTsc;
#endif
    return systemMonoMs;
}

int64_t firstRead();

std::atomic<MonoNowMs> g_default{nullptr};
std::atomic<MonoNowMs> g_source{firstRead};

MonoNowMs defaultSource()
{
    MonoNowMs d = g_default.load(std::memory_order_acquire);
    if (!d) {
        MonoNowMs none = nullptr;
        d = pickDefault(true);
        if (!g_default.compare_exchange_strong(none, d, std::memory_order_acq_rel))
            d = none;
    }
    return d;
}

// The choice is made at the first read, not during static initialisation.
int64_t firstRead()
{
    MonoNowMs self = firstRead;
    g_source.compare_exchange_strong(self, defaultSource());
    return g_source.load()();
}

} // namespace

int64_t systemMonoMs()
{
    return systemNs() / 1000000;
}

int64_t monoNowMs()
{
    return g_source.load()();
}

void setMonoClock(MonoNowMs source)
{
    g_source.store(source ? source : defaultSource());
}

bool monoClockUsesTsc()
{
#ifdef WEXO_MONO_TSC
    return defaultSource() == tscMonoMs;
#else
    return false;
#endif
}

void selectMonoClock(bool allowTsc)
{
    const MonoNowMs d = pickDefault(allowTsc);
    g_default.store(d, std::memory_order_release);
    g_source.store(d);
}

bool cpuInfoAllowsTsc(const char *cpuInfo)
{
    if (!cpuInfo)
        return false;
    for (const char *line = cpuInfo; *line;) {
        const char *end = std::strchr(line, '\n');
        const size_t len = end ? static_cast<size_t>(end - line) : std::strlen(line);
        const char *colon = static_cast<const char *>(std::memchr(line, ':', len));
        // "flags<tabs>: a b c": the key is "flags" followed only by blanks.
        size_t k = 0;
        while (k < len && line[k] != ':' && line[k] != ' ' && line[k] != '\t')
            k++;
        bool isFlags = colon && k == 5 && std::strncmp(line, "flags", 5) == 0;
        for (const char *p = line + k; isFlags && p < colon; p++)
            if (*p != ' ' && *p != '\t')
                isFlags = false;
        if (isFlags) {
            bool constant = false, nonstop = false;
            for (const char *p = colon + 1; p < line + len;) {
                while (p < line + len && (*p == ' ' || *p == '\t'))
                    p++;
                const char *w = p;
                while (p < line + len && *p != ' ' && *p != '\t' && *p != '\r')
                    p++;
                const size_t n = static_cast<size_t>(p - w);
                if (n == 12 && std::strncmp(w, "constant_tsc", 12) == 0)
                    constant = true;
                if (n == 11 && std::strncmp(w, "nonstop_tsc", 11) == 0)
                    nonstop = true;
                if (p < line + len && *p == '\r')
                    p++;
            }
            return constant && nonstop;
        }
        if (!end)
            break;
        line = end + 1;
    }
    return false;
}

} // namespace wexo::platform
