// Owner of every RPC connection of one application: makes outgoing connections for endpoint
// texts (shared or private), connection objects for accepted transports, keeps live and released
// connections in tick order, ticks them (idle test, close of released ones) and publishes its
// counts. It also holds the server certificate, key and root certificate of the key exchange.
// Threads: every table is guarded by _mutex, which is never held across a call into a
// connection that may take the connection's lock (checkClose, close, setSecurity, connect).
#pragma once

#include <map>
#include <set>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Common/Net.h"
#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/IntrusiveList.h"
#include "Common/CommonI/ConnectionKx.h"

namespace Common {

class ConnectionI;
class EventManagerI;
class AgentManagerI;

class ConnectionManagerI : virtual public Shared {
public:
    explicit ConnectionManagerI(const Handle<ApplicationI>& application);
    ~ConnectionManagerI() override;

    bool activate();
    void deactivate();
    void shutdown();
    void updateConfigs();
    void schd();

    Handle<ConnectionI> getConnection(const String& endpoint, bool shared);
    Handle<ConnectionI> createConnection(const String& protocol, bool datagram, bool flag, int compressThreshold);
    bool addConnection(const Handle<ConnectionI>& connection);
    void releaseConnection(const Handle<ConnectionI>& connection);
    void closeConnection(const Handle<ConnectionI>& connection);

    // Takes references to the key-exchange material (server certificate and key, root certificate).
    void kxKeys(KxKeys& keys);
    size_t inCount();
    size_t outCount();
    size_t releaseCount();

    Handle<ApplicationI> _application;
    NetDriver* _driver = nullptr;
    EventManagerI* _eventManager = nullptr;
    AgentManagerI* _agentManager = nullptr;
    std::atomic<int> _connectionTimeout{60000};
    std::atomic<bool> _looseTimeout{false};
    String _domain;
    X509* _serverCert = nullptr;
    unsigned char* _serverCertData = nullptr;
    int _serverCertLen = 0;
    EVP_PKEY* _serverPrvKey = nullptr;
    X509* _rootCert = nullptr;
    std::atomic<bool> _acceptExpired{false};
    std::atomic<bool> _debug{false}; // rewritten by updateConfigs() on the schedule thread
    std::atomic<int> _state{0};
    RecMutex _mutex;
    std::set<Handle<ConnectionI>> _inConnections;
    std::map<String, Handle<ConnectionI>> _outConnections;
    std::set<Handle<ConnectionI>> _releaseConnections;
    IntrusiveList<ConnectionI> _linkConnections;
    IntrusiveList<ConnectionI> _linkReleaseConnections;

private:
    void __releaseConnection(const Handle<ConnectionI>& connection);
    void __closeConnection(const Handle<ConnectionI>& connection);
    void loadServerCert();
    void loadRootCert();
    void freeCerts();
    void postSchd(ConnectionI* connection);
};

} // namespace Common
