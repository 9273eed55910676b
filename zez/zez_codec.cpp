// Codec registry: codec classes published by name (names and tables are the
// caller's, kept by pointer). Registration happens at load and start-up;
// look-ups may then run on any thread.
#include "zez/zez.h"
#include "zez/zez_internal.h"

#include <string.h>

#include <map>
#include <mutex>
#include <shared_mutex>

namespace {

struct ConstStringLess {
    bool operator()(const char *a, const char *b) const { return strcmp(a, b) < 0; }
};

struct Registry {
    // A lock costs nothing here and keeps a late registration from tearing a look-up.
    std::shared_mutex lock;
    std::map<const char *, const ZezCodecClass *, ConstStringLess> codecs;
};

Registry &registry()
{
    static auto *r = new Registry();
    return *r;
}

constexpr size_t kMaxName = 511;

} // namespace

namespace zez {
void codecResetForTest()
{
    std::unique_lock<std::shared_mutex> l(registry().lock);
    registry().codecs.clear();
}
} // namespace zez

extern "C" {

int Zez_CodecRegister(const char *pcName, const ZezCodecClass *pClass)
{
    // Codec names are dotted texts ending in ".encoder" or ".decoder".
    const size_t n = pcName ? strnlen(pcName, kMaxName + 1) : 0;
    const bool named = n > 8 && n <= kMaxName &&
                       (strcmp(pcName + n - 8, ".encoder") == 0 || strcmp(pcName + n - 8, ".decoder") == 0);
    if (!named) {
        Zez_SetLastError(10001, "%d=%s(%p, %p)", ZEZ_ERR_INVALID_ARG, __func__, static_cast<const void *>(pcName),
                         static_cast<const void *>(pClass));
        Zez_LogError("%d=%s(%p, %p)", ZEZ_ERR_INVALID_ARG, __func__, static_cast<const void *>(pcName),
                     static_cast<const void *>(pClass));
        return ZEZ_ERR_INVALID_ARG;
    }
    Registry &r = registry();
    if (!pClass) {
        {
            std::unique_lock<std::shared_mutex> l(r.lock);
            r.codecs.erase(pcName);
        }
        Zez_LogInfo("unregister codecType %s", pcName);
        return 0;
    }
    bool inserted;
    {
        std::unique_lock<std::shared_mutex> l(r.lock);
        inserted = r.codecs.emplace(pcName, pClass).second;
    }
    if (!inserted) {
        Zez_SetLastError(12008, "%d=%s(%p, %p)", ZEZ_ERR_CODEC_REGISTERED, __func__,
                         static_cast<const void *>(pcName), static_cast<const void *>(pClass));
        Zez_LogError("%d=%s(%p, %p)", ZEZ_ERR_CODEC_REGISTERED, __func__, static_cast<const void *>(pcName),
                     static_cast<const void *>(pClass));
        return ZEZ_ERR_CODEC_REGISTERED;
    }
    Zez_LogInfo("%d=%s(%p, %p)", 0, __func__, static_cast<const void *>(pcName), static_cast<const void *>(pClass));
    int ids[3] = {-2, 0, 0};
    const char *values[3] = {"-1", "266", pcName};
    Zez_KelvraRecordText(ids, values, 3, 0);
    return 0;
}

const ZezCodecClass *Zez_CodecGetClass(const char *pcName)
{
    if (!pcName)
        return nullptr;
    Registry &r = registry();
    std::shared_lock<std::shared_mutex> l(r.lock);
    auto it = r.codecs.find(pcName);
    return it == r.codecs.end() ? nullptr : it->second;
}

int Zez_CodecGetList(const char **ppcNames, int *piCount)
{
    Registry &r = registry();
    std::shared_lock<std::shared_mutex> l(r.lock);
    int total = static_cast<int>(r.codecs.size());
    if (!ppcNames) {
        if (piCount)
            *piCount = total;
        return 0;
    }
    int cap = piCount ? *piCount : 268435455;
    if (piCount)
        *piCount = total;
    int n = 0;
    for (auto &[name, cls] : r.codecs) {
        if (n >= cap)
            break;
        ppcNames[n++] = name;
    }
    return n;
}

} // extern "C"
