// One transport connection from a router item to one endpoint of its router: an RPC connection
// of the application whose sender is a router path link, which sends over a socket of the
// socket-level driver under the router client. When the connection is ready the path makes the
// proxy of the router's "Router" object over it and tells its owner.
//
// Threads: connect and close come from the owner with the owner's lock held (lock order: owner,
// then path); the connection callbacks come from the RPC layer's threads. The RecMutex base
// guards every field; the owner is called with it released. onConnReset takes no lock, so it
// reaches the owner while another thread holds the path.
#pragma once

#include "Common/Application.h"
#include "Common/Common.h"
#include "Common/Net.h"
#include "Common/RouterAgent.h"
#include "Common/Rpc.h"
#include "Router/RouterPathI.h"

namespace Common {

class ClientPathI;

// What a client path needs of the router item that owns it. The item is also the link's packet
// receiver and the servant of the router's "channelBind" calls ("Channel" on the connection).
class ClientPathOwner : public PathReceiver, public ArcChannelServer {
public:
    // The application whose connections and timers the path uses.
    virtual Handle<Application> clientPathApplication() = 0;
    // The socket-level driver the router client runs over.
    virtual Handle<NetDriver> clientPathDriver() = 0;
    virtual void onClientReady(const Handle<ClientPathI>& path) = 0;
    virtual void onClientClosed(const Handle<ClientPathI>& path) = 0;
    virtual void onClientReset(const Handle<ClientPathI>& path) = 0;
    ~ClientPathOwner() override {}
};

// The transport of an endpoint protocol; false for protocols a client path cannot open
// ("dtls", "https", "ws", "wss", "sws" and anything unknown).
struct ClientPathTransport {
    const char* connProtocol;
    const char* driverProtocol;
    bool datagram;
    bool security;
};
bool clientPathTransport(const String& endpointProtocol, ClientPathTransport& out);

class ClientPathI : public ConnectionListener, public RecMutex {
public:
    // localHost: the address to bind to (empty: any); avoidLocalHost: an address the socket must
    // not land on (empty: none).
    ClientPathI(const Handle<ClientPathOwner>& routerItem, const Endpoint& endpoint, const String& localHost,
                const String& avoidLocalHost);
    ~ClientPathI() override;

    void onConnReady(const Handle<Connection>& connection) override;
    void onConnClose(const Handle<Connection>& connection) override;
    void onConnReset(const Handle<Connection>& connection) override;

    // Starts a connection attempt after closing what the last one left; true when it started.
    bool connect();
    void close();

    const Endpoint& endpoint() const { return _endpoint; }
    String realLocalHost();
    // Ticks of the last connect; a new path counts as tried 178 s before its creation.
    unsigned connectTicks();
    Handle<Connection> connection();
    Handle<RouterPathI> path();
    // The router's proxy once the connection is ready, else an empty one.
    RouterClientAgent agent();

private:
    void __close();

    Handle<ClientPathOwner> _routerItem;
    Endpoint _endpoint;
    String _localHost;
    String _avoidLocalHost;
    String _realLocalHost;
    unsigned _connectTicks;
    Handle<Connection> _connection;
    Handle<RouterPathI> _path;
    RouterClientAgent _agent;
};

} // namespace Common
