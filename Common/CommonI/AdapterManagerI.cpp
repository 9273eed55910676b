// Adapter manager (see AdapterManagerI.h).
#include "Common/CommonI/AdapterManagerI.h"
#include "Common/CommonI/Module.h"

#include "Common/CommonI/AdapterI.h"
#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/EventManagerI.h"
#include "Common/LocatorManagerI.h"

namespace Common {

namespace {


bool oneOf(const String& p, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (p == n)
            return true;
    return false;
}

} // namespace

AdapterManagerI::AdapterManagerI(const Handle<ApplicationI>& application)
    : _application(application)
{
    _driver = application->getDriver().get();
    _eventManager = application->getEventManager().get();
    _connectionManager = application->getConnectionManager().get();
    _locateManager = application->getLocateManager().get();
    updateIdentity(String());
}

AdapterManagerI::~AdapterManagerI() {}

EventManagerI* AdapterManagerI::eventManager()
{
    if (!_eventManager)
        _eventManager = _application->getEventManager().get();
    return _eventManager;
}

ConnectionManagerI* AdapterManagerI::connectionManager()
{
    if (!_connectionManager)
        _connectionManager = _application->getConnectionManager().get();
    return _connectionManager;
}

NetDriver* AdapterManagerI::driver()
{
    if (!_driver)
        _driver = _application->getDriver().get();
    return _driver;
}

bool AdapterManagerI::activate()
{
    eventManager();
    connectionManager();
    driver();
    _state = 1;
    return true;
}

void AdapterManagerI::deactivate()
{
    std::map<String, Handle<AdapterI>> adapters;
    {
        RecLock l(this);
        _state = 0;
        adapters.swap(_adapters);
    }
    for (auto& kv : adapters)
        kv.second->deactivate();
}

void AdapterManagerI::shutdown() { _state = -1; }

void AdapterManagerI::updateConfigs()
{
    _debug = _application->isDebug();
    struct Map {
        const char* key;
        String* text;
        EndpointOptions* map;
        bool endpoint;
    } maps[] = {{"DefaultEndpointMaps", &_endpointMapsText, &_endpointMaps, true},
                {"DefaultUdpMaps", &_udpMapsText, &_udpMaps, false},
                {"DefaultTcpMaps", &_tcpMapsText, &_tcpMaps, false}};
    for (Map& m : maps) {
        String text = _application->getAppConfig(m.key);
        RecLock l(this);
        if (text == *m.text)
            continue;
        *m.text = text;
        m.map->clear();
        if (!text.empty())
            (m.endpoint ? decodeEndpointMaps : decodePortMaps)(text, *m.map);
        _application->setStatistics(m.key, text);
    }
    std::map<String, Handle<AdapterI>> adapters;
    {
        RecLock l(this);
        adapters = _adapters;
    }
    for (auto& kv : adapters)
        kv.second->updateConfigs();
}

void AdapterManagerI::defaultMaps(const String& protocol, EndpointOptions& out)
{
    RecLock l(this);
    out = _endpointMaps;
    const EndpointOptions* ports = nullptr;
    if (oneOf(protocol, {"udp", "sudp", "dtls"}))
        ports = &_udpMaps;
    else if (oneOf(protocol, {"tcp", "stcp", "http", "shttp", "tls", "gmtls", "wss", "https", "ws", "sws"}))
        ports = &_tcpMaps;
    if (ports)
        out.insert(ports->begin(), ports->end());
}

String AdapterManagerI::endpointMapsText()
{
    RecLock l(this);
    return _endpointMapsText;
}

Handle<Adapter> AdapterManagerI::createAdapter(const String& name, bool direct)
{
    if (name.empty()) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::createAdapter empty name");
        return Handle<Adapter>();
    }
    if (_state.load() == -1) {
        UTIL_LOG_ERR(kCommonModule, "content:AdapterManagerI::createAdapter deactivated:" + name);
        return Handle<Adapter>();
    }
    return new AdapterI(this, name, direct, false);
}

Handle<Adapter> AdapterManagerI::createClientAdapter()
{
    if (_state.load() == -1) {
        UTIL_LOG_ERR(kCommonModule, "content:AdapterManagerI::createClientAdapter deactivated");
        return Handle<Adapter>();
    }
    return new AdapterI(this, String(), false, true);
}

Handle<AdapterI> AdapterManagerI::getLocalAdapter(const ObjectId& id)
{
    if (!id.cloudId.empty() && id.cloudId != _application->getCloudId())
        return Handle<AdapterI>();
    if (!id.endpoints.empty() || !id.categories.empty())
        return Handle<AdapterI>();
    RecLock l(this);
    if (!id.adapterId.empty()) {
        auto it = _adapters.find(id.adapterId);
        return it != _adapters.end() && it->second->_localOptimize.load() ? it->second : Handle<AdapterI>();
    }
    for (auto& kv : _adapters)
        if (kv.second->_localOptimize.load() && kv.second->checkServer(id.name, true, true))
            return kv.second;
    return Handle<AdapterI>();
}

bool AdapterManagerI::activateAdapter(const Handle<AdapterI>& adapter)
{
    RecLock l(this);
    if (adapter->_adapterId.empty()) {
        String id;
        do
            id = _application->getAppName() + "." + randString();
        while (_adapters.count(id));
        adapter->_adapterId = id;
    }
    if (_adapters.count(adapter->_adapterId)) {
        UTIL_LOG_WRN(kCommonModule, "content:AdapterManagerI::activateAdapter adapter already exist:" + adapter->_adapterId);
        return false;
    }
    _adapters[adapter->_adapterId] = adapter;
    return true;
}

void AdapterManagerI::deactivateAdapter(const Handle<AdapterI>& adapter)
{
    RecLock l(this);
    auto it = _adapters.find(adapter->_adapterId);
    if (it != _adapters.end() && it->second == adapter)
        _adapters.erase(it);
}

void AdapterManagerI::updateIdentity(const String& identity) { _magic.setPrefix(identity + randString() + "LOCAL"); }

String AdapterManagerI::nextMagicStr() { return _magic.next().toString(); }

} // namespace Common
