// The conference core's managed conferences (ziz/ziz_conf_core.h): the start or join through
// "#PLONConf", the leave the service is told of, and the managed commands with their answers.
#include <string.h>

#include <string>

#include "arc/Client/arc_ac.h"
#include "client/plon.h"
#include "util/zjson.h"
#include "ziz/Conf/PLONConfAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ziz_conf2.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_log.h"
#include "zos/zos_mem.h"

using Common::Handle;
using Common::String;
using Common::StrStrMap;

namespace Pirol {

namespace conf2_core {

// Runs conferences that live at the "#PLONConf" service. joinManaged sends the start or join;
// ManagedJoinReply stores the service's conference id among the conference's parameters and passes
// the room to OnEntryReply, and the commands read the id back through confIdOf. A command returns
// 1 when it is refused locally and 0 once its request has been issued; the real outcome comes
// later, when CommandReply turns the answer into a notification. The shared state is the parameter
// map ("confId", "clientId") and the leaving flag, which TermX raises and OnTermReply lowers again
// on a refusal. A command issued before the join's answer may find no "confId" and then names the
// conference "0".
#define MGD_LOGE(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, __VA_ARGS__)
#define MGD_LOGI(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, __VA_ARGS__)

const char kPlonConf[] = "#PLONConf";

// A missing key and an empty value both give an empty string, so callers test with empty() and
// cannot tell the two apart. find is used because operator[] would need a mutable map and would
// insert the key.
std::string valueOf(const StrStrMap &m, const char *key)
{
    auto it = m.find(key);
    return it == m.end() ? std::string() : std::string(it->second.c_str());
}

// The service's answer to a managed start or join: the room instance ("ep", or "attachEp" and
// the room "attachId" for a relay) and the conference's id, then the room join.
class ManagedJoinReply : public Common::AgentAsync {
public:
    // Keeps a ZizConfPtr and not just the id, because the answer writes parameters back and calls
    // OnEntryReply on the conference. start must match the request that was sent, since it picks
    // which _end function decodes the answer.
    ManagedJoinReply(const ZizConfPtr &conf, bool start) : _conf(conf), _start(start) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        StrStrMap r;
        const bool ok = _start ? Conf::PLONConfAgent::startConference_end(rslt, in, r)
                               : Conf::PLONConfAgent::startSubOrJoin_end(rslt, in, r);
        // The reason is fetched right after the decoding, before any other work, because
        // getLastReason is not tied to a particular call.
        const String reason = ok ? String() : Common::ObjectAgent::getLastReason(false);
        std::string ep = valueOf(r, "ep");
        // For a relay both halves of the room are replaced: with ep "A", attachEp "B" and attachId
        // "77", OnEntryReply gets "B" and a map whose room id is "77". The map has to be changed
        // before the id fallback below, which reads the same key.
        if (valueOf(r, "messageType") == "relay") {
            ep = valueOf(r, "attachEp");
            r[kZizConfIdKey] = valueOf(r, "attachId").c_str();
        }
        if (ok) {
            // The conference is the service's by its "confId"; a service that names none keeps it
            // under its room.
            std::string confId = valueOf(r, "confId");
            // The fallbacks run from the most to the least specific: "confId", then the room id in
            // the answer (already the relay's room if there is one), then the room the conference
            // holds itself. An answer with no "confId" but room id "77" is stored as "77".
            if (confId.empty())
                confId = valueOf(r, kZizConfIdKey);
            if (confId.empty())
                confId = _conf->roomId();
            // The whole map is read, extended and set again, so "clientId" and the other join
            // parameters survive. This happens before OnEntryReply, so that anything the entry
            // sets off can already name the conference by its id.
            ZizConfParms p = _conf->parms();
            p["confId"] = confId.c_str();
            _conf->setParms(p);
        }
        // Called for a failure too, with ok false and the reason filled in, so the conference
        // learns of either outcome here.
        _conf->OnEntryReply(ok, ep.c_str(), r, reason);
    }

private:
    ZizConfPtr _conf;
    bool _start;
};

// The service's answer to a leave: only logged.
class ManagedLeaveReply : public Common::AgentAsync {
public:
    // Only the id is kept, as the answer touches no conference state and needs nothing but a
    // number for its log line.
    explicit ManagedLeaveReply(ZizConfId id) : _id(id) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        StrStrMap r;
        if (!Conf::PLONConfAgent::leaveConference2_end(rslt, in, r))
            MGD_LOGE(_id, "Leave2 leaveConference2 failed <%s>.", Common::ObjectAgent::getLastReason(false).c_str());
    }

private:
    ZizConfId _id;
};

// The answer to one managed command, as its notification.
class CommandReply : public Common::AgentAsync {
public:
    // Decodes the answer (false for a refusal); `text` takes the export's text.
    typedef bool (*End)(int, const Common::IputStreamPtr &, std::string &text);
    // op is kept as a pointer, so it must outlive the request; the commands pass string literals.
    // It also builds the notification's name and selects the special cases in cmdResult, so a
    // changed spelling changes behaviour. end is a plain function pointer, which means a lambda
    // given for it cannot capture anything.
    CommandReply(const ZizConfPtr &conf, const char *op, unsigned long cookie, End end)
        : _conf(conf), _op(op), _cookie(cookie), _end(end)
    {
    }
    // ValidChatPermission's values, handed back.
    void chat(int type, const std::string &member)
    {
        _chat = true;
        _chatType = type;
        _chatMember = member;
    }
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        std::string text;
        const bool ok = _end(rslt, in, text);
        const String reason = ok ? String() : Common::ObjectAgent::getLastReason(false);
        // The name is composed from the command: "LockX" gives "ZizConf2LockXOkNotification" on
        // success and "ZizConf2LockXDidFailNotification" on a refusal. Clients match on these
        // names.
        const std::string name = std::string("ZizConf2") + _op + (ok ? "OkNotification" : "DidFailNotification");
        if (!ok)
            MGD_LOGE(_conf->id(), "%s failed <%s>.", _op, reason.c_str());
        if (ST_RSD_NTFN *n = Rsd_NtfnCreate(name.c_str())) {
            Rsd_NtfnSetCookie(n, _cookie);
            Rsd_NtfnAddNum(n, "ZizConfIdKey", _conf->id());
            // The text goes in with an explicit length, so an embedded zero byte does not cut it
            // short.
            if (ok && strcmp(_op, "ExportExcelMembers") == 0)
                Rsd_NtfnAddStrX(n, "ZizConfExcelKey", text.data(), static_cast<uint32_t>(text.size()));
            if (_chat) {
                // A number node belongs to the notification once Rsd_NtfnAddParm returns 0. On any
                // other result it is still ours and has to be deleted here; the reason code below
                // follows the same rule.
                if (tagZJSON *v = Zjson_CreateNumberX(_chatType))
                    if (Rsd_NtfnAddParm(n, "ZizConfChatTypeKey", v) != 0)
                        Zjson_Delete(v);
                Rsd_NtfnAddStr(n, "ZizConfChatMemberKey", _chatMember.c_str());
            }
            if (!ok) {
                if (tagZJSON *v = Zjson_CreateNumberX(Ziz_ConfPlonConfError(reason)))
                    if (Rsd_NtfnAddParm(n, "ZizConfReasonKey", v) != 0)
                        Zjson_Delete(v);
                Rsd_NtfnAddStr(n, "ZizConfDetailReasonKey", reason.c_str());
            }
            Rsd_EnbPostNtfn(n);
        }
        // Runs after the command's notification has been posted, so the client's answer is queued
        // before the conference is taken down. It stands outside the block above, so the
        // conference still gets its result when no notification could be created.
        if (strcmp(_op, "TermX") == 0)
            _conf->OnTermReply(ok);
    }

private:
    ZizConfPtr _conf;
    const char *_op;
    unsigned long _cookie;
    End _end;
    bool _chat = false;
    int _chatType = 0;
    std::string _chatMember;
};

// The answers that carry a map the client does not read.
#define MAP_END(op)                                                                \
    [](int rslt, const Common::IputStreamPtr &in, std::string &) {                 \
        StrStrMap r;                                                               \
        return Conf::PLONConfAgent::op##_end(rslt, in, r);                         \
    }

// SetPropertyX uses its type argument as an index here, so 2 means "chatPermissionType". The order
// is part of the interface: append new names at the end and raise the range check there along with
// the array.
const char *const kConfProps[] = {"muteJoin", "allowMemberUnMute", "chatPermissionType", "isJoinCloseVideo",
                                  "isAllowMemberOpenVideo"};
// Indexed by SetMemberPropertyX's type, 0 "record" to 3 "handsUp", with the same rule about order
// and range check.
const char *const kMemberProps[] = {"record", "screenShare", "focus", "handsUp"};

} // namespace conf2_core
using namespace conf2_core;

// ------------------------------------------------------------------ start, join and leave

uint32_t ZizConf::joinManaged(const std::string &room, const ZizConfParms &m, int start)
{
    // Without an agent nothing is stored or sent, and the caller gets 1 with the conference's
    // parameters unchanged.
    Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent(kPlonConf);
    if (!agent) {
        MGD_LOGE(_id, "JoinRoom create PLONConf agent.");
        return 1;
    }
    const std::string user = Ziz_ConfOwnIdentity();
    // Works on a copy of the caller's parameters; the keys set below replace any values the caller
    // gave under the same names.
    ZizConfParms p = m;
    p["clientId"] = user.c_str();
    p[kZizConfAppIdKey] = std::to_string(ZizConfMgr::Locate().GetAppId()).c_str();
    p["useNewVersion"] = "true";
    p["supportNewRelay"] = "true";
    // Must come before the request: ManagedJoinReply adds "confId" to the stored map, and storing
    // p after a quick answer would wipe that id out again. It also records "clientId", which
    // clientIdOf reads for the later commands.
    setParms(p);
    Conf::PLONConfAgent a(agent);
    if (start) {
        // Video is on only for exactly "1"; a missing key, "0" or "true" all give 0.
        const int video = valueOf(m, kZizConfVideoKey) == "1" ? 1 : 0;
        a.startConference_begin(new ManagedJoinReply(this, true), user.c_str(), video, room.c_str(), p);
    } else {
        // The join takes the room before the user while the start above takes the user first. Both
        // are strings, so the compiler would not notice a swap.
        a.startSubOrJoin_begin(new ManagedJoinReply(this, false), room.c_str(), user.c_str(), p);
    }
    return 0;
}

namespace conf2_core {
// The conference's names at the service: its "confId" ("0" when the service gave none) and the
// member it joined as.
std::string confIdOf(const ZizConf &c)
{
    // An empty id becomes "0", so the service is always sent some conference id. The result is a
    // temporary string, and its c_str() is good only until the end of the calling expression.
    const std::string id = c.parm("confId");
    return id.empty() ? "0" : id;
}
std::string clientIdOf(const ZizConf &c)
{
    // The stored id wins over the current identity, so a command speaks for the same member that
    // the join named.
    const std::string id = c.parm("clientId");
    return id.empty() ? Ziz_ConfOwnIdentity() : id;
}
} // namespace conf2_core

void ZizConf::leaveManaged()
{
    Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent(kPlonConf);
    if (!agent) {
        MGD_LOGE(_id, "Leave2 create PLONConf agent.");
        return;
    }
    // This only tells the service; no local state changes here, and a failed leave shows up in the
    // log alone.
    Conf::PLONConfAgent(agent).leaveConference2_begin(new ManagedLeaveReply(_id), confIdOf(*this).c_str(),
                                                      clientIdOf(*this).c_str(), "", StrStrMap());
}

// ------------------------------------------------------------------ commands

namespace conf2_core {
// The agent for a command of a managed conference; empty (logged) when there is none.
Handle<Common::ObjectAgent> commandAgent(ZizConf &c, const char *op)
{
    // The gate comes first: when Conf2Command returns non-zero, no agent is requested and the
    // caller's macro turns the empty handle into a return of 1.
    if (c.Conf2Command(op) != 0)
        return Handle<Common::ObjectAgent>();
    Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent(kPlonConf);
    if (!agent)
        MGD_LOGE(c.id(), "%s create PLONConf agent.", op);
    else
        MGD_LOGI(c.id(), "%s conf<%u>.", op, c.id());
    return agent;
}
} // namespace conf2_core

// Declares agent in the calling method and returns 1 from that method when it is empty. The last
// statement has no semicolon, so the use supplies it. Being several statements, it must stand in a
// full block and not as the body of an unbraced if.
#define COMMAND_AGENT(op)                                      \
    Handle<Common::ObjectAgent> agent = commandAgent(*this, op); \
    if (!agent)                                                \
    return 1

uint32_t ZizConf::InviteX(unsigned long ck, const char *members)
{
    COMMAND_AGENT("InviteX");
    StrStrMap p;
    // This entry and the notification's name are the only differences from Invite2; both go
    // through shareConference.
    p["Notify.IM"] = "true";
    Conf::PLONConfAgent(agent).shareConference_begin(new CommandReply(this, "InviteX", ck, MAP_END(shareConference)),
                                                     confIdOf(*this).c_str(), members ? members : "",
                                                     clientIdOf(*this).c_str(), p);
    return 0;
}

uint32_t ZizConf::Invite2(unsigned long ck, const char *members)
{
    COMMAND_AGENT("Invite2");
    Conf::PLONConfAgent(agent).shareConference_begin(new CommandReply(this, "Invite2", ck, MAP_END(shareConference)),
                                                     confIdOf(*this).c_str(), members ? members : "",
                                                     clientIdOf(*this).c_str(), StrStrMap());
    return 0;
}

uint32_t ZizConf::TermX(const char *parms)
{
    // Checked ahead of the parsing so that a refused command does no work on its parameters;
    // COMMAND_AGENT repeats the check before the sending.
    if (Conf2Command("TermX") != 0)
        return 1;
    StrStrMap p;
    if (parms && *parms) {
        tagZJSON *j = Zjson_Parse(nullptr, parms, static_cast<uint32_t>(strlen(parms)));
        if (!j) {
            MGD_LOGE(_id, "TermX invalid <%s>.", parms);
            return 1;
        }
        // The group id may be text or a number, and both end up as text: "g7" stays "g7" and 12
        // becomes "12". With any other type no "groupid" is sent. group points into the tree, so
        // the tree is deleted only after the last read.
        tagZJSON *group = Zjson_ObjectGet(j, "ZizConfGroupIdKey");
        int64_t n = 0;
        if (Zjson_ValueGetType(group) == ZJSON_STRING)
            p["groupid"] = Zjson_ValueGetString(group);
        else if (Zjson_ValueGetNumberX(group, &n) == 0)
            p["groupid"] = std::to_string(n).c_str();
        Zjson_Delete(j);
    }
    COMMAND_AGENT("TermX");
    // Unknown to the look-ups while the service closes it; found again when it refuses.
    leaving = 1;
    // leaving is raised before this call on purpose: were it raised afterwards, a quick refusal
    // could lower it first and the conference would stay hidden for good. TermX has no cookie
    // argument, so its notification carries 0.
    Conf::PLONConfAgent(agent).closeConference_begin(new CommandReply(this, "TermX", 0, MAP_END(closeConference)),
                                                     confIdOf(*this).c_str(), clientIdOf(*this).c_str(), p);
    return 0;
}

void ZizConf::OnTermReply(bool ok)
{
    if (!ok) {
        // A refused close makes the conference visible again, except when it was left some other
        // way while the request was open; then leaving has to stay up.
        if (!_didLeave.load())
            leaving = 0;
        return;
    }
    MGD_LOGI(_id, "TermX conf<%u> closed.", _id);
    // The service has closed the conference, but the local room is still open, so it is left here
    // before didLeave reports the end as the user's own. With no room id there is no room to
    // leave.
    const std::string room = roomId();
    if (!room.empty())
        Plon_Leave(room.c_str(), 0);
    _joinDone = 1;
    didLeave(ZIZ_CONF_REASON_USER);
}

uint32_t ZizConf::KickOffX(const char *members)
{
    COMMAND_AGENT("KickOffX");
    Conf::PLONConfAgent(agent).deleteMember_begin(new CommandReply(this, "KickOffX", 0, MAP_END(deleteMember)),
                                                  confIdOf(*this).c_str(), members ? members : "",
                                                  clientIdOf(*this).c_str(), StrStrMap());
    return 0;
}

uint32_t ZizConf::DelayX(unsigned long ck, int value)
{
    // value goes to the service as given, with no range check or conversion here; the same holds
    // for LockX.
    COMMAND_AGENT("DelayX");
    Conf::PLONConfAgent(agent).delayConference_begin(new CommandReply(this, "DelayX", ck, MAP_END(delayConference)),
                                                     confIdOf(*this).c_str(), value, clientIdOf(*this).c_str(),
                                                     StrStrMap());
    return 0;
}

uint32_t ZizConf::LockX(unsigned long ck, int value)
{
    COMMAND_AGENT("LockX");
    Conf::PLONConfAgent(agent).lockConference_begin(new CommandReply(this, "LockX", ck, MAP_END(lockConference)),
                                                    value, confIdOf(*this).c_str(), clientIdOf(*this).c_str(),
                                                    StrStrMap());
    return 0;
}

uint32_t ZizConf::MuteUserX(unsigned long ck, int value, const char *members)
{
    COMMAND_AGENT("MuteUserX");
    // The 0 after value selects audio muting here, while CtrlVideoX sends 1 through the same
    // mediaController call.
    Conf::PLONConfAgent(agent).mediaController_begin(new CommandReply(this, "MuteUserX", ck, MAP_END(mediaController)),
                                                     value, 0, confIdOf(*this).c_str(), members ? members : "",
                                                     clientIdOf(*this).c_str(), StrStrMap());
    return 0;
}

uint32_t ZizConf::CtrlVideoX(unsigned long ck, int value, const char *members)
{
    COMMAND_AGENT("CtrlVideoX");
    Conf::PLONConfAgent(agent).mediaController_begin(
        new CommandReply(this, "CtrlVideoX", ck, MAP_END(mediaController)), value, 1, confIdOf(*this).c_str(),
        members ? members : "", clientIdOf(*this).c_str(), StrStrMap());
    return 0;
}

uint32_t ZizConf::SetRoleX(const char *members, uint32_t mask, uint32_t value)
{
    COMMAND_AGENT("SetRoleX");
    // Role and state changes share roleStateCommand, and the number before the mask tells them
    // apart: 0 here, 1 in SetStateX. The casts keep the bits, so a mask with its top bit set
    // travels as a negative number.
    Conf::PLONConfAgent(agent).roleStateCommand_begin(
        new CommandReply(this, "SetRoleX", 0, MAP_END(roleStateCommand)), confIdOf(*this).c_str(),
        clientIdOf(*this).c_str(), members ? members : "", 0, static_cast<int>(mask), static_cast<int>(value));
    return 0;
}

uint32_t ZizConf::SetStateX(const char *members, uint32_t mask, uint32_t value)
{
    COMMAND_AGENT("SetStateX");
    Conf::PLONConfAgent(agent).roleStateCommand_begin(
        new CommandReply(this, "SetStateX", 0, MAP_END(roleStateCommand)), confIdOf(*this).c_str(),
        clientIdOf(*this).c_str(), members ? members : "", 1, static_cast<int>(mask), static_cast<int>(value));
    return 0;
}

uint32_t ZizConf::ChangeRole(unsigned long ck, const char *member, uint32_t role)
{
    COMMAND_AGENT("ChangeRole");
    Conf::PLONConfAgent(agent).memberRoleChange_begin(
        new CommandReply(this, "ChangeRole", ck, MAP_END(memberRoleChange)), confIdOf(*this).c_str(),
        clientIdOf(*this).c_str(), member ? member : "", static_cast<int>(role), StrStrMap());
    return 0;
}

uint32_t ZizConf::ChangeChairmanX(unsigned long ck, const char *uri)
{
    COMMAND_AGENT("ChangeChairmanX");
    Conf::PLONConfAgent(agent).changChairman_begin(
        new CommandReply(this, "ChangeChairmanX", ck, MAP_END(changChairman)), confIdOf(*this).c_str(),
        clientIdOf(*this).c_str(), uri ? uri : "", StrStrMap());
    return 0;
}

uint32_t ZizConf::SetCfgX(unsigned long ck, const char *msg)
{
    if (Conf2Command("SetCfgX") != 0)
        return 1;
    // Each member's extra configuration: "userIdentity" to its "ZizConfUserExCfgKey".
    tagZJSON *j = msg ? Zjson_Parse(nullptr, msg, static_cast<uint32_t>(strlen(msg))) : nullptr;
    if (Zjson_ValueGetType(j) != ZJSON_ARRAY) {
        Zjson_Delete(j);
        MGD_LOGE(_id, "SetCfgX invalid <%s>.", msg ? msg : "");
        return 1;
    }
    StrStrMap values;
    for (uint32_t i = 0, n = Zjson_ArraySize(j); i < n; ++i) {
        tagZJSON *e = Zjson_ArrayGet(j, i);
        const char *who = Zjson_ObjectGetString(e, "userIdentity");
        tagZJSON *cfg = Zjson_ObjectGet(e, "ZizConfUserExCfgKey");
        // An entry without a user or a configuration is skipped and does not fail the rest. If a
        // user appears twice, the later entry replaces the earlier one.
        if (!who || !*who || !cfg)
            continue;
        // A string is sent as its bare content, anything else as compact JSON text: "x" goes out
        // as x, and {"a": 1} as {"a":1}. The printed text is a separate allocation, released with
        // Zos_SysStrFree once stored.
        if (Zjson_ValueGetType(cfg) == ZJSON_STRING) {
            values[who] = Zjson_ValueGetString(cfg);
        } else {
            char *t = Zjson_PrintSysStr(cfg, ZJSON_PRINT_COMPACT);
            values[who] = t ? t : "";
            Zos_SysStrFree(t);
        }
    }
    Zjson_Delete(j);
    COMMAND_AGENT("SetCfgX");
    Conf::PLONConfAgent(agent).sendMemberMessage_begin(
        new CommandReply(this, "SetCfgX", ck,
                         [](int rslt, const Common::IputStreamPtr &in, std::string &) {
                             // This decoder returns no map, so it needs its own lambda where the
                             // other commands use MAP_END.
                             return Conf::PLONConfAgent::sendMemberMessage_end(rslt, in);
                         }),
        confIdOf(*this).c_str(), clientIdOf(*this).c_str(), values, Common::Stream());
    return 0;
}

uint32_t ZizConf::ChangeDisplayNameX(unsigned long ck, const char *member, const char *name)
{
    COMMAND_AGENT("ChangeDisplayNameX");
    // The new name goes before the member here, the reverse of this method's own parameters. Both
    // are strings, so a swap would compile.
    Conf::PLONConfAgent(agent).editMemberName_begin(
        new CommandReply(this, "ChangeDisplayNameX", ck, MAP_END(editMemberName)), confIdOf(*this).c_str(),
        name ? name : "", member ? member : "", clientIdOf(*this).c_str());
    return 0;
}

uint32_t ZizConf::SetPropertyX(unsigned long ck, int type, int value)
{
    if (Conf2Command("SetPropertyX") != 0)
        return 1;
    // Guards the index into kConfProps, which has five entries, 0 to 4.
    if (type < 0 || type > 4) {
        MGD_LOGE(_id, "SetPropertyX invalid type %d.", type);
        return 1;
    }
    COMMAND_AGENT("SetPropertyX");
    // The 0 with an empty member list addresses the conference as a whole; SetMemberPropertyX
    // sends 1 and a list through the same call.
    Conf::PLONConfAgent(agent).manageConfUsersProperty_begin(
        new CommandReply(this, "SetPropertyX", ck, MAP_END(manageConfUsersProperty)), confIdOf(*this).c_str(), 0,
        clientIdOf(*this).c_str(), "", kConfProps[type], value, StrStrMap());
    return 0;
}

uint32_t ZizConf::SetPropertyEx(unsigned long ck, const char *name, const char *value)
{
    if (Conf2Command("SetPropertyEx") != 0)
        return 1;
    // Unlike SetPropertyX, the name comes from the caller and is not compared with kConfProps; it
    // just has to be non-empty. A null value is sent as an empty one.
    if (!name || !*name) {
        MGD_LOGE(_id, "SetPropertyEx no name.");
        return 1;
    }
    COMMAND_AGENT("SetPropertyEx");
    Conf::PLONConfAgent(agent).manageConfUsersStrProperty_begin(
        new CommandReply(this, "SetPropertyEx", ck, MAP_END(manageConfUsersStrProperty)), confIdOf(*this).c_str(), 0,
        clientIdOf(*this).c_str(), "", name, value ? value : "", StrStrMap());
    return 0;
}

uint32_t ZizConf::SetMemberPropertyX(unsigned long ck, const char *members, int type, int value)
{
    if (Conf2Command("SetMemberPropertyX") != 0)
        return 1;
    // An empty list is refused here, since an empty list is what SetPropertyX sends for the
    // conference itself.
    if (!members || !*members) {
        MGD_LOGE(_id, "SetMemberPropertyX no members.");
        return 1;
    }
    if (type < 0 || type > 3) {
        MGD_LOGE(_id, "SetMemberPropertyX invalid type %d.", type);
        return 1;
    }
    COMMAND_AGENT("SetMemberPropertyX");
    Conf::PLONConfAgent(agent).manageConfUsersProperty_begin(
        new CommandReply(this, "SetMemberPropertyX", ck, MAP_END(manageConfUsersProperty)), confIdOf(*this).c_str(),
        1, clientIdOf(*this).c_str(), members, kMemberProps[type], value, StrStrMap());
    return 0;
}

uint32_t ZizConf::ExportExcelMembers(unsigned long ck)
{
    COMMAND_AGENT("ExportExcelMembers");
    Conf::PLONConfAgent(agent).exportExcelMembers_begin(
        new CommandReply(this, "ExportExcelMembers", ck,
                         [](int rslt, const Common::IputStreamPtr &in, std::string &text) {
                             String t;
                             const bool ok = Conf::PLONConfAgent::exportExcelMembers_end(rslt, in, t);
                             // Copied by length and not as a C string, so the text reaches
                             // CommandReply whole.
                             text.assign(t.c_str(), t.size());
                             return ok;
                         }),
        confIdOf(*this).c_str(), clientIdOf(*this).c_str(), StrStrMap());
    return 0;
}

uint32_t ZizConf::ValidChatPermission(unsigned long ck, int value, const String &text)
{
    COMMAND_AGENT("ValidChatPermission");
    // The reply is held in a handle so that chat() can fill it before the request goes out; the
    // other commands create theirs inside the call.
    Handle<CommandReply> reply = new CommandReply(this, "ValidChatPermission", ck, MAP_END(validChatPermission));
    reply->chat(value, text.c_str());
    Conf::PLONConfAgent(agent).validChatPermission_begin(reply, confIdOf(*this).c_str(), value,
                                                         clientIdOf(*this).c_str(), text, StrStrMap());
    return 0;
}

#undef COMMAND_AGENT
#undef MAP_END

} // namespace Pirol
