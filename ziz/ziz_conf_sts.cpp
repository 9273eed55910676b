// The conference statistics (ziz/ziz_conf_sts.h) and the core's statistics sources.
#include "ziz/ziz_conf_sts.h"

#include <string.h>

#include <string>

#include "Common/Net.h"
#include "arc/Client/Client/MediaSession.h"
#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "client/plon.h"
#include "util/zjson.h"
#include "ziz/PLON/PLONEAgent.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_lookup.h"
#include "ziz/ziz_util.h"
#include "zos/zos_diag.h"
#include "zos/zos_mem.h"

using Common::Handle;
using Pirol::ZizConf;
using Pirol::ZizConfMgr;
using Pirol::ZizConfPtr;

#define STS_LOGE(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, __VA_ARGS__)
#define STS_LOGI(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, __VA_ARGS__)

namespace Pirol {

// ------------------------------------------------------------------ the core's sources

void ZizConf::setServerConn(const Handle<Common::NetSender> &conn)
{
    std::lock_guard<std::mutex> g(_stsMu);
    _conn = conn;
}

Handle<Common::NetSender> ZizConf::serverConn() const
{
    {
        std::lock_guard<std::mutex> g(_stsMu);
        if (_conn)
            return _conn;
    }
    // The room's media socket: the carrier's path to the room's relay.
    const std::string relay = ZizConfMgr::Locate().RoomRelay(roomId());
    return relay.empty() ? Handle<Common::NetSender>() : Ziz_ConfCarrierPath(relay);
}

void ZizConf::setMediaSession(const Handle<Client::MediaSession> &session)
{
    std::lock_guard<std::mutex> g(_stsMu);
    _media = session;
}

Handle<Client::MediaSession> ZizConf::mediaSession() const
{
    std::lock_guard<std::mutex> g(_stsMu);
    return _media;
}

Common::String ZizConf::getStatistics() const
{
    Handle<Common::NetSender> s = serverConn();
    if (!s)
        return Common::String();
    Common::String lh, rh;
    int lp = 0, rp = 0;
    if (!s->getLocal(lh, lp))
        lh = "", lp = 0;
    if (!s->getRemote(rh, rp))
        rh = "", rp = 0;
    const std::string out = "Local:  " + std::string(lh.c_str()) + ":" + std::to_string(lp) +
                            "\r\nRemote: " + std::string(rh.c_str()) + ":" + std::to_string(rp);
    return Common::String(out.c_str());
}

Common::String ZizConf::getJsonStats() const { return Common::String(Plon_GetJsonStats(roomId().c_str())); }

Common::String ZizConf::getKelvraData()
{
    const std::string room = roomId();
    std::lock_guard<std::mutex> g(_stsMu);
    if (_kelvraBuf.empty())
        _kelvraBuf.assign(4096, '\0');
    if (_kelvraId < 0)
        _kelvraId = Plon_KelvraRegister(room.c_str());
    if (_kelvraId < 0)
        return Common::String();
    _kelvraBuf[0] = '\0';
    if (Plon_GetKelvraData(room.c_str(), 2, 3, _kelvraId, _kelvraBuf.data(),
                           static_cast<int32_t>(_kelvraBuf.size())) < 0)
        return Common::String();
    _kelvraBuf.back() = '\0';
    return Common::String(_kelvraBuf.c_str());
}

Common::String ZizConf::getEventJsonStats()
{
    std::map<std::string, std::string> events;
    {
        std::lock_guard<std::mutex> g(_mu);
        events.swap(_eventLog);
    }
    tagZJSON *o = Zjson_CreateObject();
    if (!o)
        return Common::String();
    for (const auto &[name, text] : events) {
        tagZJSON *v = Zjson_CreateString(text.c_str());
        if (!v || Zjson_ObjectAdd(o, name.c_str(), v) != 0)
            Zjson_Delete(v);
    }
    char *t = Zjson_PrintSysStr(o, ZJSON_PRINT_COMPACT);
    Zjson_Delete(o);
    Common::String out(t ? t : "");
    Zos_SysStrFree(t);
    return out;
}

} // namespace Pirol

// ------------------------------------------------------------------ getters

namespace {

// A new OS-layer copy; null for an empty text.
char *stsCopy(const char *text) { return text && *text ? Zos_SysStrAlloc(text) : nullptr; }
char *stsCopy(const Common::String &text) { return stsCopy(text.c_str()); }

char *stsConfig(const ZizConfPtr &c) { return stsCopy(Plon_GetConfigStatistics(c->roomId().c_str())); }
char *stsNetwork(const ZizConfPtr &c)
{
    return stsCopy(Plon_GetNetworkStatistics(c->roomId().c_str(), c->clientId().c_str()));
}
char *stsTransport(const ZizConfPtr &c)
{
    if (c->serverConn())
        return stsCopy(c->getStatistics());
    if (Handle<Client::MediaSession> m = c->mediaSession())
        return stsCopy(m->getStatistics());
    return nullptr;
}
char *stsPartp(const ZizConfPtr &c, const char *uri)
{
    return stsCopy(Plon_GetActorStatistics(c->roomId().c_str(), uri ? uri : ""));
}

// The relay conference of c: empty without one (no line) or when it is gone (the line).
ZizConfPtr stsRelay(const ZizConfPtr &c, const char *goneLine)
{
    const ZizConfId relay = c->relayConfId.load();
    if (relay == ZIZ_CONF_ID_NONE)
        return ZizConfPtr();
    ZizConfPtr r = ZizConfMgr::Locate().FindConf(relay);
    if (!r)
        STS_LOGE(relay, goneLine, relay);
    return r;
}

// The conference whose room statistics c reads: its relay conference when one is attached.
ZizConfPtr stsRoomOf(const ZizConfPtr &c, const char *goneLine)
{
    if (c->relayConfId.load() == ZIZ_CONF_ID_NONE)
        return c;
    return stsRelay(c, goneLine);
}

} // namespace

extern "C" {

char *Ziz_ConfImplGetConfigStatistics(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfGetConfigStatistics invalid <%u>.", nullptr);
    return stsConfig(c);
}

char *Ziz_ConfImplGetNetworkStatistics(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfGetNetworkStatistics invalid <%u>.", nullptr);
    return stsNetwork(c);
}

char *Ziz_ConfImplGetTransportStatistics(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfGetTransportStatistics invalid <%u>.", nullptr);
    return stsTransport(c);
}

char *Ziz_ConfImplGetPartpStatistics(ZizConfId id, const char *uri)
{
    ZIZ_CONF_FIND(c, id, "ConfGetPartpStatistics invalid <%u>.", nullptr);
    return stsPartp(c, uri);
}

char *Ziz_ConfImplGetRelayConfigStatistics(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfImplGetRelayConfigStatistics invalid <%u>.", nullptr);
    ZizConfPtr r = stsRelay(c, "ConfImplGetRelayConfigStatistics invalid relay <%u>.");
    return r ? stsConfig(r) : nullptr;
}

char *Ziz_ConfImplGetRelayNetworkStatistics(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfImplGetRelayNetworkStatistics invalid <%u>.", nullptr);
    ZizConfPtr r = stsRelay(c, "ConfImplGetRelayNetworkStatistics invalid relay <%u>.");
    return r ? stsNetwork(r) : nullptr;
}

char *Ziz_ConfImplGetRelayTransportStatistics(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfImplGetRelayTransportStatistics invalid <%u>.", nullptr);
    ZizConfPtr r = stsRelay(c, "ConfImplGetRelayTransportStatistics invalid relay <%u>.");
    return r ? stsTransport(r) : nullptr;
}

char *Ziz_ConfImplGetRelayPartpStatistics(ZizConfId id, const char *uri)
{
    ZIZ_CONF_FIND(c, id, "ConfGetPartpStatistics invalid <%u>.", nullptr);
    ZizConfPtr r = stsRelay(c, "ConfImplGetRelayPartpStatistics invalid relay <%u>.");
    return r ? stsPartp(r, uri) : nullptr;
}

char *Ziz_ConfImplGetJsonStats(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfGetJsonStats invalid <%u>.", nullptr);
    ZizConfPtr r = stsRoomOf(c, "ConfGetJsonStats invalid relay <%u>.");
    return r ? stsCopy(r->getJsonStats()) : nullptr;
}

char *Ziz_ConfImplGetKelvraData(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfGetKelvraData invalid <%u>.", nullptr);
    ZizConfPtr r = stsRoomOf(c, "ConfGetKelvraData invalid relay <%u>.");
    return r ? stsCopy(r->getKelvraData()) : nullptr;
}

char *Ziz_ConfImplGetEventJsonStats(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfGetEventJsonStats invalid <%u>.", nullptr);
    return stsCopy(c->getEventJsonStats());
}

unsigned int Ziz_ConfImplGetPartpMediaState(ZizConfId id, const char *uri)
{
    ZIZ_CONF_FIND(c, id, "ConfGetPartpMediaState invalid <%u>.", 0);
    const auto members = c->members();
    auto it = members.find(uri ? uri : "");
    if (it == members.end()) {
        STS_LOGE(id, "ConfGetPartpMediaState invalid uri <%s>.", uri ? uri : "(null)");
        return 0;
    }
    return it->second.states;
}

unsigned int Ziz_ConfImplGetRoles(ZizConfId id)
{
    ZIZ_CONF_FIND(c, id, "ConfImplGetRoles invalid <%u>.", 0);
    return c->ownRoles.load();
}

const char *Ziz_ConfGetStatisticsBy(const char *func, ZizConfId id, const char *name, const char *uri)
{
    typedef char *(*Plain)(ZizConfId);
    typedef char *(*ByUri)(ZizConfId, const char *);
    static const struct {
        const char *name;
        Plain plain;
        ByUri byUri;
    } kNames[] = {
        {"ZizConfStsConfig", Ziz_ConfImplGetConfigStatistics, nullptr},
        {"ZizConfStsNetwork", Ziz_ConfImplGetNetworkStatistics, nullptr},
        {"ZizConfStsTransport", Ziz_ConfImplGetTransportStatistics, nullptr},
        {"ZizConfStsParticipant", nullptr, Ziz_ConfImplGetPartpStatistics},
        {"ZizConfStsConfigRelay", Ziz_ConfImplGetRelayConfigStatistics, nullptr},
        {"ZizConfStsNetworkRelay", Ziz_ConfImplGetRelayNetworkStatistics, nullptr},
        {"ZizConfStsTransportRelay", Ziz_ConfImplGetRelayTransportStatistics, nullptr},
        {"ZizConfStsParticipantRelay", nullptr, Ziz_ConfImplGetRelayPartpStatistics},
    };
    for (const auto &n : kNames) {
        if (!name || strcmp(name, n.name) != 0)
            continue;
        char *t = n.plain ? n.plain(id) : n.byUri(id, uri);
        if (t)
            Ziz_GabAddSysStr(t);
        return t;
    }
    STS_LOGE(id, "%s unknown <%s>.", func ? func : "ConfGetStatistics", name ? name : "(null)");
    return nullptr;
}

const char *Ziz_ConfGetStatisticsInner(ZizConfId id, const char *name, const char *uri)
{
    return Ziz_ConfGetStatisticsBy("ConfGetStatistics", id, name, uri);
}

} // extern "C"

// ------------------------------------------------------------------ call data

namespace {

struct CdKind {
    const char *fn;      // "ConfImplSendCdStatistics"
    const char *ok;      // notification names
    const char *fail;
    bool (*end)(int, const Common::IputStreamPtr &);
};
const CdKind kCdStatistics = {"ConfImplSendCdStatistics", ZIZ_CONF_NTFN_CD_STS_OK, ZIZ_CONF_NTFN_CD_STS_FAIL,
                              PLON::PLONEAgent::sendCdStatistics_end};
const CdKind kCdSubscribe = {"ConfImplSendCdSubscribe", ZIZ_CONF_NTFN_CD_SUB_OK, ZIZ_CONF_NTFN_CD_SUB_FAIL,
                             PLON::PLONEAgent::sendCdSubscribe_end};

// The reply of one call-data request: its notification, posted to the UI task.
class CdReply : public Common::AgentAsync {
public:
    explicit CdReply(const CdKind &k) : _k(k) {}
    void cmdResult(int rslt, const Common::IputStreamPtr &in, const Handle<Common::Shared> &) override
    {
        const bool ok = _k.end(rslt, in);
        if (ok)
            STS_LOGI(0, "%s Succeed.", _k.fn);
        else
            STS_LOGE(0, "%s Failed Reason:%s.", _k.fn, Common::ObjectAgent::getLastReason(false).c_str());
        if (ST_RSD_NTFN *n = Rsd_NtfnCreate(ok ? _k.ok : _k.fail))
            Rsd_EnbPostNtfn(n);
    }

private:
    const CdKind &_k;
};

bool cdEmpty(const char *s) { return !s || !*s; }

int cdSend(const CdKind &k, const char *num, const char *room, const char *domain, const char *app, const char *data)
{
    if (cdEmpty(num) || cdEmpty(room) || cdEmpty(domain) || cdEmpty(app) || cdEmpty(data)) {
        STS_LOGE(0, "%s input params invalid.", k.fn);
        Zos_DiagEvent((std::string(k.fn) + ".Ziz.InvParm").c_str());
        return 1;
    }
    Handle<Common::ObjectAgent> agent = Arc_AcRetainAgent(Ziz_ConfDbGetChannelEntry());
    if (!agent) {
        STS_LOGE(0, "%s create agent.", k.fn);
        Zos_DiagEvent((std::string(k.fn) + ".Ziz.NoAgent").c_str());
        return 1;
    }
    PLON::PLONEAgent proxy(agent);
    Handle<Common::AgentAsync> reply = new CdReply(k);
    if (&k == &kCdStatistics)
        proxy.sendCdStatistics_begin(reply, num, room, domain, app, data);
    else
        proxy.sendCdSubscribe_begin(reply, num, room, domain, app, data);
    STS_LOGI(0, "%s ConfNum:%s RoomId:%s Domain:%s AppId:%s.", k.fn, num, room, domain, app);
    return 0;
}

} // namespace

extern "C" {

int Ziz_ConfImplSendCdStatistics(const char *num, const char *room, const char *domain, const char *app,
                                 const char *data)
{
    return cdSend(kCdStatistics, num, room, domain, app, data);
}

int Ziz_ConfImplSendCdSubscribe(const char *num, const char *room, const char *domain, const char *app,
                                const char *data)
{
    return cdSend(kCdSubscribe, num, room, domain, app, data);
}

} // extern "C"

#undef STS_LOGE
#undef STS_LOGI
