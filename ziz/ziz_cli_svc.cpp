// Client services (ziz/ziz_cli_svc.h): server-message subscriptions, push commands, client
// properties and ids, device information, session facts and the abort callback.
#include "ziz/ziz_cli_svc.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "Common/Util.h"
#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "util/zjson.h"
#include "util/zlcs.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_cfg.h"
#include "zos/zos_inet.h"
#include "zos/zos_mem.h"

namespace {

bool noText(const char *s) { return !s || !*s; }

// The receiver of one server-message subscription: online and offline messages alike.
class ZizCliMsgNotifyReciver : public Client::MessageReceiver {
public:
    explicit ZizCliMsgNotifyReciver(unsigned long cookie) : cookie(cookie) {}
    void onOnlineMessage(const Common::String &type, const Common::StrStrMap &params,
                         const Common::Stream &data) override
    {
        onMessage(type, params, data);
    }
    void onOfflineMessage(const Common::String &type, const Common::StrStrMap &params,
                          const Common::Stream &data) override
    {
        onMessage(type, params, data);
    }
    void onMessage(const Common::String &type, const Common::StrStrMap &params, const Common::Stream &data)
    {
        ST_RSD_NTFN *n = Ziz_CliServerMessageNtfn(cookie, type, params, data);
        if (!n) {
            ZIZ_LOGE("CliMsgNotifyReciver create notification.");
            return;
        }
        if (Rsd_EnbPostNtfn(n) != 0)
            ZIZ_LOGE("CliMsgNotifyReciver post <%s>.", type.c_str());
    }
    unsigned long cookie;
};

// The abort and watchdog callback of the app.
class ClientAbortListener : public Common::WatchdogListener {
public:
    ClientAbortListener(PFN_ZIZCLIABORT cb, void *user) : cb(cb), user(user) {}
    bool onWatchdogAbort(void *) override { return cb(user, "Common") != 0; }
    static uint32_t onZosAbort(void *cookie, const char *task)
    {
        if (!cookie)
            return 0;
        auto *self = static_cast<ClientAbortListener *>(cookie);
        return uint32_t(self->cb(self->user, task ? task : "") != 0);
    }
    PFN_ZIZCLIABORT cb;
    void *user;
};

// The listener the OS layer holds as a plain cookie: kept alive here until replaced.
std::mutex &abortMutex()
{
    static std::mutex *m = new std::mutex;
    return *m;
}
Common::Handle<ClientAbortListener> &abortListener()
{
    static auto *h = new Common::Handle<ClientAbortListener>;
    return *h;
}

} // namespace

ST_RSD_NTFN *Ziz_CliServerMessageNtfn(unsigned long ulCookie, const Common::String &type,
                                      const Common::StrStrMap &params, const Common::Stream &body)
{
    ST_RSD_NTFN *n = Rsd_NtfnCreate(ZIZ_NTFN_SERVER_MESSAGE);
    if (!n)
        return nullptr;
    Rsd_NtfnSetCookie(n, ulCookie);
    ZJSON *obj = Zjson_CreateObject();
    if (!obj) {
        Rsd_NtfnDelete(n);
        return nullptr;
    }
    for (const auto &[k, v] : params) {
        // A name the object cannot take (empty, or cut short by a NUL into a repeat) is left out.
        ZJSON *value = Zjson_CreateStringX(v.c_str(), uint32_t(v.size()));
        if (Zjson_ObjectAdd(obj, k.c_str(), value) != 0)
            Zjson_Delete(value);
    }
    const Common::String text = body.toString();
    Rsd_NtfnAddStrX(n, ZIZ_KEY_TYPE, type.c_str(), uint32_t(type.size()));
    Rsd_NtfnAddParm(n, ZIZ_KEY_PARAMES, obj);
    Rsd_NtfnAddStrX(n, ZIZ_KEY_MESSAGE, text.c_str(), uint32_t(text.size()));
    return n;
}

extern "C" {

int Ziz_CliSubServerMessage(const char *pcType, unsigned long ulCookie)
{
    if (!pcType) {
        ZIZ_LOGE("CliSubServerMessage no message.");
        return 1;
    }
    Common::Handle<Client::Client> c = Arc_AcRetainClient();
    if (!c) {
        ZIZ_LOGE("CliSubServerMessage no client.");
        return 1;
    }
    if (!c->addMessageReceiver(pcType, new ZizCliMsgNotifyReciver(ulCookie))) {
        ZIZ_LOGE("CliSubServerMessage add message notify <%s> faild.", pcType);
        return 1;
    }
    ZIZ_LOGI("CliSubServerMessage add message notify <%s> successed.", pcType);
    return 0;
}

int Ziz_CliUnsubServerMessage(const char *pcType)
{
    if (!pcType) {
        ZIZ_LOGE("CliUnsubServerMessage no message.");
        return 1;
    }
    Common::Handle<Client::Client> c = Arc_AcRetainClient();
    if (!c) {
        ZIZ_LOGE("CliUnsubServerMessage no client.");
        return 1;
    }
    c->removeMessageReceiver(pcType);
    ZIZ_LOGI("CliUnsubServerMessage remove message notify <%s> successed.", pcType);
    return 0;
}

void Ziz_CliOnActiveNotifyEvent(const char *, uint64_t ullCookie, const char *pcCmd, long long llId, const char *pcA,
                                const char *pcB)
{
    ZJSON *info = Zjson_CreateObject();
    if (!info) {
        ZIZ_LOGE("CliOnActiveNotifyEvent no memory.");
        return;
    }
    Zjson_ObjectAdd(info, ZIZ_KEY_ACTIVE_EVENT, Zjson_CreateString(pcCmd ? pcCmd : ""));
    Zjson_ObjectAdd(info, ZIZ_KEY_ACTIVE_ID, Zjson_CreateNumberX(llId));
    if (!noText(pcA))
        Zjson_ObjectAdd(info, ZIZ_KEY_BUSINESS_ID, Zjson_CreateNumberX(Common::String(pcA).toLong(0)));
    if (!noText(pcB))
        Zjson_ObjectAdd(info, ZIZ_KEY_BUSINESS_TARGET, Zjson_CreateString(pcB));
    if (Rsd_EnbLeaveNtfn(ZIZ_NTFN_ACTIVE, (unsigned long)ullCookie, info) != 0)
        ZIZ_LOGE("CliOnActiveNotifyEvent notify.");
}

int Ziz_CliSetProperty(const char *pcKey, const char *pcValue)
{
    if (!pcKey) {
        ZIZ_LOGE("Ziz_CliSetProperty key or value is empty.");
        return 1;
    }
    const char *value = pcValue ? pcValue : "";
    if (Common::Handle<Client::Client> c = Arc_AcRetainClient()) {
        c->setClientProperty(pcKey, value);
        // Values stay out of the log: push tokens pass here.
        ZIZ_LOGI("Ziz_CliSetProperty key<%s> successed.", pcKey);
        return 0;
    }
    ZIZ_LOGI("Ziz_CliSetExtProperty key<%s> successed.", pcKey);
    return int(Arc_CfgSetAcClientExtProperty(pcKey, value));
}

int Ziz_CliSetPublicParam(const char *pcKey, const char *pcValue)
{
    return int(Arc_AcSetPublicParm(pcKey, pcValue ? pcValue : ""));
}

int Ziz_CliSetPushParm(const char *pcJson) { return int(Arc_AcSetPushParm(pcJson)); }
int Ziz_CliClrPushParm(void) { return int(Arc_AcClrPushParm()); }
int Ziz_CliApplyAppId(const char *pcId) { return int(Arc_CfgSetAcApp(pcId)); }
int Ziz_CliApplyDevId(const char *pcId) { return int(Arc_CfgSetAcDevId(pcId)); }
int Ziz_CliApplySessId(const char *pcId) { return int(Arc_CfgSetAcSessId(pcId)); }

int Ziz_CliSetKeepAlive(int bEnable, unsigned long ulSeconds)
{
    return int(Arc_AcSetKeepAlive(bEnable ? 1 : 0, int32_t(ulSeconds > 0x7FFFFFFFul ? 0x7FFFFFFFul : ulSeconds)));
}

void *Ziz_CliGetClient(void)
{
    Common::Handle<Client::Client> c = Arc_AcRetainClient();
    if (!c) {
        ZIZ_LOGE("Ziz_CliGetClient no client.");
        return nullptr;
    }
    ZIZ_LOGI("Ziz_CliGetClient successed.");
    return c.get();
}

const char *Ziz_CliGetRouterInfo(void)
{
    char *info = Arc_AcGetRouterInfo();
    Ziz_GabAddSysStr(info);
    return info;
}

int Ziz_CliGetClientLoadResult(void) { return Arc_AcGetClientLoadResult() != 0 ? 1 : 0; }
int Ziz_CliIsReconning(void) { return Ziz_CliIsReconningInner(); }
int Ziz_CliIsReconningInner(void) { return Arc_AcIsReconning() == 1 ? 1 : 0; }

int Ziz_CliSetDevInfo(const char *pcKey, const char *pcValue)
{
    if (noText(pcKey)) {
        ZIZ_LOGE("CliSetDevInfo no key.");
        return 1;
    }
    const std::string value = pcValue ? pcValue : "";
    // Never stored is not the same as an empty value.
    if (const char *stored = Ziz_ProfDbGetExtParm(pcKey); stored && strlen(stored) == value.size() && value == stored) {
        ZIZ_LOGI("CliSetDevInfo same <%s:%s>.", pcKey, value.c_str());
        return 0;
    }
    if (Ziz_ProfDbSetExtParm(pcKey, value.c_str()) != 0) {
        ZIZ_LOGE("CliSetDevInfo set <%s> failed.", pcKey);
        return 1;
    }
    if (Ziz_ProfDbSetExtParm("Ziz.DevChged", "1") != 0)
        ZIZ_LOGE("CliSetDevInfo set changed.");
    ZIZ_LOGI("CliSetDevInfo set <%s:%s>.", pcKey, value.c_str());
    return 0;
}

const char *Ziz_CliGetDevId(void) { return Ziz_CliGetDevIdInner(); }
const char *Ziz_CliGetDevIdX(void) { return Ziz_CliGetDevIdInnerX(); }
const char *Ziz_CliGetDevIdInner(void) { return Zlcs_GetDeviceId(); }
const char *Ziz_CliGetDevIdInnerX(void) { return Zlcs_GetDeviceIdX(); }
const char *Ziz_CliGetOsVersionInner(void) { return Ziz_ProfDbGetExtParm("DeviceInfo.TERMINAL_SW_VERSION"); }

unsigned int Ziz_CliDetLclIp(void) { return Ziz_CliDetLclIpInner(); }

unsigned int Ziz_CliDetLclIpInner(void)
{
    ST_ZOS_INET_IPS ips;
    memset(&ips, 0, sizeof ips);
    if (Zos_InetGetLocalIp(&ips) != 0)
        return 0;
    for (uint32_t i = 0; i < ips.iCount && i < ZOS_INET_IPS_MAX; ++i)
        if (ips.astAddrs[i].wType == ZOS_INET_TYPE_IPV4)
            return ips.astAddrs[i].u.iIp;
    return 0;
}

int Ziz_CliCbSetAbort(PFN_ZIZCLIABORT pfnAbort, void *pUser)
{
    Common::Handle<Client::Client> c = Arc_AcRetainClient();
    if (!pfnAbort) {
        Zos_CfgSetAbortCallback(nullptr);
        if (c)
            if (Common::Handle<Common::Application> app = c->getApplication())
                app->setWatchdogListener(Common::Handle<Common::WatchdogListener>());
        return 0;
    }
    if (!c)
        return 1;
    Common::Handle<ClientAbortListener> listener = new ClientAbortListener(pfnAbort, pUser);
    {
        std::lock_guard<std::mutex> g(abortMutex());
        abortListener() = listener;
    }
    Zos_CfgSetAbortCookie(listener.get());
    Zos_CfgSetAbortCallback(&ClientAbortListener::onZosAbort);
    if (Common::Handle<Common::Application> app = c->getApplication())
        app->setWatchdogListener(listener);
    return 0;
}

int Ziz_CliloadPemslLib(const char *pcPath)
{
    if (noText(pcPath))
        return 1;
    const bool ok = Common::loadPemslLib(pcPath);
    ZIZ_LOGI("Ziz_CliloadPemslLib path<%s> result<%d>.", pcPath, ok ? 1 : 0);
    return ok ? 0 : 1;
}

} // extern "C"
