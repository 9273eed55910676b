/*
 * Keeps the process-wide pointer to the engine function table in use and turns engine results into
 * the caller's codes: a negative result is recorded and logged, a positive one is only mapped.
 */
#include "client/media/mme_api.h"

#include <atomic>

#include "utils/plon/plon_log.h"

namespace tvmc {
namespace {

const MmeApi kLanded{};
// Never null, so mmeApi can dereference it unchecked; setMmeApi replaces a null with kLanded.
std::atomic<const MmeApi *> g_api{&kLanded};

} // namespace

const MmeApi &mmeApi()
{
    return *g_api.load(std::memory_order_acquire);
}

void setMmeApi(const MmeApi *api)
{
    g_api.store(api ? api : &kLanded, std::memory_order_release);
}

int reportEngineFailure(const char *operation, const char *source, int line)
{
    char code[16] = {};
    char message[2048] = {};
    mmeApi().Mme_GetLastError(code, message);
    plon::setLastError(code, message);
    plon::plonLog(plon::kLogFatal, PLON_LOG_SITE, "%s=%s, plon_func:%s, at %s:%d", code, message, operation, source,
                  line);
    return -30004;
}

int engineCallResult(int result, const char *operation, const char *source, int line)
{
    if (result < 0)
        return reportEngineFailure(operation, source, line);
    return result > 0 ? -30004 : 0;
}

} // namespace tvmc
