// Account queries (ziz/ue/ziz_ue_acct.h): whether an identity is registered, the status the
// service reports for an account, and the user ids of a list of user URIs.
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "arc/Client/Account/AccountPub1Agent.h"
#include "arc/Client/arc_ac.h"
#include "util/zjson.h"
#include "ziz/User/UserEntryAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_call.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ue/ziz_ue_uri_impl.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mem.h"

namespace {

std::string text(const char *s) { return s ? s : ""; }

bool isProvisioned()
{
    const ST_ZIZ_ENV *env = Ziz_EnvLocate();
    return env && env->ucProvisioned;
}

class ZizUeQueryAccountCallback : public ZizUeAsync {
public:
    ZizUeQueryAccountCallback(size_t cookie, const std::string &id) : ZizUeAsync(cookie), id(id) {}
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        User::RELATION_STATUS status = 0;
        if (User::UserEntryAgent::getRegisterInfo_end(rslt, in, status))
            Ziz_UeNotifyLater(ZIZ_UE_NTFN_QUERY_ACCOUNT_OK, cookie,
                              status == 0 || status == 4 ? ZIZ_UE_REASON_NOT_FOUND : ZIZ_UE_REASON_EXIST);
        else
            Ziz_UeFailLater(ZIZ_UE_NTFN_QUERY_ACCOUNT_FAIL, cookie, "UeQueryAccount failed %s.");
    }
    std::string id;
};

class ZizUeQueryCallback : public ZizUeAsync {
public:
    ZizUeQueryCallback(size_t cookie, const std::string &id) : ZizUeAsync(cookie), id(id) {}
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Account::SessionStatus map;
        const int number =
            Account::AccountEntryAgent::getAccountStatus_end(rslt, in, map) ? Ziz_UeAccountStatusNumber(map) : -1;
        Ziz_UeOnUi([c = cookie, number, queried = id] {
            if (number < 0) {
                Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_ACCOUNT_QUERY_FAIL, c, nullptr);
                return;
            }
            ZJSON *info = Zjson_CreateObject();
            if (info) {
                Zjson_ObjectAdd(info, "ZizCliUserNameKey", Zjson_CreateString(queried.c_str()));
                Zjson_ObjectAdd(info, "ZizCliStatusKey", Zjson_CreateNumberX(number));
            }
            Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_ACCOUNT_QUERY_OK, c, info);
        });
    }
    std::string id;
};

ZJSON *uriRow(const char *uri, const char *uid)
{
    ZJSON *a = Zjson_CreateArray();
    if (!a)
        return nullptr;
    Zjson_ArrayAdd(a, Zjson_ArraySize(a), Zjson_CreateString(uri ? uri : ""));
    if (uid)
        Zjson_ArrayAdd(a, Zjson_ArraySize(a), Zjson_CreateString(uid));
    return a;
}

class ZizUeQueryUserIdCallback : public ZizUeAsync {
public:
    ZizUeQueryUserIdCallback(size_t cookie, const User::Relations &relations) : ZizUeAsync(cookie), pending(relations)
    {
    }
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        User::RelationsMap answer;
        if (!User::UserEntryAgent::aidToUid_end(rslt, in, answer)) {
            Ziz_UeFailLater(ZIZ_UE_NTFN_QUERY_UID_FAIL, cookie, "UeQueryUserId failed %s.");
            return;
        }
        // The URIs are formed under the account's realm on the UI task, with the rest.
        std::vector<std::pair<User::Relation, std::string>> rows;
        for (const auto &[uid, rel] : answer) {
            pending.erase(rel);
            rows.emplace_back(rel, uid.c_str());
        }
        for (const auto &rel : pending)
            rows.emplace_back(rel, std::string());
        const size_t answered = answer.size();
        Ziz_UeOnUi([c = cookie, rows = std::move(rows), answered] {
            ZJSON *all = Zjson_CreateArray();
            for (size_t i = 0; all && i < rows.size(); ++i) {
                const User::Relation &r = rows[i].first;
                const char *uri = Ziz_UserFormUriXInner(r.type.c_str(), r.id.c_str());
                Zjson_ArrayAdd(all, Zjson_ArraySize(all), uriRow(uri, i < answered ? rows[i].second.c_str() : nullptr));
            }
            Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_QUERY_UID_OK, c, all);
        });
    }
    User::Relations pending;
};

// One user URI into the set; false when it does not parse.
bool addUri(User::Relations &relations, const char *uri)
{
    UserUriParts *p = Ziz_UserParseUriX(uri);
    if (!p)
        return false;
    if (strcmp(p->type, "uid") != 0)
        relations.insert(User::Relation(p->type, p->id));
    Zos_Free(p);
    return true;
}

} // namespace

int Ziz_UeAccountStatusNumber(const Account::SessionStatus &status)
{
    if (status.empty())
        return -1;
    switch (status.begin()->second) {
    case 0: return 3;
    case 1: return 2;
    case 2: return 1;
    case 4: return -1;
    default: return 0;
    }
}

int Ziz_UeParseUserUrls(User::Relations &relations, const char *pcText)
{
    if (!pcText)
        return 1;
    ZJSON *json = Zjson_Parse(nullptr, pcText, uint32_t(strlen(pcText)));
    if (json) {
        const uint32_t n = Zjson_ValueGetType(json) == ZJSON_ARRAY ? Zjson_ArraySize(json) : 0;
        if (n == 0) {
            ZIZ_LOGE("UeParseUserUrls not an array of uris.");
            Zjson_Delete(json);
            return 1;
        }
        for (uint32_t i = 0; i < n; ++i) {
            ZJSON *e = Zjson_ArrayGet(json, i);
            const char *uri = Zjson_ValueGetType(e) == ZJSON_STRING ? Zjson_ValueGetString(e) : nullptr;
            if (!uri || !addUri(relations, uri))
                ZIZ_LOGW("UeParseUserUrls skip element %u.", i);
        }
        Zjson_Delete(json);
    } else if (!addUri(relations, pcText)) {
        ZIZ_LOGW("UeParseUserUrls invalid uri.");
        return 1;
    }
    if (relations.empty()) {
        ZIZ_LOGW("UeParseUserUrls no relation.");
        return 1;
    }
    return 0;
}

extern "C" {

int Ziz_UeQueryAccount(size_t zCookie, int iIdType, const char *pcId)
{
    return Ziz_UeQueryAccountInner(zCookie, iIdType, pcId);
}

int Ziz_UeQueryAccountInner(size_t zCookie, int iIdType, const char *pcId)
{
    if (iIdType < 1 || iIdType > ZIZ_USER_TYPE_LAST || iIdType == ZIZ_USER_TYPE_UID)
        return Ziz_UeRefuse("Ziz.InvParm", "UeQueryAccount wrong type %d.", iIdType);
    return Ziz_UeQueryAccountInnerX(zCookie, Ziz_UserTypeT2s(iIdType), pcId);
}

int Ziz_UeQueryAccountX(size_t zCookie, const char *pcIdType, const char *pcId)
{
    return Ziz_UeQueryAccountInnerX(zCookie, pcIdType, pcId);
}

int Ziz_UeQueryAccountInnerX(size_t zCookie, const char *pcIdType, const char *pcId)
{
    const std::string type = text(pcIdType), id = text(pcId);
    if (type.empty() || id.empty())
        return Ziz_UeRefuse("Ziz.InvId", "UeQueryAccountX null id or id type.");
    if (!isProvisioned())
        return int(Ziz_UeProvisionPark(Ziz_UeQueryAccountOnArcDidProvision, "%zu %s %s", zCookie, type.c_str(),
                                       id.c_str()));
    User::UserEntryAgent entry(Arc_AcRetainUserEntry());
    if (!entry.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeQueryAccountX no user entry agent.");
    entry.getRegisterInfo_begin(new ZizUeQueryAccountCallback(zCookie, id), User::Relation(type.c_str(), id.c_str()));
    return 0;
}

int Ziz_UeQueryStatus(size_t zCookie, int iIdType, const char *pcId)
{
    if (iIdType < 1 || iIdType > ZIZ_USER_TYPE_LAST || iIdType == ZIZ_USER_TYPE_UID ||
        iIdType == ZIZ_USER_TYPE_USERNAME)
        return Ziz_UeRefuse("Ziz.InvParm", "UeQueryStatus wrong type %d.", iIdType);
    return Ziz_UeQueryStatusX(zCookie, Ziz_UserTypeT2s(iIdType), pcId);
}

int Ziz_UeQueryStatusX(size_t zCookie, const char *pcIdType, const char *pcId)
{
    const std::string type = text(pcIdType), id = text(pcId);
    if (type.empty())
        return Ziz_UeRefuse("Ziz.InvId", "UeQueryStatusX null id type.");
    if (id.empty())
        return Ziz_UeRefuse("Ziz.InvId", "UeQueryStatusX null id.");
    Account::AccountEntryAgent entry(Arc_AcRetainAgent("#AccountEntry"));
    if (!entry.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeQueryStatusX no agent.");
    const std::string aid = "[" + type + ":" + id + "@" + text(Ziz_UeDbGetRealm()) + "]";
    entry.getAccountStatus_begin(new ZizUeQueryCallback(zCookie, id), aid.c_str());
    return 0;
}

int Ziz_CliQueryStatus(const char *pcPhone, size_t zCookie)
{
    return Ziz_UeQueryStatus(zCookie, ZIZ_USER_TYPE_PHONE, pcPhone);
}

int Ziz_UeQueryUserId(size_t zCookie, const char *pcText) { return Ziz_UeQueryUserIdInner(zCookie, pcText); }

int Ziz_UeQueryUserIdInner(size_t zCookie, const char *pcText)
{
    if (!pcText || !*pcText)
        return Ziz_UeRefuse("Ziz.InvParm", "UeQueryUserId null text.");
    if (!isProvisioned())
        return int(Ziz_UeProvisionPark(Ziz_UeQueryUserIdOnArcDidProvision, "%zu %s", zCookie, pcText));
    User::UserEntryAgent entry(Arc_AcRetainUserEntry());
    if (!entry.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeQueryUserId no user entry agent.");
    User::Relations rels;
    if (Ziz_UeParseUserUrls(rels, pcText) != 0)
        return Ziz_UeRefuse("Ziz.InvParm", "UeQueryUserId no relation.");
    entry.aidToUid_begin(new ZizUeQueryUserIdCallback(zCookie, rels), rels);
    return 0;
}

void Ziz_UeQueryAccountOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason)
{
    ST_ZOS_EVNT *e = Ziz_UeProvisionTake(pcEvnt, ullCookie, Ziz_UeQueryAccountOnArcDidProvision);
    if (!e)
        return;
    size_t cookie = 0;
    const char *type = nullptr, *id = nullptr;
    Zos_EvntReadS(e, "%zu %s %s", &cookie, &type, &id);
    Ziz_UeParkedDone(e, ZIZ_UE_NTFN_QUERY_ACCOUNT_FAIL, cookie, iOk, iReason, "UeQueryAccountOnArcDidProvision",
                     ZIZ_UE_REASON_NO_AGENT, [&] { return Ziz_UeQueryAccountInnerX(cookie, type, id); });
}

void Ziz_UeQueryUserIdOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason)
{
    ST_ZOS_EVNT *e = Ziz_UeProvisionTake(pcEvnt, ullCookie, Ziz_UeQueryUserIdOnArcDidProvision);
    if (!e)
        return;
    size_t cookie = 0;
    const char *textIn = nullptr;
    Zos_EvntReadS(e, "%zu %s", &cookie, &textIn);
    Ziz_UeParkedDone(e, ZIZ_UE_NTFN_QUERY_UID_FAIL, cookie, iOk, iReason, "UeQueryUserIdOnArcDidProvision",
                     ZIZ_UE_REASON_NO_AGENT, [&] { return Ziz_UeQueryUserIdInner(cookie, textIn); });
}

} // extern "C"
