// Adapter endpoints (see AdapterEndpointI.h).
#include "Common/CommonI/AdapterEndpointI.h"
#include "Common/CommonI/Module.h"

#include "Common/CommonI/AdapterI.h"
#include "Common/CommonI/AdapterManagerI.h"
#include "Common/CommonI/CallData.h"
#include "Common/CommonI/ConnectionI.h"
#include "Common/CommonI/ConnectionManagerI.h"

namespace Common {

namespace {


// Driver protocol of an endpoint protocol, or null.
const char* driverProtocol(const String& p)
{
    static const struct {
        const char* endpoint;
        const char* driver;
    } rows[] = {{"tcp", "tcpp"}, {"stcp", "tcpp"}, {"udp", "udp"},     {"sudp", "udp"},   {"arc", "arc"},
                {"sarc", "arc"}, {"varc", "varc"}, {"svarc", "varc"},   {"http", "httpp"}, {"shttp", "httpp"},
                {"tls", "tlsp"}, {"gmtls", "gmtlsp"}};
    for (const auto& r : rows)
        if (p == r.endpoint)
            return r.driver;
    return nullptr;
}

// Arguments of createConnection for an accepted transport; false for an unknown protocol.
bool connectionKind(const String& p, const String& senderProtocol, String& protocol, bool& datagram, bool& flag)
{
    static const struct {
        const char* endpoint;
        const char* protocol;
        bool datagram;
        bool flag;
    } rows[] = {{"tcp", "tcp", false, false},  {"stcp", "stcp", false, true},  {"tls", "tls", false, false},
                {"gmtls", "gmtls", false, false}, {"udp", "udp", true, false},  {"sudp", "sudp", true, true},
                {"arc", "arc", true, false},   {"sarc", "sarc", true, true},   {"varc", "varc", true, false},
                {"svarc", "svarc", true, true}, {"http", "http", false, false}, {"shttp", "shttp", false, true}};
    for (const auto& r : rows) {
        if (p != r.endpoint)
            continue;
        protocol = r.protocol;
        datagram = r.datagram;
        flag = r.flag;
        // The stream side of a "pt" datagram endpoint.
        if ((p == "udp" || p == "sudp") && senderProtocol != "udp") {
            protocol = p == "udp" ? "tcp" : "stcp";
            datagram = false;
        }
        return true;
    }
    return false;
}

} // namespace

AdapterEndpointI::AdapterEndpointI(const Handle<AdapterI>& adapter, const Endpoint& endpoint)
    : _adapter(adapter), _endpoint(endpoint), _host(endpoint.host), _port(endpoint.port)
{
    auto take = [this](const char* key, int& out) {
        auto it = _endpoint.options.find(key);
        if (it != _endpoint.options.end()) {
            out = it->second.toInt(-1);
            _endpoint.options.erase(it);
        }
    };
    take("pmin", _portMin);
    take("pmax", _portMax);
    auto mdflt = _endpoint.options.find("mdflt");
    if (mdflt != _endpoint.options.end() && mdflt->second == "1") {
        _endpoint.options.erase(mdflt);
        EndpointOptions defaults;
        adapter->_adapterManager->defaultMaps(_endpoint.protocol, defaults);
        _endpoint.options.insert(defaults.begin(), defaults.end());
    }
    checkListen();
}

AdapterEndpointI::~AdapterEndpointI() {}

String AdapterEndpointI::text() { return encodeEndpoint(_endpoint, String()); }

String AdapterEndpointI::getName() { return _adapter->getAdapterId(); }

bool AdapterEndpointI::getEndpoint(Endpoint& out)
{
    RecLock l(this);
    if (!_listener || _endpoint.port == 0)
        return false;
    out = _endpoint;
    return true;
}

bool AdapterEndpointI::checkListen()
{
    RecLock l(this);
    if (_listener) {
        if (_endpoint.port != 0)
            return true;
        bool ok = _listener->getLocal(_endpoint.host, _endpoint.port);
        if (_endpoint.port != 0)
            _lastPort = _endpoint.port;
        return ok;
    }
    _endpoint.host = _host;
    if (_lastPort == 0)
        _lastPort = _port;
    auto attempt = [this](int port, bool reuse) {
        _endpoint.port = port;
        return doListen(reuse);
    };
    if (_lastPort != 0) {
        if (attempt(_lastPort, true))
            return true;
    } else {
        int count = _portMax - _portMin;
        if (_portMax >= 65536 || _portMin < 1 || count < 0) {
            for (int i = 0; i < 3; ++i)
                if (attempt(10000 + static_cast<int>(getRand(10000)), false))
                    return true;
            if (attempt(0, false))
                return true;
        } else {
            // "pmax" is the last usable port, for the random and the sequential attempts alike.
            if (count >= 33)
                for (int i = 0; i < 3; ++i)
                    if (attempt(_portMin + static_cast<int>(getRand(static_cast<unsigned>(count))), false))
                        return true;
            for (int port = _portMin; port <= _portMax; ++port)
                if (attempt(port, false))
                    return true;
        }
    }
    _endpoint.host = _host;
    _endpoint.port = _port;
    UTIL_LOG_ERR(kCommonModule, "content:AdapterEndpointI::checkListen error:" + _adapter->getAdapterId() + ":" + text());
    return false;
}

bool AdapterEndpointI::doListen(bool reuse)
{
    Handle<NetDriver> driver = _adapter->netDriver();
    if (!driver)
        return false;
    SecurityType level{};
    if (getEndpointSecurity(_endpoint, level, false) && static_cast<int>(level) == 3 &&
        driver->getConfig("Network.GmTls.SignCerts").empty()) {
        UTIL_LOG_WRN(kCommonModule, "content:AdapterEndpointI::doListen no valid GmTls certs for " + _adapter->getAdapterId() +
                                  ":" + text());
        return false;
    }
    const char* protocol = driverProtocol(_endpoint.protocol);
    if (!protocol) {
        UTIL_LOG_WRN(kCommonModule, "content:AdapterEndpointI::doListen invalid protocol:" + _endpoint.protocol +
                                  " adapter:" + _adapter->getAdapterId() + ":" + text());
        return false;
    }
    Handle<NetSender> listener = driver->listen(protocol, _endpoint.host, _endpoint.port, this, reuse);
    if (!listener)
        return false;
    _listener = listener;
    String host;
    int port = 0;
    if (listener->getLocal(host, port)) {
        _endpoint.host = host;
        _endpoint.port = port;
    }
    if (_endpoint.port != 0)
        _lastPort = _endpoint.port;
    auto pt = _endpoint.options.find("pt");
    if ((_endpoint.protocol == "udp" || _endpoint.protocol == "sudp") && _endpoint.port != 0 &&
        pt != _endpoint.options.end() && pt->second == "1") {
        _tcpListener = driver->listen("tcpp", _endpoint.host, _endpoint.port, this, reuse);
        if (!_tcpListener) {
            _listener->close();
            _listener = 0;
            return false;
        }
    }
    UTIL_LOG_IFO(kCommonModule, "content:AdapterEndpointI::doListen " + _adapter->getAdapterId() + ":" + text());
    return true;
}

void AdapterEndpointI::__close()
{
    UTIL_LOG_IFO(kCommonModule, "content:AdapterEndpointI::close " + _adapter->getAdapterId() + ":" + text());
    if (_tcpListener) {
        _tcpListener->close();
        _tcpListener = 0;
    }
    if (_listener) {
        _listener->close();
        _listener = 0;
    }
}

void AdapterEndpointI::close()
{
    RecLock l(this);
    __close();
}

void AdapterEndpointI::onConnClose()
{
    RecLock l(this);
    if (_listener) {
        String reason = _listener->getParam("closeReason");
        if (!reason.subequ(0, "agent-error"))
            _lastPort = 0;
    } else {
        _lastPort = 0;
    }
    __close();
    _endpoint.host = _host;
    _endpoint.port = _port;
    UTIL_LOG_WRN(kCommonModule, "content:AdapterEndpointI::onConnClose:" + _adapter->getAdapterId() + ":" + text());
}

Handle<NetReceiver> AdapterEndpointI::recvConnection(const Handle<NetSender>& sender)
{
    Endpoint endpoint;
    {
        RecLock l(this);
        endpoint = _endpoint;
    }
    AdapterI* adapter = _adapter.get();
    String remoteHost;
    int remotePort = 0;
    sender->getRemote(remoteHost, remotePort);
    if (!remoteHost.empty() && adapter->IsInBlackList(remoteHost))
        return Handle<NetReceiver>();
    int sendBuf = adapter->_sendBufBytes.load(), recvBuf = adapter->_recvBufBytes.load();
    if (sendBuf > 0 || recvBuf > 0)
        sender->setBufSize(sendBuf, recvBuf);
    Handle<NetReceiver> receiver;
    Handle<Connection> connection;
    Handle<AdapterListener> listener = adapter->adapterListener();
    if (listener) {
        bool withEndpoint = endpoint.options.count("kx") || endpoint.options.count("S");
        connection = withEndpoint ? listener->onAccept(sender, receiver, endpoint) : listener->onAccept(sender, receiver);
        if (!connection) {
            sender->close();
            recyleObject(Handle<Shared>(sender.get()));
            return Handle<NetReceiver>();
        }
    } else {
        SecurityType level{};
        if (!getEndpointSecurity(endpoint, level, false)) {
            UTIL_LOG_WRN(kCommonModule, "content:AdapterEndpointI::recvConnection unsupported security type:" +
                                      String(static_cast<int>(level)));
            return Handle<NetReceiver>();
        }
        String protocol;
        bool datagram = false, flag = false;
        if (!connectionKind(endpoint.protocol, sender->protocol(), protocol, datagram, flag)) {
            UTIL_LOG_IFO(kCommonModule, "content:AdapterEndpointI::recvConnection failed: unknown protocol " + endpoint.protocol);
            return Handle<NetReceiver>();
        }
        ConnectionManagerI* manager = adapter->_adapterManager->connectionManager();
        Handle<ConnectionI> c = manager ? manager->createConnection(protocol, datagram, flag, endpoint.compressThreshold)
                                        : Handle<ConnectionI>();
        bool connected = false;
        if (c) {
            c->setSecurity(level, false);
            connected = c->connect(sender);
        }
        if (!connected) {
            sender->close();
            recyleObject(Handle<Shared>(sender.get()));
            UTIL_LOG_WRN(kCommonModule, String("content:AdapterEndpointI::recvConnection failed: ") +
                                      (c ? "connect fail" : "no connection"));
            return Handle<NetReceiver>();
        }
        receiver = c->getReceiver();
        connection = c.get();
    }
    int idle = adapter->_idleTimeout.load();
    if (idle >= 0)
        connection->setIdleTimeout(idle);
    bool byEvent = false;
    Handle<DataReceiver> data = adapter->dataReceiver(byEvent);
    if (data)
        connection->setDataReceiver(data, byEvent);
    if (!connection->setAdapter(adapter)) {
        connection->release(ConnectionData::siteReason("recvConnection", 1));
        return Handle<NetReceiver>();
    }
    UTIL_LOG_DBG(kCommonModule, "content:AdapterEndpointI::recvConnection local:" + endpoint.host + ":" +
                              String(endpoint.port) + " from:" + remoteHost + ":" + String(remotePort));
    return receiver;
}

} // namespace Common
