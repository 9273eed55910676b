#include "platform/appinfo/app_info.h"

#include <errno.h>
#include <string.h>

#include <mutex>
#include <string>

namespace {
std::mutex g_mu;
std::string g_id;
} // namespace

extern "C" {

int Papp_SetBundleId(const char *pcId)
{
    if (pcId && strlen(pcId) > 255)
        return 1;
    std::lock_guard<std::mutex> l(g_mu);
    g_id = pcId ? pcId : "";
    return 0;
}

int Papp_GetBundleId(char *pcOut, unsigned iSize)
{
    std::string id;
    {
        std::lock_guard<std::mutex> l(g_mu);
        id = g_id;
    }
    if (id.empty()) {
        const char *name = program_invocation_short_name;
        id = std::string("com.wexo.") + (name && *name ? name : "app");
    }
    if (!pcOut || id.size() + 1 > iSize)
        return 1;
    memcpy(pcOut, id.c_str(), id.size() + 1);
    return 0;
}

} // extern "C"
