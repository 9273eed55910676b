// The provisioning wait: requests parked until the app configuration of the current start has
// arrived and repeated then (or failed with their own notification), the configuration applied to
// the account settings and the provisioning store once per start, and the start's own handler
// that tells the app (ziz/ue/ziz_ue.h).
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "arc/Client/arc.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"

namespace {


struct Parked {
    ST_ZOS_EVNT *event;
    PFN_ZIZUEPROV handler;
    std::string name; // the event name it waits on
};

// The session reports provisioning before its first fetch of the app configuration, which the
// login client makes at the first login: the configuration is then applied once it is there.
std::atomic<bool> g_applyPending{false};

bool sessionHasConfig()
{
    char *c = Arc_AcGetConfig("Arc.Complete");
    Zos_SysStrFree(c);
    return c != nullptr;
}

std::mutex &parkedMutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

std::vector<Parked> &parked()
{
    static std::vector<Parked> *v = new std::vector<Parked>;
    return *v;
}

// Takes the parked request of that cookie out of the list; null when the stop dropped it.
ST_ZOS_EVNT *takeParked(uint64_t cookie)
{
    std::lock_guard<std::mutex> g(parkedMutex());
    auto &v = parked();
    for (auto it = v.begin(); it != v.end(); ++it)
        if (reinterpret_cast<uint64_t>(it->event) == cookie) {
            ST_ZOS_EVNT *e = it->event;
            v.erase(it);
            return e;
        }
    return nullptr;
}

// A configuration value as a string of its own; "" for an absent one.
std::string config(const char *name, bool *present = nullptr)
{
    char *v = Arc_AcGetConfig(name);
    if (present)
        *present = v != nullptr;
    std::string s = v ? v : "";
    Zos_SysStrFree(v);
    return s;
}

template <typename Set> void applyText(const char *name, Set set)
{
    bool present = false;
    const std::string v = config(name, &present);
    if (present)
        set(v.c_str());
}

// An enciphered access id or key: the deciphered text, or the text as provisioned when it does not decipher.
template <typename Set> void applyEnc(const char *name, Set set)
{
    bool present = false;
    const std::string v = config(name, &present);
    if (!present)
        return;
    char *plain = nullptr;
    if (Msp_DecStr(v.data(), uint32_t(v.size()), &plain) == 0 && plain) {
        set(plain);
        memset(plain, 0, strlen(plain));
        Zos_SysStrFree(plain);
    } else {
        set(v.c_str());
    }
}

void applyConfig()
{
    bool present = false;
    const std::string realm = config("Arc.Realm", &present);
    Ziz_UeDbSetRealm(present ? realm.c_str() : nullptr);
    applyText("AuthMode", [](const char *v) { Ziz_UeDbSetRsaMode(strcmp(v, "rsaAuth") == 0); });
    applyText("LogFeedbackServiceUrl", Msp_SetAcvUrl);
    applyText("publicHost", Ziz_UeDbSetPublicHost);
    applyText("CC", Ziz_UeDbSetCC);
    applyText("KelvraAliLogEndpoint", Msp_SetAlilogEndpoint);
    applyText("KelvraAliLogProject", Msp_SetAlilogProject);
    applyText("KelvraAliLogConfStore", Msp_SetAlilogUlmaConfStore);
    applyText("KelvraAliLogCallStore", Msp_SetAlilogUlmaCallStore);
    applyText("KelvraAliLogLevel", Msp_SetAlilogUlmaLevel);
    applyText("KelvraAliLogUploadInterval",
              [](const char *v) { Msp_SetAlilogUploadInterval(uint32_t(strtoul(v, nullptr, 10))); });
    applyText("KelvraAliLogAccessId", Msp_SetAlilogAccessId);
    applyText("KelvraAliLogAccessKey", Msp_SetAlilogAccessKey);
    applyEnc("KelvraAliLogAccessIdEnc", Msp_SetAlilogAccessId);
    applyEnc("KelvraAliLogAccessKeyEnc", Msp_SetAlilogAccessKey);
    Ziz_ProfSaveProvision();
}

} // namespace

extern "C" {

uint32_t Ziz_UeProvision(uint64_t ullCookie, PFN_ZIZUEPROV pfnHandler)
{
    if (Zos_ModSubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_PROVISION), ZOS_TASK_ID_UI, ullCookie, Ziz_EhCb(pfnHandler)) != 0) {
        ZIZ_LOGE("UeProvision sub event.");
        Ziz_SetLastError("Ziz.SubEvnt");
        return 1;
    }
    return 0;
}

uint32_t Ziz_UeProvisionPark(PFN_ZIZUEPROV pfnHandler, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    ST_ZOS_EVNT *e = Zos_EvntCreateFmtSX(0, pcFmt, ap);
    va_end(ap);
    if (!e) {
        ZIZ_LOGE("UeProvision park request.");
        Ziz_SetLastError("Ziz.Internal");
        return 1;
    }
    {
        std::lock_guard<std::mutex> g(parkedMutex());
        parked().push_back({e, pfnHandler, Arc_AcFormatEvent(ARC_EVNT_DID_PROVISION)});
    }
    if (Ziz_UeProvision(reinterpret_cast<uint64_t>(e), pfnHandler) != 0) {
        Zos_EvntDelete(takeParked(reinterpret_cast<uint64_t>(e)));
        return 1;
    }
    return 0;
}

void Ziz_UeProvApplyPending(void)
{
    if (g_applyPending && sessionHasConfig() && g_applyPending.exchange(false))
        applyConfig();
}

int Ziz_UeProvHasParked(PFN_ZIZUEPROV pfnHandler)
{
    std::lock_guard<std::mutex> g(parkedMutex());
    for (const Parked &p : parked())
        if (p.handler == pfnHandler)
            return 1;
    return 0;
}

void Ziz_UeProvDropParked(void)
{
    g_applyPending = false;
    std::vector<Parked> v;
    {
        std::lock_guard<std::mutex> g(parkedMutex());
        v.swap(parked());
    }
    for (const Parked &p : v) {
        Zos_ModUnSubEvnt(p.name.c_str(), ZOS_TASK_ID_UI, reinterpret_cast<uint64_t>(p.event), Ziz_EhCb(p.handler));
        Zos_EvntDelete(p.event);
    }
}

uint32_t Ziz_UeOnArcDidProvision(const char *pcFailName, unsigned long ulCookie, uint32_t bOk, uint32_t iReason)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (bOk) {
        if (!env)
            return 1;
        if (env->ucProvisioned) {
            ZIZ_LOGD("UeOnArcDidProvision Already Downloaded.");
            Ziz_UeProvApplyPending();
            return 0;
        }
        env->ucProvisioned = 1;
        if (!sessionHasConfig()) {
            ZIZ_LOGI("UeOnArcDidProvision configuration not fetched yet.");
            g_applyPending = true;
            return 0;
        }
        applyConfig();
        return 0;
    }
    ZIZ_LOGE("UeOnArcDidProvision failed.");
    char *why = iReason == 1 ? Arc_AcGetErrReason() : nullptr;
    Ziz_UePostNtfn(pcFailName, ulCookie, 1, Ziz_UeReasonCode(ZIZ_UE_COL_PROVISION, iReason, nullptr, nullptr), why);
    Zos_SysStrFree(why);
    return 1;
}

ST_ZOS_EVNT *Ziz_UeProvisionTake(const char *pcEvnt, uint64_t ullCookie, PFN_ZIZUEPROV pfnHandler)
{
    Zos_ModUnSubEvnt(pcEvnt, ZOS_TASK_ID_UI, ullCookie, Ziz_EhCb(pfnHandler));
    return takeParked(ullCookie);
}

void Ziz_UeLoginOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason)
{
    ST_ZOS_EVNT *e = Ziz_UeProvisionTake(pcEvnt, ullCookie, Ziz_UeLoginOnArcDidProvision);
    if (!e)
        return;
    uint32_t type = 0;
    const char *addr = nullptr;
    Zos_EvntReadS(e, "%u %s", &type, &addr);
    if (Ziz_UeOnArcDidProvision(ZIZ_NTFN_LOGIN_FAIL, 0, uint32_t(iOk), uint32_t(iReason)) != 0)
        ZIZ_LOGE("UeLoginOnArcDidProvision failed.");
    else if (Ziz_UeLogin(type, addr) != 0)
        Ziz_UePostNtfn(ZIZ_NTFN_LOGIN_FAIL, 0, 1, ZIZ_CODE_OTHER, nullptr);
    Zos_EvntDelete(e);
}

void Ziz_UeStartOnArcDidProvision(const char *pcEvnt, uint64_t, uintptr_t iOk, uintptr_t iReason)
{
    if (Ziz_UeOnArcDidProvision(ZIZ_NTFN_PROVISION_FAIL, 0, uint32_t(iOk), uint32_t(iReason)) != 0) {
        ZIZ_LOGE("UeStartOnArcDidProvision failed.");
        return;
    }
    ZIZ_LOGI("UeStartOnArcDidProvision.");
    Zos_ModUnSubEvnt(pcEvnt, ZOS_TASK_ID_UI, 0, Ziz_EhCb(Ziz_UeStartOnArcDidProvision));
    Ziz_UePostNtfn(ZIZ_NTFN_PROVISION_OK, 0, 0, 0, nullptr);
    Ziz_UeAutoLogin();
}

} // extern "C"
