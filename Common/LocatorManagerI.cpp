// Locate manager and locate lists (see LocatorManagerI.h).
#include "Common/LocatorManagerI.h"
#include "Common/CommonI/Module.h"

#include "Common/CommonI/AgentCallI.h"
#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/ConnectionManagerI.h"

namespace Common {

namespace {


// The last call's reason without its "agent-error:" head.
String lastReason()
{
    String reason = ObjectAgent::getLastReason(false);
    static const String head("agent-error:");
    if (reason.subequ(0, "agent-error:"))
        reason = reason.substr(head.size());
    return reason;
}

void resumeCalls(std::vector<Handle<AgentCallI>>& calls)
{
    for (const Handle<AgentCallI>& call : calls)
        call->locateFinish();
    calls.clear();
}

const int kMinTimeout = 10000;

} // namespace

// ------------------------------------------------------------------ throttle

LocateThrottle::LocateThrottle() : _lastLocateTicks(getCurTicks() - 3600000u) {}

bool LocateThrottle::mayStart(bool force)
{
    if (getCurTicks() - _lastLocateTicks >= 9000u)
        return true;
    if (!force || _forcedLocates > 2)
        return false;
    ++_forcedLocates;
    return true;
}

bool LocateThrottle::wait(const Handle<AgentCallI>& call)
{
    if (!_locating)
        return false;
    _waitingCalls.push_back(call);
    return true;
}

Handle<CallParams> LocateThrottle::start(bool force, LocateManagerI* manager, EndpointList& list,
                                         const char* className)
{
    if (!mayStart(force))
        return Handle<CallParams>();
    Handle<CallParams> params;
    try {
        params = manager->locateParams();
    } catch (const Exception& e) {
        UTIL_LOG_ERR(kCommonModule, String("content:") + className + "::__doLocate expection:" + e.reason());
        // The next unforced locate may start 3 s later.
        _lastLocateTicks = getCurTicks() - 6000u;
        _locating = false;
        return Handle<CallParams>();
    }
    list._failed = false;
    _locating = true;
    return params;
}

// ------------------------------------------------------------------ adapter, category and object lists

LocateListI::LocateListI(const Handle<LocateManagerI>& manager, const String& key, bool share,
                         EndpointListPolicy policy)
    : EndpointListI(Handle<ConnectionManagerI>(manager->_connectionManager), share, policy), _manager(manager),
      _locateKey(key)
{
}

LocateListI::~LocateListI() {}

void LocateListI::__doLocate(bool force)
{
    if (_throttle._locating)
        return;
    LocatorAgent locator = proxy();
    if (!locator)
        return;
    Handle<CallParams> params = _throttle.start(force, _manager.get(), *this, className());
    if (params)
        begin(locator, params);
}

bool LocateListI::goOn(const Handle<AgentCallI>& call, bool timeUp, RecLock&)
{
    if (timeUp)
        return false;
    return _throttle.wait(call) || tryNextConnection(call);
}

void LocateListI::callSuccess(const Handle<AgentCallI>&)
{
    RecLock l(this);
    _throttle._forcedLocates = 0;
}

bool LocateListI::tryNextLocate(const Handle<AgentCallI>& call)
{
    RecLock l(this);
    __doLocate(false);
    return _throttle.wait(call);
}

bool LocateListI::onNetworkError(const Handle<AgentCallI>& call, bool timeUp, const String&)
{
    RecLock l(this);
    __doLocate(false);
    return goOn(call, timeUp, l);
}

bool LocateListI::onAdapterError(const Handle<AgentCallI>& call, bool timeUp)
{
    RecLock l(this);
    __doLocate(true);
    return goOn(call, timeUp, l);
}

void LocateListI::cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&)
{
    LocateAnswer answer;
    std::vector<Handle<AgentCallI>> waiting;
    try {
        read(rslt, in, answer);
    } catch (const Exception& e) {
        UTIL_LOG_ERR(kCommonModule, String("content:") + className() + "::cmdResult expection:" + e.reason());
        {
            RecLock l(this);
            if (!_throttle._locating)
                return;
            _throttle._lastLocateTicks = getCurTicks() - 6000u;
            _throttle._locating = false;
            waiting.swap(_throttle._waitingCalls);
        }
        resumeCalls(waiting);
        return;
    }
    String head = String("content:LocatorAgent::") + operation();
    if (answer.result) {
        String text = head + " success:" + _locateKey + ":";
        if (answer.perEndpoint) {
            text += String(answer.mainCount) + ":";
            for (size_t i = 0; i < answer.adapterIds.size() && i < answer.endpoints.size(); ++i)
                text += answer.adapterIds[i] + "->" + answer.endpoints[i];
        } else {
            for (const String& e : answer.endpoints)
                text += e;
        }
        UTIL_LOG_DBG(kCommonModule, text);
    } else {
        RecLock l(this);
        _reason = "locate-error:" + _locateKey + ":" + lastReason();
        _failed = true;
        UTIL_LOG_WRN(kCommonModule, head + " failed:" + _reason);
    }
    {
        RecLock l(this);
        if (!_throttle._locating)
            return;
        _throttle._lastLocateTicks = getCurTicks();
        _throttle._locating = false;
        if (answer.perEndpoint)
            __updateEndpoints(answer.endpoints, answer.adapterIds, answer.mainCount);
        else
            __updateEndpoints(answer.endpoints, _locateKey == "$" ? String() : _locateKey, answer.mainCount);
        waiting.swap(_throttle._waitingCalls);
    }
    resumeCalls(waiting);
}

LocatorAgent LocateAdapterI::proxy() { return _manager->locator(); }

void LocateAdapterI::begin(const LocatorAgent& proxy, const Handle<CallParams>& params)
{
    proxy.locateAdapter_begin(this, _locateKey, params);
}

void LocateAdapterI::read(int rslt, const Handle<IputStream>& in, LocateAnswer& a)
{
    a.result = LocatorAgent::locateAdapter_end(rslt, in, a.endpoints, a.mainCount);
}

LocatorAgent LocateCategoryI::proxy() { return _manager->locator(); }

void LocateCategoryI::begin(const LocatorAgent& proxy, const Handle<CallParams>& params)
{
    proxy.locateCategory_begin(this, _locateKey, params);
}

void LocateCategoryI::read(int rslt, const Handle<IputStream>& in, LocateAnswer& a)
{
    a.perEndpoint = true;
    a.result = LocatorAgent::locateCategory_end(rslt, in, a.endpoints, a.adapterIds, a.mainCount);
}

LocatorAgent LocateObjectI::proxy() { return _manager->locatorFor(_locateKey); }

void LocateObjectI::begin(const LocatorAgent& proxy, const Handle<CallParams>& params)
{
    proxy.locateObject_begin(this, _locateKey, params);
}

void LocateObjectI::read(int rslt, const Handle<IputStream>& in, LocateAnswer& a)
{
    a.perEndpoint = true;
    a.result = LocatorAgent::locateObject_end(rslt, in, a.endpoints, a.adapterIds, a.mainCount);
}

// ------------------------------------------------------------------ object-and-adapter lists

LocateObjectAdapterI::LocateObjectAdapterI(const Handle<LocateManagerI>& manager,
                                           const Handle<ObjectAgent>& objectLocator, const String& key, bool share,
                                           EndpointListPolicy policy)
    : _manager(manager), _objectLocator(objectLocator), _locateKey(key), _share(share), _policy(policy)
{
}

LocateObjectAdapterI::~LocateObjectAdapterI() {}

void LocateObjectAdapterI::__doLocate(bool force)
{
    if (_throttle._locating || !_objectLocator)
        return;
    Handle<CallParams> params = _throttle.start(force, _manager.get(), *this, "LocateObjectAdapterI");
    if (params)
        _objectLocator.locateObject_begin(this, _locateKey, force, params);
}

bool LocateObjectAdapterI::goOn(const Handle<AgentCallI>& call, bool timeUp, bool force)
{
    {
        RecLock l(this);
        __doLocate(force);
        if (timeUp)
            return false;
        if (_throttle.wait(call))
            return true;
    }
    return tryNextConnection(call);
}

void LocateObjectAdapterI::callSuccess(const Handle<AgentCallI>& call)
{
    Handle<LocateAdapterI> list;
    {
        RecLock l(this);
        list = _adapterList;
        _throttle._forcedLocates = 0;
    }
    if (list)
        list->callSuccess(call);
}

bool LocateObjectAdapterI::tryNextConnection(const Handle<AgentCallI>& call)
{
    Handle<LocateAdapterI> list;
    {
        RecLock l(this);
        list = _adapterList;
    }
    if (!list)
        return false;
    call->_tryedEndpointList = list.get();
    return list->tryNextConnection(call) || list->tryNextLocate(call);
}

bool LocateObjectAdapterI::tryNextLocate(const Handle<AgentCallI>& call)
{
    RecLock l(this);
    __doLocate(false);
    return _throttle.wait(call);
}

bool LocateObjectAdapterI::onNetworkError(const Handle<AgentCallI>& call, bool timeUp, const String&)
{
    Handle<LocateAdapterI> list;
    {
        RecLock l(this);
        list = _adapterList;
    }
    if (list && call->_tryedEndpointList.get() == static_cast<EndpointList*>(list.get()) &&
        list->onNetworkError(call, timeUp, String()))
        return true;
    return goOn(call, timeUp, false);
}

bool LocateObjectAdapterI::onAdapterError(const Handle<AgentCallI>& call, bool timeUp)
{
    Handle<LocateAdapterI> list;
    {
        RecLock l(this);
        list = _adapterList;
    }
    if (list && call->_tryedEndpointList.get() == static_cast<EndpointList*>(list.get()) &&
        list->onAdapterError(call, timeUp))
        return true;
    return goOn(call, timeUp, false);
}

bool LocateObjectAdapterI::onLocateError(const Handle<AgentCallI>& call, bool timeUp)
{
    return goOn(call, timeUp, true);
}

void LocateObjectAdapterI::resume(std::vector<Handle<AgentCallI>>& calls) { resumeCalls(calls); }

void LocateObjectAdapterI::cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&)
{
    std::vector<Handle<AgentCallI>> waiting;
    String adapterId;
    bool result = false;
    try {
        result = ObjectLocatorAgent::locateObject_end(rslt, in, adapterId);
    } catch (const Exception& e) {
        UTIL_LOG_ERR(kCommonModule, "content:LocateObjectAdapterI::cmdResult expection:" + e.reason());
        String reason = ObjectAgent::getLastReason(false);
        int at = reason.find("object-error", 0);
        RecLock l(this);
        if (at >= 0) {
            _reason = "locate-error:" + _locateKey + ":" + reason.substr(at);
            _failed = true;
            UTIL_LOG_WRN(kCommonModule, "content:LocateObjectAdapterI::cmdResult expection error:" + _reason);
        }
        if (!_throttle._locating)
            return;
        _throttle._lastLocateTicks = getCurTicks() - 6000u;
        _throttle._locating = false;
        waiting.swap(_throttle._waitingCalls);
        TmpUnlock u(this);
        resume(waiting);
        return;
    }
    Handle<LocateAdapterI> list;
    if (result && !adapterId.empty()) {
        UTIL_LOG_DBG(kCommonModule, "content:ObjectLocatorAgent::locateObject success:" + _locateKey + ":" + adapterId);
        list = _manager->getLocateAdapter(adapterId, _share, _policy);
        std::vector<Endpoint> direct;
        if (list && decodeEndpointVec(adapterId, direct)) {
            std::vector<String> texts;
            for (const Endpoint& e : direct)
                texts.push_back(encodeEndpoint(e, "__origianal__"));
            list->updateEndpoints(texts, static_cast<int>(texts.size()));
        }
    } else {
        RecLock l(this);
        _reason = "locate-error:" + _locateKey + ":" + lastReason();
        _failed = true;
        UTIL_LOG_WRN(kCommonModule, "content:ObjectLocatorAgent::locateObject failed:" + _reason);
    }
    {
        RecLock l(this);
        if (!_throttle._locating)
            return;
        _throttle._lastLocateTicks = getCurTicks();
        _throttle._locating = false;
        _adapterList = list;
        waiting.swap(_throttle._waitingCalls);
    }
    resume(waiting);
}

// ------------------------------------------------------------------ manager

LocateManagerI::LocateManagerI(const Handle<ApplicationI>& application) : _application(application)
{
    _connectionManager = application->getConnectionManager().get();
}

LocateManagerI::~LocateManagerI() {}

ConnectionManagerI* LocateManagerI::connectionManager()
{
    if (!_connectionManager)
        _connectionManager = _application->getConnectionManager().get();
    return _connectionManager;
}

void LocateManagerI::deactivate()
{
    RecLock l(this);
    for (IntrusiveList<LocateListI>* list : {&_linkAdapters, &_linkCategorys, &_linkObjects})
        while (LocateListI* head = list->head())
            list->unlink(head);
    while (LocateObjectAdapterI* head = _linkObjectAdapters.head())
        _linkObjectAdapters.unlink(head);
    _adapters.clear();
    _categorys.clear();
    _objects.clear();
    _objectAdapters.clear();
    _categoryLocators.clear();
    _directLocator = LocatorAgent();
    _locator = LocatorAgent();
}

namespace {

template <class Node, class Map>
void expire(IntrusiveList<Node>& list, Map& map, int limit, unsigned int now)
{
    while (Node* head = list.head()) {
        if (static_cast<int>(now - head->_createTicks) < limit)
            break;
        list.unlink(head);
        auto keep = map[head->_locateKey];
        map.erase(head->_locateKey);
    }
}

} // namespace

void LocateManagerI::schd()
{
    RecLock l(this);
    unsigned int now = getCurTicks();
    expire(_linkAdapters, _adapters, _locatorTimeout, now);
    expire(_linkCategorys, _categorys, _locatorTimeout, now);
    expire(_linkObjects, _objects, _locatorTimeout, now);
    expire(_linkObjectAdapters, _objectAdapters, _objectCacheTimeout, now);
}

void LocateManagerI::updateConfigs()
{
    ApplicationI* app = _application.get();
    connectionManager();
    int v = 1800;
    app->getAppConfigAsInt("LocateManager.LocatorTimeout", v);
    // Below 10 s every cached list would expire on each tick: a locate storm.
    int locatorTimeout = v * 1000 < kMinTimeout ? kMinTimeout : v * 1000;
    v = 1800;
    app->getAppConfigAsInt("LocateManager.ObjectCacheTimeout", v);
    int objectCacheTimeout = v * 1000 < kMinTimeout ? kMinTimeout : v * 1000;
    String locators = app->getAppConfig("Locators");
    String identity, writePassword, readPassword, host, longitude, latitude;
    app->getAppConfig("LocateManager.Identity", identity);
    app->getAppConfig("LocateManager.ReadPassword", readPassword);
    app->getAppConfig("LocateManager.WritePassword", writePassword);
    app->getAppConfig("LocateManager.Host", host);
    app->getAppConfig("LocateManager.Longitude", longitude);
    app->getAppConfig("LocateManager.Latitude", latitude);

    bool changed = false;
    LocatorAgent direct, located;
    int colon = locators.find(':', 0);
    {
        RecLock l(this);
        changed = locators != _locatorsText && colon >= 1;
    }
    if (changed) {
        // Agents are made outside the manager's mutex: making one may locate through it.
        direct = LocatorAgent(app->createAgent(locators, true));
        located = LocatorAgent(app->createAgent(locators.substr(0, colon), true));
        if (direct)
            direct->setUrgent(true);
        if (located)
            located->setUrgent(true);
        app->setStatistics("Locators", locators);
    }
    StrStrMap categoryTexts;
    {
        RecLock l(this);
        _locatorTimeout = locatorTimeout;
        _objectCacheTimeout = objectCacheTimeout;
        if (changed) {
            _locatorsText = locators;
            _locatorName = locators.substr(0, colon);
            _directLocator = direct;
            _locator = located;
        }
        _identity = identity;
        _readPassword = readPassword;
        _writePassword = writePassword;
        _host = host;
        _longitude = longitude;
        _latitude = latitude;
        for (const auto& kv : _categoryLocators)
            categoryTexts[kv.first] = String();
    }
    for (auto& kv : categoryTexts)
        kv.second = app->getAppConfig("Locators." + kv.first);
    size_t adapters, categorys, objects, objectAdapters, categoryLocators;
    {
        RecLock l(this);
        for (const auto& kv : categoryTexts) {
            auto it = _categoryLocators.find(kv.first);
            if (it != _categoryLocators.end() && it->second->_locatorText != kv.second)
                _categoryLocators.erase(it);
        }
        adapters = static_cast<size_t>(_linkAdapters.size());
        categorys = static_cast<size_t>(_linkCategorys.size());
        objects = static_cast<size_t>(_linkObjects.size());
        objectAdapters = static_cast<size_t>(_linkObjectAdapters.size());
        categoryLocators = _categoryLocators.size();
    }
    app->setStatisticsLong("LocateManager.LocatorTimeout", locatorTimeout);
    app->setStatisticsLong("LocateManager.ObjectCacheTimeout", objectCacheTimeout);
    app->setStatisticsLong("LocateManager.AdapterItems", static_cast<long long>(adapters));
    app->setStatisticsLong("LocateManager.CategoryItems", static_cast<long long>(categorys));
    app->setStatisticsLong("LocateManager.ObjectItems", static_cast<long long>(objects));
    app->setStatisticsLong("LocateManager.ObjectAdapterItems", static_cast<long long>(objectAdapters));
    app->setStatisticsLong("LocateManager.CategoryLocatorItems", static_cast<long long>(categoryLocators));
}

Handle<CallParams> LocateManagerI::locateParams()
{
    RecLock l(this);
    Handle<CallParams> params = CallParams::create();
    params->setParam("LocateIdentity", _identity);
    params->setParam("LocatePassword", _readPassword);
    if (!_host.empty())
        params->setParam("host", _host);
    if (!_longitude.empty())
        params->setParam("longitude", _longitude);
    if (!_latitude.empty())
        params->setParam("latitude", _latitude);
    return params;
}

LocatorAgent LocateManagerI::locator()
{
    RecLock l(this);
    return _locator;
}

LocatorAgent LocateManagerI::locatorFor(const String& objectName)
{
    RecLock l(this);
    if (objectName == _locatorName && _directLocator)
        return _directLocator;
    return _locator ? _locator : _directLocator;
}

Handle<LocateAdapterI> LocateManagerI::getLocateAdapter(const String& name, bool share, EndpointListPolicy policy)
{
    connectionManager();
    if (!share)
        return new LocateAdapterI(this, name, false, policy);
    RecLock l(this);
    auto it = _adapters.find(name);
    if (it != _adapters.end())
        return it->second;
    Handle<LocateAdapterI> list = new LocateAdapterI(this, name, true, policy);
    _adapters[name] = list;
    list->_createTicks = getCurTicks();
    _linkAdapters.pushBack(list.get());
    return list;
}

Handle<EndpointList> LocateManagerI::getLocate(const ObjectId& id, bool share, EndpointListPolicy policy)
{
    if (!id.endpoints.empty())
        assertPrint("objectId._endpoints.size() == 0", __FILE__, __LINE__);
    connectionManager();
    if (!id.cloudId.empty() && id.cloudId != _application->getCloudId())
        return getLocateAdapter("$" + id.cloudId, share, policy).get();
    if (!id.adapterId.empty())
        return getLocateAdapter(id.adapterId, share, policy).get();
    RecLock l(this);
    unsigned int now = getCurTicks();
    if (!id.categories.empty()) {
        const String& category = id.categories[0];
        if (share) {
            auto it = _categorys.find(category);
            if (it != _categorys.end())
                return it->second.get();
        }
        auto cl = _categoryLocators.find(category);
        if (cl == _categoryLocators.end()) {
            String text = _application->getAppConfig("Locators." + category);
            if (text.empty()) {
                Handle<LocateCategoryI> list = new LocateCategoryI(this, category, share, policy);
                if (share) {
                    _categorys[category] = list;
                    list->_createTicks = now;
                    _linkCategorys.pushBack(list.get());
                }
                return list.get();
            }
            Handle<CategoryLocator> locator = new CategoryLocator;
            locator->_locatorText = text;
            locator->_agent = _application->createAgent(text, true);
            cl = _categoryLocators.emplace(category, locator).first;
        }
        String key = encodeServerId(id);
        Handle<ObjectAgent> agent = cl->second->_agent;
        if (!share)
            return new LocateObjectAdapterI(this, agent, key, false, policy);
        auto it = _objectAdapters.find(key);
        if (it != _objectAdapters.end())
            return it->second.get();
        Handle<LocateObjectAdapterI> list = new LocateObjectAdapterI(this, agent, key, true, policy);
        _objectAdapters[key] = list;
        list->_createTicks = now;
        _linkObjectAdapters.pushBack(list.get());
        return list.get();
    }
    if (!share)
        return new LocateObjectI(this, id.name, false, policy);
    auto it = _objects.find(id.name);
    if (it != _objects.end())
        return it->second.get();
    Handle<LocateObjectI> list = new LocateObjectI(this, id.name, true, policy);
    _objects[id.name] = list;
    list->_createTicks = now;
    _linkObjects.pushBack(list.get());
    return list.get();
}

} // namespace Common
