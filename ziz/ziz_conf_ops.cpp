// The conference core's per-conference operations (ziz/ziz_conf_core.h): membership, chat and
// data, media and member states, merging, delivery, recording, shared data and properties, and
// the media-client settings. Room requests go to the room client, which answers them as events;
// media-client settings are made under the room's lock (Plon_LockRoom), which keeps the room
// and its media client alive for the call.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "client/media/tvm_api.h"
#include "client/media/tvm_api_stats.h"
#include "client/plon.h"
#include "client/plon_tvm.h"
#include "util/zbase64.h"
#include "util/zjson.h"
#include "utils/plon/json_text.h"
#include "ziz/PLON/ploniAgent.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_media.h"
#include "ziz/ziz_log.h"
#include "zos/zos_mem.h"

using Common::Handle;
using Common::String;
using Common::StrStrMap;

namespace Pirol {

namespace {

#define OPS_LOGE(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, __VA_ARGS__)
#define OPS_LOGI(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, __VA_ARGS__)

// The longest chat text the room takes.
constexpr size_t kChatMax = 4096;
// The role bit of the room's delivery member.
constexpr uint32_t kRoleDelivery = 0x100;
// The state bits a media option may name: video and audio started.
constexpr uint32_t kMediaVideo = 4, kMediaAudio = 8;

const char *opsOr(const char *s) { return s ? s : ""; }
bool opsEmpty(const char *s) { return !s || !*s; }

// A room request's result: queued (0 or more) is 0, a refusal 1.
uint32_t opsQueued(int32_t r) { return r < 0 ? 1u : 0u; }

std::string opsQuoted(const char *s)
{
    std::string out;
    plon::appendJsonText(opsOr(s), out);
    return out;
}

// The identity requests carry: the uid when the component says so, else the URI.
std::string opsIdentity()
{
    const char *v = Ziz_ConfDbGetUseUidInner() ? Ziz_UeGetUidInner() : Ziz_UeGetUriInner();
    if (!opsEmpty(v))
        return v;
    char *uid = Arc_AcGetUid();
    std::string s = opsOr(uid);
    Zos_SysStrFree(uid);
    return s;
}

// A media-client call under the room's lock; 1 without the room or its media client.
template <typename F> int32_t opsWithMedia(const std::string &room, F call)
{
    if (room.empty())
        return 1;
    tvm_t media = nullptr;
    void *locked = Plon_LockRoom(room.c_str(), &media);
    if (!locked)
        return 1;
    const int32_t r = media ? call(media) : 1;
    Plon_UnlockRoom(locked);
    return r;
}

// One "Key:values" setting of the media client.
int32_t opsConfigure(tvm_t media, const char *format, ...) __attribute__((format(printf, 2, 3)));
int32_t opsConfigure(tvm_t media, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return plon::tvmApi().config(media, text);
}

// The default media table: the media client itself. The filter goes through one trampoline,
// since the media client's callback type names its samples as bytes.
std::atomic<ZizConfPlayoutFilter> g_opsFilter{nullptr};
void opsPlayout(const char *actor, uint8_t *samples, int bytes, int rate, int stereo)
{
    if (ZizConfPlayoutFilter f = g_opsFilter.load())
        f(actor, samples, bytes, rate, stereo);
}
const ZizConfMediaOps kOpsDefault = {
    [](tvm_handle *m, const void *d, int n, const char *who) { return Tvm_SendShareData(m, d, n, who); },
    [](tvm_handle *m, void *ctx, ZizConfShareDataCb cb) { return Tvm_RecvShareData(m, ctx, cb); },
    [](tvm_handle *m, const char *name) { return Tvm_PublishMergedVideo(m, name); },
    [](tvm_handle *m, const char *id, int w, int h) { return Tvm_SubscribeVideo2(m, id, w, h); },
    [](ZizConfPlayoutFilter f) {
        g_opsFilter = f;
        Tvm_SetPlayoutFilter(f ? opsPlayout : nullptr);
    },
};
std::atomic<const ZizConfMediaOps *> g_opsTable{&kOpsDefault};

// The room instance named by the parameters ("directPloniId", else "ploniId").
Handle<Common::ObjectAgent> opsInstance(const ZizConfParms &p)
{
    auto it = p.find(kZizConfDirectPloniIdKey);
    if (it == p.end() || it->second.empty())
        it = p.find(kZizConfPloniIdKey);
    if (it == p.end() || it->second.empty())
        return Handle<Common::ObjectAgent>();
    return Arc_AcRetainAgent(it->second.c_str());
}

std::string opsParm(const ZizConfParms &p, const char *key)
{
    auto it = p.find(key);
    return it == p.end() ? std::string() : std::string(it->second.c_str());
}

} // namespace

const ZizConfMediaOps &Ziz_ConfMediaOps() { return *g_opsTable.load(); }
void Ziz_ConfSetMediaOps(const ZizConfMediaOps *ops) { g_opsTable = ops ? ops : &kOpsDefault; }

// ------------------------------------------------------------------ reads

std::set<std::string> ZizConf::audioUnsubscribed() const
{
    std::lock_guard<std::mutex> g(_mu);
    return _audioUnsubscribed;
}

std::string ZizConf::deliveryUri() const
{
    std::lock_guard<std::mutex> g(_mu);
    for (const auto &[uri, m] : _members)
        if (m.roles & kRoleDelivery)
            return uri;
    return std::string();
}

std::set<std::string> ZizConf::invited() const
{
    std::lock_guard<std::mutex> g(_mu);
    return _invited;
}

void ZizConf::RecordEvent(uint32_t code)
{
    std::lock_guard<std::mutex> g(_mu);
    _eventLog[std::to_string(code)] = std::to_string(Common::getCurTimeMs());
}

// ------------------------------------------------------------------ membership

uint32_t ZizConf::Invite(const char **uris, uint32_t count)
{
    const ZizConfParms p = parms();
    Handle<Common::ObjectAgent> agent = opsInstance(p);
    if (!agent) {
        OPS_LOGE(_id, "Invite no agent.");
        return 1;
    }
    tagZJSON *list = Zjson_CreateArray();
    std::vector<std::string> to;
    for (uint32_t i = 0; i < count && uris; ++i) {
        if (opsEmpty(uris[i]))
            continue;
        tagZJSON *s = Zjson_CreateString(uris[i]);
        if (s && Zjson_ArrayAdd(list, static_cast<uint32_t>(to.size()), s) != 0)
            Zjson_Delete(s);
        to.push_back(uris[i]);
    }
    char *text = Zjson_PrintSysStr(list, ZJSON_PRINT_COMPACT);
    Zjson_Delete(list);
    StrStrMap q;
    q[kZizConfNotifyKey] = "invite";
    // The room instance reads the kind under "type" as well.
    q["type"] = "invite";
    q["ZizConfPartpLstKey"] = opsOr(text);
    q[kZizConfFromUriKey] = opsIdentity().c_str();
    q[kZizConfNumberKey] = opsParm(p, kZizConfNumberKey).c_str();
    Zos_SysStrFree(text);
    const std::string room = roomId();
    {
        std::lock_guard<std::mutex> g(_mu);
        for (const std::string &u : to)
            if (!_members.count(u))
                _invited.insert(u);
    }
    PLON::PLONIAgent a(agent);
    for (const std::string &u : to)
        a.notify_begin(Handle<Common::AgentAsync>(), room.c_str(), q, u.c_str());
    OPS_LOGI(_id, "Invite conf<%u> %u members.", _id, static_cast<unsigned>(to.size()));
    return 0;
}

uint32_t ZizConf::KickOff(const char *uri)
{
    const std::string u = opsOr(uri);
    bool member = false, invitee = false;
    {
        std::lock_guard<std::mutex> g(_mu);
        member = !u.empty() && _members.count(u) > 0;
        invitee = !member && _invited.erase(u) > 0;
    }
    if (member) {
        const char *ids[] = {u.c_str(), nullptr};
        return opsQueued(Plon_Kickouts(roomId().c_str(), 0, ids));
    }
    if (!invitee) {
        OPS_LOGE(_id, "KickOff invalid uri <%s>.", u.c_str());
        return 1;
    }
    // Only invited: the invitation is called off.
    if (Handle<Common::ObjectAgent> agent = opsInstance(parms())) {
        StrStrMap q;
        q[kZizConfNotifyKey] = "cancel";
        q["type"] = "cancel";
        q[kZizConfFromUriKey] = opsIdentity().c_str();
        PLON::PLONIAgent(agent).notify_begin(Handle<Common::AgentAsync>(), roomId().c_str(), q, u.c_str());
    }
    return 0;
}

void ZizConf::ChangeNickName(const char *uri, const char *name)
{
    std::string target = opsOr(uri);
    {
        std::lock_guard<std::mutex> g(_mu);
        if (!target.empty() && !_members.count(target)) {
            OPS_LOGE(_id, "SetNick invalid uri <%s>.", target.c_str());
            return;
        }
    }
    const std::string nick = opsQuoted(name);
    if (target.empty())
        Plon_SetActors(roomId().c_str(), 0, nullptr, "PlonActorNick:\"%s\"", nick.c_str());
    else
        Plon_SetActor(roomId().c_str(), target.c_str(), "PlonActorNick:\"%s\"", nick.c_str());
}

uint32_t ZizConf::SetPartpProp(tagZJSON *o, int size)
{
    if (Zjson_ValueGetType(o) != ZJSON_OBJECT || size <= 0) {
        OPS_LOGE(_id, "SetPartpProp invalid object.");
        return 1;
    }
    std::vector<std::string> ids;
    std::string attr;
    attr.reserve(static_cast<size_t>(size));
    auto number = [&](tagZJSON *v, const char *name, uint32_t flip) {
        int64_t n = 0;
        if (Zjson_ValueGetType(v) != ZJSON_NUMBER || Zjson_ValueGetNumberX(v, &n) != 0 || n < 0 || n > 0xFFFFFFFFll)
            return false;
        attr += std::string(attr.empty() ? "" : ",") + "\"" + name + "\":" +
                std::to_string(static_cast<uint32_t>(n) ^ flip);
        return true;
    };
    for (uint32_t i = 0, n = Zjson_ObjectSize(o); i < n; ++i) {
        tagZJSON *v = Zjson_ObjectEnum(o, i);
        const std::string key = opsOr(Zjson_ValueGetName(v));
        bool ok = false;
        if (key == "ZizConfPartpLstKey") {
            ok = Zjson_ValueGetType(v) == ZJSON_ARRAY;
            for (uint32_t k = 0, m = ok ? Zjson_ArraySize(v) : 0; k < m && ok; ++k) {
                const char *s = Zjson_ArrayGetString(v, k);
                ok = !opsEmpty(s);
                if (ok)
                    ids.push_back(s);
            }
        } else if (key == "ZizConfDisplayNameKey") {
            ok = Zjson_ValueGetType(v) == ZJSON_STRING;
            if (ok)
                attr += std::string(attr.empty() ? "" : ",") + "\"PlonActorNick\":\"" +
                        opsQuoted(Zjson_ValueGetString(v)) + "\"";
        } else if (key == "ZizConfRoleKey") {
            ok = number(v, "PlonActorRoles", 0);
        } else if (key == "ZizConfRoleMaskKey") {
            ok = number(v, "PlonActorRolesMask", 0);
        } else if (key == "ZizConfStateKey") {
            ok = number(v, "PlonActorStates", 3);
        } else if (key == "ZizConfStateMaskKey") {
            ok = number(v, "PlonActorStatesMask", 0);
        }
        if (!ok) {
            OPS_LOGE(_id, "SetPartpProp invalid key <%s>.", key.c_str());
            return 1;
        }
    }
    if (ids.empty() || attr.empty()) {
        OPS_LOGE(_id, "SetPartpProp no members or attributes.");
        return 1;
    }
    const std::string room = roomId();
    if (room.empty()) {
        OPS_LOGE(_id, "SetPartpProp no room.");
        return 1;
    }
    std::vector<const char *> list;
    for (const std::string &s : ids)
        list.push_back(s.c_str());
    list.push_back(nullptr);
    return opsQueued(Plon_SetActors(room.c_str(), 0, list.data(), "{%s}", attr.c_str()));
}

uint32_t ZizConf::ImportCandidate(const Common::StrVec &list)
{
    Handle<Common::ObjectAgent> agent = opsInstance(parms());
    if (!agent) {
        OPS_LOGE(_id, "ImportCandidate create agent.");
        return 1;
    }
    PLON::PLONIAgent(agent).importCandidate_begin(Handle<Common::AgentAsync>(), list);
    return 0;
}

// ------------------------------------------------------------------ chat and data

uint32_t ZizConf::Chat(const char *target, const char *text)
{
    const size_t n = strlen(opsOr(text));
    if (n > kChatMax) {
        OPS_LOGE(_id, "Chat too large text %d.", static_cast<int>(n));
        return 1;
    }
    const std::string room = roomId();
    if (opsEmpty(target)) {
        const char *everyone[] = {nullptr};
        return opsQueued(Plon_Chats(room.c_str(), opsOr(text), 0, everyone));
    }
    {
        std::lock_guard<std::mutex> g(_mu);
        if (!_members.count(target)) {
            OPS_LOGE(_id, "Chat invalid target <%s>.", target);
            return 1;
        }
    }
    const char *one[] = {target, nullptr};
    return opsQueued(Plon_Chats(room.c_str(), opsOr(text), 0, one));
}

namespace {
// A compact JSON object of two text members; empty when it cannot be made.
std::string opsPair(const char *k1, const char *v1, const char *k2, const char *v2)
{
    tagZJSON *o = Zjson_CreateObject();
    for (auto [k, v] : {std::pair{k1, v1}, std::pair{k2, v2}}) {
        tagZJSON *s = Zjson_CreateString(opsOr(v));
        if (s && Zjson_ObjectAdd(o, k, s) != 0)
            Zjson_Delete(s);
    }
    char *t = o ? Zjson_PrintSysStr(o, ZJSON_PRINT_COMPACT) : nullptr;
    Zjson_Delete(o);
    std::string out = opsOr(t);
    Zos_SysStrFree(t);
    return out;
}
} // namespace

uint32_t ZizConf::Chat(const char *target, const char *type, const char *content)
{
    const std::string text = opsPair("type", type, "content", content);
    if (text.empty())
        return 1;
    return Chat(target, text.c_str());
}

uint32_t ZizConf::ChatPstn(const char *uri, const char *text)
{
    const size_t n = strlen(opsOr(text));
    if (n > kChatMax) {
        OPS_LOGE(_id, "Chat too large text %d.", static_cast<int>(n));
        return 1;
    }
    // Telephone members are those the SIP gateway added: their URIs are "sip:" ones.
    std::vector<std::string> to;
    {
        std::lock_guard<std::mutex> g(_mu);
        for (const auto &[u, m] : _members)
            if (u.compare(0, 4, "sip:") == 0 && (opsEmpty(uri) || u == uri))
                to.push_back(u);
    }
    if (!opsEmpty(uri) && to.empty()) {
        OPS_LOGE(_id, "ChatPstn invalid uri <%s>.", uri);
        return 1;
    }
    if (to.empty())
        return 0;
    std::vector<const char *> list;
    for (const std::string &s : to)
        list.push_back(s.c_str());
    list.push_back(nullptr);
    return opsQueued(Plon_Chats(roomId().c_str(), opsOr(text), 0, list.data()));
}

uint32_t ZizConf::BypassData(const char *type, const char *content)
{
    // Through the room's signalling to every other member, as the room instance carries it.
    const std::string text = opsPair("ZizConfDataTypeKey", type, "ZizConfDataContentKey", content);
    if (text.empty() || text.size() > kChatMax || Chat(nullptr, text.c_str()) != 0) {
        OPS_LOGE(_id, "BypassData send failed.");
        return 1;
    }
    return 0;
}

// ------------------------------------------------------------------ media and member states

namespace {
const char kOpsStates[] = "PlonActorStates:%u,PlonActorStatesMask:%u";
const char kOpsRoles[] = "PlonActorRoles:%u,PlonActorRolesMask:%u";
} // namespace

namespace {
// The own (or, all set, every) member's started bits: set when starting, cleared when stopping.
uint32_t opsMedia(const ZizConf &c, const char *op, uint32_t option, int all, bool start)
{
    if (option == 0 || (option & ~(kMediaVideo | kMediaAudio)) != 0) {
        OPS_LOGE(c.id(), "%s conf<%u> invalid opt.", op, c.id());
        return 1;
    }
    if (c.parm(kZizConfVideoKey) != "1")
        option &= ~kMediaVideo;
    if (option == 0)
        return 0;
    const char *everyone[] = {nullptr};
    return opsQueued(Plon_SetActors(c.roomId().c_str(), 0, all ? everyone : nullptr, kOpsStates, start ? option : 0u,
                                    option));
}
} // namespace

uint32_t ZizConf::StartMedia(uint32_t option, int all) { return opsMedia(*this, "StartMedia", option, all, true); }
uint32_t ZizConf::StopMedia(uint32_t option, int all) { return opsMedia(*this, "StopMedia", option, all, false); }

namespace {
// A member's request: 1 for an empty or unknown URI.
bool opsIsMember(const std::map<std::string, ZizConfMember> &m, const char *uri) { return !opsEmpty(uri) && m.count(uri); }
} // namespace

// Forwarding options: 1 the member's video, 2 its audio (the hidden and muted state bits).
uint32_t ZizConf::StartForward(const char *uri, uint32_t option)
{
    if (!opsIsMember(members(), uri) || (option & 3u) == 0) {
        OPS_LOGE(_id, "StartForward invalid <%s> %u.", opsOr(uri), option);
        return 1;
    }
    return opsQueued(Plon_SetActor(roomId().c_str(), uri, kOpsStates, 0u, option & 3u));
}

uint32_t ZizConf::StopForward(const char *uri, uint32_t option)
{
    if (!opsIsMember(members(), uri) || (option & 3u) == 0) {
        OPS_LOGE(_id, "StopForward invalid <%s> %u.", opsOr(uri), option);
        return 1;
    }
    return opsQueued(Plon_SetActor(roomId().c_str(), uri, kOpsStates, option & 3u, option & 3u));
}

uint32_t ZizConf::StartDeliveryPush()
{
    const std::string addr = parm(kZizConfCdnPushAddressKey);
    if (addr.empty()) {
        OPS_LOGE(_id, "StartDeliveryPush no address.");
        return 1;
    }
    return opsQueued(Plon_StartMediaDelivery(roomId().c_str(), addr.c_str()));
}

uint32_t ZizConf::StopDeliveryPush() { return opsQueued(Plon_StopMediaDelivery(roomId().c_str())); }

uint32_t ZizConf::SetRole(const char *uri, uint32_t mask, uint32_t roles)
{
    if (!opsIsMember(members(), uri)) {
        OPS_LOGE(_id, "SetRole invalid uri <%s>.", opsOr(uri));
        return 1;
    }
    return opsQueued(Plon_SetActor(roomId().c_str(), uri, kOpsRoles, roles, mask));
}

uint32_t ZizConf::SetState(const char *uri, uint32_t mask, uint32_t states)
{
    if (!opsIsMember(members(), uri)) {
        OPS_LOGE(_id, "SetState invalid uri <%s>.", opsOr(uri));
        return 1;
    }
    // The member table's state word has bits 0 and 1 inverted against the room client's.
    return opsQueued(Plon_SetActor(roomId().c_str(), uri, kOpsStates, states ^ 3u, mask));
}

namespace {
// A request on one member of the table.
template <typename F> uint32_t opsOnMember(const ZizConf &c, const char *op, const char *uri, F call)
{
    if (!opsIsMember(c.members(), uri)) {
        OPS_LOGE(c.id(), "%s invalid uri <%s>.", op, opsOr(uri));
        return 1;
    }
    return opsQueued(call(c.roomId().c_str(), uri));
}
} // namespace

uint32_t ZizConf::SetPlayer(const char *uri)
{
    return opsOnMember(*this, "SetPlayer", uri,
                    [](const char *r, const char *u) { return Plon_SetActor(r, u, kOpsRoles, 2u, 2u); });
}
uint32_t ZizConf::SetOwner(const char *uri) { return opsOnMember(*this, "SetOwner", uri, Plon_Demise); }
uint32_t ZizConf::ShowVideo(const char *uri) { return opsOnMember(*this, "ShowVideo", uri, Plon_ShowVideo); }
uint32_t ZizConf::HideVideo(const char *uri) { return opsOnMember(*this, "HideVideo", uri, Plon_HideVideo); }
uint32_t ZizConf::UnmuteAudio(const char *uri) { return opsOnMember(*this, "UnmuteAudio", uri, Plon_UnmuteAudio); }
uint32_t ZizConf::MuteAudio(const char *uri) { return opsOnMember(*this, "MuteAudio", uri, Plon_MuteAudio); }
uint32_t ZizConf::StartVideo() { return opsQueued(Plon_StartVideo(roomId().c_str())); }
uint32_t ZizConf::StopVideo() { return opsQueued(Plon_StopVideo(roomId().c_str())); }
uint32_t ZizConf::StartAudio() { return opsQueued(Plon_StartAudio(roomId().c_str())); }
uint32_t ZizConf::StopAudio() { return opsQueued(Plon_StopAudio(roomId().c_str())); }
uint32_t ZizConf::SetTitle(const char *title) { return opsQueued(Plon_SetRoomTitle(roomId().c_str(), opsOr(title))); }
int32_t ZizConf::SetStatsParam(int enable, int interval, int level)
{
    return Plon_SetStatsParam(roomId().c_str(), enable, interval, level);
}

// ------------------------------------------------------------------ merging

namespace {
// The merge index of the interface (1 to 6) as the room client's.
const int32_t kOpsMergeIndex[7] = {0, 2, 3, 4, 5, 6, 1};
} // namespace

uint32_t ZizConf::SetMergeParam(uint32_t kind, uint32_t index, uint32_t value, uint32_t flag)
{
    if ((kind != 0x100 && kind != 0x200 && kind != 0x300 && kind != 0x400) || index < 1 || index > 6)
        return 1;
    RecordEvent(1065);
    return static_cast<uint32_t>(Plon_ConfigMediaMerge2(roomId().c_str(), static_cast<int32_t>(kind / 0x100 - 1),
                                                        kOpsMergeIndex[index], static_cast<int32_t>(value),
                                                        flag == 1 ? 1 : 0));
}

uint32_t ZizConf::SetMergeParam_i(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, const char *uri)
{
    if (c < 1 || c > 15 || d < 1 || d > 5)
        return 1;
    RecordEvent(1066);
    return static_cast<uint32_t>(Plon_SetMediaMerge_i2(roomId().c_str(), static_cast<int32_t>(a), static_cast<int32_t>(b),
                                                       static_cast<int32_t>(c - 1), static_cast<int32_t>(d - 1),
                                                       static_cast<int32_t>(e), opsOr(uri), 0));
}

uint32_t ZizConf::SetMergeParam_i2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, const char *uri,
                                   uint32_t g)
{
    if (c < 1 || c > 15 || d < 1 || d > 5)
        return 1;
    RecordEvent(1067);
    return static_cast<uint32_t>(Plon_SetMediaMerge_i2(roomId().c_str(), static_cast<int32_t>(a), static_cast<int32_t>(b),
                                                       static_cast<int32_t>(c - 1), static_cast<int32_t>(d - 1),
                                                       static_cast<int32_t>(e), opsOr(uri), static_cast<int32_t>(g)));
}

uint32_t ZizConf::SetMergeLayout(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return static_cast<uint32_t>(opsWithMedia(roomId(), [&](tvm_t m) {
        return opsConfigure(m, "TvmMediaMergeConfig_i:%d %d %d %d", static_cast<int>(a), static_cast<int>(b),
                         static_cast<int>(c), static_cast<int>(d));
    }));
}

int32_t ZizConf::SetMediaMergeMode(uint32_t mode)
{
    if (mode < 1 || mode > 6)
        return 1;
    RecordEvent(1068);
    return Plon_SetMediaMergeMode(roomId().c_str(), kOpsMergeIndex[mode]);
}

int32_t ZizConf::SetMediaMergeMode_i(uint32_t a, uint32_t b, const char *uri)
{
    if (a < 1 || a > 15 || b < 1 || b > 5)
        return 1;
    RecordEvent(1069);
    return Plon_SetMediaMergeMode_i(roomId().c_str(), static_cast<int32_t>(a - 1), static_cast<int32_t>(b - 1),
                                    opsOr(uri));
}

int32_t ZizConf::SetMergeCapture(int value)
{
    return opsWithMedia(roomId(), [&](tvm_t m) { return opsConfigure(m, "TvmMediaMergeCapture:%d", value); });
}

int32_t ZizConf::SetMergeKeyInterval(uint32_t interval)
{
    return opsWithMedia(roomId(),
                     [&](tvm_t m) { return opsConfigure(m, "TvmMediaMergeKeyInterval:%d", static_cast<int>(interval)); });
}

int32_t ZizConf::PublishMergedVideo(const char *name)
{
    return opsWithMedia(roomId(), [&](tvm_t m) { return Ziz_ConfMediaOps().publishMergedVideo(m, opsOr(name)); });
}

int32_t ZizConf::SetPlayoutFilter(void (*filter)(const char *, void *, int, int, int))
{
    return opsWithMedia(roomId(), [&](tvm_t) {
        Ziz_ConfMediaOps().setPlayoutFilter(filter);
        return 0;
    });
}

// ------------------------------------------------------------------ delivery, recording, sources

int32_t ZizConf::StartDelivery(const char *url) { return Plon_StartMediaDelivery(roomId().c_str(), url); }
int32_t ZizConf::StopDelivery() { return Plon_StopMediaDelivery(roomId().c_str()); }
int32_t ZizConf::StartFileRecRecv(const char *path, int audio, int video)
{
    return Plon_StartMediaRecord(roomId().c_str(), path, audio, video);
}
int32_t ZizConf::StopFileRecRecv() { return Plon_StopMediaRecord(roomId().c_str()); }
int32_t ZizConf::SetScreenCapture(const char *name) { return Plon_SetScreenCapture(roomId().c_str(), name); }
int32_t ZizConf::SetFileAsMicrophone(const char *path, int loop, int mix)
{
    return Plon_SetFileAsMicrophone(roomId().c_str(), path, loop, mix);
}
int32_t ZizConf::EnableAdaptiveAspect(int enable, float ratio)
{
    OPS_LOGI(_id, "EnableAdaptiveAspect enable:%s %f.", enable ? "true" : "false", static_cast<double>(ratio));
    return Plon_EnableAdaptiveAspect(roomId().c_str(), enable, ratio);
}

// ------------------------------------------------------------------ shared data and properties

int32_t ZizConf::SetRecvShareDataCallback(void *context, void (*cb)(void *, const void *, int))
{
    return opsWithMedia(roomId(), [&](tvm_t m) { return Ziz_ConfMediaOps().recvShareData(m, context, cb); });
}

int32_t ZizConf::SendShareData(const void *data, int length, const char *identity)
{
    return opsWithMedia(roomId(),
                     [&](tvm_t m) { return Ziz_ConfMediaOps().sendShareData(m, data, length, opsOr(identity)); });
}

uint32_t ZizConf::ShareData()
{
    // The property map as a JSON object of Base64 values, as the room's data.
    tagZJSON *o = Zjson_CreateObject();
    if (!o)
        return 1;
    for (const auto &[name, value] : props()) {
        char *b64 = nullptr;
        uint32_t len = 0;
        if (Zbase64_EncodeX(nullptr, value.data(), static_cast<uint32_t>(value.size()), 0, &b64, &len) != 0 && !value.empty()) {
            Zjson_Delete(o);
            return 1;
        }
        tagZJSON *s = Zjson_CreateString(opsOr(b64));
        Zos_SysStrFree(b64);
        if (s && Zjson_ObjectAdd(o, name.c_str(), s) != 0)
            Zjson_Delete(s);
    }
    char *text = Zjson_PrintSysStr(o, ZJSON_PRINT_COMPACT);
    Zjson_Delete(o);
    if (!text)
        return 1;
    const uint32_t r = opsQueued(Plon_SetRoomData(roomId().c_str(), text));
    Zos_SysStrFree(text);
    return r;
}

// ------------------------------------------------------------------ audio

int32_t ZizConf::SetSpkMute(int mute)
{
    return opsWithMedia(roomId(), [&](tvm_t m) { return opsConfigure(m, "TvmDspSpkMute:%d", mute ? 1 : 0); });
}

int32_t ZizConf::SetMicMute(int mute)
{
    return opsWithMedia(roomId(), [&](tvm_t m) { return opsConfigure(m, "TvmDspMicMute:%d", mute ? 1 : 0); });
}

int32_t ZizConf::SetDspRxAnr(int value, unsigned char mode)
{
    return opsWithMedia(roomId(), [&](tvm_t m) { return opsConfigure(m, "TvmDspRxAnr:%d %d", value, static_cast<int>(mode)); });
}

int32_t ZizConf::SubscribeAudio(int subscribe)
{
    const std::string room = roomId(), self = clientId();
    const int32_t r =
        opsWithMedia(room, [&](tvm_t m) { return plon::tvmApi().subscribeAudio(m, room.c_str(), subscribe != 0, self.c_str()); });
    RecordEvent(1007);
    return r;
}

int32_t ZizConf::SubscribeActorAudio(const char *uri, int subscribe)
{
    const std::string u = opsOr(uri);
    if (u.empty())
        return 1;
    {
        std::lock_guard<std::mutex> g(_mu);
        const bool off = _audioUnsubscribed.count(u) > 0;
        if (off == !subscribe)
            return 0;
    }
    const std::string room = roomId(), self = clientId();
    const int32_t r =
        opsWithMedia(room, [&](tvm_t m) { return plon::tvmApi().subscribeAudio(m, u.c_str(), subscribe != 0, self.c_str()); });
    if (r == 0) {
        std::lock_guard<std::mutex> g(_mu);
        if (subscribe)
            _audioUnsubscribed.erase(u);
        else
            _audioUnsubscribed.insert(u);
    }
    RecordEvent(1008);
    return r;
}

// ------------------------------------------------------------------ managed conferences

uint32_t ZizConf::Conf2Command(const char *op)
{
    if (!conf2.load()) {
        OPS_LOGE(_id, "%s not confEx.", op);
        return 1;
    }
    return 0;
}

} // namespace Pirol
