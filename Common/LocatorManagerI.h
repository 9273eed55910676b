// The application's locator client: the locator proxies made from "Locators", one shared locate
// list per adapter, category, object or object-and-adapter (expired after a while), and the
// object locators of categories named by "Locators.<category>". Each list is also the callback
// of its own locate request: calls wait on the list while a locate is in flight and all resume
// with its answer. Unforced locates of one list are at least 9 s apart; three forced ones may
// follow within that window until a call succeeds.
// Threads: the manager's RecMutex guards its maps, lists, proxies and request texts (a request
// copies them under it); each list has its own mutex; waiting calls resume with it released.
#pragma once

#include <map>
#include <vector>

#include "Common/CommonAgent.h"
#include "Common/ObjectLocatorAgent.h"
#include "Common/CommonI/EndpointListI.h"
#include "Common/CommonI/IntrusiveList.h"

namespace Common {

class ApplicationI;
class LocateManagerI;

// Throttle and waiting calls of one locate list.
class LocateThrottle {
public:
    LocateThrottle();
    // True when a locate may start now; a forced one counts against the three of the window.
    bool mayStart(bool force);
    // The parameters of a locate about to start (the list is marked locating, its failure
    // cleared); null when none may start or the parameters could not be made.
    Handle<CallParams> start(bool force, LocateManagerI* manager, EndpointList& list, const char* className);
    // Queues the call for the answer when a locate is in flight.
    bool wait(const Handle<AgentCallI>& call);

    unsigned int _lastLocateTicks;
    int _forcedLocates = 0;
    bool _locating = false;
    std::vector<Handle<AgentCallI>> _waitingCalls;
};

// What a locate answer carried.
struct LocateAnswer {
    bool result = false;
    StrVec endpoints;
    StrVec adapterIds;
    bool perEndpoint = false;
    int mainCount = 0;
};

// Base of the adapter, category and object lists.
class LocateListI : public EndpointListI, public AgentAsync {
public:
    LocateListI(const Handle<LocateManagerI>& manager, const String& key, bool share, EndpointListPolicy policy);
    ~LocateListI() override;

    void callSuccess(const Handle<AgentCallI>& call) override;
    bool tryNextLocate(const Handle<AgentCallI>& call) override;
    bool onNetworkError(const Handle<AgentCallI>& call, bool timeUp, const String& endpoint) override;
    bool onAdapterError(const Handle<AgentCallI>& call, bool timeUp) override;
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>& userdata) override;

    // Starts a locate when none is in flight and the throttle allows (list mutex held).
    void __doLocate(bool force);

    Handle<LocateManagerI> _manager;
    String _locateKey;
    LocateThrottle _throttle;
    unsigned int _createTicks = 0;
    LocateListI* _prev = nullptr;
    LocateListI* _next = nullptr;
    bool _linked = false;

protected:
    // "locateAdapter", "locateCategory" or "locateObject"; and the class name for logs.
    virtual const char* operation() const = 0;
    virtual const char* className() const = 0;
    // The proxy this list asks (empty when not configured).
    virtual LocatorAgent proxy() = 0;
    virtual void begin(const LocatorAgent& proxy, const Handle<CallParams>& params) = 0;
    virtual void read(int rslt, const Handle<IputStream>& in, LocateAnswer& answer) = 0;

private:
    bool goOn(const Handle<AgentCallI>& call, bool timeUp, RecLock& held);
};

class LocateAdapterI : public LocateListI {
public:
    using LocateListI::LocateListI;

protected:
    const char* operation() const override { return "locateAdapter"; }
    const char* className() const override { return "LocateAdapterI"; }
    LocatorAgent proxy() override;
    void begin(const LocatorAgent& proxy, const Handle<CallParams>& params) override;
    void read(int rslt, const Handle<IputStream>& in, LocateAnswer& answer) override;
};

class LocateCategoryI : public LocateListI {
public:
    using LocateListI::LocateListI;

protected:
    const char* operation() const override { return "locateCategory"; }
    const char* className() const override { return "LocateCategoryI"; }
    LocatorAgent proxy() override;
    void begin(const LocatorAgent& proxy, const Handle<CallParams>& params) override;
    void read(int rslt, const Handle<IputStream>& in, LocateAnswer& answer) override;
};

class LocateObjectI : public LocateListI {
public:
    using LocateListI::LocateListI;

protected:
    const char* operation() const override { return "locateObject"; }
    const char* className() const override { return "LocateObjectI"; }
    LocatorAgent proxy() override;
    void begin(const LocatorAgent& proxy, const Handle<CallParams>& params) override;
    void read(int rslt, const Handle<IputStream>& in, LocateAnswer& answer) override;
};

// An object of a category with its own object locator: the locator names the adapter, whose
// list (or the endpoints the answer itself carries) the calls then use.
class LocateObjectAdapterI : public EndpointList, public AgentAsync, public RecMutex {
public:
    LocateObjectAdapterI(const Handle<LocateManagerI>& manager, const Handle<ObjectAgent>& objectLocator,
                         const String& key, bool share, EndpointListPolicy policy);
    ~LocateObjectAdapterI() override;

    void callSuccess(const Handle<AgentCallI>& call) override;
    bool tryNextConnection(const Handle<AgentCallI>& call) override;
    bool tryNextLocate(const Handle<AgentCallI>& call) override;
    bool onNetworkError(const Handle<AgentCallI>& call, bool timeUp, const String& endpoint) override;
    bool onAdapterError(const Handle<AgentCallI>& call, bool timeUp) override;
    bool onLocateError(const Handle<AgentCallI>& call, bool timeUp) override;
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>& userdata) override;
    void __doLocate(bool force);

    Handle<LocateManagerI> _manager;
    ObjectLocatorAgent _objectLocator;
    String _locateKey;
    bool _share;
    EndpointListPolicy _policy;
    LocateThrottle _throttle;
    Handle<LocateAdapterI> _adapterList;
    unsigned int _createTicks = 0;
    LocateObjectAdapterI* _prev = nullptr;
    LocateObjectAdapterI* _next = nullptr;
    bool _linked = false;

private:
    bool goOn(const Handle<AgentCallI>& call, bool timeUp, bool force);
    void resume(std::vector<Handle<AgentCallI>>& calls);
};

class CategoryLocator : virtual public Shared {
public:
    String _locatorText;
    Handle<ObjectAgent> _agent;
};

class LocateManagerI : virtual public Shared, public RecMutex {
public:
    explicit LocateManagerI(const Handle<ApplicationI>& application);
    ~LocateManagerI() override;

    bool activate() { return true; }
    void deactivate();
    void shutdown() {}
    void schd();
    void updateConfigs();

    // The list for an id without endpoints; share caches it for every agent asking.
    Handle<EndpointList> getLocate(const ObjectId& id, bool share, EndpointListPolicy policy);
    Handle<LocateAdapterI> getLocateAdapter(const String& name, bool share, EndpointListPolicy policy);

    // Copies taken by a request: the parameters of every locate and the proxies.
    Handle<CallParams> locateParams();
    LocatorAgent locator();
    LocatorAgent locatorFor(const String& objectName);

    Handle<ApplicationI> _application;
    ConnectionManagerI* _connectionManager = nullptr;
    String _locatorsText;
    String _locatorName;
    LocatorAgent _directLocator;
    LocatorAgent _locator;
    String _identity;
    String _writePassword;
    String _readPassword;
    String _host;
    String _longitude;
    String _latitude;
    int _locatorTimeout = 1800000;
    int _objectCacheTimeout = 1800000;
    std::map<String, Handle<LocateAdapterI>> _adapters;
    std::map<String, Handle<LocateCategoryI>> _categorys;
    std::map<String, Handle<LocateObjectI>> _objects;
    std::map<String, Handle<LocateObjectAdapterI>> _objectAdapters;
    std::map<String, Handle<CategoryLocator>> _categoryLocators;
    IntrusiveList<LocateListI> _linkAdapters;
    IntrusiveList<LocateListI> _linkCategorys;
    IntrusiveList<LocateListI> _linkObjects;
    IntrusiveList<LocateObjectAdapterI> _linkObjectAdapters;

private:
    ConnectionManagerI* connectionManager();
};

} // namespace Common
