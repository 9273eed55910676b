// The conference-2 requests without a joined conference (ziz/ziz_conf2.h): reservations, their
// members, acknowledgements, the conference lists, single conferences, termination by room id
// and declines, each one call of "#PLONConf" whose answer becomes one notification.
#include <string.h>

#include <string>

#include "arc/Client/arc_ac.h"
#include "util/zjson.h"
#include "ziz/Conf/PLONConfAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ziz_conf2.h"
#include "ziz/ziz_conf2_parse.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_log.h"
#include "zos/zos_diag.h"

using Common::Handle;
using Common::String;
using Common::StrStrMap;
using Conf::PLONConfAgent;

namespace conf2_req {

// Turns each C request into one asynchronous call to the conference service and its answer into
// one notification carrying the caller's cookie. A request checks its arguments, gets the service
// proxy through agentFor and issues the call with a reply object; it returns 1 when it stops
// before the call, in which case no notification follows, and 0 once the call is made. The reply
// decodes the answer in cmdResult and passes the outcome to Conf2Reply::done, which builds and
// posts the notification. Requests share no state with one another: what an answer needs from its
// request is kept in the reply object.
const char kConfServiceId[] = "#PLONConf";

bool blank(const char *s) { return !s || !*s; }

// Adds a number as a JSON node. The notification owns the node once Rsd_NtfnAddParm returns 0;
// otherwise it is deleted here so that it does not leak. If the node cannot be created, the key is
// simply left out.
void addSigned(ST_RSD_NTFN *n, const char *name, long long v)
{
    if (tagZJSON *j = Zjson_CreateNumberX(v))
        if (Rsd_NtfnAddParm(n, name, j) != 0)
            Zjson_Delete(j);
}

void addText(ST_RSD_NTFN *n, const char *name, const String &v)
{
    // The length is passed along, so a text with an embedded zero byte is not cut short.
    Rsd_NtfnAddStrX(n, name, v.c_str(), static_cast<uint32_t>(v.size()));
}

// Gives an empty string for a missing key, so a caller can add the key to a notification without
// checking first.
std::string mapValue(const StrStrMap &m, const char *key)
{
    auto it = m.find(key);
    return it == m.end() ? std::string() : std::string(it->second.c_str());
}

// One request's answer: the notification with the cookie, the keys of the outcome and, on a
// failure, the reason code and text last; posted to the client's module task.
class Conf2Reply : public Common::AgentAsync {
public:
    explicit Conf2Reply(unsigned long cookie) : _cookie(cookie) {}

protected:
    // Keys on both sides, before the outcome's own.
    virtual void common(ST_RSD_NTFN *) {}
    // `reason` read right after the decoding; `keys` adds the success keys.
    template <typename K> void done(bool ok, const char *okName, const char *failName, K keys)
    {
        const String reason = ok ? String() : Common::ObjectAgent::getLastReason(false);
        if (!ok)
            ZIZ_LOGE("%s <%s>.", failName, reason.c_str());
        // The outcome decides the name, and the name is how the client tells success from failure.
        // When no notification can be created the function ends here and nothing is posted for
        // this cookie.
        ST_RSD_NTFN *n = Rsd_NtfnCreate(ok ? okName : failName);
        if (!n)
            return;
        Rsd_NtfnSetCookie(n, _cookie);
        common(n);
        if (ok) {
            // keys runs here, inside done, and is not stored. That is why the replies may pass
            // lambdas that capture their local results by reference.
            keys(n);
        } else {
            // A failure carries the numeric code derived from the reason text and then the text
            // itself, so a client can branch on the one and show or log the other.
            addSigned(n, "ZizConfReasonKey", Pirol::Ziz_ConfPlonConfError(reason));
            addText(n, "ZizConfDetailReasonKey", reason);
        }
        // Posted last, when every key is in place; n is not touched after this.
        Rsd_EnbPostNtfn(n);
    }
    // For answers with nothing to report on success: it passes an empty keys function, so common()
    // and the failure keys still work as usual.
    void done(bool ok, const char *okName, const char *failName)
    {
        done(ok, okName, failName, [](ST_RSD_NTFN *) {});
    }

private:
    unsigned long _cookie;
};

// The requests whose answer holds a map the client does not read.
#define MAP_REPLY(Class, op, okName, failName)                                                      \
    class Class final : public Conf2Reply {                                                         \
    public:                                                                                         \
        using Conf2Reply::Conf2Reply;                                                               \
        void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override \
        {                                                                                           \
            StrStrMap r;                                                                            \
            const bool ok = PLONConfAgent::op##_end(rslt, in, r);                                   \
            done(ok, okName, failName);                                                             \
        }                                                                                           \
    };
// Each use defines a complete reply class that decodes with the named operation's _end function.
// The operation must be the one whose _begin the request calls, so ZizConf2EditReserveCallback
// belongs with editConference_begin; a mismatch would compile, since the reply classes share one
// base.
MAP_REPLY(ZizConf2EditReserveCallback, editConference, ZIZ_CONF2_NTFN_EDIT_RESERVE_OK,
          ZIZ_CONF2_NTFN_EDIT_RESERVE_FAIL)
MAP_REPLY(ZizConf2CancelReserveCallback, cancelSubscribedConference, ZIZ_CONF2_NTFN_CANCEL_RESERVE_OK,
          ZIZ_CONF2_NTFN_CANCEL_RESERVE_FAIL)
MAP_REPLY(ZizConf2DeleteReserveCallback, deleteReserveConference, ZIZ_CONF2_NTFN_DELETE_RESERVE_OK,
          ZIZ_CONF2_NTFN_DELETE_RESERVE_FAIL)
#undef MAP_REPLY

class ZizConf2ReserveCallback final : public Conf2Reply {
public:
    using Conf2Reply::Conf2Reply;
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        StrStrMap r;
        const bool ok = PLONConfAgent::subscribeConference_end(rslt, in, r);
        // Both ids are added even when the answer lacks them, in which case they are empty
        // strings; the client can rely on the keys being there.
        done(ok, ZIZ_CONF2_NTFN_RESERVE_OK, ZIZ_CONF2_NTFN_RESERVE_FAIL, [&](ST_RSD_NTFN *n) {
            Rsd_NtfnAddStr(n, "confId", mapValue(r, "confId").c_str());
            Rsd_NtfnAddStr(n, "confUuid", mapValue(r, "confUuid").c_str());
        });
    }
};

class ZizConf2ReserveAddMemberCallback final : public Conf2Reply {
public:
    // uuid and info are copied into strings because the answer arrives after the request has
    // returned, when the caller's buffers may be gone. Neither may be null, which the request
    // checks beforehand.
    ZizConf2ReserveAddMemberCallback(unsigned long cookie, const char *uuid, const char *info)
        : Conf2Reply(cookie), _uuid(uuid), _info(info)
    {
    }
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        StrStrMap r;
        const bool ok = PLONConfAgent::addReserveConferenceMember_end(rslt, in, r);
        done(ok, ZIZ_CONF2_NTFN_ADD_MEMBER_OK, ZIZ_CONF2_NTFN_ADD_MEMBER_FAIL);
    }

private:
    // Called by done for either outcome, so a client can tell from a failure, too, which
    // reservation and which members it concerns.
    void common(ST_RSD_NTFN *n) override
    {
        Rsd_NtfnAddStr(n, "ZizConfIdKey", _uuid.c_str());
        Rsd_NtfnAddStr(n, "ZizConfReserveMemberInfoKey", _info.c_str());
    }
    std::string _uuid, _info;
};

class ZizConf2ReserveRemoveMemberCallback final : public Conf2Reply {
public:
    // Keeps its own copy of the uuid for the answer, as the add-member reply does, and echoes it
    // on success and failure alike.
    ZizConf2ReserveRemoveMemberCallback(unsigned long cookie, const char *uuid) : Conf2Reply(cookie), _uuid(uuid) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        StrStrMap r;
        const bool ok = PLONConfAgent::removeReserveConferenceMember_end(rslt, in, r);
        done(ok, ZIZ_CONF2_NTFN_REMOVE_SELF_OK, ZIZ_CONF2_NTFN_REMOVE_SELF_FAIL);
    }

private:
    void common(ST_RSD_NTFN *n) override { Rsd_NtfnAddStr(n, "ZizConfIdKey", _uuid.c_str()); }
    std::string _uuid;
};

class ZizConf2AckCallback final : public Conf2Reply {
public:
    using Conf2Reply::Conf2Reply;
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        done(PLONConfAgent::ack_end(rslt, in), ZIZ_CONF2_NTFN_ACK_OK, ZIZ_CONF2_NTFN_ACK_FAIL);
    }
};

class ZizConf2RefreshCallback final : public Conf2Reply {
public:
    using Conf2Reply::Conf2Reply;
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        bool incremental = false;
        String first, second, third;
        long long updateTime = 0;
        const bool ok = PLONConfAgent::queryConferences_end(rslt, in, incremental, first, second, third, updateTime);
        done(ok, ZIZ_CONF2_NTFN_REFRESH_OK, ZIZ_CONF2_NTFN_REFRESH_FAIL, [&](ST_RSD_NTFN *n) {
            addSigned(n, "ZizConfUpdateTimeKey", updateTime);
            // The flag changes what the three texts mean. When it is set they are the added,
            // updated and removed conferences; when it is clear, first is the complete list and
            // the other two are ignored. A client should therefore replace its list on
            // "ZizConfListKey" and merge on the other three keys.
            if (incremental) {
                addText(n, "ZizConfAddedListKey", first);
                addText(n, "ZizConfUpdatedListKey", second);
                addText(n, "ZizConfRemovedListKey", third);
            } else {
                addText(n, "ZizConfListKey", first);
            }
        });
    }
};

class ZizConf2QueryCallback final : public Conf2Reply {
public:
    // The state asked for is remembered because the answer is a single text that does not say what
    // it holds.
    ZizConf2QueryCallback(unsigned long cookie, int state) : Conf2Reply(cookie), _state(state) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        String text;
        const bool ok = PLONConfAgent::queryConferences2_end(rslt, in, text);
        // State -1 asks for a count, so the text goes under "ZizConfCountKey"; any other state,
        // such as 2, gives a list under "ZizConfListKey".
        done(ok, ZIZ_CONF2_NTFN_QUERY_OK, ZIZ_CONF2_NTFN_QUERY_FAIL,
             [&](ST_RSD_NTFN *n) { addText(n, _state == -1 ? "ZizConfCountKey" : "ZizConfListKey", text); });
    }

private:
    int _state;
};

// queryConferenceInfo's and queryConferenceById's answer: one detail text.
class ZizConf2QueryExCallback : public Conf2Reply {
public:
    // The two names are kept as pointers and not copied, so they must stay valid until the answer
    // arrives; the requests pass fixed notification names.
    ZizConf2QueryExCallback(unsigned long cookie, const char *okName, const char *failName)
        : Conf2Reply(cookie), _ok(okName), _fail(failName)
    {
    }
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        String text;
        // This class fits requests made with queryConferenceInfo_begin, which are the reserved and
        // the ongoing query. The two differ in their notification names alone.
        const bool ok = PLONConfAgent::queryConferenceInfo_end(rslt, in, text);
        done(ok, _ok, _fail, [&](ST_RSD_NTFN *n) { addText(n, "ZizConfDetailKey", text); });
    }

private:
    const char *_ok, *_fail;
};
class ZizConf2QueryGoingCallback final : public ZizConf2QueryExCallback {
public:
    explicit ZizConf2QueryGoingCallback(unsigned long cookie)
        : ZizConf2QueryExCallback(cookie, ZIZ_CONF2_NTFN_QUERY_GOING_OK, ZIZ_CONF2_NTFN_QUERY_GOING_FAIL)
    {
    }
};

class ZizConf2QueryByIdCallback final : public Conf2Reply {
public:
    ZizConf2QueryByIdCallback(unsigned long cookie, int type) : Conf2Reply(cookie), _type(type) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        String text;
        const bool ok = PLONConfAgent::queryConferenceById_end(rslt, in, text);
        done(ok, ZIZ_CONF2_NTFN_QUERY_BY_ID_OK, ZIZ_CONF2_NTFN_QUERY_BY_ID_FAIL, [&](ST_RSD_NTFN *n) {
            // The id type is echoed on success only, as it is added among the success keys and not
            // in common(). A failure has to be matched by its cookie.
            addSigned(n, "ZizConfIdTypeKey", _type);
            addText(n, "ZizConfDetailKey", text);
        });
    }

private:
    int _type;
};

class Ziz_Conf2TermCallback final : public Conf2Reply {
public:
    // The room id is copied for the answer and echoed for both outcomes, since there is no
    // conference object here that could supply it.
    Ziz_Conf2TermCallback(unsigned long cookie, const char *room) : Conf2Reply(cookie), _room(room) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        StrStrMap r;
        done(PLONConfAgent::closeConference_end(rslt, in, r), ZIZ_CONF2_NTFN_TERM_OK, ZIZ_CONF2_NTFN_TERM_FAIL);
    }

private:
    void common(ST_RSD_NTFN *n) override { Rsd_NtfnAddStr(n, "ZizConfRoomIdKey", _room.c_str()); }
    std::string _room;
};

class ZizConf2DeclineInviteXCallback final : public Conf2Reply {
public:
    using Conf2Reply::Conf2Reply;
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        done(PLONConfAgent::rejectConferenceInvite_end(rslt, in), ZIZ_CONF2_NTFN_DECLINE_OK,
             ZIZ_CONF2_NTFN_DECLINE_FAIL);
    }
};

// The service's proxy; empty (with the line) without a client session.
bool agentFor(PLONConfAgent &out, const char *missing)
{
    Handle<Common::ObjectAgent> a = Arc_AcRetainAgent(kConfServiceId);
    if (!a) {
        ZIZ_LOGE("%s", missing);
        return false;
    }
    out = PLONConfAgent(a);
    return true;
}

// The reservation map of a JSON text; false (logged) when the text does not parse.
bool reservation(StrStrMap &m, const char *text, const char *fn)
{
    // text must not be null, because strlen reads it; the callers rule that out with blank()
    // first.
    tagZJSON *j = Zjson_Parse(nullptr, text, static_cast<uint32_t>(strlen(text)));
    if (!j) {
        // The text may hold the reservation's password: only its length goes to the log.
        ZIZ_LOGE("%s invalid format <%u bytes>.", fn, static_cast<unsigned>(strlen(text)));
        return false;
    }
    // The values are read out of the tree here, so the tree is deleted only afterwards.
    Ziz_Conf2Parse(m, j);
    Zjson_Delete(j);
    return true;
}

// Returns a string by value, so self().c_str() lasts until the end of the call expression it is
// written in. Do not store that pointer in a variable.
std::string self() { return Pirol::Ziz_ConfOwnIdentity(); }

} // namespace conf2_req
using namespace conf2_req;

extern "C" {

int Ziz_Conf2Reserve(unsigned long ulCookie, const char *pcParms)
{
    if (blank(pcParms)) {
        ZIZ_LOGE("Conf2Reserve param.");
        return 1;
    }
    // The text is parsed before the service is asked for, so a malformed reservation is reported
    // as such even when there is no client session.
    StrStrMap m;
    if (!reservation(m, pcParms, "Conf2Reserve"))
        return 1;
    PLONConfAgent a;
    if (!agentFor(a, "Conf2Reserve create PLONConf agent."))
        return 1;
    a.subscribeConference_begin(new ZizConf2ReserveCallback(ulCookie), m);
    return 0;
}

int Ziz_Conf2EditReserve(unsigned long ulCookie, const char *pcConfUuid, const char *pcParms)
{
    if (blank(pcConfUuid)) {
        ZIZ_LOGE("Conf2EditReserve null pcConfUuid.");
        return 1;
    }
    if (blank(pcParms)) {
        ZIZ_LOGE("Conf2EditReserve null pcParm.");
        return 1;
    }
    StrStrMap m;
    if (!reservation(m, pcParms, "Conf2EditReserve"))
        return 1;
    PLONConfAgent a;
    if (!agentFor(a, "Conf2EditReserve create PLONConf agent."))
        return 1;
    // m is the full reservation map and not a set of differences: Ziz_Conf2Parse writes all its
    // keys, so an edit should supply every field it wants to keep.
    a.editConference_begin(new ZizConf2EditReserveCallback(ulCookie), pcConfUuid, m);
    return 0;
}

int Ziz_Conf2CancelReserve(unsigned long ulCookie, const char *pcConfUuid)
{
    // Recorded before the argument check, so refused calls appear in the diagnostics as well.
    Zos_DiagEvent("Conf2CancelReserve");
    if (blank(pcConfUuid)) {
        ZIZ_LOGE("Conf2CancelReserve pcConfUuid.");
        return 1;
    }
    PLONConfAgent a;
    if (!agentFor(a, "Conf2CancelReserve create PLONConf agent."))
        return 1;
    a.cancelSubscribedConference_begin(new ZizConf2CancelReserveCallback(ulCookie), pcConfUuid, self().c_str(),
                                       StrStrMap());
    return 0;
}

int Ziz_Conf2DeleteReserve(unsigned long ulCookie, const char *pcUuids)
{
    if (blank(pcUuids)) {
        ZIZ_LOGE("Ziz_Conf2DeleteReserve param.");
        return 1;
    }
    tagZJSON *j = Zjson_Parse(nullptr, pcUuids, static_cast<uint32_t>(strlen(pcUuids)));
    if (!j) {
        ZIZ_LOGE("Ziz_Conf2DeleteReserve invalid format <%s>.", pcUuids);
        return 1;
    }
    // Valid JSON that is no array is refused, and the tree has to be deleted on this path too.
    if (Zjson_ValueGetType(j) != ZJSON_ARRAY) {
        Zjson_Delete(j);
        ZIZ_LOGE("Ziz_Conf2DeleteReserve invalid array <%s>.", pcUuids);
        return 1;
    }
    Common::StrVec uuids;
    for (uint32_t i = 0, n = Zjson_ArraySize(j); i < n; ++i) {
        tagZJSON *e = Zjson_ArrayGet(j, i);
        // Entries that are not strings are passed over: ["a", 5, "b"] deletes "a" and "b". An
        // empty array is not refused and leads to a call with an empty list.
        if (Zjson_ValueGetType(e) == ZJSON_STRING)
            uuids.push_back(Zjson_ValueGetString(e));
    }
    Zjson_Delete(j);
    PLONConfAgent a;
    if (!agentFor(a, "Ziz_Conf2DeleteReserve create PLONConf agent."))
        return 1;
    a.deleteReserveConference_begin(new ZizConf2DeleteReserveCallback(ulCookie), self().c_str(), uuids, StrStrMap());
    return 0;
}

int Ziz_Conf2ReserveAddMember(unsigned long ulCookie, const char *pcConfUuid, const char *pcMemberInfo)
{
    if (blank(pcConfUuid) || blank(pcMemberInfo)) {
        ZIZ_LOGE("Ziz_Conf2AddReserveMember param.");
        return 1;
    }
    PLONConfAgent a;
    if (!agentFor(a, "Ziz_Conf2AddReserveMember create PLONConf agent."))
        return 1;
    // The member information goes to the service as the caller wrote it; it is checked for being
    // non-empty but not parsed.
    a.addReserveConferenceMember_begin(new ZizConf2ReserveAddMemberCallback(ulCookie, pcConfUuid, pcMemberInfo),
                                       pcConfUuid, self().c_str(), pcMemberInfo, StrStrMap());
    return 0;
}

int Ziz_Conf2ReserveRemoveSelf(unsigned long ulCookie, const char *pcConfUuid)
{
    if (blank(pcConfUuid)) {
        ZIZ_LOGE("Ziz_Conf2ReserveRemoveSelf param.");
        return 1;
    }
    PLONConfAgent a;
    if (!agentFor(a, "Ziz_Conf2ReserveRemoveSelf create PLONConf agent."))
        return 1;
    // The member to remove is the client's own identity, so this request cannot take anyone else
    // off a reservation.
    a.removeReserveConferenceMember_begin(new ZizConf2ReserveRemoveMemberCallback(ulCookie, pcConfUuid), pcConfUuid,
                                          self().c_str(), StrStrMap());
    return 0;
}

int Ziz_Conf2Ack(unsigned long ulCookie, const char *pcAckId)
{
    if (blank(pcAckId)) {
        ZIZ_LOGE("Conf2Ack null ack id.");
        return 1;
    }
    PLONConfAgent a;
    if (!agentFor(a, "Conf2Ack create PLONConf agent."))
        return 1;
    a.ack_begin(new ZizConf2AckCallback(ulCookie), pcAckId, self().c_str());
    return 0;
}

int Ziz_Conf2Refresh(unsigned long ulCookie, long long llUpdateTime)
{
    PLONConfAgent a;
    if (!agentFor(a, "Conf2Refresh create PLONConf agent."))
        return 1;
    // The time is handed over unchecked, and no value is special here. Whether the answer is a
    // full list or a set of changes is decided by the service and read in ZizConf2RefreshCallback.
    a.queryConferences_begin(new ZizConf2RefreshCallback(ulCookie), self().c_str(), llUpdateTime);
    return 0;
}

int Ziz_Conf2Query(unsigned long ulCookie, int iState, int iValue1, int iValue2)
{
    // Only the upper end is checked. Negative states must pass, because -1 is the request for a
    // count; the two values after the state are forwarded as they are.
    if (iState > 3) {
        ZIZ_LOGE("Conf2Query invalid conf state %d.", iState);
        return 1;
    }
    PLONConfAgent a;
    if (!agentFor(a, "Conf2Query create PLONConf agent."))
        return 1;
    a.queryConferences2_begin(new ZizConf2QueryCallback(ulCookie, iState), self().c_str(), iState, iValue1, iValue2);
    return 0;
}

int Ziz_Conf2QueryReserve(unsigned long ulCookie, const char *pcConfUuid)
{
    if (blank(pcConfUuid)) {
        ZIZ_LOGE("Conf2QueryReserve conf uuid.");
        return 1;
    }
    PLONConfAgent a;
    if (!agentFor(a, "Conf2QueryReserve create PLONConf agent."))
        return 1;
    // The final 0 goes with a conference uuid, while Ziz_Conf2QueryGoing sends a room id with 1.
    // The id and the number have to be changed together.
    a.queryConferenceInfo_begin(
        new ZizConf2QueryExCallback(ulCookie, ZIZ_CONF2_NTFN_QUERY_RESERVED_OK, ZIZ_CONF2_NTFN_QUERY_RESERVED_FAIL),
        pcConfUuid, 0);
    return 0;
}

int Ziz_Conf2QueryGoing(unsigned long ulCookie, const char *pcRoomId)
{
    if (blank(pcRoomId)) {
        ZIZ_LOGE("Conf2QueryGoing invalid roomid.");
        return 1;
    }
    PLONConfAgent a;
    if (!agentFor(a, "Conf2QueryGoing create PLONConf agent."))
        return 1;
    a.queryConferenceInfo_begin(new ZizConf2QueryGoingCallback(ulCookie), pcRoomId, 1);
    return 0;
}

int Ziz_Conf2Term(unsigned long ulCookie, const char *pcRoomId)
{
    if (blank(pcRoomId)) {
        ZIZ_LOGE("Ziz_Conf2Term param.");
        return 1;
    }
    PLONConfAgent a;
    if (!agentFor(a, "Ziz_Conf2Term create PLONConf agent."))
        return 1;
    // The same service call as ZizConf::TermX, but with the room id in the conference id's place.
    // No ZizConf is looked up, so local state such as leaving is not changed here.
    a.closeConference_begin(new Ziz_Conf2TermCallback(ulCookie, pcRoomId), pcRoomId, self().c_str(), StrStrMap());
    return 0;
}

int Ziz_ConfDeclineInviteX(unsigned long ulCookie, const char *pcRoomId)
{
    if (blank(pcRoomId)) {
        ZIZ_LOGE("ConfDeclineInviteX invalid roomid.");
        return 1;
    }
    PLONConfAgent a;
    if (!agentFor(a, "ConfDeclineInviteX create PLONConf agent."))
        return 1;
    // Declining needs just the room id and the client's own identity; the conference need not have
    // been joined.
    a.rejectConferenceInvite_begin(new ZizConf2DeclineInviteXCallback(ulCookie), pcRoomId, self().c_str(),
                                   StrStrMap());
    return 0;
}

int Ziz_ConfQueryById(unsigned long ulCookie, int iIdType, const char *pcId)
{
    // Only null is refused, so an empty id is sent on, unlike in the other requests, which use
    // blank().
    if (!pcId) {
        ZIZ_LOGE("ConfQueryById invalid id.");
        return 1;
    }
    PLONConfAgent a;
    if (!agentFor(a, "ConfQueryById create PLONConf agent."))
        return 1;
    // The type is passed twice: to the service with the id, and to the reply, which echoes it so
    // that the client knows which kind of id the detail answers.
    a.queryConferenceById_begin(new ZizConf2QueryByIdCallback(ulCookie, iIdType), pcId, iIdType);
    return 0;
}

} // extern "C"
