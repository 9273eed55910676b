#include "platform/appinfo/app_info.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

namespace {
std::mutex g_appInfoMu;
std::string g_id;
std::string g_model;
std::string g_osVersion;
std::string g_deviceName;
std::string g_bundleVersion;
std::string g_language;

int setText(std::string &slot, const char *text)
{
    if (text && strlen(text) > 255)
        return 1;
    std::lock_guard<std::mutex> l(g_appInfoMu);
    slot = text ? text : "";
    return 0;
}

int getText(const std::string &slot, const char *dflt, char *out, unsigned size)
{
    std::string v;
    {
        std::lock_guard<std::mutex> l(g_appInfoMu);
        v = slot.empty() ? dflt : slot;
    }
    if (!out || v.size() + 1 > size)
        return 1;
    memcpy(out, v.c_str(), v.size() + 1);
    return 0;
}
} // namespace

extern "C" {

int Papp_SetBundleId(const char *pcId)
{
    if (pcId && strlen(pcId) > 255)
        return 1;
    std::lock_guard<std::mutex> l(g_appInfoMu);
    g_id = pcId ? pcId : "";
    return 0;
}

int Papp_GetBundleId(char *pcOut, unsigned iSize)
{
    std::string id;
    {
        std::lock_guard<std::mutex> l(g_appInfoMu);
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

int Papp_SetModel(const char *pcModel)
{
    return setText(g_model, pcModel);
}

int Papp_GetModel(char *pcOut, unsigned iSize)
{
    return getText(g_model, "iPhone15,2", pcOut, iSize);
}

int Papp_SetDeviceName(const char *pcName)
{
    return setText(g_deviceName, pcName);
}

int Papp_GetDeviceName(char *pcOut, unsigned iSize)
{
    std::string name;
    {
        std::lock_guard<std::mutex> l(g_appInfoMu);
        name = g_deviceName;
        if (name.empty()) {
            std::string model = g_model.empty() ? "iPhone15,2" : g_model;
            size_t n = 0;
            while (n < model.size() && ((model[n] >= 'a' && model[n] <= 'z') || (model[n] >= 'A' && model[n] <= 'Z')))
                n++;
            name = n ? model.substr(0, n) : model;
        }
    }
    if (!pcOut || name.size() + 1 > iSize)
        return 1;
    memcpy(pcOut, name.c_str(), name.size() + 1);
    return 0;
}

int Papp_SetOsVersion(const char *pcVersion)
{
    return setText(g_osVersion, pcVersion);
}

int Papp_GetOsVersion(char *pcOut, unsigned iSize)
{
    return getText(g_osVersion, "16.4", pcOut, iSize);
}

int Papp_SetBundleVersion(const char *pcVersion)
{
    return setText(g_bundleVersion, pcVersion);
}

int Papp_GetBundleVersion(char *pcOut, unsigned iSize)
{
    return getText(g_bundleVersion, "1", pcOut, iSize);
}

int Papp_SetLanguage(const char *pcLanguage)
{
    return setText(g_language, pcLanguage);
}

int Papp_GetLanguage(char *pcOut, unsigned iSize)
{
    const char *env = getenv("LANG");
    std::string dflt = env ? env : "";
    dflt = dflt.substr(0, dflt.find_first_of(".@"));
    for (char &c : dflt)
        if (c == '_')
            c = '-';
    if (dflt.empty() || dflt == "C" || dflt == "POSIX")
        dflt = "en";
    return getText(g_language, dflt.c_str(), pcOut, iSize);
}

} // extern "C"
