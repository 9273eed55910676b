// The ARC session: creation from the configuration, destruction, open and close, sign-in and
// sign-out, the login client's listener, the login state machine with its reason codes and
// events, and the periodic request check.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <map>
#include <vector>

#include "Common/EndpointText.h"
#include "arc/Client/arc_ac.h"
#include "util/zbase64.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"

namespace {

std::atomic<ArcClientMaker> g_maker{nullptr};

// What the calling thread's ARC operation does to the login client once the lock is gone.
thread_local ArcDeferred t_deferred;


bool isKick(int reason)
{
    return reason == Client::ReasonAnotherDeviceLogined || reason == Client::ReasonServerKickOff ||
           reason == Client::ReasonSameSessionLogin || reason == Client::ReasonSameDeviceLogin;
}

bool active(int state) { return state == ARC_AC_CONNING || state == ARC_AC_RECONNING || state == ARC_AC_CONNED; }


// The stream's bytes of a Base64 text; decoding stops at the first group that does not decode.
std::string decodeBase64Prefix(const char* text)
{
    std::string out;
    const size_t len = text ? strlen(text) : 0;
    if (!len)
        return out;
    ZBASE64_DEC* dec = Zbase64_DecodeCreate();
    if (!dec)
        return out;
    if (Zbase64_DecodeWrite(dec, text, static_cast<uint32_t>(len)) == 0) {
        unsigned char buf[768];
        for (;;) {
            int32_t n = Zbase64_DecodeRead(dec, buf, sizeof buf);
            if (n < 1)
                break;
            out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        }
    }
    Zbase64_DecodeDelete(dec);
    return out;
}

} // namespace

// Whole-text decoding of the saved configuration: an undecodable text gives no bytes.
Common::Stream Arc_AcDecodeConfig(const std::string& text)
{
    if (text.empty() || !Zbase64_IsValid(text.c_str(), static_cast<uint32_t>(text.size())))
        return Common::Stream();
    uint32_t n = 0;
    if (Zbase64_Decode(text.c_str(), static_cast<uint32_t>(text.size()), nullptr, &n) != 0 || n == 0)
        return Common::Stream();
    std::vector<unsigned char> bytes(n);
    if (Zbase64_Decode(text.c_str(), static_cast<uint32_t>(text.size()), bytes.data(), &n) != 0)
        return Common::Stream();
    return Common::Stream(bytes.data(), static_cast<int>(n));
}

// Every endpoint of the router id gets "ri": -1, -2 ... by first appearance of its host.
std::string Arc_AcNumberRouters(const std::string& network)
{
    Common::ObjectId oid;
    if (!Common::decodeObjectId(network.c_str(), oid)) {
        ARC_LOGE("decode router object id fail.");
        return network;
    }
    std::map<std::string, int> hosts;
    for (auto& ep : oid.endpoints) {
        auto it = hosts.find(ep.host.c_str());
        int v = it != hosts.end() ? it->second : -static_cast<int>(hosts.size() + 1);
        if (it == hosts.end())
            hosts[ep.host.c_str()] = v;
        ep.options["ri"] = Common::String(v);
    }
    return Common::encodeObjectId(oid, Common::String()).c_str();
}

namespace {

void statusChangedProc(uintptr_t status, uintptr_t reason, uintptr_t text)
{
    Arc_AcStatusChanged(static_cast<int32_t>(status), static_cast<int32_t>(reason), reinterpret_cast<const char*>(text));
}

void refreshProc() { Arc_AcRefresh(); }

uint32_t publishProvision(int ok, int code)
{
    return Zos_ModPubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_PROVISION), "%d %d", ok, code);
}

} // namespace

void ArcDeferred::run()
{
    if (!client)
        return;
    if (stopConnect)
        client->stopConnect();
    if (logout)
        client->logout();
    if (close)
        client->close();
    client = nullptr;
    stopConnect = logout = close = false;
}

ArcDeferred Arc_AcTakeDeferred()
{
    ArcDeferred d = t_deferred;
    t_deferred = ArcDeferred();
    return d;
}

void Arc_AcSetClientMaker(ArcClientMaker maker) { g_maker.store(maker); }

void Arc_AcApplyCertMap(Common::StrStrMap& routerConfigs)
{
    for (const auto& [name, cert] : Arc_CfgGetAcTrustCerts()) {
        std::string der = decodeBase64Prefix(cert.c_str());
        if (der.empty())
            continue;
        routerConfigs["Network.Tls.TrustedCerts." + name] = Common::String(der.data(), static_cast<int>(der.size()));
        ARC_LOGI("AcApplyCertMap keyName:%s keySize:%d.", name.c_str(), static_cast<int>(der.size()));
    }
}

// ------------------------------------------------------------------ listener

void ArcClientListener::setClient(const Common::Handle<Client::Client>& client)
{
    Common::RecLock l(_mutex);
    _client = client;
}

void ArcClientListener::onStatusChanged(Client::ClientStatus status, Client::ErrorReason reason)
{
    Common::String text;
    if (reason == Client::ReasonInvalidPassword || isKick(reason)) {
        Common::Handle<Client::Client> c;
        {
            Common::RecLock l(_mutex);
            c = _client;
        }
        if (c)
            text = c->getKickOffReason();
    }
    if (Zos_ModPerform(Arc_TaskGetId(), reinterpret_cast<PFN_ZOSMODPROC>(statusChangedProc), "%d %d %s",
                       static_cast<int>(status), static_cast<int>(reason), text.c_str()) != 0)
        ARC_LOGE("onStatusChanged post %d <%d>.", static_cast<int>(status), static_cast<int>(reason));
}

void ArcClientListener::onConfigsChanged(Client::ConfigStatus status, Client::ErrorReason reason)
{
    int code = 0;
    {
        Common::RecLock l(_mutex);
        if (status == Client::ConfigGetting)
            return;
        if (status == Client::ConfigReady) {
            _errors = 0;
            if (publishProvision(1, 0) != 0)
                ARC_LOGE("onConfigsChanged publish error %d.", 0);
            return;
        }
        if (reason == Client::ReasonNetworkError) {
            const int before = _errors++;
            if (before < _tryLimit) {
                ARC_LOGI("onConfigsChanged network error wait %d/%d.", _errors, _tryLimit);
                return;
            }
        }
        code = Arc_AcGetReason(reason, "");
    }
    if (publishProvision(0, code) != 0)
        ARC_LOGE("onConfigsChanged publish error %d.", code);
}

void ArcClientListener::onLocalStorageChanged(const Common::Stream& storage)
{
    Arc_AcOnLocalStorageChanged(static_cast<uint32_t>(storage.size()), storage.getData());
}

bool ArcClientListener::onNotification_begin(long long id, const Common::StrStrMap& params)
{
    // Read before the session's lock: the client's settings lock is taken before it elsewhere
    // (a stored password handed to the client).
    const bool groups = Arc_ZizGetGroupMessageRecvEnable() != 0;
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("onNotification_begin no session.");
        return true;
    }
    auto get = [&](const char* key, const Common::String** out) {
        auto it = params.find(key);
        *out = it != params.end() ? &it->second : nullptr;
        return *out != nullptr;
    };
    const Common::String *cmd = nullptr, *a = nullptr, *b = nullptr;
    bool finish = true;
    if (!get("Notify.Command", &cmd)) {
        ARC_LOGI("onNotification_begin.");
    } else if (cmd->subequ(0, "Message") && cmd->size() >= 7) {
        if (get("Notify.MsgIdx", &a) && get("Notify.Box", &b) && groups) {
            Zos_ModPubEvnt(ARC_EVNT_NOTIFY_COMMAND, "%s %lld %s %s", cmd->c_str(), id, a->c_str(), b->c_str());
            ARC_LOGI("onNotification_begin.");
            finish = false;
        }
    } else if (cmd->subequ(0, "Invite") && cmd->size() >= 6) {
        if (get("Notify.CallId", &a) && get("Notify.Caller", &b)) {
            Zos_ModPubEvnt(ARC_EVNT_NOTIFY_COMMAND, "%s %lld %s %s", cmd->c_str(), id, a->c_str(), b->c_str());
            ARC_LOGI("onNotification_begin.");
            finish = false;
        }
    } else {
        Zos_ModPubEvnt(ARC_EVNT_NOTIFY_COMMAND, "%s %lld %s %s", cmd->c_str(), id, "", "");
        ARC_LOGI("onNotification_begin.");
        finish = false;
    }
    Arc_EnvRelease(env);
    return finish;
}

// ------------------------------------------------------------------ request check

ArcRequestChecker::ArcRequestChecker(const Common::Handle<Client::Client>& client)
    : _client(client), _tick(Common::getCurTicks())
{
}

void ArcRequestChecker::detach()
{
    Common::RecLock l(_mutex);
    _client = nullptr;
}

void ArcRequestChecker::onClientStatusChanged(Client::ClientStatus status, Client::ErrorReason)
{
    Common::RecLock l(_mutex);
    if (status == _status)
        return;
    _status = status;
    if (status == Client::StatusLogined)
        _tick = Common::getCurTicks();
}

void ArcRequestChecker::onSchd()
{
    Common::RecLock l(_mutex);
    const unsigned int now = Common::getCurTicks();
    if (_status != Client::StatusLogined || !_keepAlive || now - _tick < 30000)
        return;
    if (Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(refreshProc), nullptr) != 0)
        ARC_LOGE("onSchd post refresh.");
    _tick = now;
}

void ArcRequestChecker::onKeepAliveChanged(bool enable)
{
    Common::RecLock l(_mutex);
    _keepAlive = enable;
}

// ------------------------------------------------------------------ session

extern "C" {

ST_ARC_AC* Arc_AcGet(ST_ARC_ENV* pstEnv) { return pstEnv && pstEnv->stAc.pstBuf ? &pstEnv->stAc : nullptr; }

ST_ARC_AC* Arc_AcRetain(ST_ARC_ENV** ppstEnv)
{
    if (ppstEnv)
        *ppstEnv = nullptr;
    ST_ARC_ENV* env = Arc_EnvRetain();
    if (!env) {
        ARC_LOGE("AcRetain invalid env.");
        return nullptr;
    }
    ST_ARC_AC* ac = Arc_AcGet(env);
    if (!ac) {
        Arc_EnvRelease(env);
        return nullptr;
    }
    if (ppstEnv)
        *ppstEnv = env;
    return ac;
}

ST_ARC_AC* Arc_AcRetainEx(ST_ARC_ENV** ppstEnv)
{
    if (ppstEnv)
        *ppstEnv = nullptr;
    ST_ARC_ENV* env = Arc_EnvRetainEx();
    if (!env) {
        ARC_LOGE("EnvRetainEx invalid env.");
        return nullptr;
    }
    ST_ARC_AC* ac = Arc_AcGet(env);
    if (!ac) {
        Arc_EnvReleaseEx(env);
        return nullptr;
    }
    if (ppstEnv)
        *ppstEnv = env;
    return ac;
}

const char* Arc_AcGetState(ST_ARC_AC* pstAc)
{
    switch (pstAc ? pstAc->iState : 99) {
    case ARC_AC_DISCONNING: return "DISCONNING";
    case ARC_AC_IDLE: return "IDLE";
    case ARC_AC_CONNING: return "CONNING";
    case ARC_AC_RECONNING: return "RECONNING";
    case ARC_AC_CONNED: return "CONNED";
    default: return "INVALID";
    }
}

int32_t Arc_AcGetReason(int32_t iReason, const char* pcText)
{
    switch (iReason) {
    case Client::ReasonSuccess: return 0;
    case Client::ReasonAnotherDeviceLogined:
    case Client::ReasonServerKickOff:
    case Client::ReasonSameSessionLogin:
    case Client::ReasonSameDeviceLogin: return 1;
    case Client::ReasonInvalidAccount: return 2;
    case Client::ReasonBannedAccount: return 3;
    case Client::ReasonDeletedAccount: return 4;
    case Client::ReasonThirdAuthError: return 5;
    case Client::ReasonInvalidPassword: {
        static const char* const kTokens[] = {"token_size_invalid", "appscret_not_found", "hmac_sha256_error",
                                              "base64'_payload_error", "payload_invalid",  "ver_sig_appkey_error",
                                              "accountid_mismatch", "token_expired"};
        for (int i = 0; pcText && i < 8; ++i)
            if (strcasecmp(pcText, kTokens[i]) == 0)
                return 13 + i;
        return 5;
    }
    case Client::ReasonNetworkError: return 6;
    case Client::ReasonInvalidAppKey: return 7;
    case Client::ReasonInvalidDomain: return 8;
    case Client::ReasonServerBusy: return 9;
    case Client::ReasonNotLogined: return 10;
    case Client::ReasonTokenMismatch: return 12;
    default: return 21;
    }
}

void Arc_AcAddIndex(void)
{
    if (ST_ARC_ENV* env = Arc_EnvLocateNew())
        __atomic_add_fetch(&env->iEvntIndex, 1u, __ATOMIC_RELAXED);
}

const char* Arc_AcFormatEvent(const char* pcName)
{
    thread_local char buf[160];
    ST_ARC_ENV* env = Arc_EnvLocate();
    const uint32_t index = env ? __atomic_load_n(&env->iEvntIndex, __ATOMIC_RELAXED) : 0;
    snprintf(buf, sizeof buf, "%s%d", pcName ? pcName : "", static_cast<int>(index));
    return buf;
}

uint32_t Arc_AcPubStateChanged(ST_ARC_AC* pstAc)
{
    if (!pstAc || !pstAc->pstObjs)
        return 1;
    const ArcAcObjs* o = pstAc->pstObjs;
    if (Zos_ModPubEvnt(Arc_AcFormatEvent(ARC_EVNT_STATE_CHANGED), "%u %d %s", static_cast<unsigned>(pstAc->iState),
                       pstAc->iReason, o->hasErrText ? o->errText.c_str() : "") != 0) {
        ARC_LOGE("AcPubStateChanged publish.");
        return 1;
    }
    return 0;
}

void Arc_AcOnLocalStorageChanged(uint32_t iLen, const uint8_t* pucData)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcOnConfigsChanged no session.");
        return;
    }
    if (iLen && pucData) {
        char* text = nullptr;
        uint32_t n = 0;
        if (Zbase64_EncodeX(nullptr, pucData, iLen, 1, &text, &n) != 0 || !text) {
            ARC_LOGE("AcOnConfigsChanged encode.");
        } else {
            ac->pstObjs->savedConfig.assign(text, n);
            Zos_SysStrFree(text);
            ARC_LOGI("AcOnConfigsChanged save configs.");
        }
    }
    Arc_EnvRelease(env);
}

void Arc_AcLog(int iLevel, const char* pcFmt, ...)
{
    const uint32_t level = iLevel == 0 ? ZOS_LOG_LEVEL_ERROR : iLevel == 1 ? ZOS_LOG_LEVEL_INFO : ZOS_LOG_LEVEL_DEBUG;
    if (!pcFmt || !(Arc_CfgGetLogLevel() & level))
        return;
    va_list ap;
    va_start(ap, pcFmt);
    Zos_LogNameVFStr(Zos_LogGetZosId(), "ARCL", level, nullptr, pcFmt, ap);
    va_end(ap);
}

ST_ARC_AC* Arc_AcInit(ST_ARC_ENV* pstEnv)
{
    if (!pstEnv || !pstEnv->pstBuf)
        return nullptr;
    ST_ARC_AC* ac = &pstEnv->stAc;
    ac->pstBuf = Zos_CbufCreateX(pstEnv->pstBuf, 0);
    if (!ac->pstBuf) {
        ARC_LOGE("AcInit allocate %p.", static_cast<void*>(pstEnv));
        return nullptr;
    }
    ac->wUseCnt = 1;
    ac->iState = ARC_AC_IDLE;
    ac->iReason = 0;
    ac->pstObjs = new ArcAcObjs;
    ArcAcObjs* o = ac->pstObjs;
    o->network = Arc_CfgGetAcNetwork();
    o->server = Arc_CfgGetAcServer();
    o->appKey = Arc_CfgGetAcAppKey();
    o->savedConfig = Arc_CfgGetAcConfig();
    const Common::Stream storage = Arc_AcDecodeConfig(o->savedConfig);
    if (o->network.empty() || o->server.empty()) {
        ARC_LOGE("AcInit invalid server config <%s><%s>.", o->network.c_str(), o->server.c_str());
        Arc_AcDestroy(ac);
        return nullptr;
    }

    Common::StrStrMap configs;
    if (const char* v = Arc_CfgGetAcHostMaps(); v && *v)
        configs["global.Network.HostMaps"] = v;
    if (const char* v = Arc_CfgGetAcHttpProxy(); v && *v)
        configs["global.Network.HttpsProxy"] = v;
    const uint32_t mtu = Arc_CfgGetAcMtuSize();
    configs["Common.MTU"] = Common::String(mtu);
    configs["global.Log.Verbose.AgentCall"] = Common::String(Arc_CfgGetAcAgentCallLevel());
    configs["Client.AccountAgentStable"] = Arc_CfgGetAcAgentStable() ? "1" : "0";
    size_t rootDer = 0;
    if (const char* v = Arc_CfgGetAcRootData(); v && *v) {
        std::string der = decodeBase64Prefix(v);
        if (!der.empty()) {
            rootDer = der.size();
            configs["global.ConnectionManager.RootCertDer"] = Common::String(der.data(), static_cast<int>(der.size()));
            ARC_LOGI("AcInit Root Der %d.", static_cast<int>(der.size()));
        }
    }

    Common::StrStrMap routerConfigs;
    const std::string firstConn = Arc_CfgGetAcFirstConnType();
    const std::string pathAlgo = Arc_CfgGetAcPathAlgoType();
    if (!firstConn.empty())
        routerConfigs["RouterClient.ConnectPath"] = firstConn.c_str();
    if (!pathAlgo.empty())
        routerConfigs["RouterClient.PathSelectAlgo"] = pathAlgo.c_str();
    const int tlsOnly = Arc_CfgGetAcTlsOnly();
    if (tlsOnly)
        routerConfigs["RouterClient.TlsOnly"] = "true";
    {
        const char* id = Arc_CfgGetAcAccessKeyId();
        const std::string idCopy = id ? id : "";
        const char* secret = Arc_CfgGetAcAccessKeySecret();
        if (!idCopy.empty() && secret && *secret)
            routerConfigs["RouterClient.AccessKey"] = (idCopy + "," + secret).c_str();
    }
    const bool skipLoad = Arc_CfgGetSkipClientLoad() != 0;
    if (skipLoad)
        routerConfigs["RouterClient.UseLearnedRouters"] = "1";
    Arc_AcApplyCertMap(routerConfigs);

    ARC_LOGI("AcInit %p Network<%s> Server<%s> FirstConn<%s> PathAlgo<%s> MtuSize<%u> RootDer<%u> TlsOnly<%d> %u.",
             static_cast<void*>(ac), o->network.c_str(), o->server.c_str(), firstConn.c_str(), pathAlgo.c_str(), mtu,
             static_cast<unsigned>(rootDer), tlsOnly, static_cast<unsigned>(storage.size()));

    const std::string network = skipLoad ? Arc_AcNumberRouters(o->network) : o->network;
    Client::Client::_pfn_log = Arc_AcLog;
    const std::string trace = Arc_CfgGetAcTrace();
    if (!trace.empty())
        ARC_LOGI("AcInit trace<%s>.", trace.c_str());

    Common::Handle<ArcClientListener> listener = new ArcClientListener(Arc_CfgGetProvisionTryCount());
    ArcClientMaker maker = g_maker.load();
    Common::Handle<Client::Client> client =
        (maker ? maker : &Client::create)(network.c_str(), o->server.c_str(), o->appKey.c_str(), configs,
                                          routerConfigs, storage, listener.get(), trace.c_str());
    o->pushParms.clear();
    if (!client) {
        ARC_LOGE("AcInit create client.");
        Arc_AcDestroy(ac);
        return nullptr;
    }
    o->client = client;
    o->listener = listener;
    listener->setClient(client);
    if (const Common::StrStrMap* ext = Arc_CfgGetAcClientExtProperty())
        for (const auto& [k, v] : *ext)
            client->setClientProperty(k, v);
    o->checker = new ArcRequestChecker(client);
    client->addScheduler(o->checker.get());
    if (Arc_CfgGetAcWorkMode())
        Arc_AcUpdateActivity(1);
    client->setClientProperty("DeviceInfo.SDK_VERSION", Common::String(Arc_ZizGetVersionMakerInner()));
    Arc_AcSetForceLoginMode(Arc_CfgGetAcForceLoginMode() ? 1 : 0);
    Arc_AcSetAlwaysTryAlive(Arc_CfgGetAcAlwaysTryAlive() ? 1 : 0);
    client->setChannelEnable(Arc_CfgGetAcChannelEnable() != 0);
    return ac;
}

void Arc_AcDestroy(ST_ARC_AC* pstAc)
{
    if (!pstAc || !pstAc->pstBuf || pstAc->wUseCnt == 0)
        return;
    if (--pstAc->wUseCnt != 0)
        return;
    ARC_LOGI("AcDestroy %p.", static_cast<void*>(pstAc));
    ArcAcObjs* o = pstAc->pstObjs;
    if (Arc_CfgGetAcWorkMode())
        Arc_AcUpdateActivity(0);
    if (o->client && o->checker) {
        o->client->removeScheduler(o->checker.get());
        o->checker->detach();
        o->checker = nullptr;
    }
    o->pushParms.clear();
    if (o->listener)
        o->listener->setClient(Common::Handle<Client::Client>()); // the client holds the listener
    if (pstAc->iState != ARC_AC_IDLE) {
        t_deferred.client = o->client;
        t_deferred.stopConnect = true;
        pstAc->iState = ARC_AC_IDLE;
    }
    if (o->client) {
        o->client->removeMessageReceiver("*");
        if (!t_deferred.client)
            t_deferred.client = o->client;
        o->client = nullptr;
        pstAc->iReason = -3;
        Arc_AcPubStateChanged(pstAc);
    }
    delete o;
    Zos_CbufDelete(pstAc->pstBuf);
    memset(static_cast<void*>(pstAc), 0, sizeof *pstAc);
}

uint32_t Arc_AcOpen(void)
{
    ARC_LOGF("Arc_AcOpen.");
    if (Arc_AcOpenAdns()) {
        ARC_LOGI("AcOpen Open Adns.");
        return 0;
    }
    return Arc_AcOpenX();
}

uint32_t Arc_AcOpenX(void)
{
    ARC_LOGF("Arc_AcOpenX.");
    ST_ARC_ENV* env = Arc_EnvRetainEx();
    if (!env) {
        ARC_LOGE("AcOpen invalid env.");
        return 1;
    }
    if (ST_ARC_AC* ac = Arc_AcGet(env)) {
        ARC_LOGI("AcOpen exist session %p.", static_cast<void*>(ac));
        Arc_EnvReleaseEx(env);
        return 0;
    }
    ST_ARC_AC* ac = Arc_AcInit(env);
    if (!ac) {
        ARC_LOGE("AcOpen create session.");
        ArcDeferred later = Arc_AcTakeDeferred();
        Arc_EnvReleaseEx(env);
        later.run();
        return 1;
    }
    ARC_LOGI("AcOpen create session %p.", static_cast<void*>(ac));
    Arc_EnvReleaseEx(env);
    Arc_AcSetTcpMode(Arc_CfgGetAcTcpMode() ? 1 : 0);
    return 0;
}

void Arc_AcClose(void)
{
    ARC_LOGF("Arc_AcClose.");
    Arc_AcCloseAdns();
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGD("AcClose already closed.");
        return;
    }
    ARC_LOGI("AcClose session %p.", static_cast<void*>(ac));
    Common::Handle<Client::Client> client = ac->pstObjs->client;
    Arc_AcDestroy(ac);
    ArcDeferred later = Arc_AcTakeDeferred();
    Arc_EnvRelease(env);
    later.client = client;
    later.close = true;
    later.run();
}

uint32_t Arc_AcSignIn(uint32_t bForce)
{
    ARC_LOGF("Arc_AcSignIn.");
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcSignIn no session.");
        return 1;
    }
    if (active(ac->iState)) {
        ARC_LOGI("AcSignIn state %s.", Arc_AcGetState(ac));
        Arc_EnvRelease(env);
        return 0;
    }
    ArcAcObjs* o = ac->pstObjs;
    o->userId = Arc_CfgGetAcUserId();
    o->password = Arc_CfgGetAcUserPwd();
    o->sessId = Arc_CfgGetAcSessId();
    o->signedIn = true;
    // The sign-in may be another account's: its account and user ids are learned again.
    o->aid.clear();
    o->uid.clear();
    // Nothing of the password is logged: even a digest of a short one gives it away.
    ARC_LOGI("AcSignIn get Password<***>.");
    if (!Arc_ChkSessId(o->sessId.c_str())) {
        ARC_LOGE("AcSignIn invalid session %s.", o->sessId.c_str());
        Arc_EnvRelease(env);
        return 1;
    }
    const std::string devId = Arc_CfgGetAcDevId();
    const std::string app = Arc_CfgGetAcApp();
    o->client->setClientProperty("DeviceId", devId.c_str());
    o->client->setClientProperty("ClientId", (app + devId).c_str());
    o->client->setClientProperty("ForceFlag", bForce ? "1" : "0");
    o->client->startConnect(o->userId.c_str(), o->sessId.c_str(), o->password.c_str());
    ac->iState = ARC_AC_CONNING;
    ac->iReason = 0;
    Arc_AcPubStateChanged(ac);
    Arc_EnvRelease(env);
    return 0;
}

uint32_t Arc_AcSignOut(void)
{
    ARC_LOGF("Arc_AcSignOut.");
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcSignOut no session.");
        return 1;
    }
    ArcDeferred later;
    later.client = ac->pstObjs->client;
    uint32_t rc = 1;
    if (ac->iState == ARC_AC_CONNED) {
        ac->iState = ARC_AC_DISCONNING;
        ARC_LOGI("AcSignOut %s %s.", ac->pstObjs->userId.c_str(), ac->pstObjs->sessId.c_str());
        later.logout = true;
        rc = 0;
    } else {
        ARC_LOGI("AcSignOut state %s.", Arc_AcGetState(ac));
        if (ac->iState == ARC_AC_CONNING || ac->iState == ARC_AC_RECONNING) {
            ARC_LOGI("AcSignOut stop connect.");
            later.stopConnect = true;
            ac->iState = ARC_AC_IDLE;
        }
    }
    Arc_EnvRelease(env);
    later.run();
    return rc;
}

void Arc_AcStatusChanged(int32_t iStatus, int32_t iReason, const char* pcText)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac) {
        ARC_LOGE("AcStateChanged no session.");
        return;
    }
    ArcAcObjs* o = ac->pstObjs;
    ArcDeferred later;
    later.client = o->client;
    ARC_LOGI("AcStateChanged %s proc %d <%d>.", Arc_AcGetState(ac), iStatus, iReason);
    const bool hasText = pcText && *pcText;
    if (iReason >= 0 && iReason <= 17) {
        o->errText = Client::getErrorReason(static_cast<Client::ErrorReason>(iReason)).c_str();
        if (hasText)
            o->errText += std::string(":") + pcText;
        o->hasErrText = true;
    } else {
        o->errText = hasText ? pcText : "";
        o->hasErrText = hasText;
    }
    ac->iReason = 0;
    auto change = [&](int state, int code) {
        ac->iState = state;
        ac->iReason = code;
        Arc_AcPubStateChanged(ac);
    };

    if ((isKick(iReason) || iReason == Client::ReasonNotLogined) && active(ac->iState)) {
        ARC_LOGI("AcStateChanged callback disconnected.");
        later.stopConnect = true;
        change(ARC_AC_IDLE, 1);
    }
    if ((iStatus == Client::StatusLogouted || iStatus == Client::StatusLogoutError) && ac->iState != ARC_AC_IDLE) {
        if (iStatus == Client::StatusLogouted)
            ARC_LOGI("AcStateChanged callback logout.");
        else
            ARC_LOGE("AcStateChanged logout failed.");
        change(ARC_AC_IDLE, Arc_AcGetReason(iReason, pcText));
    }
    bool stop = false;
    if (iStatus == Client::StatusLoginError) {
        switch (iReason) {
        case Client::ReasonInvalidAppKey:
        case Client::ReasonInvalidDomain:
        case Client::ReasonInvalidAccount:
        case Client::ReasonBannedAccount:
        case Client::ReasonDeletedAccount:
        case Client::ReasonInvalidPassword:
        case Client::ReasonThirdAuthError:
        case Client::ReasonAnotherDeviceLogined:
        case Client::ReasonServerKickOff:
        case Client::ReasonSameSessionLogin:
        case Client::ReasonSameDeviceLogin:
            if (ac->iState == ARC_AC_IDLE) {
                stop = true;
            } else {
                ARC_LOGE("AcStateChanged login failed.");
                later.stopConnect = true;
                change(ARC_AC_IDLE, Arc_AcGetReason(iReason, pcText));
            }
            break;
        default: break;
        }
    }
    if (!stop) {
        const bool logined = iStatus == Client::StatusLogined || iStatus == Client::StatusAlived;
        switch (ac->iState) {
        case ARC_AC_DISCONNING:
            if (logined) {
                ARC_LOGI("AcStateChanged callback logout again.");
                later.logout = true;
            }
            break;
        case ARC_AC_CONNING:
            if (logined) {
                ARC_LOGI("AcStateChanged callback conned.");
                change(ARC_AC_CONNED, 0);
            }
            break;
        case ARC_AC_RECONNING:
            if (logined || iStatus == Client::StatusConnected) {
                ARC_LOGI("AcStateChanged reconned.");
                change(ARC_AC_CONNED, 0);
            }
            break;
        case ARC_AC_CONNED:
            if (iStatus == Client::StatusConnecting) {
                ARC_LOGI("AcStateChanged reconning.");
                change(ARC_AC_RECONNING, 0);
            } else if (iStatus == Client::StatusLogining) {
                ARC_LOGI("AcStateChanged logining.");
                change(ARC_AC_RECONNING, Arc_AcGetReason(iReason, pcText));
            }
            break;
        default: break;
        }
    }
    Arc_EnvRelease(env);
    later.run();
}

} // extern "C"
