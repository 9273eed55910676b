// Login and logout: the login's checks and its hand-over to the cloud session, the logout, the
// state changes of the session turned into the server-login notifications, the sign-out of a
// login that completed during a logout, who the logged-in user is, and the client's own sign-in
// of the device account (the account whose login id is this device's id, as the engine sets it
// up): once a start is provisioned it logs in without a call of the app, and an account the
// service does not know is created, once per start; the engine then logs in again
// (ziz/ue/ziz_ue.h).
#include <string.h>

#include <atomic>
#include <string>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "mme/mme_util.h"
#include "util/zjson.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_call.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_db_impl.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz.h"
#include "ziz/ziz_cli_cfg.h"
#include "ziz/ziz_cli_svc.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_util.h"
#include "zos/zos_diag.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_time.h"
#include "zos/zos_timer.h"

namespace {


void setLoginState(ST_ZIZ_ENV *env, uint8_t state) { __atomic_store_n(&env->ucLoginState, state, __ATOMIC_RELAXED); }

// A refusal of the login or logout: one error line, the last error and the diagnostic event.
int refuse(const char *call, const char *line, const char *reason)
{
    ZIZ_LOGE("%s", line);
    Ziz_SetLastError(reason);
    Zos_DiagEvent((std::string(call) + "." + reason).c_str());
    return 1;
}

bool rsaMode() { return Ziz_UeDbGetRsaMode() != 0; }

void clearPeriod()
{
    Ziz_UeAuthSetPeriod(nullptr, 0, 0);
    Ziz_ProfSaveProvision();
}

// The app configuration the session holds now becomes the cached one.
void cacheConfig()
{
    char *cfg = Arc_AcGetConfig("Arc.Complete");
    Ziz_UeDbSetConfig(cfg);
    Zos_SysStrFree(cfg);
    Ziz_ProfSaveProvision();
}

void clearConfig() { Ziz_UeDbSetConfig(nullptr); }

// "Public.LoginInfo" and "StrangerForbid" of a completed login.
void setLoginProps()
{
    ZJSON *info = Zjson_CreateObject();
    if (info) {
        Zjson_ObjectAdd(info, "Date", Zjson_CreateNumberX(int64_t(Zos_Time(nullptr))));
        Zjson_ObjectAdd(info, "Brand", Zjson_CreateString(Mdm_GetBrand()));
        Zjson_ObjectAdd(info, "Model", Zjson_CreateString(Mdm_GetModel()));
        Zjson_ObjectAdd(info, "Ver", Zjson_CreateString(Mdm_GetOsName()));
        Zjson_ObjectAdd(info, "AppVer", Zjson_CreateString(Ziz_CliCfgGetAppVerInner()));
        if (char *text = Zjson_PrintSysStr(info, 1)) {
            Ziz_UeSetPropertyInner(0, "Public.LoginInfo", text);
            Zos_SysStrFree(text);
        }
        Zjson_Delete(info);
    }
    Ziz_UeSetPropertyInner(0, "StrangerForbid", Ziz_UeDbGetStrangerForbid() ? "T" : "F");
}

// The system allocator makes no empty strings: "" stands for none.
const char *gabOrEmpty(char *text)
{
    if (!text)
        return "";
    Ziz_GabAddSysStr(text);
    return text;
}

// One automatic creation per start: a login that fails with 57604 again creates nothing.
std::atomic<bool> g_deviceCreated{false};

std::string deviceAccountId()
{
    const char *dev = Ziz_CliGetDevIdInner();
    const char *type = Ziz_UeDbGetIdTypeX();
    const char *id = Ziz_UeDbGetId();
    if (!dev || !*dev || !type || !*type || !id || strcmp(id, dev) != 0)
        return std::string();
    return id;
}

// The app gives a device account no password: it gets a random one of its own, kept
// (enciphered) in the account settings for its creation and every later login.
bool ensureDevicePassword()
{
    const char *stored = Ziz_UeDbGetPassword();
    if (stored && *stored)
        return true;
    unsigned char bits[16];
    if (RAND_bytes(bits, sizeof bits) != 1)
        return false;
    static const char kHex[] = "0123456789abcdef";
    char text[2 * sizeof bits + 1];
    for (size_t i = 0; i < sizeof bits; ++i) {
        text[2 * i] = kHex[bits[i] >> 4];
        text[2 * i + 1] = kHex[bits[i] & 0xF];
    }
    text[sizeof text - 1] = '\0';
    OPENSSL_cleanse(bits, sizeof bits);
    const int rc = Ziz_UeDbSetPassword(text);
    OPENSSL_cleanse(text, sizeof text);
    if (rc != 0)
        return false;
    Ziz_ProfSaveProvision();
    return true;
}

} // namespace

extern "C" {

void Ziz_UePostNtfn(const char *pcName, unsigned long ulCookie, int bCode, uint32_t iCode, const char *pcReason)
{
    ST_RSD_NTFN *n = Rsd_NtfnCreate(pcName);
    if (!n) {
        ZIZ_LOGE("UePostNtfn create %s.", pcName);
        return;
    }
    Rsd_NtfnSetCookie(n, ulCookie);
    if (bCode)
        Rsd_NtfnAddNum(n, ZIZ_KEY_STATUS_CODE, iCode);
    if (pcReason)
        Rsd_NtfnAddStr(n, ZIZ_KEY_REASON, pcReason);
    if (Rsd_EnbPostNtfn(n) != 0)
        ZIZ_LOGE("UePostNtfn post %s.", pcName);
}

uint32_t Ziz_UeReasonCode(int iColumn, uint32_t iReason, const char *pcText, int *pbKept)
{
    int kept = 0;
    uint32_t code = ZIZ_CODE_OTHER;
    if (iReason >= 13 && iReason <= 20) {
        code = ZIZ_CODE_TOKEN_FIRST + (iReason - 13);
    } else {
        switch (iReason) {
        case 1:
            code = iColumn == ZIZ_UE_COL_LOGGED_OUT && pcText && strstr(pcText, "account-deleted-error")
                       ? ZIZ_CODE_DELETED
                       : ZIZ_CODE_KICKED;
            break;
        case 2: code = iColumn == ZIZ_UE_COL_PROVISION ? ZIZ_CODE_OTHER : ZIZ_CODE_NO_ACCOUNT; break;
        case 3: code = iColumn == ZIZ_UE_COL_PROVISION ? ZIZ_CODE_OTHER : ZIZ_CODE_BANNED; break;
        case 4:
            code = iColumn == ZIZ_UE_COL_LOGIN_FAILED ? ZIZ_CODE_DELETED
                   : iColumn == ZIZ_UE_COL_LOGGED_OUT ? ZIZ_CODE_KICKED
                                                      : ZIZ_CODE_OTHER;
            break;
        case 5: code = ZIZ_CODE_AUTH_FAIL; break;
        case 6:
            code = iColumn == ZIZ_UE_COL_LOGGED_OUT ? ZIZ_CODE_OTHER : ZIZ_CODE_NETWORK;
            kept = 1;
            break;
        case 7:
            code = iColumn == ZIZ_UE_COL_PROVISION ? ZIZ_CODE_INVALID_APPKEY : ZIZ_CODE_OTHER;
            kept = 1;
            break;
        case 8: code = ZIZ_CODE_INVALID_DOMAIN; break;
        case 9:
            code = iColumn == ZIZ_UE_COL_LOGGED_OUT ? ZIZ_CODE_OTHER : ZIZ_CODE_SERVER_BUSY;
            kept = 1;
            break;
        case 11:
            code = iColumn == ZIZ_UE_COL_PROVISION ? ZIZ_CODE_PROV_ARC11 : ZIZ_CODE_OTHER;
            kept = 1;
            break;
        default: kept = 1; break;
        }
    }
    if (pbKept)
        *pbKept = kept;
    return code;
}

int Ziz_CliLogin(unsigned int iType, const char *pcAddr)
{
    Zos_DiagEvent("Ziz_CliLogin");
    return Ziz_UeLogin(iType, pcAddr);
}

int Ziz_UeLogin(unsigned int iType, const char *pcAddr)
{
    const char *call = "Ziz_CliLogin";
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || !env->ucStarted) {
        ZIZ_LOGE("CliLogin not start.");
        Ziz_SetLastError(env ? "Ziz.InvState" : "Ziz.NoEnv");
        Zos_DiagEvent("Ziz_CliLogin.Ziz.InvState");
        return 1;
    }
    ZIZ_LOGI("CliLogin type %u address <%s>.", iType, pcAddr ? pcAddr : "");
    if (env->ucLoginState >= ZIZ_UE_LOGIN_LOGINING)
        return refuse(call, "CliLogin already login.", "Ziz.InAuth");
    if (!env->ucProvisioned) {
        ZIZ_LOGI("CliLogin wait provision.");
        return int(Ziz_UeProvisionPark(Ziz_UeLoginOnArcDidProvision, "%u %s", iType, pcAddr ? pcAddr : ""));
    }
    if (rsaMode() && !Ziz_UeAuthIsValid()) {
        if (env->ucLoginState == ZIZ_UE_LOGIN_WAIT_AUTH)
            return refuse(call, "CliLogin auth failed.", "Ziz.AuthFail");
        env->uiLoginType = iType;
        Ziz_UeAuthSetPeriod(nullptr, 0, 0);
        if (!Arc_AcRetainUserEntry())
            return refuse(call, "CliLogin no UserEntryAgent.", "Ziz.NoAgent");
        const char *id = Ziz_UeDbGetId();
        if (!id || !*id)
            return refuse(call, "CliLogin no account.", "Ziz.NoAccount");
        // In state 1 before the request: its reply is handled on the UI task, which may run first.
        setLoginState(env, ZIZ_UE_LOGIN_WAIT_AUTH);
        if (Ziz_UeRequestAuthNonce() != 0) {
            setLoginState(env, ZIZ_UE_LOGIN_IDLE);
            return refuse(call, "CliLogin authorization request.", "Ziz.NoAgent");
        }
        ZIZ_LOGI("CliLogin authorization required.");
        return 0;
    }
    Zos_ModSubEvnt(Arc_AcFormatEvent(ARC_EVNT_STATE_CHANGED), ZOS_TASK_ID_UI, 0, Ziz_EhCb(Ziz_CliAcStatusChanged));
    const std::string type = Ziz_UeDbGetIdTypeX() ? Ziz_UeDbGetIdTypeX() : "";
    // Without a type the id would go out as "(null):id", which no account has.
    if (type.empty())
        return refuse(call, "CliLogin no id type.", "Ziz.InvId");
    const std::string id = Ziz_UeDbGetId() ? Ziz_UeDbGetId() : "";
    if (id.empty())
        return refuse(call, "CliLogin no username.", "Ziz.InvId");
    std::string pwd = Ziz_UeDbGetPasswordX() ? Ziz_UeDbGetPasswordX() : "";
    if (pwd.empty())
        return refuse(call, "CliLogin no password.", "Ziz.NoPwd");
    // The length only: a digest of a short password gives it away.
    ZIZ_LOGI("CliLogin password length <%u>.", unsigned(pwd.size()));
    Arc_CfgSetAcUserId((type + ":" + id).c_str());
    Arc_CfgSetAcUserPwd(pwd.c_str());
    memset(pwd.data(), 0, pwd.size());
    Arc_CfgSetAcRealm(Ziz_UeDbGetRealm());
    Ziz_UeUploadDevInfo();
    setLoginState(env, ZIZ_UE_LOGIN_LOGINING);
    if (Arc_AcSignIn(iType & 1u) != 0) {
        // A refused sign-in never reports a state: left in state 2, every later login was refused.
        ZIZ_LOGE("CliLogin sign in refused.");
        setLoginState(env, ZIZ_UE_LOGIN_IDLE);
        Ziz_UePostNtfn(ZIZ_NTFN_LOGIN_FAIL, 0, 1, ZIZ_CODE_OTHER, nullptr);
    }
    return 0;
}

int Ziz_UeUploadDevInfo(void)
{
    static const char *const kKeys[] = {"DeviceInfo.TERMINAL_SW_VERSION", "DeviceInfo.TERMINAL_MODEL",
                                        "DeviceInfo.TERMINAL_VENDOR",     "DeviceInfo.LANG",
                                        "DeviceInfo.CLIENT_VERSION",      "DeviceInfo.CLIENT_VENDOR"};
    ZJSON *info = Zjson_CreateObject();
    if (!info)
        return 1;
    for (const char *k : kKeys) {
        const char *v = Ziz_ProfDbGetExtParm(k);
        if (v && *v)
            Zjson_ObjectAdd(info, k, Zjson_CreateString(v));
    }
    if (Arc_AcSetDevInfo(info) != 0)
        ZIZ_LOGE("UeUploadDevInfo set info.");
    else
        ZIZ_LOGI("UeUploadDevInfo set info.");
    Zjson_Delete(info);
    return 0;
}

int Ziz_CliLogout(void)
{
    const char *call = "Ziz_CliLogout";
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env) {
        ZIZ_LOGE("CliLogout invalid state.");
        Ziz_SetLastError("Ziz.NoEnv");
        return 1;
    }
    if (!env->ucStarted) {
        ZIZ_LOGE("CliLogout invalid state.");
        Ziz_SetLastError("Ziz.InvState");
        return 1;
    }
    Zos_DiagEvent(call);
    switch (env->ucLoginState) {
    case ZIZ_UE_LOGIN_IDLE:
    case ZIZ_UE_LOGIN_LOGOUTING:
        refuse(call, "CliLogout already logout.", "Ziz.InvState");
        if (rsaMode())
            clearPeriod();
        return 1;
    case ZIZ_UE_LOGIN_WAIT_AUTH:
        clearPeriod();
        if (env->zAuthTimer != ZIZ_TIMER_NONE && Zos_TimerIsRun(env->zAuthTimer)) {
            Ziz_UePostNtfn(ZIZ_NTFN_LOGIN_FAIL, 0, 1, ZIZ_CODE_OTHER, nullptr);
            Ziz_UePostNtfn(ZIZ_NTFN_DID_LOGOUT, 0, 0, 0, nullptr);
            setLoginState(env, ZIZ_UE_LOGIN_IDLE);
            ZIZ_LOGI("CliLogout in wait auth code.");
        } else {
            setLoginState(env, ZIZ_UE_LOGIN_LOGOUTING);
            ZIZ_LOGI("CliLogout in auth.");
        }
        return 0;
    case ZIZ_UE_LOGIN_LOGINING:
        if (rsaMode())
            clearPeriod();
        setLoginState(env, ZIZ_UE_LOGIN_LOGOUTING);
        ZIZ_LOGI("CliLogout in logining.");
        return 0;
    default:
        if (rsaMode())
            clearPeriod();
        setLoginState(env, ZIZ_UE_LOGIN_LOGOUTING);
        clearConfig();
        if (Arc_AcSignOut() == 0) {
            ZIZ_LOGI("CliLogout.");
            return 0;
        }
        setLoginState(env, ZIZ_UE_LOGIN_IDLE);
        return refuse(call, "CliLogout failed.", "Ziz.Internal");
    }
}

void Ziz_CliAcStatusChanged(const char *, uint64_t ullCookie, uintptr_t iState, uintptr_t iReason,
                            const char *pcText)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || !env->ucStarted) {
        ZIZ_LOGI("CliAcStatusChanged invalid state.");
        return;
    }
    const uint32_t state = uint32_t(iState);
    const uint32_t reason = uint32_t(iReason);
    const char *text = pcText && *pcText ? pcText : nullptr;
    ZIZ_LOGI("CliAcStatusChanged login %u arc %d reason %u.", env->ucLoginState, int32_t(state), reason);
    int kept = 0;
    switch (env->ucLoginState * 10 + (state <= 3 ? state : 9)) {
    case 23:
        Ziz_ProfDbSetExtParm("Ziz.DevChged", "0");
        setLoginState(env, ZIZ_UE_LOGIN_LOGINED);
        Ziz_UePostNtfn(ZIZ_NTFN_LOGIN_OK, 0, 0, 0, nullptr);
        cacheConfig();
        Ziz_UeProvApplyPending();
        ZizUeMgr::Init();
        setLoginProps();
        break;
    case 20: {
        const uint32_t code = Ziz_UeReasonCode(ZIZ_UE_COL_LOGIN_FAILED, reason, pcText, &kept);
        Ziz_UePostNtfn(ZIZ_NTFN_LOGIN_FAIL, 0, 1, code, text);
        if (rsaMode() && !kept)
            Ziz_UeAuthSetPeriod(nullptr, 0, 0);
        clearConfig();
        Ziz_ProfSaveProvision();
        setLoginState(env, ZIZ_UE_LOGIN_IDLE);
        break;
    }
    case 33:
        Ziz_UePostNtfn(ZIZ_NTFN_RECONNECT_OK, 0, 0, 0, nullptr);
        cacheConfig();
        break;
    case 32:
        Ziz_UePostNtfn(ZIZ_NTFN_RECONNECTING, 0, 1, reason == 12 ? ZIZ_CODE_TOKEN_MISMATCH : ZIZ_CODE_NETWORK,
                       pcText ? pcText : "");
        break;
    case 30: {
        const uint32_t code = Ziz_UeReasonCode(ZIZ_UE_COL_LOGGED_OUT, reason, pcText, &kept);
        clearConfig();
        if (rsaMode() && !kept)
            Ziz_UeAuthSetPeriod(nullptr, 0, 0);
        Ziz_ProfSaveProvision();
        ZizUeMgr::Destroy();
        Ziz_UePostNtfn(ZIZ_NTFN_LOGOUTED, 0, 1, code, reason == 1 ? text : nullptr);
        setLoginState(env, ZIZ_UE_LOGIN_IDLE);
        break;
    }
    case 43:
        Ziz_UePostNtfn(ZIZ_NTFN_LOGIN_OK, 0, 0, 0, nullptr);
        if (Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(Ziz_UeSignOut), "%zu",
                           size_t(ullCookie)) != 0)
            ZIZ_LOGE("CliAcStatusChanged post signout.");
        ZIZ_LOGI("CliAcStatusChanged signout.");
        break;
    case 40:
        cacheConfig();
        ZizUeMgr::Destroy();
        Ziz_UePostNtfn(ZIZ_NTFN_DID_LOGOUT, 0, 1, ZIZ_CODE_LOGOUT, nullptr);
        setLoginState(env, ZIZ_UE_LOGIN_IDLE);
        break;
    default: break;
    }
}

void Ziz_UeSignOut(size_t zCookie)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env || !env->ucStarted) {
        ZIZ_LOGI("UeSignOut invalid state.");
        return;
    }
    if (Arc_AcSignOut() == 0)
        return;
    ZIZ_LOGE("UeSignOut signout failed.");
    Ziz_UePostNtfn(ZIZ_NTFN_DID_LOGOUT, zCookie, 1, ZIZ_CODE_SIGNOUT_REFUSED, nullptr);
    ZizUeMgr::Destroy();
    setLoginState(env, ZIZ_UE_LOGIN_IDLE);
}

void Ziz_UeLoginAsync(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (env && env->ucStarted) {
        if (Ziz_UeLogin(env->uiLoginType, "0.0.0.0") == 0)
            return;
    } else {
        ZIZ_LOGI("UeLogin start.");
    }
    Ziz_UePostNtfn(ZIZ_NTFN_LOGIN_FAIL, 0, 0, 0, nullptr);
}

void Ziz_UeOnLoginOk(const char *, unsigned long, ZJSON *)
{
    if (!Arc_AcRetainClient()) {
        ZIZ_LOGI("UeOnLoginOk no client.");
        return;
    }
    if (Ziz_UeAddOnlineReceivers() != 0)
        ZIZ_LOGE("UeInit add listener.");
}

uint32_t Ziz_UeModStart(void)
{
    Rsd_EnbRegNtfnCb(ZIZ_NTFN_LOGIN_OK, Ziz_UeOnLoginOk);
    Rsd_EnbRegNtfnCb(ZIZ_NTFN_LOGIN_FAIL, Ziz_UeOnLoginFail);
    Ziz_UeAutoReset();
    return 0;
}

uint32_t Ziz_UeModStop(void)
{
    Rsd_EnbUnRegNtfnCb(ZIZ_NTFN_LOGIN_OK, Ziz_UeOnLoginOk);
    Rsd_EnbUnRegNtfnCb(ZIZ_NTFN_LOGIN_FAIL, Ziz_UeOnLoginFail);
    Ziz_UeDropWaiting();
    return 0;
}

const char *Ziz_UeGetUriInner(void) { return gabOrEmpty(Arc_AcGetAid()); }
const char *Ziz_UeGetUidInner(void) { return gabOrEmpty(Arc_AcGetUid()); }

const char *Ziz_UeGetIdInner(void)
{
    char *aid = Arc_AcGetAid();
    if (!aid)
        return nullptr;
    const char *colon = strchr(aid, ':');
    const char *at = strrchr(aid, '@');
    if (!colon || !at || at < colon) {
        Zos_SysStrFree(aid);
        return nullptr;
    }
    char *id = Zos_SysStrNAlloc(colon + 1, size_t(at - colon - 1));
    Zos_SysStrFree(aid);
    return gabOrEmpty(id);
}

// Nothing of the password is logged.
uint32_t Ziz_UeSetClientPassword(const char *pcPassword)
{
    Common::Handle<Client::Client> c = Arc_AcRetainClient();
    if (!c)
        return 1;
    c->setClientPassword(pcPassword ? pcPassword : "");
    return 0;
}

const char *Ziz_UeGetUri(void) { return Ziz_UeGetUriInner(); }
const char *Ziz_UeGetUid(void) { return Ziz_UeGetUidInner(); }
const char *Ziz_UeGetId(void) { return Ziz_UeGetIdInner(); }
const char *Ziz_UeGetCC(void) { return gabOrEmpty(Arc_AcGetCc()); }

void Ziz_UeAutoReset(void) { g_deviceCreated = false; }

void Ziz_UeAutoLogin(void)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    // The app's own login (running or parked) goes first; an app account waits for the app.
    if (!env || !env->ucStarted || env->ucLoginState != ZIZ_UE_LOGIN_IDLE ||
        Ziz_UeProvHasParked(Ziz_UeLoginOnArcDidProvision) || deviceAccountId().empty())
        return;
    if (!Ziz_UeDbGetRsaMode() && !ensureDevicePassword()) {
        ZIZ_LOGE("UeAutoLogin no password.");
        Ziz_UePostNtfn(ZIZ_NTFN_LOGIN_FAIL, 0, 1, ZIZ_CODE_OTHER, nullptr);
        return;
    }
    ZIZ_LOGI("UeAutoLogin device account.");
    if (Ziz_UeLogin(Ziz_CliDbGetForceLogin() ? 1u : 0u, "0.0.0.0") != 0) {
        ZIZ_LOGE("UeAutoLogin refused.");
        Ziz_UePostNtfn(ZIZ_NTFN_LOGIN_FAIL, 0, 1, ZIZ_CODE_OTHER, nullptr);
    }
}

void Ziz_UeOnLoginFail(const char *, unsigned long, ZJSON *pstInfo)
{
    ZJSON *code = pstInfo ? Zjson_ObjectGet(pstInfo, ZIZ_KEY_STATUS_CODE) : nullptr;
    int64_t value = 0;
    if (!code || Zjson_ValueGetNumberX(code, &value) != 0 || value != int64_t(ZIZ_CODE_NO_ACCOUNT))
        return;
    const std::string id = deviceAccountId();
    if (id.empty() || g_deviceCreated.exchange(true))
        return;
    ZIZ_LOGI("UeOnLoginFail create the device account.");
    const char *pwd = Ziz_UeDbGetPassword();
    std::string password = pwd ? pwd : "";
    const int rc = Ziz_UeCreateInner(0, id.c_str(), password.c_str());
    OPENSSL_cleanse(password.data(), password.size());
    // A refusal posts nothing of its own; the engine waits for one of the two outcomes.
    if (rc != 0)
        Ziz_UeNotify(ZIZ_UE_NTFN_CREATE_FAIL, 0, ZIZ_UE_REASON_NO_AGENT);
}

} // extern "C"
