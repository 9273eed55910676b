// Account creation and authentication codes (ziz/ue/ziz_ue_acct.h): the checks on the caller's
// thread, one request on the user entry per call, and the results' settings, save and
// notification handed to the UI task in that order.
#include "ziz/ue/ziz_ue_acct.h"

#include <string.h>

#include <string>

#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "util/zjson.h"
#include "ziz/User/UserEntryAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_call.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_db_impl.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_diag.h"
#include "zos/zos_evnt.h"

namespace {

constexpr size_t kMaxPassword = 128;
constexpr size_t kMaxId = 64;

std::string str(const char *s) { return s ? s : ""; }

// Creation's refusals also record a diagnostics event.
int refuseCreate(const char *reason, const char *line)
{
    Zos_DiagEvent((std::string("Ziz_UeCreate.") + reason).c_str());
    return Ziz_UeRefuse(reason, "%s", line);
}

User::UserEntryAgent userEntry() { return User::UserEntryAgent(Arc_AcRetainUserEntry()); }

bool provisioned(const ST_ZIZ_ENV *env) { return env && env->ucProvisioned; }

// The first checks of the two code requests: 0, or the refusal's 1.
int checkCodeRequest(const char *who, const std::string &type, const std::string &id, int expire)
{
    if (type.empty())
        return Ziz_UeRefuse("Ziz.InvId", "%s null id type.", who);
    if (id.empty())
        return Ziz_UeRefuse("Ziz.InvId", "%s null linkedid.", who);
    if (expire < 0)
        return Ziz_UeRefuse("Ziz.InvParm", "%s wrong expire time.", who);
    if (!Ziz_EnvLocate())
        return Ziz_UeRefuse("Ziz.NoEnv", "%s null env.", who);
    return 0;
}

// Id types 1 to 3 and 5 to 16 by number; null for the others.
const char *typeName(int type) { return type == ZIZ_USER_TYPE_UID ? nullptr : Ziz_UserTypeT2s(type > 16 ? 0 : type); }

// The settings of a created account, its save and its notification (UI task).
void storeCreated(size_t cookie, const std::string &idType, const std::string &id, const std::string &userName,
                  const std::string &password, const std::string &uid)
{
    if (idType.empty()) {
        Ziz_UeDbSetUserName(userName.empty() ? nullptr : userName.c_str());
    } else {
        Ziz_UeDbSetIdTypeX(idType.c_str());
        Ziz_UeDbSetUserName(userName.empty() ? nullptr : userName.c_str());
        Ziz_UeDbSetIdByTypeInner(idType.c_str(), id.c_str());
    }
    Ziz_UeDbSetPassword(password.c_str());
    Ziz_UeDbSetUidInner(uid.c_str());
    Ziz_ProfSaveProvision();
    Ziz_UeNotify(ZIZ_UE_NTFN_CREATE_OK, cookie);
}

class ZizUeCreateCallback : public ZizUeAsync {
public:
    ZizUeCreateCallback(size_t cookie, const std::string &userName, const std::string &password)
        : ZizUeAsync(cookie), userName(userName), password(password)
    {
    }
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Common::String uid, name;
        if (!User::UserEntryAgent::createUser_end(rslt, in, uid, name)) {
            Ziz_UeFailLater(ZIZ_UE_NTFN_CREATE_FAIL, cookie, "UeCreateCallback failed %s.");
            return;
        }
        const std::string user = userName.empty() ? name.c_str() : userName;
        Ziz_UeOnUi([c = cookie, user, pwd = password, id = std::string(uid.c_str())] {
            Ziz_UeDbSetUserName(user.empty() ? nullptr : user.c_str());
            Ziz_UeDbSetIdType(ZIZ_USER_TYPE_USERNAME);
            Ziz_UeDbSetPassword(pwd.c_str());
            Ziz_UeDbSetUidInner(id.c_str());
            Ziz_ProfSaveProvision();
            Ziz_UeNotify(ZIZ_UE_NTFN_CREATE_OK, c);
        });
    }
    std::string userName, password;
};

// createUser of Ziz_UeCreate2 (and createUserWithAuthCode below): the primary relation is stored.
class ZizUeCreate2Callback : public ZizUeAsync {
public:
    ZizUeCreate2Callback(size_t cookie, const std::string &idType, const std::string &id,
                           const std::string &password, bool withCode)
        : ZizUeAsync(cookie), idType(idType), id(id), password(password), withCode(withCode)
    {
    }
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Common::String uid, name;
        const bool ok = withCode ? User::UserEntryAgent::createUserWithAuthCode_end(rslt, in, uid, name)
                                 : User::UserEntryAgent::createUser_end(rslt, in, uid, name);
        if (!ok) {
            Ziz_UeFailLater(ZIZ_UE_NTFN_CREATE_FAIL, cookie,
                            withCode ? "UeCreateWithAuthCodeCallback failed %s." : "UeCreateCallback failed %s.");
            return;
        }
        Ziz_UeOnUi([c = cookie, t = idType, i = id, n = std::string(name.c_str()), p = password,
                    u = std::string(uid.c_str())] { storeCreated(c, t, i, n, p, u); });
    }
    std::string idType, id, password;
    bool withCode;
};

class ZizUeCreateWithAuthCodeCallback : public ZizUeCreate2Callback {
public:
    ZizUeCreateWithAuthCodeCallback(size_t cookie, const std::string &idType, const std::string &id,
                                    const std::string &password)
        : ZizUeCreate2Callback(cookie, idType, id, password, true)
    {
    }
};

// The registration pre-check of a creation by user name.
class ZizUeQueryRegCallback : public ZizUeAsync {
public:
    ZizUeQueryRegCallback(size_t cookie, const std::string &userName, const std::string &password)
        : ZizUeAsync(cookie), userName(userName), password(password)
    {
    }
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        User::RELATION_STATUS status = 0;
        if (User::UserEntryAgent::getRegisterInfo_end(rslt, in, status) && status != 0 && status != 4) {
            Ziz_UeNotifyLater(ZIZ_UE_NTFN_CREATE_FAIL, cookie, ZIZ_UE_REASON_EXIST);
            return;
        }
        // Free, or the query failed: the creation goes on.
        Ziz_UeOnUi([c = cookie, n = userName, p = password] { Ziz_UeCreateAccount(c, n.c_str(), p.c_str()); });
    }
    std::string userName, password;
};

class ZizUeEntryRequestAuthCodeCallback : public ZizUeAsync {
public:
    using ZizUeAsync::ZizUeAsync;
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Common::StrStrMap info;
        if (User::UserEntryAgent::requestAuth_end(rslt, in, info))
            Ziz_UeNotifyLater(ZIZ_UE_NTFN_AUTH_CODE_OK, cookie);
        else
            Ziz_UeFailLater(ZIZ_UE_NTFN_AUTH_CODE_FAIL, cookie, "UeEntryRequestAuthCodeCallback failed %s.");
    }
};

class ZizUeEntryRequestClientAuthCodeCallback : public ZizUeAsync {
public:
    using ZizUeAsync::ZizUeAsync;
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Common::StrStrMap info;
        if (!User::UserEntryAgent::requestAuth_end(rslt, in, info)) {
            Ziz_UeFailLater(ZIZ_UE_NTFN_CLIENT_CODE_FAIL, cookie, "UeEntryRequestClientAuthCodeCallback failed %s.");
            return;
        }
        // The code is a credential: it goes to the app only, never to the log.
        auto it = info.find("authCode");
        const bool has = it != info.end();
        std::string code = has ? it->second.c_str() : "";
        ZIZ_LOGI("UeEntryRequestClientAuthCodeCallback %s code.", has ? "with" : "without");
        Ziz_UeOnUi([c = cookie, has, code] {
            ZJSON *obj = nullptr;
            if (has && (obj = Zjson_CreateObject()) != nullptr)
                Zjson_ObjectAdd(obj, "ZizUeAuthCodeKey", Zjson_CreateStringX(code.data(), uint32_t(code.size())));
            Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_CLIENT_CODE_OK, c, obj);
        });
    }
};

} // namespace

int Ziz_UeParseCreate2(const char *pcRelations, const char *pcProps, User::Relations &relations,
                       std::string &primaryType, std::string &primaryId, Common::StrStrMap &props, int *pbProps)
{
    *pbProps = 0;
    if (pcRelations && *pcRelations) {
        ZJSON *arr = Zjson_Parse(nullptr, pcRelations, uint32_t(strlen(pcRelations)));
        bool bad = !arr || Zjson_ValueGetType(arr) != ZJSON_ARRAY;
        for (uint32_t i = 0, n = bad ? 0 : Zjson_ArraySize(arr); i < n && !bad; ++i) {
            ZJSON *e = Zjson_ArrayGet(arr, i);
            const char *type = Zjson_ObjectGetString(e, "ZizUeRelationTypeKey");
            const char *id = Zjson_ObjectGetString(e, "ZizUeRelationIdKey");
            if (!type || !id) {
                bad = true;
                break;
            }
            relations.insert(User::Relation(type, id));
            if (i == 0 || strcmp(type, "username") == 0) {
                primaryType = type;
                primaryId = id;
            }
        }
        Zjson_Delete(arr);
        if (bad)
            return 1;
    }
    if (pcProps && *pcProps) {
        ZJSON *arr = Zjson_Parse(nullptr, pcProps, uint32_t(strlen(pcProps)));
        bool bad = !arr || Zjson_ValueGetType(arr) != ZJSON_ARRAY;
        for (uint32_t i = 0, n = bad ? 0 : Zjson_ArraySize(arr); i < n && !bad; ++i) {
            ZJSON *e = Zjson_ArrayGet(arr, i);
            const char *name = Zjson_ObjectGetString(e, "ZizUeInitialPropertyNameKey");
            const char *value = Zjson_ObjectGetString(e, "ZizUeInitialPropertyValueKey");
            if (!name || !value)
                bad = true;
            else
                props[name] = value;
        }
        Zjson_Delete(arr);
        if (bad) {
            *pbProps = 1;
            return 1;
        }
    }
    return 0;
}

extern "C" {

int Ziz_UeCreate(size_t zCookie, const char *pcUserName, const char *pcPassword)
{
    return Ziz_UeCreateInner(zCookie, pcUserName, pcPassword);
}

int Ziz_UeCreateInner(size_t zCookie, const char *pcUserName, const char *pcPassword)
{
    Zos_DiagEvent("Ziz_UeCreate");
    const std::string name = str(pcUserName);
    std::string pwd = str(pcPassword);
    if (pwd.size() > kMaxPassword)
        return refuseCreate("Ziz.InvPwd", "UeCreate invalid password.");
    if (!name.empty() &&
        (name.size() > kMaxId || !Ziz_UserIsValidUserName(name.c_str(), unsigned(name.size())) || name[0] == '_'))
        return refuseCreate("Ziz.InvId", "UeCreate invalid username.");
    ST_ZIZ_ENV *env = Ziz_EnvLocate();
    if (!env)
        return refuseCreate("Ziz.NoEnv", "UeCreate null env.");
    if (!provisioned(env))
        return int(Ziz_UeProvisionPark(Ziz_UeCreateOnArcDidProvision, "%zu %s %s", zCookie, name.c_str(), pwd.c_str()));
    if (name.empty()) {
        ZIZ_LOGI("UeCreate null username for anonymity.");
        Ziz_UeCreateAccount(zCookie, nullptr, pwd.c_str());
        return 0;
    }
    if (Ziz_UeDbGetRsaMode())
        pwd = Ziz_UeRsaPlaceholder();
    User::UserEntryAgent entry = userEntry();
    if (!entry.__agent())
        return refuseCreate("Ziz.NoAgent", "UeCreate no user entry agent.");
    entry.getRegisterInfo_begin(new ZizUeQueryRegCallback(zCookie, name, pwd), User::Relation("username", name.c_str()));
    return 0;
}

int Ziz_UeCreateAccount(size_t zCookie, const char *pcUserName, const char *pcPassword)
{
    User::UserEntryAgent entry = userEntry();
    if (!entry.__agent()) {
        ZIZ_LOGE("UeCreateAccount no user entry agent.");
        Ziz_UeNotifyLater(ZIZ_UE_NTFN_CREATE_FAIL, zCookie, ZIZ_UE_REASON_NO_AGENT);
        return 1;
    }
    const std::string name = str(pcUserName);
    User::Relations rels;
    if (!name.empty())
        rels.insert(User::Relation("username", name.c_str()));
    entry.createUser_begin(new ZizUeCreateCallback(zCookie, name, str(pcPassword)), rels, str(pcPassword).c_str(),
                           !name.empty(), Common::StrStrMap());
    return 0;
}

int Ziz_UeCreate2(size_t zCookie, const char *pcRelations, const char *pcPassword, int bFlag, const char *pcProps)
{
    User::Relations rels;
    std::string type, id;
    Common::StrStrMap props;
    int badProps = 0;
    if (Ziz_UeParseCreate2(pcRelations, pcProps, rels, type, id, props, &badProps) != 0)
        return Ziz_UeRefuse("Ziz.InvParm", badProps ? "UeCreateAccount2 invalid props (json error)."
                                                    : "UeCreateAccount2 invalid relations (json error).");
    User::UserEntryAgent entry = userEntry();
    if (!entry.__agent()) {
        ZIZ_LOGE("UeCreateAccount2 no user entry agent.");
        Ziz_UeNotifyLater(ZIZ_UE_NTFN_CREATE_FAIL, zCookie, ZIZ_UE_REASON_NO_AGENT);
        return 1;
    }
    const std::string pwd = str(pcPassword);
    entry.createUser_begin(new ZizUeCreate2Callback(zCookie, type, id, pwd, false), rels, pwd.c_str(), bFlag != 0,
                           props);
    return 0;
}

int Ziz_UeCreateWithAuthCode(size_t zCookie, const char *pcAuthCode, int iIdType, const char *pcId,
                             const char *pcPassword)
{
    const char *type = typeName(iIdType);
    if (!type)
        return Ziz_UeRefuse("Ziz.InvParm", "UeCreateWithAuthCode wrong type %d.", iIdType);
    return Ziz_UeCreateWithAuthCodeX(zCookie, pcAuthCode, type, pcId, pcPassword);
}

int Ziz_UeCreateWithAuthCodeX(size_t zCookie, const char *pcAuthCode, const char *pcIdType, const char *pcId,
                              const char *pcPassword)
{
    const std::string code = str(pcAuthCode), type = str(pcIdType), id = str(pcId), pwd = str(pcPassword);
    if (code.empty() || type.empty())
        return Ziz_UeRefuse("Ziz.NoAuth", "UeCreateWithAuthCodeX null AuthCode or null id type.");
    if (pwd.size() > kMaxPassword)
        return Ziz_UeRefuse("Ziz.InvPwd", "UeCreateWithAuthCodeX invalid password.");
    if (id.empty() || id.size() > kMaxId)
        return Ziz_UeRefuse("Ziz.InvId", "UeCreateWithAuthCodeX invalid id length.");
    const unsigned n = unsigned(id.size());
    if ((type == "username" && !Ziz_UserIsValidUserName(id.c_str(), n)) ||
        (type == "phone" && !Ziz_UserIsValidPhone(id.c_str(), n)) ||
        (type == "email" && !Ziz_UserIsValidEmail(id.c_str(), n)))
        return Ziz_UeRefuse("Ziz.InvId", "UeCreateWithAuthCodeX invalid id.");
    if (!provisioned(Ziz_EnvLocate()))
        return Ziz_UeRefuse("Ziz.InvState", "UeCreateWithAuthCodeX invalid state.");
    User::UserEntryAgent entry = userEntry();
    if (!entry.__agent()) {
        Ziz_UeNotifyLater(ZIZ_UE_NTFN_CREATE_FAIL, zCookie, ZIZ_UE_REASON_NO_AGENT);
        return Ziz_UeRefuse("Ziz.NoAgent", "UeCreateWithAuthCodeX no user entry agent.");
    }
    entry.createUserWithAuthCode_begin(new ZizUeCreateWithAuthCodeCallback(zCookie, type, id, pwd),
                                       str(Arc_CfgGetAcDevId()).c_str(), code.c_str(),
                                       User::Relation(type.c_str(), id.c_str()), User::Relations(), pwd.c_str(), true,
                                       Common::StrStrMap());
    return 0;
}

int Ziz_UeRequestAuthCode(unsigned int iRequest, size_t zCookie, int iIdType, const char *pcId, int iExpire,
                          int iRetry, const char *pcChannel, const char *pcTemplate, const char *pcEmailTitle)
{
    if (iIdType != ZIZ_USER_TYPE_PHONE && iIdType != ZIZ_USER_TYPE_EMAIL)
        return Ziz_UeRefuse("Ziz.InvParm", "UeRequestAuthCodeInner wrong type %d.", iIdType);
    return Ziz_UeRequestAuthCodeX(iRequest, zCookie, Ziz_UserTypeT2s(iIdType), pcId, iExpire, iRetry, pcChannel,
                                  pcTemplate, pcEmailTitle);
}

int Ziz_UeRequestAuthCodeX(unsigned int iRequest, size_t zCookie, const char *pcIdType, const char *pcId,
                           int iExpire, int iRetry, const char *pcChannel, const char *pcTemplate,
                           const char *pcEmailTitle)
{
    return Ziz_UeRequestAuthCodeInnerX(iRequest, zCookie, pcIdType, pcId, iExpire, iRetry, pcChannel, pcTemplate,
                                       pcEmailTitle);
}

int Ziz_UeRequestAuthCodeInnerX(unsigned int iRequest, size_t zCookie, const char *pcIdType, const char *pcId,
                                int iExpire, int iRetry, const char *pcChannel, const char *pcTemplate,
                                const char *pcEmailTitle)
{
    const std::string type = str(pcIdType), id = str(pcId), channel = str(pcChannel), tmpl = str(pcTemplate),
                      title = str(pcEmailTitle);
    if (checkCodeRequest("UeRequestAuthCodeInnerX", type, id, iExpire) != 0)
        return 1;
    if (!provisioned(Ziz_EnvLocate()))
        return int(Ziz_UeProvisionPark(Ziz_UeRequestAuthCodeOnArcDidProvision, "%u %zu %s %s %d %d %s %s %s", iRequest,
                                       zCookie, type.c_str(), id.c_str(), iExpire, iRetry, channel.c_str(),
                                       tmpl.c_str(), title.c_str()));
    Common::StrStrMap params;
    const std::string lang = str(Ziz_UeDbGetAuthLanguage());
    std::string cc;
    if (!tmpl.empty())
        params["sp_template"] = tmpl.c_str();
    if (!title.empty())
        params["emailTitle"] = title.c_str();
    if (!lang.empty())
        params["sp_lang"] = lang.c_str();
    if (iRetry >= 0)
        params["sp_flag"] = std::to_string(iRetry).c_str();
    if (type == "phone") {
        if (channel == "sms" || channel == "call")
            params["sp_channel"] = channel.c_str();
        cc = str(Ziz_UeDbGetAuthCountryCode());
        if (!cc.empty())
            params["sp_cc"] = cc.c_str();
    }
    if (char *source = Arc_AcGetConfig("AuthSourceInfo")) {
        params["sourceType"] = source;
        Zos_SysStrFree(source);
    }
    ZIZ_LOGI("Template:%s Lang:%s Retry:%d By:%s CC:%s", tmpl.c_str(), lang.c_str(), iRetry, channel.c_str(),
             cc.c_str());
    if (iRequest > 3)
        return Ziz_UeRefuse("Ziz.InvParm", "UeRequestAuthCodeInnerX invalid request %d.", int(iRequest));
    User::UserEntryAgent entry = userEntry();
    if (!entry.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeRequestAuthCodeInnerX no UserEntryAgent.");
    entry.requestAuth_begin(new ZizUeEntryRequestAuthCodeCallback(zCookie), User::Relation(type.c_str(), id.c_str()),
                            str(Arc_CfgGetAcDevId()).c_str(), User::AuthMode("directAuth", params));
    return 0;
}

int Ziz_UeRequestClientAuthCode(unsigned int iRequest, size_t zCookie, int iIdType, const char *pcId, int iExpire)
{
    const char *type = typeName(iIdType);
    if (!type)
        return Ziz_UeRefuse("Ziz.InvParm", "UeRequestClientAuthCodeInner wrong type %d.", iIdType);
    return Ziz_UeRequestClientAuthCodeX(iRequest, zCookie, type, pcId, iExpire);
}

int Ziz_UeRequestClientAuthCodeX(unsigned int iRequest, size_t zCookie, const char *pcIdType, const char *pcId,
                                 int iExpire)
{
    return Ziz_UeRequestClientAuthCodeInnerX(iRequest, zCookie, pcIdType, pcId, iExpire);
}

int Ziz_UeRequestClientAuthCodeInnerX(unsigned int iRequest, size_t zCookie, const char *pcIdType, const char *pcId,
                                      int iExpire)
{
    const std::string type = str(pcIdType), id = str(pcId);
    if (checkCodeRequest("UeRequestClientAuthCodeInnerX", type, id, iExpire) != 0)
        return 1;
    if (!provisioned(Ziz_EnvLocate()))
        return int(Ziz_UeProvisionPark(Ziz_UeRequestClientAuthCodeOnArcDidProvision, "%u %zu %s %s %d", iRequest,
                                       zCookie, type.c_str(), id.c_str(), iExpire));
    User::UserEntryAgent entry = userEntry();
    if (!entry.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeRequestClientAuthCodeInnerX no UserEntryAgent.");
    Common::StrStrMap params;
    params["clientAuthPwd"] = Ziz_UeClientAuthPwd().c_str();
    entry.requestAuth_begin(new ZizUeEntryRequestClientAuthCodeCallback(zCookie),
                            User::Relation(type.c_str(), id.c_str()), str(Arc_CfgGetAcDevId()).c_str(),
                            User::AuthMode("clientAuth", params));
    return 0;
}

void Ziz_UeCreateOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason)
{
    ST_ZOS_EVNT *e = Ziz_UeProvisionTake(pcEvnt, ullCookie, Ziz_UeCreateOnArcDidProvision);
    if (!e)
        return;
    size_t cookie = 0;
    const char *name = nullptr, *pwd = nullptr;
    Zos_EvntReadS(e, "%zu %s %s", &cookie, &name, &pwd);
    Ziz_UeParkedDone(e, ZIZ_UE_NTFN_CREATE_FAIL, cookie, iOk, iReason, "UeCreateOnArcDidProvision",
                     ZIZ_UE_REASON_NO_AGENT, [&] { return Ziz_UeCreateInner(cookie, name, pwd); });
}

void Ziz_UeRequestAuthCodeOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason)
{
    ST_ZOS_EVNT *e = Ziz_UeProvisionTake(pcEvnt, ullCookie, Ziz_UeRequestAuthCodeOnArcDidProvision);
    if (!e)
        return;
    uint32_t request = 0;
    size_t cookie = 0;
    int32_t expire = 0, retry = 0;
    const char *type = nullptr, *id = nullptr, *channel = nullptr, *tmpl = nullptr, *title = nullptr;
    Zos_EvntReadS(e, "%u %zu %s %s %d %d %s %s %s", &request, &cookie, &type, &id, &expire, &retry, &channel, &tmpl,
                  &title);
    Ziz_UeParkedDone(e, ZIZ_UE_NTFN_AUTH_CODE_FAIL, cookie, iOk, iReason, "UeRequestAuthCodeOnArcDidProvision",
                     ZIZ_UE_REASON_OTHER, [&] {
                         return Ziz_UeRequestAuthCodeInnerX(request, cookie, type, id, expire, retry, channel, tmpl,
                                                            title);
                     });
}

void Ziz_UeRequestClientAuthCodeOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk,
                                                  uintptr_t iReason)
{
    ST_ZOS_EVNT *e = Ziz_UeProvisionTake(pcEvnt, ullCookie, Ziz_UeRequestClientAuthCodeOnArcDidProvision);
    if (!e)
        return;
    uint32_t request = 0;
    size_t cookie = 0;
    int32_t expire = 0;
    const char *type = nullptr, *id = nullptr;
    Zos_EvntReadS(e, "%u %zu %s %s %d", &request, &cookie, &type, &id, &expire);
    Ziz_UeParkedDone(e, ZIZ_UE_NTFN_CLIENT_CODE_FAIL, cookie, iOk, iReason,
                     "UeRequestClientAuthCodeOnArcDidProvision", ZIZ_UE_REASON_NO_AGENT,
                     [&] { return Ziz_UeRequestClientAuthCodeInnerX(request, cookie, type, id, expire); });
}

} // extern "C"
