// Account settings: named extension parameters of the current profile, with
// the id types, the enciphered secrets and the authorization period's timer.
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "util/zjson.h"
#include "ziz/msp/msp.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_db_impl.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_util.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_task.h"
#include "zos/zos_time.h"
#include "zos/zos_timer.h"

namespace {

std::recursive_mutex &lock()
{
    static std::recursive_mutex *m = new std::recursive_mutex;
    return *m;
}
using Guard = std::lock_guard<std::recursive_mutex>;

struct IdType {
    const char *name;
    const char *key;
};
// Numbers 1 to 16, in order.
const IdType kIdTypes[] = {
    {"phone", "Arc.Phone"},       {"email", "Arc.EMail"},     {"username", "Arc.UserName"},
    {"uid", "Arc.PriavteId"},     {"facebook", "Arc.Facebook"}, {"twitter", "Arc.Twitter"},
    {"snapchat", "Arc.Snapchat"}, {"instagram", "Arc.Instagram"}, {"weibo", "Arc.Weibo"},
    {"wechat", "Arc.Wechat"},     {"qq", "Arc.Qq"},           {"app", "Arc.App"},
    {"google", "Arc.Google"},     {"huawei", "Arc.Huawei"},   {"alipay", "Arc.Alipay"},
    {"ephone", "Arc.Ephone"},
};
constexpr int kIdTypeCount = int(sizeof kIdTypes / sizeof kIdTypes[0]);

const char *const kReservedPrefixes[] = {"Arc.", "Auth.", "Ue.", "Ziz.", "Diag."};

bool reserved(const char *name)
{
    for (const char *p : kReservedPrefixes)
        if (strncmp(name, p, strlen(p)) == 0)
            return true;
    return false;
}

int idTypeNumber(const char *name)
{
    for (int i = 0; i < kIdTypeCount; ++i)
        if (strcmp(kIdTypes[i].name, name) == 0)
            return i + 1;
    return 0;
}

// The calling thread's copies of what it read, one per key.
thread_local std::map<std::string, std::string> t_read;

// Whether the value was present; `out` the (deciphered) text.
bool read(const char *key, std::string &out, int *pbDec = nullptr)
{
    Guard g(lock());
    const char *v = Ziz_ProfDbGetExtParmInner(key, pbDec);
    if (!v)
        return false;
    out.assign(v);
    return true;
}

const char *get(const char *key)
{
    std::string v;
    if (!read(key, v))
        return nullptr;
    std::string &slot = t_read[key];
    slot.swap(v);
    return slot.c_str();
}

int set(const char *key, const char *value, bool encipher = false)
{
    Guard g(lock());
    return Ziz_ProfDbSetExtParmInner(key, value, encipher ? 1 : 0);
}

// Only the one text turns the switch from its default.
int getSwitch(const char *key, bool dftOn)
{
    std::string v;
    if (!read(key, v))
        return dftOn ? 1 : 0;
    return dftOn ? (v == "0" ? 0 : 1) : (v == "1" ? 1 : 0);
}

int setSwitch(const char *key, int on) { return set(key, on ? "1" : "0"); }

// A changed connection setting makes the cached app configuration stale.
int setClearingConfig(const char *key, const char *value, bool encipher)
{
    Guard g(lock());
    std::string old;
    const bool had = read(key, old);
    if (had != (value != nullptr) || (value && old != value))
        set("Arc.Config", nullptr);
    return set(key, value, encipher);
}

uint64_t readSeconds(const char *key)
{
    std::string v;
    if (!read(key, v) || v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return strtoull(v.c_str(), nullptr, 10);
}

uint64_t nowSec()
{
    const int64_t t = Zos_Time(nullptr);
    return t > 0 ? uint64_t(t) : 0;
}

// The client's single authorization timer, (re)started for `secs` with `tag`; 0 also when it cannot be made.
uint32_t restartTimer(uint32_t tag, uint64_t secs, const char *who)
{
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return 0;
    if (env->zAuthTimer == ZIZ_TIMER_NONE) {
        uint32_t id = ZIZ_TIMER_NONE;
        if (Zos_TimerCreate(ZOS_TASK_ID_UI, 0, &id) != 0) {
            ZIZ_LOGE("%s create timer", who);
            return 0;
        }
        env->zAuthTimer = id;
    }
    if (Zos_TimerIsRun(env->zAuthTimer))
        Zos_TimerStop(env->zAuthTimer);
    // A period beyond the timer's reach ends early: the expiry looks again.
    const uint64_t maxSec = 0x7FFFFFFFu / 1000u;
    const uint32_t ms = uint32_t((secs > maxSec ? maxSec : secs) * 1000u);
    if (Zos_TimerStart(env->zAuthTimer, tag, ms, 0, Ziz_UeAuthExpired) != 0) {
        ZIZ_LOGE("%s start timer", who);
        return 0;
    }
    ZIZ_LOGI("%s expired in %d secs", who, int(ms / 1000u));
    return 0;
}

uint32_t startAuthTimer(uint64_t end, const char *who)
{
    const uint64_t now = nowSec();
    const uint64_t secs = end < now + ZIZ_UE_AUTH_MIN_SEC ? ZIZ_UE_AUTH_MIN_SEC : end - now;
    return restartTimer(ZIZ_UE_TMR_AUTH, secs, who);
}

uint32_t onAuthExpired()
{
    {
        Guard g(lock());
        const uint64_t end = readSeconds("Auth.End");
        if (end && nowSec() < end) {
            startAuthTimer(end, "UeAuthExpired");
            return 0;
        }
        Ziz_UeAuthSetPeriod("", 0, 0);
        Ziz_ProfSave();
    }
    Rsd_EnbLeaveNtfn(ZIZ_UE_AUTH_EXPIRED_NTFN, 0, nullptr);
    return 0;
}

uint32_t onWaitCodeExpired()
{
    Ziz_UePromptAuthCodeInner(nullptr);
    return 0;
}

// A garbage-list copy handed to the app.
const char *gabCopy(const std::string &text)
{
    char *s = Zos_SysStrAlloc(text.c_str());
    if (!s)
        return nullptr;
    Ziz_GabAddSysStr(s);
    return s;
}

} // namespace

extern "C" {

#define ZIZ_UE_TEXT_KEY(Name, Key)                                             \
    int Ziz_UeDbSet##Name(const char *pcValue) { return set(Key, pcValue); } \
    const char *Ziz_UeDbGet##Name(void) { return get(Key); }
ZIZ_UE_TEXT_KEY(UserName, "Arc.UserName")
ZIZ_UE_TEXT_KEY(Phone, "Arc.Phone")
ZIZ_UE_TEXT_KEY(Email, "Arc.EMail")
ZIZ_UE_TEXT_KEY(Uid, "Arc.PriavteId")
ZIZ_UE_TEXT_KEY(Realm, "Arc.Realm")
ZIZ_UE_TEXT_KEY(Facebook, "Arc.Facebook")
ZIZ_UE_TEXT_KEY(Twitter, "Arc.Twitter")
ZIZ_UE_TEXT_KEY(Snapchat, "Arc.Snapchat")
ZIZ_UE_TEXT_KEY(Instagram, "Arc.Instagram")
ZIZ_UE_TEXT_KEY(Weibo, "Arc.Weibo")
ZIZ_UE_TEXT_KEY(Wechat, "Arc.Wechat")
ZIZ_UE_TEXT_KEY(Qq, "Arc.Qq")
ZIZ_UE_TEXT_KEY(App, "Arc.App")
ZIZ_UE_TEXT_KEY(Google, "Arc.Google")
ZIZ_UE_TEXT_KEY(Huawei, "Arc.Huawei")
ZIZ_UE_TEXT_KEY(Alipay, "Arc.Alipay")
ZIZ_UE_TEXT_KEY(Ephone, "Arc.Ephone")
ZIZ_UE_TEXT_KEY(Config, "Arc.Config")
ZIZ_UE_TEXT_KEY(PublicHost, "Arc.PublicHost")
ZIZ_UE_TEXT_KEY(CC, "Arc.CC")
ZIZ_UE_TEXT_KEY(AuthCountryCode, "Ziz.Auth.CC")
ZIZ_UE_TEXT_KEY(ChannelUid, "Ue.ChannelUid")
ZIZ_UE_TEXT_KEY(Version, "Ue.Version")
ZIZ_UE_TEXT_KEY(PlatForm, "Ue.PlatForm")
ZIZ_UE_TEXT_KEY(DiagConfig, "Diag.Config")
#undef ZIZ_UE_TEXT_KEY

#define ZIZ_UE_INNER(Name) \
    int Ziz_UeDbSet##Name##Inner(const char *pcId) { return Ziz_UeDbSet##Name(pcId); }
ZIZ_UE_ID_SETTERS(ZIZ_UE_INNER)
#undef ZIZ_UE_INNER

int Ziz_UeDbSetUdid(const char *pcValue) { return set("Arc.Udid", pcValue); }
int Ziz_UeDbSetUdidInner(const char *pcId) { return Ziz_UeDbSetUdid(pcId); }

int Ziz_UeDbSetIdByTypeInner(const char *pcType, const char *pcId)
{
    // In the order of the id types, numbers 1 to 16.
    using Setter = int (*)(const char *);
#define ZIZ_UE_INNER(Name) Ziz_UeDbSet##Name##Inner,
    static const Setter kSetters[] = {ZIZ_UE_ID_SETTERS(ZIZ_UE_INNER)};
#undef ZIZ_UE_INNER
    static_assert(sizeof kSetters / sizeof kSetters[0] == kIdTypeCount);
    if (!pcType) {
        ZIZ_LOGE("UeDbSetIdByTypeInner null id type.");
        return 1;
    }
    const int n = idTypeNumber(pcType);
    return n ? kSetters[n - 1](pcId) : Ziz_UeDbSetUdidInner(pcId);
}
const char *Ziz_UeDbGetUdid(const char *pcKey)
{
    // An id stored by Ziz_UeDbSetUdids, never one of the account's own settings: those hold the
    // secrets, deciphered on reading (the password even in RSA mode).
    if (pcKey && reserved(pcKey) && strcmp(pcKey, "Arc.Udid") != 0) {
        ZIZ_LOGE("UeDbGetUdid refused key <%s>.", pcKey);
        return nullptr;
    }
    return get(pcKey ? pcKey : "Arc.Udid");
}

#define ZIZ_UE_SWITCH_KEY(Name, Key, DftOn)                              \
    int Ziz_UeDbSet##Name(int bOn) { return setSwitch(Key, bOn); }       \
    int Ziz_UeDbGet##Name(void) { return getSwitch(Key, DftOn); }
ZIZ_UE_SWITCH_KEY(RsaMode, "Arc.RsaMode", false)
ZIZ_UE_SWITCH_KEY(StrangerForbid, "Ue.StrangerForbid", false)
ZIZ_UE_SWITCH_KEY(AgentStable, "Arc.AgentStable", false)
ZIZ_UE_SWITCH_KEY(ChannelEnable, "Ue.UseChannel", true)
ZIZ_UE_SWITCH_KEY(NetworkQualityEnable, "Ue.GetNetworkQuality", false)
ZIZ_UE_SWITCH_KEY(SkipClientLoad, "Ue.SkipClientLoad", false)
ZIZ_UE_SWITCH_KEY(GroupMessageRecvEnable, "Ue.GroupMessageReceive", true)
#undef ZIZ_UE_SWITCH_KEY

int Ziz_UeDbSetAppKey(const char *pcValue) { return setClearingConfig("Arc.AppKey", pcValue, true); }
const char *Ziz_UeDbGetAppKey(void) { return get("Arc.AppKey"); }
int Ziz_UeDbSetNetwork(const char *pcValue) { return setClearingConfig("Arc.Network", pcValue, false); }
const char *Ziz_UeDbGetNetwork(void) { return get("Arc.Network"); }
int Ziz_UeDbSetAccessKeyId(const char *pcValue) { return setClearingConfig("Arc.AccessKeyId", pcValue, false); }
const char *Ziz_UeDbGetAccessKeyId(void) { return get("Arc.AccessKeyId"); }
int Ziz_UeDbSetAccessKeySecret(const char *pcValue)
{
    return setClearingConfig("Arc.AccessKeySecret", pcValue, true);
}
const char *Ziz_UeDbGetAccessKeySecret(void) { return get("Arc.AccessKeySecret"); }
int Ziz_UeDbSetEntry(const char *pcValue) { return setClearingConfig("Arc.Entry", pcValue, false); }
const char *Ziz_UeDbGetEntry(void) { return get("Arc.Entry"); }

const char *Ziz_UeDbIdKey(const char *pcType)
{
    if (!pcType)
        return nullptr;
    const int n = idTypeNumber(pcType);
    return n ? kIdTypes[n - 1].key : pcType;
}

int Ziz_UeDbSetIdType(int iType)
{
    if (iType < 1 || iType > kIdTypeCount || iType == 4) {
        ZIZ_LOGE("UeSetIdType invalid %d.", iType);
        return 1;
    }
    return set("Arc.IdType", kIdTypes[iType - 1].name);
}

int Ziz_UeDbSetIdTypeX(const char *pcType)
{
    if (!pcType || !*pcType) {
        ZIZ_LOGE("UeDbSetIdTypeInnerX null id type.");
        return 1;
    }
    // A type is read as a setting's name: one of the account's own would give that setting away.
    if (reserved(pcType)) {
        ZIZ_LOGE("UeDbSetIdTypeInnerX reserved id type <%s>.", pcType);
        return 1;
    }
    return set("Arc.IdType", pcType);
}

const char *Ziz_UeDbGetIdTypeX(void) { return get("Arc.IdType"); }

int Ziz_UeDbGetIdType(void)
{
    std::string t;
    if (!read("Arc.IdType", t) || t.empty())
        return 0;
    const int n = idTypeNumber(t.c_str());
    return n ? n : ZIZ_UE_IDTYPE_OTHER;
}

const char *Ziz_UeDbGetId(void)
{
    std::string t;
    if (!read("Arc.IdType", t) || t.empty() || (!idTypeNumber(t.c_str()) && reserved(t.c_str())))
        return nullptr;
    return get(Ziz_UeDbIdKey(t.c_str()));
}

const char *Ziz_UeDbGetAccountId(void)
{
    std::string type, id, realm;
    {
        Guard g(lock());
        read("Arc.IdType", type);
        const char *key = idTypeNumber(type.c_str()) ? Ziz_UeDbIdKey(type.c_str()) : "Arc.Udid";
        if (!type.empty())
            read(key, id);
        read("Arc.Realm", realm);
    }
    if (type.empty() || id.empty() || realm.empty()) {
        ZIZ_LOGE("UeDbGetAccountId no id or realm.");
        return nullptr;
    }
    return gabCopy("[" + type + ":" + id + "@" + realm + "]");
}

int Ziz_UeDbSetUdids(const char *pcJson)
{
    if (!pcJson || !*pcJson)
        return 0;
    ZJSON *root = Zjson_Parse(nullptr, pcJson, uint32_t(strlen(pcJson)));
    if (!root || Zjson_ValueGetType(root) != ZJSON_OBJECT) {
        if (root)
            Zjson_Delete(root);
        ZIZ_LOGE("Ziz_UeDbSetUdids invalid parameter.");
        return 1;
    }
    const uint32_t n = Zjson_ObjectSize(root);
    int r = 0;
    for (uint32_t i = 0; i < n && r == 0; ++i) {
        ZJSON *m = Zjson_ObjectEnum(root, i);
        const char *name = m ? Zjson_ValueGetName(m) : nullptr;
        if (!name || !*name || reserved(name)) {
            ZIZ_LOGE("Ziz_UeDbSetUdids refused member <%s>.", name ? name : "");
            r = 1;
        }
    }
    for (uint32_t i = 0; i < n && r == 0; ++i) {
        ZJSON *m = Zjson_ObjectEnum(root, i);
        if (Zjson_ValueGetType(m) != ZJSON_STRING)
            continue;
        const char *value = Zjson_ValueGetString(m);
        if (set(Zjson_ValueGetName(m), value ? value : "") != 0)
            r = 1;
    }
    Zjson_Delete(root);
    return r;
}

int Ziz_UeDbSetAuthLanguage(const char *pcLang)
{
    if (pcLang && strcmp(pcLang, "en") != 0 && strcmp(pcLang, "zh") != 0) {
        ZIZ_LOGE("UeDbSetAuthLanguage invalid language.");
        return 1;
    }
    return set("Ziz.Auth.Lang", pcLang);
}

const char *Ziz_UeDbGetAuthLanguage(void) { return get("Ziz.Auth.Lang"); }

namespace {
bool readPassword(std::string &out);
} // namespace

int Ziz_UeDbSetPassword(const char *pcPassword)
{
    Guard g(lock());
    const unsigned len = pcPassword ? unsigned(strlen(pcPassword)) : 0u;
    ZIZ_LOGI("UeDbSetPassword length <%u>.", len);
    if (Ziz_UeDbGetRsaMode()) {
        ZIZ_LOGW("UeDbSetPassword forbided in RSA mode.");
        return 1;
    }
    std::string old;
    const bool changed = !readPassword(old) || old != (pcPassword ? pcPassword : "");
    memset(old.data(), 0, old.size());
    if (changed && Ziz_UeSetClientPassword(pcPassword ? pcPassword : "") == 0)
        ZIZ_LOGI("UeDbSetPassword set Client Password, length <%u>.", len);
    return set("Arc.Password", pcPassword, true);
}

namespace {

// The stored password in the clear: the enciphered form, the older DES form or as stored.
bool readPassword(std::string &out)
{
    int dec = 0;
    if (!read("Arc.Password", out, &dec))
        return false;
    if (dec)
        return true;
    char *plain = nullptr;
    if (!out.empty() && Msp_DecStr(out.data(), uint32_t(out.size()), &plain) == 0 && plain) {
        out.assign(plain);
        memset(plain, 0, strlen(plain));
        Zos_SysStrFree(plain);
    }
    return true;
}

} // namespace

const char *Ziz_UeDbGetPassword(void)
{
    std::string pwd;
    {
        Guard g(lock());
        if (Ziz_UeDbGetRsaMode()) {
            ZIZ_LOGW("UeDbGetPassword forbided in RSA mode.");
            return "";
        }
        if (!readPassword(pwd))
            return nullptr;
    }
    return gabCopy(pwd);
}

const char *Ziz_UeDbGetPasswordX(void)
{
    std::string pwd;
    if (!readPassword(pwd))
        return nullptr;
    ZIZ_LOGI("UeDbGetPasswordX length <%u>.", unsigned(pwd.size()));
    std::string &slot = t_read["Arc.Password"];
    slot.swap(pwd);
    return slot.c_str();
}

int Ziz_UeAuthSetPeriod(const char *pcPassword, uint64_t ullBegin, uint64_t ullEnd)
{
    Guard g(lock());
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (ullBegin == 0 && ullEnd == 0) {
        set("Arc.Password", nullptr);
        set("Auth.Begin", nullptr);
        set("Auth.End", nullptr);
        if (env && env->zAuthTimer != ZIZ_TIMER_NONE && Zos_TimerIsRun(env->zAuthTimer))
            Zos_TimerStop(env->zAuthTimer);
        return 0;
    }
    if (ullBegin == 0 || ullBegin >= ullEnd || !pcPassword || !*pcPassword)
        return 1;
    if (set("Arc.Password", pcPassword, true) != 0 ||
        set("Auth.Begin", std::to_string(ullBegin).c_str()) != 0 ||
        set("Auth.End", std::to_string(ullEnd).c_str()) != 0)
        return 1;
    startAuthTimer(ullEnd, "UeDbSetAuthPeriod");
    return 0;
}

int Ziz_UeAuthIsValid(void)
{
    Guard g(lock());
    const uint64_t begin = readSeconds("Auth.Begin");
    const uint64_t end = readSeconds("Auth.End");
    const uint64_t now = nowSec();
    if (!begin || !end || now < begin || now >= end)
        return 0;
    startAuthTimer(end, "UeDbAuthIsValid");
    return 1;
}

int Ziz_UeWaitAuthCodeTmr(void)
{
    return int(restartTimer(ZIZ_UE_TMR_WAIT_CODE, ZIZ_UE_WAIT_CODE_SEC, "UeWaitAuthCodeTmr"));
}

void Ziz_UeAuthExpired(uint32_t, uint32_t iTag, size_t)
{
    PFN_ZOSMODPROC proc = reinterpret_cast<PFN_ZOSMODPROC>(iTag == ZIZ_UE_TMR_WAIT_CODE ? onWaitCodeExpired
                                                                                       : onAuthExpired);
    if (Zos_ModPerform(ZOS_TASK_ID_UI, proc, nullptr) != 0)
        ZIZ_LOGE("UeAuthExpired post.");
}


} // extern "C"
