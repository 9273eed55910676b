// The conference module "ZIZ_CONF" (ziz/ziz_conf.h): its settings component, the room client's
// carrier, the module hooks and the exported joins, rejoin and leaves.
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_impl.h"

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "Common/Net.h"
#include "client/plon.h"
#include "util/zjson.h"
#include "ziz/PLON/RoomCarrier.h"
#include "ziz/msp/msp.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_kelvra_prv.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_prof_db.h"
#include "ziz/ziz_util.h"
#include "zos/zos_diag.h"
#include "zos/zos_mem.h"

using Pirol::ZizConf;
using Pirol::ZizConfMgr;
using Pirol::ZizConfParms;
using Pirol::ZizConfPtr;

// ------------------------------------------------------------------ the "CONFERENCE" component

namespace {

struct ConfDb {
    int32_t bReady;
    int32_t bUseUid;
    int32_t bStsEnable;
    uint32_t iMtuSize;
    char *pcRoomPwd;
    char *pcChannelEntry;
};

#define CONF_DB_OFF(f) static_cast<uint32_t>(offsetof(ConfDb, f))
const ST_MSP_FIELD kConfDbUsrTbl[] = {
    {MSP_KIND_BOOL, "CONF", "UseUid/text()", CONF_DB_OFF(bUseUid)},
    {MSP_KIND_BOOL, "CONF", "StsEnable/text()", CONF_DB_OFF(bStsEnable)},
    {MSP_KIND_UINT, "CONF", "MtuSize/text()", CONF_DB_OFF(iMtuSize)},
    {MSP_KIND_STR, "CONF", "RoomPassword/text()", CONF_DB_OFF(pcRoomPwd)},
    {MSP_KIND_STR, "CONF", "ChannelEntry/text()", CONF_DB_OFF(pcChannelEntry)},
    {0, nullptr, nullptr, 0},
};
const ST_MSP_FIELD kConfDbSysTbl[] = {{0, nullptr, nullptr, 0}};

ConfDb *confDb() { return static_cast<ConfDb *>(Msp_LocateComp(ZIZ_CONF_DB_NAME)); }

uint32_t confDbInit(void *p)
{
    auto *db = static_cast<ConfDb *>(p);
    if (!db)
        return 1;
    if (!db->bReady) {
        db->bReady = 1;
        db->bStsEnable = 1;
        db->iMtuSize = 1300;
    }
    return 0;
}
uint32_t confDbBorn(void *, uint32_t) { return 0; }
uint32_t confDbApply(const char *) { return 0; }
uint32_t confDbDestroy(void *p)
{
    if (auto *db = static_cast<ConfDb *>(p)) {
        Msp_FieldSetStr(&db->pcRoomPwd, nullptr);
        Msp_FieldSetStr(&db->pcChannelEntry, nullptr);
    }
    return 0;
}

const char *orEmpty(const char *s) { return s ? s : ""; }

} // namespace

extern "C" {

uint32_t Ziz_ConfDbAttach(void)
{
    return Msp_AttachComp(ZIZ_CONF_DB_NAME, confDbInit, confDbDestroy, confDbBorn, nullptr, confDbApply, kConfDbSysTbl,
                          kConfDbUsrTbl, sizeof(ConfDb));
}
uint32_t Ziz_ConfDbDetach(void) { return Msp_DetachComp(ZIZ_CONF_DB_NAME); }
int Ziz_ConfDbGetStsEnableInner(void)
{
    ConfDb *db = confDb();
    return db ? db->bStsEnable : 0;
}
int Ziz_ConfDbGetUseUidInner(void)
{
    ConfDb *db = confDb();
    return db ? db->bUseUid : 0;
}
int Ziz_ConfDbSetMtuSize(int size)
{
    if (ConfDb *db = confDb()) {
        db->iMtuSize = static_cast<uint32_t>(size);
        ST_ZIZ_PROF_DB *p = Ziz_ProfDbLocate();
        if (p && p->bApplyChange)
            Msp_Apply("ziz_conf_change");
        Plon_SetMtu(size);
    }
    return 0;
}
int Ziz_ConfDbSetStsEnable(int flag)
{
    if (ConfDb *db = confDb())
        db->bStsEnable = flag ? 1 : 0;
    return 0;
}
int Ziz_ConfDbSetUseUid(int flag)
{
    if (ConfDb *db = confDb())
        db->bUseUid = flag ? 1 : 0;
    return 0;
}
const char *Ziz_ConfDbGetRoomPwd(void)
{
    ConfDb *db = confDb();
    return db && db->pcRoomPwd && *db->pcRoomPwd ? db->pcRoomPwd : ZIZ_CONF_DFT_ROOM_PWD;
}
const char *Ziz_ConfDbGetChannelEntry(void)
{
    ConfDb *db = confDb();
    return db && db->pcChannelEntry && *db->pcChannelEntry ? db->pcChannelEntry : ZIZ_CONF_CHANNEL_ENTRY;
}
int Ziz_ConfDbSetChannelEntry(const char *oid)
{
    ConfDb *db = confDb();
    return db ? static_cast<int>(Msp_FieldSetStr(&db->pcChannelEntry, oid)) : 1;
}
int Ziz_ConfDbSetRoomPwd(const char *pwd)
{
    ConfDb *db = confDb();
    return db ? static_cast<int>(Msp_FieldSetStr(&db->pcRoomPwd, pwd)) : 1;
}

} // extern "C"

// ------------------------------------------------------------------ the carrier

namespace {

// Which way each room's datagrams have gone through its relay (ZIZ_CONF_RELAY_* bits).
std::mutex g_relayMu;
std::map<std::string, uint32_t> g_relayState;
void noteRelay(const std::string &room, uint32_t bit)
{
    if (room.empty())
        return;
    std::lock_guard<std::mutex> g(g_relayMu);
    g_relayState[room] |= bit;
}

// The rooms' datagrams: the media client names the room, whose relay (learnt from the channel
// entry's reply) gets them through one "udp" socket of the cloud session's driver (its emulator
// included) per relay address, made on the first datagram; what comes back goes to the room
// client as the room's.
class RelayPath : public Common::NetReceiver {
public:
    explicit RelayPath(const std::string &peer) : _peer(peer) {}
    void recv(const unsigned char *data, int len) override
    {
        const std::string room = Ziz_ConfRelayRoom(_peer.c_str());
        noteRelay(room, ZIZ_CONF_RELAY_RECV);
        Plon_OnReceived(0, room.c_str(), data, len);
    }

private:
    std::string _peer;
};

// The conference service's online messages (invitations and their cancels) as notifications.
// Messages kept for an offline client are old news: an invitation is live or nothing.
class ConfMessages : public Client::MessageReceiver {
public:
    void onOnlineMessage(const Common::String &type, const Common::StrStrMap &params, const Common::Stream &) override
    {
        Ziz_ConfOnMessage(type.c_str(), params);
    }
    void onOfflineMessage(const Common::String &, const Common::StrStrMap &, const Common::Stream &) override {}
};
const char *const kMessageTypes[] = {"PLONInvite", "PLONNotify"};

struct Carrier {
    std::mutex mu;
    Common::Handle<Client::Client> client; // the one the message receivers are on
    Common::Handle<ConfMessages> messages{new ConfMessages};
    Common::Handle<Common::NetDriver> driver;
    std::map<std::string, Common::Handle<Common::NetSender>> paths;
    std::atomic<long long> sent{0};
};
Carrier &carrier()
{
    static Carrier *c = new Carrier;
    return *c;
}

int32_t udpSend(const char *peer, const void *data, int32_t length, uint8_t)
{
    if (!peer || !data || length < 0)
        return -1;
    // The media client names the room (its channel's id): the room's relay takes it; any other
    // peer is a "host:port" of its own.
    std::string p = ZizConfMgr::Locate().RoomRelay(peer);
    const bool viaRelay = !p.empty();
    if (p.empty())
        p = peer;
    const size_t colon = p.rfind(':');
    if (colon == std::string::npos)
        return -1;
    Carrier &c = carrier();
    Common::Handle<Common::NetSender> s;
    {
        std::lock_guard<std::mutex> g(c.mu);
        auto it = c.paths.find(p);
        if (it != c.paths.end() && !it->second->isClosed()) {
            s = it->second;
        } else if (c.driver) {
            std::string host = p.substr(0, colon);
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            s = c.driver->connect("udp", "", 0, host.c_str(), atoi(p.c_str() + colon + 1), new RelayPath(p), false);
            if (s)
                c.paths[p] = s;
        }
    }
    if (!s || s->send(static_cast<const unsigned char *>(data), length) < 0)
        return -1;
    c.sent++;
    if (viaRelay)
        noteRelay(peer, ZIZ_CONF_RELAY_SEND);
    return 0;
}

std::atomic<bool> g_started{false};

void onLoginOk(const char *, unsigned long, tagZJSON *) { Ziz_ConfCarrierAttach(); }
void onLogout(const char *, unsigned long, tagZJSON *) { Ziz_ConfCarrierDetach(); }

} // namespace

extern "C" {

uint32_t Ziz_ConfCarrierAttach(void)
{
    Common::Handle<Client::Client> c = Arc_AcRetainClient();
    if (!c)
        return 1;
    PLON::RoomCarrier::attach(c);
    if (Common::Handle<Common::Application> app = c->getApplication()) {
        std::lock_guard<std::mutex> g(carrier().mu);
        carrier().driver = app->getDriver();
    }
    // The receivers go on the client once; the client's own lock is taken without ours.
    Common::Handle<Client::Client> before, add;
    {
        std::lock_guard<std::mutex> g(carrier().mu);
        if (carrier().client.get() != c.get()) {
            before = carrier().client;
            carrier().client = add = c;
        }
    }
    for (const char *type : kMessageTypes) {
        if (before)
            before->removeMessageReceiver(type);
        if (add)
            add->addMessageReceiver(type, carrier().messages.get());
    }
    const std::string uid = c->getUserId().c_str();
    char *app = Arc_AcGetAppId();
    char *dom = Arc_AcGetDomainId();
    if (app && *app)
        ZizConfMgr::Locate().SetAppId(static_cast<uint32_t>(strtoul(app, nullptr, 10)), orEmpty(dom));
    Zos_SysStrFree(app);
    Zos_SysStrFree(dom);
    const std::string uri = "sip:" + uid + "@" + ZizConfMgr::Locate().GetDomainId();
    return Plon_Config(uri.c_str(), nullptr, PLON::RoomCarrier::send, udpSend) < 0 ? 1 : 0;
}

void Ziz_ConfCarrierDetach(void)
{
    PLON::RoomCarrier::detach();
    std::map<std::string, Common::Handle<Common::NetSender>> paths;
    Common::Handle<Client::Client> client;
    {
        std::lock_guard<std::mutex> g(carrier().mu);
        paths.swap(carrier().paths);
        carrier().driver = Common::Handle<Common::NetDriver>();
        client = carrier().client;
        carrier().client = Common::Handle<Client::Client>();
    }
    if (client)
        for (const char *type : kMessageTypes)
            client->removeMessageReceiver(type);
    for (auto &[peer, s] : paths)
        s->close();
}

int32_t Ziz_ConfCarrierUdpSend(const char *peer, const void *data, int32_t length)
{
    return udpSend(peer, data, length, 0);
}

uint32_t Ziz_ConfCarrierRelayState(const char *room)
{
    std::lock_guard<std::mutex> g(g_relayMu);
    auto it = g_relayState.find(room ? room : "");
    return it == g_relayState.end() ? 0 : it->second;
}

void Ziz_ConfCarrierRelayReset(const char *room)
{
    std::lock_guard<std::mutex> g(g_relayMu);
    g_relayState.erase(room ? room : "");
}

} // extern "C"

Common::Handle<Common::NetSender> Ziz_ConfCarrierPath(const std::string &peer)
{
    std::lock_guard<std::mutex> g(carrier().mu);
    auto it = carrier().paths.find(peer);
    return it == carrier().paths.end() || it->second->isClosed() ? Common::Handle<Common::NetSender>() : it->second;
}

extern "C" {

// ------------------------------------------------------------------ module

uint32_t Ziz_ConfInit(void)
{
    // The manager logs a second initialisation; the room client's hooks go in once per start.
    if (ZizConfMgr::Locate().Init() != 0)
        return 1;
    if (g_started.exchange(true))
        return 0;
    // No work folder: the client owns the OS layer and the media engine, not the room client.
    Plon_Initialize(nullptr, Ziz_ConfOnPlonEvent, Ziz_GetVersion());
    Rsd_EnbRegNtfnCb(ZIZ_NTFN_LOGIN_OK, onLoginOk);
    Rsd_EnbRegNtfnCb(ZIZ_NTFN_DID_LOGOUT, onLogout);
    Rsd_EnbRegNtfnCb(ZIZ_NTFN_LOGOUTED, onLogout);
    // A client already logged in (the module started after the login).
    Ziz_ConfCarrierAttach();
    return 0;
}

void Ziz_ConfDestroy(void)
{
    g_started = false;
    Rsd_EnbUnRegNtfnCb(ZIZ_NTFN_LOGIN_OK, onLoginOk);
    Rsd_EnbUnRegNtfnCb(ZIZ_NTFN_DID_LOGOUT, onLogout);
    Rsd_EnbUnRegNtfnCb(ZIZ_NTFN_LOGOUTED, onLogout);
    ZizConfMgr::Locate().Destroy();
    Plon_Terminate();
    Ziz_ConfCarrierDetach();
}

uint32_t Ziz_ConfModOpen(void)
{
    ZIZ_LOGI("ConfModOpen Plon:%s.", Plon_GetVersion());
    return Ziz_ConfDbAttach();
}
uint32_t Ziz_ConfModClose(void) { return Ziz_ConfDbDetach(); }
uint32_t Ziz_ConfModStart(void)
{
    Ziz_KelvraConfModStart();
    return Ziz_ConfInit();
}
uint32_t Ziz_ConfModStop(void)
{
    Ziz_KelvraConfModStop();
    Ziz_ConfDestroy();
    return 0;
}

const char *Ziz_GetPlonVersion(void) { return Plon_GetVersion(); }

const char *Ziz_ConfGetRegionInfo(void)
{
    tagZJSON *info = ZizConfMgr::Locate().DumpRegion();
    if (!info)
        return nullptr;
    char *text = Zjson_PrintSysStr(info, ZJSON_PRINT_COMPACT);
    Zjson_Delete(info);
    if (text)
        Ziz_GabAddSysStr(text);
    return text;
}

int Ziz_ConfLoadRegionInfo(void)
{
    Zos_DiagEvent("Ziz_ConfLoadRegionInfo");
    ZIZ_LOGI("ConfLoadRegionInfo.");
    ZizConfMgr::Locate().LoadRegion();
    return 0;
}

} // extern "C"

// ------------------------------------------------------------------ joins

namespace {

const ZizConfId kFail = ZIZ_CONF_ID_NONE;

void refuse(const char *fn, const char *err)
{
    Ziz_SetLastError(err);
    Zos_DiagEvent((std::string(fn) + "." + err).c_str());
}

// The room joins' first checks, logged under the function's name; both joins record their
// refusal under "Ziz_ConfJoinRoom".
bool roomArgsOk(const char *fn, const char *room, const char *displayName)
{
    if (!room || !*room) {
        ZIZ_LOGE("%s invalid room id.", fn);
        refuse("Ziz_ConfJoinRoom", "Ziz.InvId");
        return false;
    }
    if (displayName && strlen(displayName) > 256) {
        ZIZ_LOGE("%s invalid displayname.", fn);
        refuse("Ziz_ConfJoinRoom", "Ziz.InvParm");
        return false;
    }
    return true;
}

bool regionOk(unsigned region) { return region == 0 || (region >= 10 && region <= 99); }

bool passwordOk(const std::string &p)
{
    if (p.empty())
        return false;
    for (unsigned char c : p)
        if (!isalnum(c))
            return false;
    return true;
}

// The user id of the logged-in account; empty without one.
std::string accountUserId()
{
    char *aid = Arc_AcGetAid();
    std::string s = orEmpty(aid);
    Zos_SysStrFree(aid);
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
        s = s.substr(1, s.size() - 2);
        const size_t colon = s.find(':');
        if (colon == std::string::npos)
            return std::string();
        s = s.substr(colon + 1);
        s = s.substr(0, s.find('@'));
    }
    return s;
}

void nickname(ZizConfParms &m, const char *displayName)
{
    if (displayName) {
        m[kZizConfNicknameKey] = displayName;
        return;
    }
    const std::string uid = accountUserId();
    if (!uid.empty())
        m[kZizConfNicknameKey] = uid.c_str();
}

// State, role and statistics link of the merged map.
void readMerged(const ZizConfPtr &c, const ZizConfParms &m)
{
    auto num = [&](const char *k, uint32_t dft) {
        auto it = m.find(k);
        if (it == m.end())
            return dft;
        char *end = nullptr;
        unsigned long v = strtoul(it->second.c_str(), &end, 10);
        return end && !*end && *it->second.c_str() ? static_cast<uint32_t>(v) : dft;
    };
    c->state = num("ZizConfStateKey", 0);
    c->role = num("ZizConfRoleKey", 7);
    auto lt = m.find("ZizConfStsLinkType");
    auto li = m.find("ZizConfStsLinkId");
    if (lt != m.end() || li != m.end())
        c->setStsLink(lt != m.end() ? lt->second.c_str() : "", li != m.end() ? li->second.c_str() : "");
}

// The caller's JSON merged into the defaults and checked; a refused map releases the conference.
bool mergeParms(const ZizConfPtr &c, ZizConfParms &m, const char *parms, bool cdn)
{
    if (!(ZizConf::ParseParms(m, parms) & 1)) {
        // The text may hold the password: only its length goes to the log.
        ZIZ_LOGE("ConfFillJoinParam invalid parameter <%u bytes>.", static_cast<unsigned>(strlen(orEmpty(parms))));
        Ziz_ConfRelease(c->id());
        return false;
    }
    if (!passwordOk(m[kZizConfPwdKey].c_str())) {
        ZIZ_LOGE(" ConfJoinRoom invalid passwd <***>.");
        Ziz_ConfRelease(c->id());
        return false;
    }
    if (cdn && m.count(kZizConfCdnPushAddressKey))
        m[kZizConfCdnUseServerAccountKey] = "true";
    ZizConf::LogParms(m, c->id());
    readMerged(c, m);
    return true;
}

// Queues the join-ok notification of a conference reused for a new join.
void reuse(const ZizConfPtr &c)
{
    ST_RSD_NTFN *n = Rsd_NtfnCreate(c->conf2.load() ? ZIZ_CONF2_NTFN_JOIN_OK : ZIZ_CONF_NTFN_JOIN_OK);
    if (!n)
        return;
    c->FormRoomInfo(n);
    c->FormPartpInfo(n);
    Rsd_EnbPostNtfn(n);
}

// The duplicate outcome of a found conference, or 0 to go on.
ZizConfId duplicate(const ZizConfPtr &c, const char *what, unsigned long cookie, int conf2, bool viewer)
{
    if (c->leaving.load()) {
        ZIZ_LOGE("%s dupicate for <%u>.", what, c->id());
        return ZIZ_CONF_LEAVING;
    }
    if (viewer || c->roomJoined.load()) {
        ZIZ_LOGI("%s reuse <%u>.", what, c->id());
        c->cookie = cookie;
        if (!viewer)
            c->conf2 = conf2;
        reuse(c);
        return c->id();
    }
    ZIZ_LOGE("%s repetitive join for <%u>.", what, c->id());
    return ZIZ_CONF_JOINING;
}

} // namespace

extern "C" {

ZizConfId Ziz_ConfJoinRoom(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie,
                           const char *pcDisplayName, int bVideo, const char *pcParms)
{
    Zos_DiagEvent("Ziz_ConfJoinRoom");
    if (!roomArgsOk("Ziz_ConfJoinRoom", pcRoomId, pcDisplayName))
        return kFail;
    if (!regionOk(iRegion)) {
        ZIZ_LOGE("Ziz_ConfJoinRoom invalid region id %d.", static_cast<int>(iRegion));
        refuse("Ziz_ConfJoinRoom", "Ziz.InvId");
        return kFail;
    }
    return Ziz_ConfImplJoinRoom(iRegion, pcRoomId, ulCookie, pcDisplayName, bVideo, pcParms, 0, 0);
}

ZizConfId Ziz_ConfImplJoinRoom(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie,
                               const char *pcDisplayName, int bVideo, const char *pcParms, int bConf2, int bStart)
{
    const std::string room = orEmpty(pcRoomId);
    const char *channelUid = Ziz_UeDbGetChannelUid();
    if (!channelUid || !*channelUid) {
        ZIZ_LOGE("ConfJoinRoom channel uid is empty.");
        return kFail;
    }
    ZizConfMgr &mgr = ZizConfMgr::Locate();
    mgr.SetMyId(channelUid);
    ZizConfPtr found;
    ZizConfPtr c = mgr.GetConfForRoom(room, false, found);
    if (found)
        return duplicate(found, "ConfJoinRoom", ulCookie, bConf2, false);
    if (!c) {
        ZIZ_LOGE("ConfJoinRoom allocate.");
        return kFail;
    }
    const ZizConfId id = c->id();
    Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, "ConfJoinRoom <%u>.", id);
    c->cookie = ulCookie;
    c->role = 7;
    c->conf2 = bConf2;
    c->joinStartMs = Common::getCurTimeMs();
    ZizConfParms m;
    if (iRegion)
        m[kZizConfRegionIdKey] = std::to_string(iRegion).c_str();
    m[kZizConfPwdKey] = Ziz_ConfDbGetRoomPwd();
    m[kZizConfTitleKey] = "";
    m[kZizConfVideoKey] = bVideo ? "1" : "0";
    m[kZizConfCapacityKey] = "6";
    m[kZizConfViewModeKey] = "1";
    m[kZizConfQualityGradeKey] = "0";
    m[kZizConfSquareKey] = "0";
    m[kZizConfSmoothModeKey] = "0";
    m[kZizConfUdidKey] = room.c_str();
    m["confUuid"] = "";
    m["ZizConfCloseWhenAloneKey"] = "0";
    m["isAllowMemberUnMute"] = "0";
    m["isAllMute"] = "0";
    m["isAllVideo"] = "0";
    nickname(m, pcDisplayName);
    if (!mergeParms(c, m, pcParms, true))
        return kFail;
    if (c->JoinRoom(ulCookie, room, m, bStart) != 0) {
        ZIZ_LOGE("ConfJoinRoom failed.");
        Ziz_ConfRelease(id);
        return kFail;
    }
    return id;
}

ZizConfId Ziz_ConfJoinRoom2(const char *pcRoomId, unsigned long ulCookie, const char *pcDisplayName, int bVideo,
                            const char *pcPassword, const char *pcParms)
{
    Zos_DiagEvent("Ziz_ConfJoinRoom2");
    if (!roomArgsOk("Ziz_ConfJoinRoom2", pcRoomId, pcDisplayName))
        return kFail;
    return Ziz_ConfImplJoinRoom2(pcRoomId, ulCookie, pcDisplayName, bVideo, pcPassword, pcParms);
}

ZizConfId Ziz_ConfImplJoinRoom2(const char *pcRoomId, unsigned long ulCookie, const char *pcDisplayName, int bVideo,
                                const char *pcPassword, const char *pcParms)
{
    const std::string room = orEmpty(pcRoomId);
    ZizConfPtr c = ZizConfMgr::Locate().GetConf();
    if (!c) {
        ZIZ_LOGE("ConfJoinRoom allocate.");
        return kFail;
    }
    const ZizConfId id = c->id();
    Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, "ConfJoinRoom <%u>.", id);
    c->cookie = ulCookie;
    c->role = 7;
    c->joinStartMs = Common::getCurTimeMs();
    c->setRoomId(room);
    ZizConfParms m;
    m[kZizConfPwdKey] = orEmpty(pcPassword);
    m[kZizConfUdidKey] = room.c_str();
    m[kZizConfIdKey] = room.c_str();
    m[kZizConfVideoKey] = bVideo ? "1" : "0";
    nickname(m, pcDisplayName);
    if (!mergeParms(c, m, pcParms, false))
        return kFail;
    c->setRoomId2(room);
    if (c->Connect(ulCookie, room, m) != 0) {
        ZIZ_LOGE("ConfJoinRoom failed.");
        Ziz_ConfRelease(id);
        return kFail;
    }
    return id;
}

namespace {
ZizConfId joinAsViewer(const char *fn, const char *what, unsigned int region, const char *roomId,
                       unsigned long cookie, bool newRelay)
{
    Zos_DiagEvent(fn);
    if (!roomId || !*roomId) {
        ZIZ_LOGE("%s invalid room id.", fn);
        refuse(fn, "Ziz.InvId");
        return kFail;
    }
    if (!regionOk(region)) {
        ZIZ_LOGE("%s invalid region id %d.", fn, static_cast<int>(region));
        refuse(fn, "Ziz.InvId");
        return kFail;
    }
    ZizConfMgr &mgr = ZizConfMgr::Locate();
    const uint32_t appId = mgr.GetAppId();
    const std::string domain = mgr.GetDomainId();
    if (appId == 0 || domain.empty()) {
        ZIZ_LOGE("ConfJoinX no config.");
        return kFail;
    }
    const std::string key = std::string(roomId) + domain + "_" + std::to_string(appId);
    ZizConfPtr found;
    ZizConfPtr c = mgr.GetConfForRoom(key, newRelay, found);
    if (found)
        return duplicate(found, what, cookie, 0, true);
    if (!c) {
        ZIZ_LOGE("%s allocate.", what);
        return kFail;
    }
    const ZizConfId id = c->id();
    Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, "%s <%u>.", what, id);
    c->cookie = cookie;
    c->role = 7;
    c->relayViewer = newRelay ? 1 : 0;
    c->joinStartMs = Common::getCurTimeMs();
    ZizConfParms m;
    if (region)
        m[kZizConfRegionIdKey] = std::to_string(region).c_str();
    m[kZizConfPwdKey] = Ziz_ConfDbGetRoomPwd();
    m[kZizConfTitleKey] = "";
    m[kZizConfVideoKey] = "1";
    m[kZizConfViewModeKey] = "1";
    m[kZizConfQualityGradeKey] = "0";
    m[kZizConfSquareKey] = "0";
    m[kZizConfUdidKey] = key.c_str();
    nickname(m, nullptr);
    c->setRoomId(roomId);
    if (c->JoinRoomAsViewer(cookie, Ziz_ConfDbGetChannelEntry(), key, m, newRelay) != 0) {
        ZIZ_LOGE("%s failed.", what);
        Ziz_ConfRelease(id);
        return kFail;
    }
    return id;
}
} // namespace

ZizConfId Ziz_ConfJoinRoomAsViewer(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie)
{
    return joinAsViewer("Ziz_ConfJoinRoomAsViewer", "ConfJoinRoomAsViewer", iRegion, pcRoomId, ulCookie, false);
}
ZizConfId Ziz_ConfJoinRoomAsViewerNew(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie)
{
    return joinAsViewer("Ziz_ConfJoinRoomAsViewerNew", "ConfJoinRoomAsViewerNew", iRegion, pcRoomId, ulCookie, true);
}
ZizConfId Ziz_ConfImplJoinRoomAsViewer(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie)
{
    return joinAsViewer("Ziz_ConfJoinRoomAsViewer", "ConfJoinRoomAsViewer", iRegion, pcRoomId, ulCookie, false);
}
ZizConfId Ziz_ConfImplJoinRoomAsViewerNew(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie)
{
    return joinAsViewer("Ziz_ConfJoinRoomAsViewerNew", "ConfJoinRoomAsViewerNew", iRegion, pcRoomId, ulCookie, true);
}

int Ziz_ConfImplRejoin(unsigned int *piId, unsigned long ulCookie, const char *pcRoomId)
{
    if (piId)
        *piId = kFail;
    ZizConfPtr c = ZizConfMgr::Locate().FindByRoom(orEmpty(pcRoomId));
    if (!c)
        return 0;
    if (piId)
        *piId = c->leaving.load() ? kFail : c->id();
    if (!c->leaving.load()) {
        c->cookie = ulCookie;
        if (c->roomJoined.load())
            reuse(c);
    }
    return 1;
}

namespace {
ZizConfId joinByUri(bool relay, const char *pcUri, unsigned long ulCookie, const char *pcPassword, unsigned iRole,
                    unsigned iState, const char *pcDisplayName)
{
    const char *what = relay ? "ConfJoinRelay" : "ConfJoin";
    ZizConfParms m;
    if (Pirol::Ziz_ConfParseUri(pcUri, m) != 0) {
        ZIZ_LOGE("%s invalid uri <%s>.", what, orEmpty(pcUri));
        return kFail;
    }
    if (!m.count(kZizConfIdKey)) {
        ZIZ_LOGE("%s invalid URI.", what);
        return kFail;
    }
    ZIZ_LOGI("%s %d.", what, static_cast<int>(iRole));
    unsigned int existing = kFail;
    if (Ziz_ConfImplRejoin(&existing, ulCookie, m[kZizConfIdKey].c_str()))
        return existing;
    ZizConfPtr c = ZizConfMgr::Locate().GetConf();
    if (!c) {
        ZIZ_LOGE("%s allocate.", what);
        return kFail;
    }
    const ZizConfId id = c->id();
    c->cookie = ulCookie;
    c->role = iRole;
    if (!relay) {
        Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, "ConfJoin %d.", static_cast<int>(iRole));
        c->state = iState;
        c->joinStartMs = Common::getCurTimeMs();
    }
    if (pcPassword && *pcPassword)
        m[kZizConfPwdKey] = pcPassword;
    else if (!m.count(kZizConfPwdKey))
        m[kZizConfPwdKey] = Ziz_ConfDbGetRoomPwd();
    const uint32_t r = relay ? c->JoinRelay(m, pcDisplayName) : c->Join(m, pcDisplayName);
    if (r != 0) {
        Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, relay ? "ConfJoinRelay failed." : "ConfJoin failed.");
        Ziz_ConfRelease(id);
        return kFail;
    }
    if (relay)
        Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, "ConfJoinRelay role:%u.", iRole);
    return id;
}
} // namespace

ZizConfId Ziz_ConfImplJoin(const char *pcUri, unsigned long ulCookie, const char *pcPassword, unsigned int iRole,
                           unsigned int iState, const char *pcDisplayName)
{
    return joinByUri(false, pcUri, ulCookie, pcPassword, iRole, iState, pcDisplayName);
}

ZizConfId Ziz_ConfImplJoinRelay(const char *pcUri, unsigned long ulCookie, const char *pcDisplayName,
                                unsigned int iRole, const char *pcPassword)
{
    return joinByUri(true, pcUri, ulCookie, pcPassword, iRole, 0, pcDisplayName);
}

ZizConfId Ziz_ConfJoin(const char *pcUri, unsigned long ulCookie, const char *pcPassword, unsigned int iRole,
                       const char *pcParms)
{
    Zos_DiagEvent("Ziz_ConfJoin");
    if (!pcParms || !*pcParms)
        return Ziz_ConfImplJoin(pcUri, ulCookie, pcPassword, iRole, 0, nullptr);
    tagZJSON *j = Zjson_Parse(nullptr, pcParms, static_cast<uint32_t>(strlen(pcParms)));
    if (!j || Zjson_ValueGetType(j) != ZJSON_OBJECT) {
        Zjson_Delete(j);
        ZIZ_LOGE("Ziz_ConfJoin invalid parameter.");
        Zos_DiagEvent("Ziz_ConfJoinEx.Ziz.InvParm");
        return kFail;
    }
    const unsigned state = static_cast<unsigned>(Zjson_ObjectGetNumber(j, "ZizConfStateKey"));
    const char *dn = Zjson_ObjectGetString(j, "ZizConfDisplayNameKey");
    const std::string name = orEmpty(dn);
    Zjson_Delete(j);
    return Ziz_ConfImplJoin(pcUri, ulCookie, pcPassword, iRole, state, name.empty() ? nullptr : name.c_str());
}

ZizConfId Ziz_ConfJoinEx(const char *pcUri, unsigned long ulCookie, const char *pcDisplayName, unsigned int iRole,
                         const char *pcPassword)
{
    Zos_DiagEvent("Ziz_ConfJoinEx");
    if (pcDisplayName && strlen(pcDisplayName) > 256) {
        ZIZ_LOGE("ConfJoinEx invalid displayname.");
        refuse("Ziz_ConfJoinEx", "Ziz.InvId");
        return kFail;
    }
    return Ziz_ConfImplJoin(pcUri, ulCookie, pcPassword, iRole, 0, pcDisplayName);
}

ZizConfId Ziz_ConfJoinAsViewer(const char *pcUri, unsigned long ulCookie, const char *pcPassword)
{
    Zos_DiagEvent("Ziz_ConfJoinAsViewer");
    return Ziz_ConfImplJoinRelay(pcUri, ulCookie, nullptr, 1, pcPassword);
}

int Ziz_ConfLeave(ZizConfId iConfId)
{
    Zos_DiagEvent("Ziz_ConfLeave");
    return Ziz_ConfImplLeave(iConfId);
}

int Ziz_ConfImplLeave(ZizConfId iConfId)
{
    if (ZizConfPtr c = ZizConfMgr::Locate().FindConf(iConfId))
        return static_cast<int>(c->Leave(ZIZ_CONF_REASON_USER));
    ZIZ_LOGD("ConfLeave invalid <%u>.", iConfId);
    return 1;
}

int Ziz_ConfImplLeave2(ZizConfId iConfId)
{
    if (ZizConfPtr c = ZizConfMgr::Locate().FindConf(iConfId))
        return static_cast<int>(c->Leave2(ZIZ_CONF_REASON_USER));
    ZIZ_LOGD("ConfLeave2 invalid <%u>.", iConfId);
    return 1;
}

} // extern "C"
