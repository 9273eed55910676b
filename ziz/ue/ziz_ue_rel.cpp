// Relations (ziz/ue/ziz_ue_user.h): binding and unbinding identities on "#User", the relation
// manager's copy of the account's relations, the check of user URIs against it and the
// take-over messages of the service.
#include <string.h>

#include <atomic>
#include <memory>
#include <string>

#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "util/zjson.h"
#include "ziz/User/UserAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_call.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_db_impl.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ue/ziz_ue_uri_impl.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_mem.h"

namespace {

// One login's number: a query result of an earlier login never lands in a later one.
std::atomic<uint64_t> g_login{0};

// Id types 1, 2 and 5 to 16 by number; null for the others.
const char *relationType(int type)
{
    if (type < 1 || type > ZIZ_USER_TYPE_LAST || type == ZIZ_USER_TYPE_USERNAME || type == ZIZ_USER_TYPE_UID)
        return nullptr;
    return Ziz_UserTypeT2s(type);
}

// The authorized relations as [{type, id, uri}] under the account's realm; null when one URI
// cannot be formed.
ZJSON *dumpValid(const User::RelationsWithAuthInfo &rels)
{
    ZJSON *list = Zjson_CreateArray();
    if (!list)
        return nullptr;
    for (const auto &r : rels) {
        if (!r.authenticated)
            continue;
        const char *uri = Ziz_UserFormUriXInner(r.type.c_str(), r.id.c_str());
        ZJSON *o = uri ? Zjson_CreateObject() : nullptr;
        if (!o) {
            Zjson_Delete(list);
            return nullptr;
        }
        Zjson_ObjectAdd(o, ZIZ_UE_KEY_ID_TYPE, Zjson_CreateString(r.type.c_str()));
        Zjson_ObjectAdd(o, ZIZ_UE_KEY_ID, Zjson_CreateString(r.id.c_str()));
        Zjson_ObjectAdd(o, ZIZ_UE_KEY_URI, Zjson_CreateString(uri));
        Zjson_ArrayAdd(list, Zjson_ArraySize(list), o);
    }
    return list;
}

class ZizUeGetRelationsCallback : public ZizUeAsync {
public:
    ZizUeGetRelationsCallback(size_t cookie, bool notify, uint64_t login)
        : ZizUeAsync(cookie), notify(notify), login(login)
    {
    }
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        auto rels = std::make_shared<User::RelationsWithAuthInfo>();
        const bool ok = User::UserAgent::getRelations_end(rslt, in, *rels);
        const std::string reason = ok ? "" : Common::ObjectAgent::getLastReason(false).c_str();
        if (!ok)
            ZIZ_LOGE("UeMgr::QueryRelations failed %s.", reason.c_str());
        Ziz_UeOnUi([c = cookie, ok, reason, rels, n = notify, l = login] {
            // A login that ended since keeps nothing of this answer; the app still hears of it.
            if (l != g_login.load() && ok) {
                if (n)
                    Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_RELATIONS_OK, c, dumpValid(*rels));
                return;
            }
            ZizUeMgr::Locate().QueryRelationsResult(c, ok, reason, new User::RelationsWithAuthInfo(std::move(*rels)), n);
        });
    }
    bool notify;
    uint64_t login;
};

// Bind (with a code) and unbind.
class ZizUeRelationshipCallback : public ZizUeAsync {
public:
    ZizUeRelationshipCallback(size_t cookie, bool bind, const std::string &type, const std::string &id)
        : ZizUeAsync(cookie), bind(bind), type(type), id(id)
    {
    }
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        const bool ok = bind ? User::UserAgent::authRelation_end(rslt, in) : User::UserAgent::removeRelation_end(rslt, in);
        const char *okName = bind ? ZIZ_UE_NTFN_BIND_OK : ZIZ_UE_NTFN_UNBIND_OK;
        if (!ok) {
            Ziz_UeFailLater(bind ? ZIZ_UE_NTFN_BIND_FAIL : ZIZ_UE_NTFN_UNBIND_FAIL, cookie,
                            bind ? "UeBindRelationship failed %s." : "UeUnbindRelationship failed %s.");
            return;
        }
        Ziz_UeOnUi([c = cookie, b = bind, t = type, i = id, okName] {
            Ziz_UeDbSetIdByTypeInner(t.c_str(), b ? i.c_str() : "");
            Ziz_UeNotify(okName, c);
        });
    }
    bool bind;
    std::string type, id;
};

class ZizUeRelationship2Callback : public ZizUeAsync {
public:
    ZizUeRelationship2Callback(size_t cookie, const std::string &type, const std::string &id)
        : ZizUeAsync(cookie), type(type), id(id)
    {
    }
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        if (!User::UserAgent::bindRelation_end(rslt, in)) {
            Ziz_UeFailLater(ZIZ_UE_NTFN_BIND_FAIL, cookie, "UeBindRelationship2 failed %s.");
            return;
        }
        Ziz_UeOnUi([c = cookie, t = type, i = id] {
            Ziz_UeDbSetIdByTypeInner(t.c_str(), i.c_str());
            Ziz_UeNotify(ZIZ_UE_NTFN_BIND_OK, c);
        });
    }
    std::string type, id;
};

// Take-over messages: online and offline ones alike.
class ZizUeMessageReceiver : public Client::MessageReceiver {
public:
    void onOnlineMessage(const Common::String &, const Common::StrStrMap &params, const Common::Stream &) override
    {
        onMessage(params);
    }
    void onOfflineMessage(const Common::String &, const Common::StrStrMap &params, const Common::Stream &) override
    {
        onMessage(params);
    }
    void onMessage(const Common::StrStrMap &params)
    {
        auto t = params.find("RelationType"), i = params.find("RelationId");
        if (t == params.end() || i == params.end() || t->second.empty() || i->second.empty())
            return;
        Ziz_UeOnUi([type = std::string(t->second.c_str()), id = std::string(i->second.c_str())] {
            ZizUeMgr::Locate().RelationReleased(type, id);
        });
    }
};

} // namespace

User::UserAgent Ziz_UeUserAgent() { return User::UserAgent(Arc_AcRetainAgent("#User")); }

ZizUeMgr &ZizUeMgr::Locate()
{
    static ZizUeMgr *m = new ZizUeMgr;
    return *m;
}

void ZizUeMgr::Forget()
{
    std::lock_guard<std::mutex> g(mu_);
    relations_.clear();
    index_.clear();
    ownUid_.clear();
}

void ZizUeMgr::Init()
{
    ++g_login;
    // A client stopped while logged in never ended that login: its user is not this one's.
    Locate().Forget();
    Common::Handle<Client::Client> c = Arc_AcRetainClient();
    if (!c) {
        ZIZ_LOGI("UeMgr::Init no client.");
        return;
    }
    if (!c->addMessageReceiver(ZIZ_UE_MSG_PREEMPT, new ZizUeMessageReceiver))
        ZIZ_LOGI("UeMgr::Init receiver kept.");
    Locate().QueryRelations(0, false);
}

void ZizUeMgr::Destroy()
{
    ++g_login;
    Locate().Forget();
    Common::Handle<Client::Client> c = Arc_AcRetainClient();
    if (!c) {
        ZIZ_LOGI("UeMgr::Destroy no client.");
        return;
    }
    c->removeMessageReceiver(ZIZ_UE_MSG_PREEMPT);
}

int ZizUeMgr::QueryRelations(size_t cookie, bool notify)
{
    User::UserAgent agent = Ziz_UeUserAgent();
    if (!agent.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeMgr::QueryRelations no agent.");
    agent.getRelations_begin(new ZizUeGetRelationsCallback(cookie, notify, g_login.load()));
    return 0;
}

void ZizUeMgr::QueryRelationsResult(size_t cookie, bool ok, const std::string &reason,
                                    User::RelationsWithAuthInfo *rels, bool notify)
{
    if (ok) {
        {
            std::lock_guard<std::mutex> g(mu_);
            relations_.swap(*rels);
            IndexRelations();
        }
        ZJSON *list = DumpValidRelations();
        if (notify)
            Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_RELATIONS_OK, cookie, list);
        else
            Zjson_Delete(list);
    } else {
        Ziz_SetLastError(reason.c_str());
        if (notify)
            Ziz_UeNotify(ZIZ_UE_NTFN_RELATIONS_FAIL, cookie, Ziz_UeErrGet(reason.c_str()));
    }
    delete rels;
}

ZJSON *ZizUeMgr::DumpValidRelations()
{
    User::RelationsWithAuthInfo copy;
    {
        std::lock_guard<std::mutex> g(mu_);
        copy = relations_;
    }
    return dumpValid(copy);
}

void ZizUeMgr::RelationReleased(const std::string &type, const std::string &id)
{
    enum { None, Kept, Removed } what = None;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto it = relations_.begin(); it != relations_.end(); ++it) {
            if (type != it->type.c_str() || id != it->id.c_str())
                continue;
            if (it->authenticated) {
                relations_.erase(it);
                IndexRelations();
                what = Removed;
            } else {
                what = Kept;
            }
            break;
        }
    }
    if (what == None) {
        ZIZ_LOGW("RelationReleased %s:%s not found.", type.c_str(), id.c_str());
        return;
    }
    if (what == Kept) {
        ZIZ_LOGI("RelationReleased %s:%s unchanged.", type.c_str(), id.c_str());
        return;
    }
    ZIZ_LOGI("RelationReleased %s:%s.", type.c_str(), id.c_str());
    ZJSON *info = Zjson_CreateObject();
    if (info) {
        Zjson_ObjectAdd(info, ZIZ_UE_KEY_ID_TYPE, Zjson_CreateString(type.c_str()));
        Zjson_ObjectAdd(info, ZIZ_UE_KEY_ID, Zjson_CreateString(id.c_str()));
    }
    if (Rsd_EnbLeaveNtfn(ZIZ_UE_NTFN_RELEASED, 0, info) != 0)
        ZIZ_LOGE("RelationReleased notify.");
}

void ZizUeMgr::IndexRelations()
{
    index_.clear();
    for (const auto &r : relations_)
        index_.emplace_hint(index_.end(), std::string(r.type.c_str(), size_t(r.type.size())),
                            std::string(r.id.c_str(), size_t(r.id.size())));
}

int ZizUeMgr::IsValid(const char *uri)
{
    if (Ziz_UeNoText(uri))
        return 0;
    bool haveOwn;
    {
        std::lock_guard<std::mutex> g(mu_);
        haveOwn = !ownUid_.empty();
        if (haveOwn && ownUid_ == uri)
            return 1;
    }
    if (!haveOwn) {
        std::string own;
        // The own uid of this login only: read once it is logged in.
        const ST_ZIZ_ENV *env = Ziz_EnvLocate();
        if (env && __atomic_load_n(&env->ucLoginState, __ATOMIC_RELAXED) == ZIZ_UE_LOGIN_LOGINED) {
            char *uid = Arc_AcGetUid();
            own = Ziz_UeText(uid);
            Zos_SysStrFree(uid);
            std::lock_guard<std::mutex> g(mu_);
            if (ownUid_.empty())
                ownUid_ = own;
        }
        if (!own.empty() && own == uri)
            return 1;
    }
    UserUriParts *p = Ziz_UserParseUriX(uri);
    if (!p)
        return 0;
    int valid = 0;
    const char *realm = Ziz_UeDbGetRealm();
    if (strcmp(realm ? realm : "", p->realm) == 0) {
        const std::pair<std::string_view, std::string_view> key(p->type, p->id);
        std::lock_guard<std::mutex> g(mu_);
        valid = index_.find(key) != index_.end();
    }
    Zos_Free(p);
    return valid;
}

void ZizUeMgr::Replace(const User::RelationsWithAuthInfo &rels)
{
    std::lock_guard<std::mutex> g(mu_);
    relations_ = rels;
    IndexRelations();
}

extern "C" {

int Ziz_UeBindRelationship(size_t zCookie, const char *pcAuthCode, int iIdType, const char *pcId)
{
    const char *type = relationType(iIdType);
    if (!type)
        return Ziz_UeRefuse("Ziz.InvParm", "UeBindRelationship wrong type %d.", iIdType);
    return Ziz_UeBindRelationshipX(zCookie, pcAuthCode, type, pcId);
}

int Ziz_UeBindRelationshipX(size_t zCookie, const char *pcAuthCode, const char *pcIdType, const char *pcId)
{
    if (Ziz_UeNoText(pcIdType))
        return Ziz_UeRefuse("Ziz.InvId", "UeBindRelationshipX null id type.");
    if (Ziz_UeNoText(pcId))
        return Ziz_UeRefuse("Ziz.InvId", "UeBindRelationshipX null id.");
    if (Ziz_UeNoText(pcAuthCode))
        return Ziz_UeRefuse("Ziz.NoAuth", "UeBindRelationshipX null auth code.");
    User::UserAgent agent = Ziz_UeUserAgent();
    if (!agent.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeBindRelationshipX no agent.");
    agent.authRelation_begin(new ZizUeRelationshipCallback(zCookie, true, pcIdType, pcId), Ziz_UeText(Arc_CfgGetAcDevId()).c_str(),
                             pcAuthCode, User::Relation(pcIdType, pcId));
    return 0;
}

int Ziz_UeBindRelationship2(size_t zCookie, const char *pcIdType, const char *pcId)
{
    if (Ziz_UeNoText(pcIdType))
        return Ziz_UeRefuse("Ziz.InvId", "UeBindRelationship2 null id type.");
    if (Ziz_UeNoText(pcId))
        return Ziz_UeRefuse("Ziz.InvId", "UeBindRelationship2 null id.");
    User::UserAgent agent = Ziz_UeUserAgent();
    if (!agent.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeBindRelationship2 no agent.");
    agent.bindRelation_begin(new ZizUeRelationship2Callback(zCookie, pcIdType, pcId), User::Relation(pcIdType, pcId));
    return 0;
}

int Ziz_UeUnbindRelationship(size_t zCookie, int iIdType, const char *pcId)
{
    const char *type = relationType(iIdType);
    if (!type)
        return Ziz_UeRefuse("Ziz.InvParm", "UeUnbindRelationship wrong type %d.", iIdType);
    return Ziz_UeUnbindRelationshipX(zCookie, type, pcId);
}

int Ziz_UeUnbindRelationshipX(size_t zCookie, const char *pcIdType, const char *pcId)
{
    if (Ziz_UeNoText(pcIdType))
        return Ziz_UeRefuse("Ziz.InvId", "UeUnbindRelationshipX null id type.");
    if (Ziz_UeNoText(pcId))
        return Ziz_UeRefuse("Ziz.InvId", "UeUnbindRelationshipX null id.");
    User::UserAgent agent = Ziz_UeUserAgent();
    if (!agent.__agent())
        return Ziz_UeRefuse("Ziz.NoAgent", "UeUnbindRelationshipX no agent.");
    agent.removeRelation_begin(new ZizUeRelationshipCallback(zCookie, false, pcIdType, pcId),
                               User::Relation(pcIdType, pcId));
    return 0;
}

int Ziz_UeGetAllRelations(size_t zCookie)
{
    if (Ziz_UeNoText(Ziz_UeDbGetIdTypeX()))
        return Ziz_UeRefuse("Ziz.InvParm", "UeGetAllRelations no id type.");
    return ZizUeMgr::Locate().QueryRelations(zCookie, true);
}

int Ziz_UeIsValidRelation(const char *pcUri) { return ZizUeMgr::Locate().IsValid(pcUri); }

} // extern "C"
