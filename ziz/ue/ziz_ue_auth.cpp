// Login authorization by code (ziz/ue/ziz_ue_acct.h): the nonce request of a login (state 1) or a
// refresh (state 3), the app's code, the password of the authorization period and the login
// repeated with it. The state is written on the UI task only, except by the login's own call.
#include <ctype.h>
#include <string.h>

#include <string>

#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "util/zbase64.h"
#include "util/zjson.h"
#include "ziz/User/UserEntryAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_call.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_db_impl.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_timer.h"

namespace {

std::string txt(const char *s) { return s ? s : ""; }

void setState(ST_ZIZ_ENV *env, uint8_t state) { __atomic_store_n(&env->ucLoginState, state, __ATOMIC_RELAXED); }

void stopWait(ST_ZIZ_ENV *env)
{
    if (env->zAuthTimer != ZIZ_TIMER_NONE && Zos_TimerIsRun(env->zAuthTimer))
        Zos_TimerStop(env->zAuthTimer);
}

// The status code of a failure the service named.
uint32_t statusOf(int value)
{
    if (value == 1)
        return ZIZ_CODE_NO_ACCOUNT;
    if (value >= 2 && value <= 5)
        return ZIZ_CODE_AUTH_FAIL;
    return ZIZ_CODE_OTHER;
}

ZJSON *numberInfo(const char *key, uint32_t value)
{
    ZJSON *info = Zjson_CreateObject();
    if (info)
        Zjson_ObjectAdd(info, key, Zjson_CreateNumberX(value));
    return info;
}

// The failure of a request in a state: the login's with the status code, the refresh's with the reason.
void notifyFailure(uint32_t state, int value)
{
    if (state == ZIZ_UE_LOGIN_WAIT_AUTH)
        Ziz_UeNotifyRequireAuth(state, ZIZ_NTFN_LOGIN_FAIL, 0, numberInfo(ZIZ_KEY_STATUS_CODE, statusOf(value)));
    else
        Ziz_UeNotifyRequireAuth(state, ZIZ_UE_NTFN_REFRESH_FAIL, 0, numberInfo(ZIZ_UE_KEY_REASON, uint32_t(value)));
}

class ZizLoginRequestAuthCodeCallback : public Common::AgentAsync {
public:
    ZizLoginRequestAuthCodeCallback(uint32_t requestState, const std::string &loginId)
        : requestState(requestState), loginId(loginId)
    {
    }
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Common::StrStrMap reply;
        const bool ok = User::UserEntryAgent::requestAuth_end(rslt, in, reply);
        auto it = reply.find("authCode");
        if (ok && it != reply.end()) {
            Ziz_UeOnUi([state = requestState, nonce = std::string(it->second.c_str()), id = loginId] {
                Ziz_UeWaitAuthCodeTmr();
                ZJSON *info = Zjson_CreateObject();
                if (info) {
                    Zjson_ObjectAdd(info, "ZizUeAuthNonceKey", Zjson_CreateString(nonce.c_str()));
                    Zjson_ObjectAdd(info, "ZizUeUriKey", Zjson_CreateString(id.c_str()));
                }
                Ziz_UeNotifyRequireAuth(state, ZIZ_UE_NTFN_AUTH_REQUIRE, 0, info);
            });
            return;
        }
        int value = int(ZIZ_CODE_NO_NONCE);
        std::string why;
        if (ok)
            ZIZ_LOGE("ZizLoginRequestAuthCodeCallback no nonce.");
        else
            value = Ziz_UeCallFailed("ZizLoginRequestAuthCodeCallback failed %s.", &why);
        Ziz_UeOnUi([state = requestState, value, why] {
            if (!why.empty())
                Ziz_SetLastError(why.c_str());
            notifyFailure(state, value);
        });
    }
    uint32_t requestState;
    std::string loginId;
};

class ZizPromptAuthCodeCallback : public Common::AgentAsync {
public:
    ZizPromptAuthCodeCallback(uint32_t requestState, uint32_t begin, uint32_t end)
        : requestState(requestState), begin(begin), end(end)
    {
    }
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Common::String pwd;
        if (!User::UserEntryAgent::getPwdWithAuthCode_end(rslt, in, pwd)) {
            std::string why;
            const int value = Ziz_UeCallFailed("ZizPromptAuthCodeCallback failed %s.", &why);
            Ziz_UeOnUi([state = requestState, value, why] {
                Ziz_SetLastError(why.c_str());
                if (state == ZIZ_UE_LOGIN_WAIT_AUTH)
                    Rsd_EnbLeaveNtfn(ZIZ_NTFN_LOGIN_FAIL, 0, numberInfo(ZIZ_KEY_STATUS_CODE, statusOf(value)));
                else
                    Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_REFRESH_FAIL, 0, numberInfo(ZIZ_UE_KEY_REASON, uint32_t(value)));
            });
            return;
        }
        Ziz_UeOnUi([state = requestState, b = begin, e = end, p = std::string(pwd.c_str())]() mutable {
            Ziz_UeAuthSetPeriod(p.c_str(), b, e);
            memset(p.data(), 0, p.size());
            Ziz_ProfSaveProvision();
            if (state == ZIZ_UE_LOGIN_WAIT_AUTH)
                Ziz_UeLoginAsync();
            else
                Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_REFRESH_OK, 0, nullptr);
        });
    }
    uint32_t requestState, begin, end;
};

// The nonce request for the account's login id; false when it could not be sent.
bool requestNonce(uint32_t state)
{
    User::UserEntryAgent entry(Arc_AcRetainUserEntry());
    if (!entry.__agent())
        return false;
    const std::string type = txt(Ziz_UeDbGetIdTypeX()), id = txt(Ziz_UeDbGetId());
    ZIZ_LOGI("UeRequestAuthNonce <%s:%s> state %u.", type.c_str(), id.c_str(), state);
    entry.requestAuth_begin(Ziz_UeNewNonceCallback(state, id.c_str()), User::Relation(type.c_str(), id.c_str()),
                            txt(Arc_CfgGetAcDevId()).c_str(), User::AuthMode("rsaAuth", Common::StrStrMap()));
    return true;
}

// An unsigned decimal of 32 bits; 0 for anything else.
uint32_t decimal(const std::string &v)
{
    if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const unsigned long long n = strtoull(v.c_str(), nullptr, 10);
    return n > 0xFFFFFFFFull ? 0 : uint32_t(n);
}

std::string trim(const std::string &s, bool front)
{
    size_t b = 0, e = s.size();
    while (front && b < e && isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

} // namespace

Common::Handle<Common::AgentAsync> Ziz_UeNewNonceCallback(uint32_t iRequestState, const char *pcLoginId)
{
    return new ZizLoginRequestAuthCodeCallback(iRequestState, txt(pcLoginId));
}

int Ziz_UeReadAuthCode(const char *pcCode, std::string &id, uint32_t &begin, uint32_t &end)
{
    id.clear();
    begin = end = 0;
    if (!pcCode)
        return 1;
    // Line breaks of a wrapped text are not part of it; the URL-safe alphabet is not this one.
    std::string b64;
    for (const char *p = pcCode; *p && b64.size() <= (1u << 16); ++p)
        if (*p != '\r' && *p != '\n')
            b64 += *p;
    uint32_t max = 0;
    if (b64.empty() || b64.find_first_of("-_") != std::string::npos || !Zbase64_IsValid(b64.data(), uint32_t(b64.size())) ||
        Zbase64_Decode(b64.data(), uint32_t(b64.size()), nullptr, &max) != 0)
        return 1;
    std::string text(max, '\0');
    uint32_t len = max;
    if (Zbase64_Decode(b64.data(), uint32_t(b64.size()), text.data(), &len) != 0)
        return 1;
    text.resize(len);
    std::string beginText, endText;
    for (size_t at = 0; at <= text.size();) {
        size_t stop = text.find_first_of("\r\n", at);
        if (stop == std::string::npos)
            stop = text.size();
        const std::string line = text.substr(at, stop - at);
        at = stop + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, eq), false), value = trim(line.substr(eq + 1), true);
        if (strcasecmp(key.c_str(), "ID") == 0) {
            id = value;
        } else if (strcasecmp(key.c_str(), "Begin") == 0) {
            beginText = value;
        } else if (strcasecmp(key.c_str(), "End") == 0) {
            endText = value;
        }
    }
    begin = decimal(beginText);
    end = decimal(endText);
    return 0;
}

extern "C" {

uint32_t Ziz_UeRequestAuthNonce(void) { return requestNonce(ZIZ_UE_LOGIN_WAIT_AUTH) ? 0 : 1; }

int Ziz_UeRefreshAuth(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || !env->ucStarted)
        return Ziz_UeRefuse(env ? "Ziz.InvState" : "Ziz.NoEnv", "UeRefreshAuth not start.");
    if (env->ucLoginState != ZIZ_UE_LOGIN_LOGINED)
        return Ziz_UeRefuse("Ziz.InvState", "UeRefreshAuth invalid state %d.", int(env->ucLoginState));
    if (!Ziz_UeDbGetRsaMode())
        return Ziz_UeRefuse(nullptr, "UeRefreshAuth no RSA Ziz_UeDbGetRsaMode.");
    if (!requestNonce(ZIZ_UE_LOGIN_LOGINED))
        return Ziz_UeRefuse("Ziz.NoAgent", "UeRefreshAuth no UserEntryAgent.");
    return 0;
}

void Ziz_UeNotifyRequireAuth(uint32_t iRequestState, const char *pcName, size_t zCookie, ZJSON *pstInfo)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || !env->ucStarted) {
        ZIZ_LOGI("UeNotifyRequireAuth invalid state.");
        Zjson_Delete(pstInfo);
        return;
    }
    const uint8_t state = env->ucLoginState;
    if (state == ZIZ_UE_LOGIN_WAIT_AUTH || state == ZIZ_UE_LOGIN_LOGINED) {
        Rsd_EnbLeaveNtfn(pcName, zCookie, pstInfo);
        // A failed nonce request of a login ends it: in state 1 every later login was refused.
        if (state == ZIZ_UE_LOGIN_WAIT_AUTH && strcmp(pcName, ZIZ_NTFN_LOGIN_FAIL) == 0) {
            stopWait(env);
            setState(env, ZIZ_UE_LOGIN_IDLE);
        }
        return;
    }
    if (iRequestState == ZIZ_UE_LOGIN_WAIT_AUTH || state == ZIZ_UE_LOGIN_LOGOUTING) {
        Ziz_UeDbSetConfig(nullptr);
        Ziz_ProfSaveProvision();
        Ziz_UePostNtfn(ZIZ_NTFN_LOGIN_FAIL, 0, 1, ZIZ_CODE_OTHER, nullptr);
        Ziz_UePostNtfn(ZIZ_NTFN_DID_LOGOUT, 0, 0, 0, nullptr);
        setState(env, ZIZ_UE_LOGIN_IDLE);
    }
    stopWait(env);
    Zjson_Delete(pstInfo);
}

int Ziz_UePromptAuthCode(const char *pcCode) { return int(Ziz_UePromptAuthCodeInner(pcCode)); }

uint32_t Ziz_UePromptAuthCodeInner(const char *pcCode)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return uint32_t(Ziz_UeRefuse("Ziz.NoEnv", "UePromptAuthCode not start."));
    if (!env->ucStarted)
        return uint32_t(Ziz_UeRefuse("Ziz.InvState", "UePromptAuthCode not start."));
    const uint32_t state = env->ucLoginState;
    if (state != ZIZ_UE_LOGIN_WAIT_AUTH && state != ZIZ_UE_LOGIN_LOGINED)
        return uint32_t(Ziz_UeRefuse("Ziz.InvState", "UePromptAuthCode invalid state %d.", int(state)));
    if (!Ziz_UeDbGetRsaMode())
        return uint32_t(Ziz_UeRefuse(nullptr, "UePromptAuthCode no RSA Ziz_UeDbGetRsaMode."));
    std::string id;
    uint32_t begin = 0, end = 0;
    int refused = 0;
    if (!pcCode || !*pcCode)
        refused = Ziz_UeRefuse("Ziz.NoAuth", "UePromptAuthCode no auth code.");
    else if (Ziz_UeReadAuthCode(pcCode, id, begin, end) != 0)
        refused = Ziz_UeRefuse("Ziz.AuthFail", "UePromptAuthCode decode auth code.");
    else if (begin == 0 || begin >= end)
        refused = Ziz_UeRefuse("Ziz.AuthFail", "UePromptAuthCode invalid time.");
    else if (id.empty())
        refused = Ziz_UeRefuse("Ziz.InvId", "UePromptAuthCode no id.");
    User::UserEntryAgent entry;
    if (!refused) {
        entry = User::UserEntryAgent(Arc_AcRetainUserEntry());
        if (!entry.__agent())
            refused = Ziz_UeRefuse("Ziz.NoAgent", "UePromptAuthCode no user entry agent.");
    }
    if (refused) {
        // The state changes on the UI task, with the notification, and only if no one moved it since.
        Ziz_UeOnUi([state] {
            ST_ZIZ_ENV *e = Ziz_EnvLocate();
            if (!e || !e->ucStarted || e->ucLoginState != state)
                return;
            if (state == ZIZ_UE_LOGIN_LOGINED) {
                Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_REFRESH_FAIL, 0, nullptr);
                return;
            }
            Ziz_UePostNtfn(ZIZ_NTFN_LOGIN_FAIL, 0, 1, ZIZ_CODE_NO_AUTH_CODE, nullptr);
            stopWait(e);
            setState(e, ZIZ_UE_LOGIN_IDLE);
        });
        return 1;
    }
    const std::string type = txt(Ziz_UeDbGetIdTypeX());
    entry.getPwdWithAuthCode_begin(new ZizPromptAuthCodeCallback(state, begin, end),
                                   User::Relation(type.c_str(), id.c_str()), txt(Arc_CfgGetAcDevId()).c_str(), pcCode);
    return 0;
}

} // extern "C"
