// One listening endpoint of an adapter: chooses the port (the configured one, the last one used,
// a range from "pmin" to "pmax", or 10000-20000), listens through the adapter's driver (a
// datagram endpoint with "pt" 1 also listens for streams on the same port), turns each accepted
// transport into an RPC connection attached to the adapter, and after its listener closed
// listens again at the next checkListen (on the same port when the close reason began with
// "agent-error").
// Threads: checkListen and close run on the adapter's configuration thread, recvConnection and
// onConnClose on a poll thread; the endpoint's own RecMutex serialises the listeners and the
// working address (never held while a connection is made).
#pragma once

#include "Common/EndpointText.h"
#include "Common/Net.h"

namespace Common {

class AdapterI;

class AdapterEndpointI : public NetReceiver, public RecMutex {
public:
    AdapterEndpointI(const Handle<AdapterI>& adapter, const Endpoint& endpoint);
    ~AdapterEndpointI() override;

    bool checkListen();
    void close();
    // The endpoint listened on; false when not listening or the port is not known yet.
    bool getEndpoint(Endpoint& out);
    String getName() override;
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& sender) override;
    void onConnClose() override;
    // One listen attempt at the port now in _endpoint.
    bool doListen(bool reuse);

    Handle<AdapterI> _adapter;
    Endpoint _endpoint;
    String _host;
    int _port;
    int _lastPort = 0;
    int _portMin = -1;
    int _portMax = -1;
    Handle<NetSender> _listener;
    Handle<NetSender> _tcpListener;

private:
    String text();
    void __close();
};

} // namespace Common
