// Logging facade, per-thread last error, version, lifecycle, threads and locks.
#include "zez/zez.h"
#include "zez/zez_internal.h"
#include "modules/interface/codec_class_lookup.h"
#include "modules/interface/quality_event_recorder.h"
#include "modules/interface/zez_log_hook.h"
#include "modules/audio_device/main/source/zez_audio_api.h"
#include "modules/interface/zez_video_api.h"
#include "platform/clock/wall_clock.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr size_t kLineMax = 2048; // 2047 characters and the NUL
constexpr const char *kVersion = "005d46d(241014)-7.1.44";
constexpr int kApiLevel = 3;

std::atomic<ZezLogCallback> g_logStub{nullptr};
std::atomic<int> g_logLevel{0};
std::atomic<FILE *> g_errStream{nullptr};
char g_libPath[1024];

// The last error belongs to the thread that caused it; thread-local storage
// keeps it there without a table that grows with every thread ever seen.
struct LastError {
    bool hasCode = false;
    int code = 0;
    bool hasMsg = false;
    std::string msg;
};
thread_local LastError t_lastError;

const char *baseName(const char *path)
{
    const char *s = strrchr(path, '/');
    return s ? s + 1 : path;
}

int deliver(int level, const char *text)
{
    int logLevel = g_logLevel.load(std::memory_order_relaxed);
    if (level > 1 && level >= logLevel) {
        FILE *f = g_errStream.load();
        if (!f)
            f = stderr;
        fprintf(f, "%s\n", text);
    }
    ZezLogCallback cb = g_logStub.load();
    if (cb)
        return cb(level, text);
    return static_cast<int>(strlen(text));
}

// A lock handle is the address of its block. Live handles are listed, so a
// deleted or foreign handle is refused rather than used; each thread counts
// the read holds it has, and a block its writer, so an unlock of a lock the
// thread does not hold is refused too.
struct ZezLockBlock {
    pthread_rwlock_t rw;
    std::atomic<int> readers{0};
    std::atomic<pthread_t> writer{};
};
// Never destroyed: a camera's dispatch thread may still unlock while the
// process exits and its statics go.
std::shared_mutex &locksMu()
{
    static auto *mu = new std::shared_mutex;
    return *mu;
}
std::unordered_set<void *> &liveLocks()
{
    static auto *locks = new std::unordered_set<void *>;
    return *locks;
}
// Plain storage without a destructor: a lock taken or given while a thread's
// other thread-local objects are torn down finds it whole.
constexpr int kReadHoldSlots = 64;
struct ReadHold {
    const void *lock;
    int count;
};
thread_local ReadHold t_readHolds[kReadHoldSlots];

int *readHold(const void *l, bool make)
{
    ReadHold *free = nullptr;
    for (ReadHold &h : t_readHolds) {
        if (h.lock == l && h.count > 0)
            return &h.count;
        if (!free && h.count == 0)
            free = &h;
    }
    if (!make || !free)
        return nullptr;
    free->lock = l;
    return &free->count;
}

int lockRefused(const void *l, const char *fn, int shared, const char *why)
{
    char text[256];
    snprintf(text, sizeof text, "%d=%s(%p, %d): %s", ZEZ_ERR_INVALID_ARG, fn, l, shared, why);
    Zez_SetLastError(10001, "%s", text);
    Zez_LogError("%s", text);
    return ZEZ_ERR_INVALID_ARG;
}

ZezLockBlock *liveLock(void *pLock, const char *fn, int shared)
{
    {
        std::shared_lock<std::shared_mutex> g(locksMu());
        if (pLock && liveLocks().count(pLock))
            return static_cast<ZezLockBlock *>(pLock);
    }
    lockRefused(pLock, fn, shared, pLock ? "not a lock (deleted already?)" : "null lock");
    return nullptr;
}

} // namespace

namespace zez {

void setLogErrorStream(FILE *f)
{
    g_errStream.store(f);
}

void errorLine(const char *file, int line, int code, const char *detailFmt, ...)
{
    char detail[kLineMax];
    va_list ap;
    va_start(ap, detailFmt);
    vsnprintf(detail, sizeof detail, detailFmt, ap);
    va_end(ap);
    Zez_LogError("%s,L%d:%d%s,\"%s\"", baseName(file), line, code, "B08", detail);
}

void callLine(int result, const char *text)
{
    if (result < 0) {
        Zez_SetLastError(-result, "%s", text);
        Zez_Log(3, text);
    } else {
        Zez_Log(1, text);
    }
}

// The platform's wall clock, which tests set.
int64_t wallMs() { return wexo::platform::wallNowUs() / 1000; }

int64_t monoMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {
// Length of a valid UTF-8 sequence starting at s, or 0.
size_t utf8Len(const unsigned char *s)
{
    unsigned char c = s[0];
    size_t n;
    unsigned min;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2; cp = c & 0x1F; min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3; cp = c & 0x0F; min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4; cp = c & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    for (size_t i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

template <typename Put>
void escapeEach(const char *s, Put put)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    char hex[8];
    while (*p) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            put("\\", 1);
            put(reinterpret_cast<const char *>(p), 1);
            p++;
        } else if (c < 0x20 || c == 0x7F) {
            snprintf(hex, sizeof hex, "\\u%04x", c);
            put(hex, 6);
            p++;
        } else if (c < 0x80) {
            put(reinterpret_cast<const char *>(p), 1);
            p++;
        } else if (size_t n = utf8Len(p)) {
            put(reinterpret_cast<const char *>(p), n);
            p += n;
        } else {
            // A stray byte is shown as the Latin-1 character of that value.
            snprintf(hex, sizeof hex, "\\u%04x", c);
            put(hex, 6);
            p++;
        }
    }
}
} // namespace

bool appendEscaped(std::string &out, const char *s, size_t max)
{
    if (!s)
        return true;
    if (strnlen(s, max + 1) > max)
        return false;
    escapeEach(s, [&](const char *b, size_t n) { out.append(b, n); });
    return true;
}

int escapeInto(char *buf, size_t size, const char *s, size_t max)
{
    if (size == 0)
        return -1;
    buf[0] = 0;
    if (!s)
        return 0;
    if (strnlen(s, max + 1) > max)
        return -1;
    size_t len = 0;
    bool fits = true;
    escapeEach(s, [&](const char *b, size_t n) {
        if (!fits || len + n + 1 > size) {
            fits = false;
            return;
        }
        memcpy(buf + len, b, n);
        len += n;
    });
    buf[len] = 0;
    return fits ? static_cast<int>(len) : -1;
}

} // namespace zez

extern "C" {

int Zez_LogV(int iLevel, const char *pcFmt, va_list ap)
{
    char line[kLineMax];
    if (pcFmt)
        vsnprintf(line, sizeof line, pcFmt, ap);
    else
        line[0] = 0;
    return deliver(iLevel, line);
}

int Zez_Log(int iLevel, const char *pcText)
{
    return deliver(iLevel, pcText ? pcText : "");
}

#define ZEZ_LOG_AT(level)                          \
    va_list ap;                                    \
    va_start(ap, pcFmt);                           \
    int r = Zez_LogV((level), pcFmt, ap);          \
    va_end(ap);                                    \
    return r

int Zez_LogDebug(const char *pcFmt, ...) { ZEZ_LOG_AT(0); }
int Zez_LogInfo(const char *pcFmt, ...) { ZEZ_LOG_AT(1); }
int Zez_LogWarn(const char *pcFmt, ...) { ZEZ_LOG_AT(2); }
int Zez_LogError(const char *pcFmt, ...) { ZEZ_LOG_AT(3); }

int Zez_LogSetCallback(ZezLogCallback pfn)
{
    g_logStub.store(pfn);
    return 0;
}

ZezLogCallback Zez_LogGetCallback(void)
{
    return g_logStub.load();
}

void Zez_LogSetLevel(int iLevel)
{
    g_logLevel.store(iLevel);
}

void Zez_SetLastError(int iCode, const char *pcFmt, ...)
{
    char msg[kLineMax];
    va_list ap;
    va_start(ap, pcFmt);
    if (pcFmt)
        vsnprintf(msg, sizeof msg, pcFmt, ap);
    else
        msg[0] = 0;
    va_end(ap);
    t_lastError.hasCode = true;
    t_lastError.code = iCode;
    t_lastError.hasMsg = true;
    t_lastError.msg = msg;
}

int Zez_GetLastError(char *pcCode, char *pcMsg)
{
    LastError &e = t_lastError;
    int code = 0;
    if (pcCode) {
        if (e.hasCode) {
            snprintf(pcCode, 16, "%d%s.", e.code, "B08");
            code = e.code;
            e.hasCode = false;
        } else {
            pcCode[0] = 0;
        }
    } else if (e.hasCode) {
        code = e.code;
    }
    if (pcMsg) {
        if (e.hasMsg) {
            snprintf(pcMsg, kLineMax, "%s", e.msg.c_str());
            e.hasMsg = false;
            e.msg.clear();
        } else {
            pcMsg[0] = 0;
        }
    }
    return code;
}

const char *Zez_GetVersion(void) { return kVersion; }
int Zez_GetApiLevel(void) { return kApiLevel; }
const char *Zez_GetLibPath(void) { return g_libPath; }

void Zez_OnIntialize(void)
{
    Zez_KelvraIntialize();
    ruvedor::RuveDor_SetQualityRecorder(zez::kelvraRecordEngineEvent);
    ruvedor::SetZezAudioApi(static_cast<const ruvedor::ZezAudioApi *>(zez::engineAudioApi()));
    ruvedor::SetZezVideoApi(static_cast<const ruvedor::ZezVideoApi *>(zez::engineVideoApi()));
    ruvedor::RuveDor_SetCodecClassLookup(Zez_CodecGetClass);
    ruvedor::RuveDor_SetCodecClassRegister(Zez_CodecRegister);
    ruvedor::RuveDor_SetZezLogSetter(Zez_LogSetCallback);
    Zez_LogInfo("Zez Intialize API %d VERSION:%s", kApiLevel, kVersion);
}

void Zez_OnTerminate(void)
{
    g_logStub.store(nullptr);
    Zez_LogInfo("Zez Terminate API %d VERSION:%s", kApiLevel, kVersion);
    ruvedor::RuveDor_SetQualityRecorder(nullptr);
    ruvedor::SetZezAudioApi(nullptr);
    ruvedor::SetZezVideoApi(nullptr);
    ruvedor::RuveDor_SetCodecClassLookup(nullptr);
    ruvedor::RuveDor_SetCodecClassRegister(nullptr);
    ruvedor::RuveDor_SetZezLogSetter(nullptr);
    Zez_KelvraTerminate();
}

// ---- threads and locks ----

int Zez_StartThread(void *(*pfnRun)(void *), void *pArg)
{
    if (!pfnRun)
        return ZEZ_ERR_INVALID_ARG;
    pthread_t t;
    if (pthread_create(&t, nullptr, pfnRun, pArg) != 0)
        return ZEZ_ERR_NO_MEMORY;
    pthread_detach(t);
    return 0;
}

int Zez_SleepThread(int iMs)
{
    if (iMs <= 0)
        return 0;
    struct timespec ts = {iMs / 1000, (iMs % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
    return 0;
}

void *Zez_LockNew(void)
{
    auto *l = static_cast<ZezLockBlock *>(calloc(1, sizeof(ZezLockBlock)));
    if (!l)
        return nullptr;
    new (l) ZezLockBlock();
    if (pthread_rwlock_init(&l->rw, nullptr) != 0) {
        l->~ZezLockBlock();
        free(l);
        return nullptr;
    }
    std::unique_lock<std::shared_mutex> g(locksMu());
    liveLocks().insert(l);
    return l;
}

int Zez_Lock(void *pLock, int bShared)
{
    ZezLockBlock *l = liveLock(pLock, "Zez_Lock", bShared);
    if (!l)
        return ZEZ_ERR_INVALID_ARG;
    int *held = readHold(l, false);
    const bool writer = l->writer.load() == pthread_self();
    // A thread that holds the lock would wait for itself.
    if (writer || (!bShared && held && *held > 0))
        return lockRefused(pLock, "Zez_Lock", bShared, "held by this thread");
    if (bShared) {
        int *slot = readHold(l, true);
        if (!slot)
            return lockRefused(pLock, "Zez_Lock", bShared, "too many locks read by this thread");
        if (pthread_rwlock_rdlock(&l->rw) != 0)
            return lockRefused(pLock, "Zez_Lock", bShared, "no more readers");
        l->readers.fetch_add(1);
        ++*slot;
    } else {
        if (pthread_rwlock_wrlock(&l->rw) != 0)
            return lockRefused(pLock, "Zez_Lock", bShared, "cannot be taken");
        l->writer.store(pthread_self());
    }
    return 0;
}

int Zez_Unlock(void *pLock, int bShared)
{
    ZezLockBlock *l = liveLock(pLock, "Zez_Unlock", bShared);
    if (!l)
        return ZEZ_ERR_INVALID_ARG;
    if (l->writer.load() == pthread_self()) {
        l->writer.store(pthread_t{});
    } else if (int *held = readHold(l, false); held && *held > 0) {
        --*held;
        l->readers.fetch_sub(1);
    } else {
        return lockRefused(pLock, "Zez_Unlock", bShared, "not held by this thread");
    }
    pthread_rwlock_unlock(&l->rw);
    return 0;
}

int Zez_LockDelete(void *pLock)
{
    if (!pLock)
        return 0;
    {
        std::unique_lock<std::shared_mutex> g(locksMu());
        auto it = liveLocks().find(pLock);
        if (it == liveLocks().end()) {
            g.unlock();
            return lockRefused(pLock, "Zez_LockDelete", 0, "not a lock (deleted already?)");
        }
        auto *l = static_cast<ZezLockBlock *>(pLock);
        if (l->readers.load() > 0 || l->writer.load() != pthread_t{}) {
            g.unlock();
            return lockRefused(pLock, "Zez_LockDelete", 0, "still held");
        }
        liveLocks().erase(it);
    }
    auto *l = static_cast<ZezLockBlock *>(pLock);
    pthread_rwlock_destroy(&l->rw);
    l->~ZezLockBlock();
    free(l);
    return 0;
}

} // extern "C"
