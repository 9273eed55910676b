// The application's adapter manager: creates named and client adapters, keeps the activated
// named adapters by id, refreshes them on each configuration pass, finds the in-process adapter
// of an object id and issues the magics of in-process calls.
// Threads: the RecMutex base guards the table; passes and deactivation work on a copy so that no
// adapter is called under it (manager lock before adapter lock).
#pragma once

#include <map>

#include "Common/EndpointText.h"
#include "Common/Rpc.h"
#include "Common/CommonI/CallMagic.h"

namespace Common {

class AdapterI;
class ApplicationI;
class EventManagerI;
class ConnectionManagerI;
class LocateManagerI;

class AdapterManagerI : virtual public Shared, public RecMutex {
public:
    explicit AdapterManagerI(const Handle<ApplicationI>& application);
    ~AdapterManagerI() override;

    bool activate();
    void deactivate();
    void shutdown();
    void updateConfigs();

    Handle<Adapter> createAdapter(const String& name, bool direct);
    Handle<Adapter> createClientAdapter();
    Handle<AdapterI> getLocalAdapter(const ObjectId& id);
    bool activateAdapter(const Handle<AdapterI>& adapter);
    void deactivateAdapter(const Handle<AdapterI>& adapter);
    void updateIdentity(const String& identity);
    // 16 bytes: the prefix and the next counter value, big-endian.
    String nextMagicStr();

    // The default maps an endpoint with "mdflt" "1" merges (copies, taken under the lock).
    void defaultMaps(const String& protocol, EndpointOptions& out);
    String endpointMapsText();

    Handle<ApplicationI> _application;
    NetDriver* _driver = nullptr;
    EventManagerI* _eventManager = nullptr;
    ConnectionManagerI* _connectionManager = nullptr;
    LocateManagerI* _locateManager = nullptr;
    String _endpointMapsText;
    EndpointOptions _endpointMaps;
    String _udpMapsText;
    EndpointOptions _udpMaps;
    String _tcpMapsText;
    EndpointOptions _tcpMaps;
    std::atomic<bool> _debug{false};
    std::atomic<int> _state{0};
    std::map<String, Handle<AdapterI>> _adapters;
    CallMagic _magic;

    // Managers made after this one are found on first use.
    EventManagerI* eventManager();
    ConnectionManagerI* connectionManager();
    NetDriver* driver();
};

} // namespace Common
