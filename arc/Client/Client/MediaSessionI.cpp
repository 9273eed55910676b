// The media session object: construction, the tick, the network change, close, and the
// connection to the Endpoint and Content servers and the overlay (see MediaSessionI.h).
#include "arc/Client/Client/MediaSessionI.h"

#include <cstdio>
#include <cstdlib>

#include "Common/EndpointText.h"
#include "Router/RouterClientI.h"

namespace Client {

using namespace Common;

namespace {

const char kMediaModule[] = "MediaSession";

String mediaHostOf(const String& text)
{
    ObjectId oid;
    if (decodeObjectId(text, oid) && !oid.endpoints.empty())
        return oid.endpoints.front().host;
    return String();
}

String mediaProtocolOf(const Handle<Connection>& c)
{
    Handle<NetSender> s = c ? c->getActiveSender() : Handle<NetSender>();
    return s ? s->protocol() : String();
}

int mediaToInt(const String& s, int fallback)
{
    const char* p = s.c_str();
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p || *end != '\0' || v < -2147483647L || v > 2147483647L)
        return fallback;
    return static_cast<int>(v);
}

} // namespace

Handle<MediaSession> MediaSession::create(const Handle<Client>& client, const Handle<MediaListener>& listener)
{
    if (!client || !listener)
        return Handle<MediaSession>();
    Handle<MediaSessionI> s = new MediaSessionI(client, listener);
    s->start();
    return s;
}

MediaSessionI::MediaSessionI(const Handle<Client>& client, const Handle<MediaListener>& listener)
    : _client(client), _listener(listener)
{
    if (Handle<RouterClient> rc = _client->getRouterClient())
        _routerClient = rc;
    _arcLocalPort = 0;
    _lastStatisticsTicks = getCurTicks();
    _lastChannelCheckTicks = getCurTicks();
    _channelEnable = _client->getChannelEnable();
}

void MediaSessionI::start()
{
    _client->addScheduler(this);
    _client->workModeIncRef();
    _localListener = new LocalListener(this);
}

MediaSessionI::~MediaSessionI()
{
    _client->workModeDecRef();
    for (int i = 255; i >= 0; --i)
        _streams[i] = Handle<MediaStream>();
}

// ------------------------------------------------------------------ tick, network change, close

void MediaSessionI::onSchd()
{
    const unsigned now = getCurTicks();
    unsigned last = _lastStatisticsTicks.load();
    if (now - last >= 10000 && _lastStatisticsTicks.compare_exchange_strong(last, now))
        UTIL_LOG_DBG(kMediaModule, "MediaSession statistics:\r\n" + getStatistics());

    Handle<Mpath::MpathDriver> driver;
    {
        RecLock lock(this);
        if (!_active)
            return;
        if (_arcMode && !_directMode) {
            if (_arcRemoteHost.empty() || _arcRemotePort == 0)
                return;
            Handle<NetSender> arc = _arcConnection;
            if (arc && !arc->isClosed()) {
                String host;
                int port = 0;
                if (arc->getRemote(host, port) && !host.empty() && (host != _arcRemoteHost || port != _arcRemotePort)) {
                    _arcRemoteHost = host;
                    _arcRemotePort = port;
                    arc->close();
                    openArcConnection(true);
                    UTIL_LOG_DBG(kMediaModule, "MediaSessionI remoteHost changed, reconnect:" + host + ":" + String(port));
                }
            } else {
                openArcConnection(true);
                UTIL_LOG_DBG(kMediaModule, "MediaSessionI arcConnection closed, reconnect:" + _arcRemoteHost + ":" +
                                          String(_arcRemotePort));
            }
            return;
        }
        if (_directMode && !_arcRemoteHost.empty() && _arcRemotePort != 0) {
            Handle<NetSender> arc = _arcConnection;
            if (!arc || arc->isClosed()) {
                openArcConnection(false);
                UTIL_LOG_DBG(kMediaModule, "MediaSessionI arcConnection closed, reconnect:" + _arcRemoteHost + ":" +
                                          String(_arcRemotePort));
            }
        }
        if (Handle<Connection> c = _endpointConnection; c && c->isReleased()) {
            _endpointConnection = Handle<Connection>();
            startEndpointReconnect();
            UTIL_LOG_DBG(kMediaModule, "MediaSessionI reconnect Endpoint begin...");
        }
        if (Handle<Connection> c = _contentConnection; c && c->isReleased()) {
            _contentConnection = Handle<Connection>();
            startContentReconnect();
            UTIL_LOG_DBG(kMediaModule, "MediaSessionI reconnect Content begin...");
        }
        p2pSchedule();
        driver = _mpathDriver;
    }
    if (driver)
        driver->schd();
}

void MediaSessionI::onNetworkChanged()
{
    UTIL_LOG_DBG(kMediaModule, "MediaSessionI onNetworkChanged");
    RecLock lock(this);
    if (_channelEnable)
        _channelState = 0;
    for (int i = 0; i < 256; ++i)
        if (Handle<MediaStream> s = _streams[i])
            s->setNetworkChanged();
    __p2pStop();
    _p2pState = 0;
    _p2pAttempts = 0;
    _p2pTicks = getCurTicks() - 6000;
    _p2pText = String();
}

void MediaSessionI::close()
{
    UTIL_LOG_DBG(kMediaModule, "MediaSessionI close");
    Handle<MediaSessionI> self(this);
    Handle<Mpath::MpathSelector> selector;
    {
        RecLock lock(this);
        _active = false;
        _closed = true;
        for (int i = 0; i < 256; ++i) {
            Handle<MediaStream> s = _streams[i];
            if (!s)
                continue;
            _streams[i] = Handle<MediaStream>();
            s->closeStream();
        }
        if (Handle<NetSender> arc = _arcConnection) {
            arc->close();
            _arcConnection = Handle<NetSender>();
            _channelState = 0;
        }
        sendRelease();
        _contentAgent = Content::ContentDirectAgent();
        for (Handle<Connection>* f : {&_endpointConnection, &_contentConnection}) {
            Handle<Connection> c = *f;
            *f = Handle<Connection>();
            if (!c)
                continue;
            c->setDataReceiver(Handle<DataReceiver>(), false);
            c->removeServer("Client");
            c->release("normal");
        }
        if (Handle<NetSender> l = _localListen) {
            l->close();
            _localListen = Handle<NetSender>();
        }
        if (Handle<LocalListener> l = _localListener) {
            l->drop();
            _localListener = Handle<LocalListener>();
        }
        __p2pStop();
        selector = _mpathSelector;
        _mpathSelector = Handle<Mpath::MpathSelector>();
        _mpathDriver = Handle<Mpath::MpathDriver>();
        _client->removeScheduler(this);
    }
    // The selector calls this session back with its driver's mutex released; close it outside ours.
    if (selector)
        selector->close();
}

bool MediaSessionI::isActive()
{
    return _active.load();
}

bool MediaSessionI::isArcMode()
{
    RecLock lock(this);
    return _arcMode;
}

int MediaSessionI::arcLocalPort()
{
    RecLock lock(this);
    return _arcLocalPort;
}

bool MediaSessionI::p2pEnabled()
{
    RecLock lock(this);
    return _p2pEnabled;
}

String MediaSessionI::stunServer()
{
    RecLock lock(this);
    return _stunServer;
}

void MediaSessionI::pathFactors(double out[4])
{
    RecLock lock(this);
    for (int i = 0; i < 4; ++i)
        out[i] = _factors[i];
}

// ------------------------------------------------------------------ connect

void MediaSessionI::tellConnectResult(bool ok, const StrSet& set, const StrStrMap& props)
{
    Handle<MediaListener> l = _listener;
    if (!l)
        return;
    TmpUnlock unlock(this);
    l->onConnectResult(ok, set, props);
}

bool MediaSessionI::connect(const String& endpointId, const String& connectArg, const StrSet& connectSet,
                            const StrStrMap& connectProps)
{
    RecLock lock(this);
    if (!_endpointId.empty() || endpointId.empty() || _closed)
        return false;
    _endpointId = endpointId;
    _connectArg = connectArg;
    _connectSet = connectSet;
    _connectProps = connectProps;
    if (_routerClient) {
        if (_arcLocalPort == 0)
            _arcLocalPort = 1000 + static_cast<int>(getRand(60000));
        _connectProps["Client.ArcPort"] = String(_arcLocalPort);
    }
    _p2pState = 0;
    _p2pAttempts = 0;
    _p2pTicks = getCurTicks() - 6000;
    Handle<ObjectAgent> agent = _client->createAgent(endpointId, true);
    _endpointAgent = ::Endpoint::EndpointAgent(agent);
    if (!agent)
        return false;
    agent->setConnCache(false);
    agent->setNetworkErrorRetry(3);
    agent->setRqstTimeout(_requestTimeout);
    _endpointHost = mediaHostOf(_endpointId);
    _connectStartTicks = getCurTicks();
    sendConnect();
    if (Handle<Application> app = _client->getApplication())
        UTIL_LOG_DBG(kMediaModule, "Common build: " + app->getStatistic("Common.Build") +
                                  " githash: " + app->getStatistic("Common.GitHash"));
    UTIL_LOG_DBG(kMediaModule, "MediaSessionI connect Endpoint begin ..., request timeout " + String(_requestTimeout) + "s");
    return true;
}

void MediaSessionI::sendConnect()
{
    _endpointAgent.connect_begin(new MediaSessionI_connect_async(this), _connectArg, _connectSet, _connectProps);
}

void MediaSessionI::parseFactors(const String& text, double out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = 1.0;
    const std::string s = text.c_str();
    size_t pos = 0;
    for (int k = 0; k < 4 && pos <= s.size(); ++k) {
        size_t comma = s.find(',', pos);
        std::string field = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        char* end = nullptr;
        double v = std::strtod(field.c_str(), &end);
        if (!field.empty() && end && *end == '\0')
            out[k] = v;
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
}

void MediaSessionI::connect_result(int rslt, const Handle<IputStream>& reply)
{
    RecLock lock(this);
    if (!_endpointAgent.__agent() || _closed)
        return;
    StrSet replySet;
    StrStrMap replyProps;
    const bool ok = ::Endpoint::EndpointAgent::connect_end(rslt, reply, replySet, replyProps);
    _replySet = replySet;
    _replyProps = replyProps;
    if (!ok) {
        const String reason = ObjectAgent::getLastReason(false);
        const unsigned elapsed = getCurTicks() - _connectStartTicks;
        // An error reply (the call failed) is final at once, as a refusal outside the window is.
        if ((rslt >> 16) == 0 && std::string(reason.c_str()).rfind("agent-error:", 0) == 0 && elapsed >= 1001 &&
            elapsed < 60000) {
            UTIL_LOG_WRN(kMediaModule, "EndpointAgent::connect failed, reconnect ...");
            sendConnect();
            return;
        }
        UTIL_LOG_DBG(kMediaModule, "MediaSessionI connect Endpoint failed.");
        tellConnectResult(false, replySet, replyProps);
        return;
    }
    UTIL_LOG_DBG(kMediaModule, "MediaSessionI connect Endpoint success.");
    _active = true;
    if (_routerClient) {
        _arcRemotePort = 0;
        auto p = _replyProps.find("Client.ArcPort");
        if (p != _replyProps.end())
            _arcRemotePort = mediaToInt(p->second, 0);
        auto h = _replyProps.find("Client.Host");
        if (h != _replyProps.end())
            _arcRemoteHost = h->second;
        if (!_arcRemoteHost.empty() && _arcRemotePort != 0) {
            _arcMode = true;
            openArcConnection(true);
            UTIL_LOG_DBG(kMediaModule, "MediaSessionI connect Local:" + _arcLocalHost + " Port:" + String(_arcLocalPort) +
                                      " Host:" + _arcRemoteHost + " Port:" + String(_arcRemotePort));
            tellConnectResult(true, replySet, replyProps);
            return;
        }
    }
    // A connect after stopConnect replaces what the earlier one left: its selector and connections.
    Handle<Mpath::MpathSelector> oldSelector = _mpathSelector;
    _mpathDriver = Mpath::MpathDriver::create();
    _mpathSelector = _mpathDriver->createSelector(this, true, true);
    if (oldSelector)
        oldSelector->close();
    for (Handle<Connection>* f : {&_endpointConnection, &_contentConnection}) {
        Handle<Connection> old = *f;
        *f = Handle<Connection>();
        if (old) {
            old->setDataReceiver(Handle<DataReceiver>(), false);
            old->removeServer("Client");
        }
    }
    Handle<Connection> econn = _endpointAgent.__agent()->getConnection();
    _endpointConnection = econn;
    String protocol;
    if (econn) {
        econn->addServer("Client", static_cast<::Endpoint::P2pEndpointServer*>(this));
        econn->setDataReceiver(this, false);
        protocol = mediaProtocolOf(econn);
    }
    Handle<Mpath::MpathSelector> sel = _mpathSelector;
    sel->openPath(Mpath::PathEndpoint, protocol);
    UTIL_LOG_DBG(kMediaModule, "MediaSessionI connect success");
    auto p2p = _replyProps.find("out.p2p");
    if (p2p != _replyProps.end() && p2p->second == "1") {
        if (protocol != "udp" && protocol != "tcp") {
            auto st = _replyProps.find("out.StunServer");
            if (st != _replyProps.end())
                _stunServer = st->second;
        } else if (Handle<NetSender> s = econn ? econn->getActiveSender() : Handle<NetSender>()) {
            String host;
            int port = 0;
            if (s->getRemote(host, port))
                _stunServer = host;
        }
        _p2pEnabled = !_stunServer.empty();
        sel->openPath(Mpath::PathEndpoint2, protocol);
    }
    auto dc = _replyProps.find("out.directContent");
    if (dc != _replyProps.end()) {
        Handle<ObjectAgent> cagent = _client->createAgent(dc->second, true);
        _contentAgent = Content::ContentDirectAgent(cagent);
        if (cagent) {
            cagent->setConnCache(false);
            cagent->setNetworkErrorRetry(3);
            cagent->setRqstTimeout(60);
            _contentHost = mediaHostOf(dc->second);
            _contentAgent.connect_begin(new MediaSessionI_directConnect_async(this), _endpointId, _replySet);
            UTIL_LOG_DBG(kMediaModule, "MediaSessionI connect Content begin...");
        }
    }
    auto mf = _replyProps.find("out.mpathFactor");
    if (mf != _replyProps.end()) {
        parseFactors(mf->second, _factors);
        sel->setPathFactor(_factors);
        char line[160];
        std::snprintf(line, sizeof line, "MediaSessionI setPathFactor: %f,%f,%f,%f", _factors[0], _factors[1],
                      _factors[2], _factors[3]);
        UTIL_LOG_DBG(kMediaModule, String(line));
    }
    tellConnectResult(true, replySet, replyProps);
}

void MediaSessionI::startEndpointReconnect()
{
    if (_endpointAgent.__agent())
        _endpointAgent.reconnect_begin(new MediaSessionI_reconnect_async(this));
}

void MediaSessionI::startContentReconnect()
{
    if (_contentAgent.__agent())
        _contentAgent.reconnect_begin(new MediaSessionI_directReconnect_async(this), _endpointId);
}

void MediaSessionI::attachEndpoint(const Handle<Connection>& c)
{
    _endpointConnection = c;
    if (!c)
        return;
    c->addServer("Client", static_cast<::Endpoint::P2pEndpointServer*>(this));
    c->setDataReceiver(this, false);
    if (Handle<Mpath::MpathSelector> sel = _mpathSelector)
        sel->openPath(Mpath::PathEndpoint, mediaProtocolOf(c));
}

void MediaSessionI::attachContent(const Handle<Connection>& c)
{
    _contentConnection = c;
    if (!c)
        return;
    c->setDataReceiver(this, false);
    if (Handle<Mpath::MpathSelector> sel = _mpathSelector)
        sel->openPath(Mpath::PathContent, mediaProtocolOf(c));
}

void MediaSessionI::reconnect_result(int rslt, const Handle<IputStream>& reply)
{
    RecLock lock(this);
    if (!_endpointAgent.__agent() || _closed)
        return;
    if (::Endpoint::EndpointAgent::reconnect_end(rslt, reply)) {
        UTIL_LOG_DBG(kMediaModule, "MediaSessionI reconnect Endoint success.");
        attachEndpoint(_endpointAgent.__agent()->getConnection());
    } else {
        UTIL_LOG_WRN(kMediaModule, "MediaSessionI reconnect Endoint failed.");
    }
}

void MediaSessionI::directConnect_result(int rslt, const Handle<IputStream>& reply)
{
    contentResult(Content::ContentDirectAgent::connect_end(rslt, reply), false);
}

void MediaSessionI::directReconnect_result(int rslt, const Handle<IputStream>& reply)
{
    contentResult(Content::ContentDirectAgent::reconnect_end(rslt, reply), true);
}

void MediaSessionI::contentResult(bool ok, bool reconnect)
{
    RecLock lock(this);
    if (!_contentAgent.__agent() || _closed)
        return;
    if (ok) {
        UTIL_LOG_DBG(kMediaModule, reconnect ? "MediaSessionI reconnect Content success."
                                             : "MediaSessionI connect Content success.");
        attachContent(_contentAgent.__agent()->getConnection());
    } else {
        UTIL_LOG_WRN(kMediaModule, reconnect ? "MediaSessionI reconnect Content failed."
                                             : "MediaSessionI connect Content failed.");
    }
}

void MediaSessionI::openArcConnection(bool star)
{
    Handle<NetDriver> rc = _routerClient;
    if (!rc)
        return;
    const String remote = star ? "*" + _arcRemoteHost : _arcRemoteHost;
    _arcConnection = rc->connect("arc", _arcLocalHost, _arcLocalPort, remote, _arcRemotePort,
                                 static_cast<NetReceiver*>(this), false);
}

bool MediaSessionI::directConnect(const String& host, int port)
{
    {
        RecLock lock(this);
        if (port <= 0 || host.empty() || !_routerClient || _closed)
            return false;
        _p2pState = 0;
        _p2pAttempts = 0;
        _p2pTicks = getCurTicks() - 6000;
        _active = true;
        _arcMode = true;
        _directMode = true;
        _arcRemoteHost = host;
        _arcRemotePort = port;
        openArcConnection(false);
        if (_arcConnection)
            tryCreateChannel();
        tellConnectResult(true, StrSet(), StrStrMap());
    }
    UTIL_LOG_DBG(kMediaModule, "MediaSessionI directConnect Host:" + host + " Port:" + String(port));
    return true;
}

void MediaSessionI::sendRelease()
{
    if (_endpointAgent.__agent()) {
        _endpointAgent.release_begin(Handle<AgentAsync>(), ::Endpoint::EndpointStatistics());
        _endpointAgent = ::Endpoint::EndpointAgent();
    }
}

void MediaSessionI::stopConnect()
{
    RecLock lock(this);
    _endpointId = String();
    sendRelease();
    _contentAgent = Content::ContentDirectAgent();
    if (Handle<NetSender> arc = _arcConnection) {
        arc->close();
        _arcConnection = Handle<NetSender>();
        _channelState = 0;
    }
    _active = false;
    _arcMode = false;
    _directMode = false;
}

bool MediaSessionI::isDirectConnect()
{
    RecLock lock(this);
    return !_endpointAgent.__agent();
}

// ------------------------------------------------------------------ configuration and statistics

void MediaSessionI::setConfig(const String& key, const String& value)
{
    if (std::string(key.c_str()).rfind("Mpath.", 0) == 0) {
        if (Handle<Mpath::MpathSelector> sel = _mpathSelector)
            sel->setConfig(key, value);
        return;
    }
    if (key == "RequestTimeout") {
        int v = mediaToInt(value, 60);
        if (v < 0)
            v = 60;
        if (v < 3)
            v = 3;
        if (v > 600)
            v = 600;
        RecLock lock(this);
        _requestTimeout = v;
        if (Handle<ObjectAgent> a = _endpointAgent.__agent())
            a->setRqstTimeout(v);
    }
}

bool MediaSessionI::getConfig(const String& key, String& value)
{
    if (std::string(key.c_str()).rfind("Mpath.", 0) == 0) {
        Handle<Mpath::MpathSelector> sel = _mpathSelector;
        return sel ? sel->getConfig(key, value) : false;
    }
    if (key == "RequestTimeout") {
        RecLock lock(this);
        value = String(_requestTimeout);
        return true;
    }
    return false;
}

bool MediaSessionI::getStatistic(const String& key, String& value)
{
    const std::string k = key.c_str();
    if (k == "EndpointHost" || k == "ContentHost") {
        RecLock lock(this);
        value = k == "EndpointHost" ? _endpointHost : _contentHost;
        return true;
    }
    if (k.rfind("Stream.", 0) == 0) {
        size_t dot = k.find('.', 7);
        if (dot == std::string::npos)
            return false;
        int id = mediaToInt(String(k.substr(7, dot - 7).c_str()), -1);
        if (id < 0 || id > 255)
            return false;
        Handle<MediaStream> s = slot(static_cast<unsigned char>(id));
        return s ? s->getStatistic(String(k.substr(dot + 1).c_str()), value) : false;
    }
    Handle<Mpath::MpathSelector> sel = _mpathSelector;
    if (!sel || k.rfind("Mpath.", 0) != 0)
        return false;
    return sel->getStatistic(key, value);
}

String MediaSessionI::getStatistics()
{
    bool arc;
    {
        RecLock lock(this);
        arc = _arcMode;
    }
    if (arc) {
        Handle<NetSender> c = _arcConnection;
        if (!c)
            return String();
        String lh, rh;
        int lp = 0, rp = 0;
        c->getLocal(lh, lp);
        c->getRemote(rh, rp);
        return "Local:  " + lh + ":" + String(lp) + "\r\nRemote: " + rh + ":" + String(rp) +
               "\r\n\r\nLastPaths: " + c->getParam("lastPaths") + "\r\n\r\n" + c->getParam("statisticsLevel0");
    }
    Handle<Mpath::MpathSelector> sel = _mpathSelector;
    if (!sel)
        return String();
    String endpointHost, contentHost, p2pText;
    {
        RecLock lock(this);
        endpointHost = _endpointHost;
        contentHost = _contentHost;
        p2pText = _p2pText;
    }
    String out = "Server1: " + endpointHost + "\r\nServer2: " + contentHost + "\r\n\r\n" + sel->getStatistics();
    const struct {
        const char* name;
        Handle<Connection> connection;
    } channels[] = {{"[CHL0] ", _endpointConnection}, {"[CHL2] ", _contentConnection}};
    for (const auto& ch : channels) {
        Handle<NetSender> sender = ch.connection ? ch.connection->getSender() : Handle<NetSender>();
        if (!sender || sender->protocol() != "arc")
            continue;
        String lh, rh;
        int lp = 0, rp = 0;
        sender->getLocal(lh, lp);
        sender->getRemote(rh, rp);
        out = out + ch.name + lh + "<-->" + rh + "\r\n";
        const String last = sender->getParam("lastPaths");
        if (!last.empty())
            out = out + "LastRecvPaths:" + last + "\r\n";
        out = out + "\r\n";
    }
    if (Handle<RouterClient> rc = _client->getRouterClient())
        out = out + rc->getStatistics() + "\r\n";
    for (int i = 0; i < 256; ++i)
        if (Handle<MediaStream> s = slot(static_cast<unsigned char>(i)))
            out = out + s->getStatistics();
    return out + p2pText;
}

String MediaSessionI::getSenderStatistics(const String& key)
{
    Handle<NetSender> c = _arcConnection;
    return c ? c->getParam(key) : String();
}

// ------------------------------------------------------------------ the local listener

void LocalListener::onConnReady()
{
    if (MediaSessionIPtr s = _session)
        s->onLocalListenReady();
}

void LocalListener::onConnClose()
{
    if (MediaSessionIPtr s = _session)
        s->onLocalListenClose();
}

} // namespace Client
