#include "Router/ClientPathI.h"

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Common {

namespace {

// The source address the kernel picks towards a numeric peer: a UDP connect sends nothing.
String routeSourceHost(const String& peer, int port)
{
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, peer.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof(*v4);
    } else if (inet_pton(AF_INET6, peer.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof(*v6);
    } else {
        return String();
    }
    const int fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return String();
    String out;
    sockaddr_storage local{};
    socklen_t localLen = sizeof(local);
    char text[INET6_ADDRSTRLEN] = {0};
    if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0) {
        const void* a = local.ss_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr);
        if (inet_ntop(local.ss_family, a, text, sizeof(text))) out = text;
    }
    close(fd);
    return out;
}

bool isWildcardHost(const String& h) { return h.empty() || h == "0.0.0.0" || h == "::"; }

} // namespace

namespace {

// The reason a connection is released with: "/" + operation + ":" + line.
String releaseReason(const char* operation, int line)
{
    return String("/") + operation + ":" + String(std::to_string(line).c_str());
}

} // namespace

bool clientPathTransport(const String& p, ClientPathTransport& out)
{
    static const struct {
        const char* names[2];
        ClientPathTransport transport;
    } kTable[] = {
        {{"udp", "sudp"}, {"sudp", "udp", true, true}},
        {{"tcp", "stcp"}, {"stcp", "tcpp", false, true}},
        {{"http", "shttp"}, {"shttp", "httpp", false, true}},
        {{"tls", nullptr}, {"tls", "tlsp", false, false}},
        {{"gmtls", nullptr}, {"gmtls", "gmtlsp", false, false}},
    };
    for (const auto& row : kTable)
        for (const char* name : row.names)
            if (name && p == name) {
                out = row.transport;
                return true;
            }
    return false;
}

ClientPathI::ClientPathI(const Handle<ClientPathOwner>& routerItem, const Endpoint& endpoint,
                         const String& localHost, const String& avoidLocalHost)
    : _routerItem(routerItem), _endpoint(endpoint), _localHost(localHost), _avoidLocalHost(avoidLocalHost),
      // Counts as last tried 178 s ago, so the item's 180-s retry takes a new path 2 s on.
      _connectTicks(getCurTicks() - 178000u)
{
}

ClientPathI::~ClientPathI() {}

bool ClientPathI::connect()
{
    RecLock lock(this);
    __close();

    ClientPathTransport t{};
    if (!clientPathTransport(_endpoint.protocol, t)) {
        COMMON_LOG_AT(0, "RouterClient", "content:ClientPathI::connect unknown protocol: " + _endpoint.protocol);
        return false;
    }
    _connectTicks = getCurTicks();

    Handle<Application> app = _routerItem->clientPathApplication();
    Handle<NetDriver> driver = _routerItem->clientPathDriver();
    if (!app || !driver)
        return false;
    _connection = app->createConnection(t.connProtocol, t.datagram, t.security, 512);
    if (!_connection)
        return false;
    SecurityType type{};
    if (getEndpointSecurity(_endpoint, type, true))
        _connection->setSecurity(type, true);

    _path = new RouterPathI(app, _connection);
    Handle<NetSender> sender = driver->connect(t.driverProtocol, _localHost, 0, _endpoint.host, _endpoint.port,
                                               _path.get(), false);
    if (!sender) {
        _connection->release(releaseReason("connect", __LINE__));
        _connection = 0;
        _path->close();
        _path = 0;
        return false;
    }
    int port = 0;
    _realLocalHost = String();
    sender->getLocal(_realLocalHost, port);
    // An unbound socket reads as the wildcard; the address its datagrams leave from is the one
    // a second path must not share.
    if (isWildcardHost(_realLocalHost)) {
        String peer;
        int peerPort = 0;
        if (sender->getRemote(peer, peerPort)) {
            const String source = routeSourceHost(peer, peerPort);
            if (!source.empty()) _realLocalHost = source;
        }
    }
    if (!_localHost.empty() && _localHost != _realLocalHost)
        COMMON_LOG_AT(1, "Common",
                      "content:ClientPathI::connect bind to local: " + _localHost + " failed; real: " + _realLocalHost);
    if (!_avoidLocalHost.empty() && _avoidLocalHost == _realLocalHost) {
        COMMON_LOG_AT(0, "Common",
                      "content:ClientPathI::connect use same local addr: " + _avoidLocalHost + ", config to use " +
                          _localHost);
        sender->close();
        _connection->release(releaseReason("connect", __LINE__));
        _connection = 0;
        _path->close();
        _path = 0;
        return false;
    }

    _path->setNetSender(sender);
    _path->setPathReceiver(_routerItem.get());
    _connection->connect(_path.get());
    _connection->setIdleTimeout(86400);
    _connection->setConnectionListener(this);
    _connection->addServer("Channel", _routerItem.get());
    return true;
}

void ClientPathI::close()
{
    RecLock lock(this);
    __close();
}

void ClientPathI::__close()
{
    if (_connection) {
        _connection->release(releaseReason("__close", __LINE__));
        _connection = 0;
    }
    _path = 0;
    _agent = RouterClientAgent();
}

void ClientPathI::onConnReady(const Handle<Connection>& connection)
{
    {
        RecLock lock(this);
        if (!connection || connection != _connection)
            return;
        Handle<ObjectAgent> agent = connection->createAgent("Router", true);
        if (agent)
            agent->setRqstTimeout(30);
        _agent = RouterClientAgent(agent);
    }
    _routerItem->onClientReady(this);
}

void ClientPathI::onConnClose(const Handle<Connection>& connection)
{
    {
        RecLock lock(this);
        if (!connection || connection != _connection)
            return;
        __close();
    }
    _routerItem->onClientClosed(this);
}

void ClientPathI::onConnReset(const Handle<Connection>& connection)
{
    // No lock: a reset reaches the item while the path is busy elsewhere. The handle copy is
    // guarded by the handle's own lock.
    Handle<Connection> current = _connection;
    if (!connection || connection != current)
        return;
    _routerItem->onClientReset(this);
}

String ClientPathI::realLocalHost()
{
    RecLock lock(this);
    return _realLocalHost;
}

unsigned ClientPathI::connectTicks()
{
    RecLock lock(this);
    return _connectTicks;
}

Handle<Connection> ClientPathI::connection()
{
    RecLock lock(this);
    return _connection;
}

Handle<RouterPathI> ClientPathI::path()
{
    RecLock lock(this);
    return _path;
}

RouterClientAgent ClientPathI::agent()
{
    RecLock lock(this);
    return _agent;
}

} // namespace Common
