// The endpoint list of one object agent: the endpoints of its id (resolved) or of a locate answer,
// a connection per endpoint, and the choice of the endpoint for each attempt of a call: in list
// order, weighted at random among the main endpoints, or, for stable calls, weighted by the
// measured delay among the best ones. Endpoints failed for earlier calls are skipped until every
// endpoint has failed once.
// Threads: the RecMutex base guards everything; a call's attempt is started after it is released.
#pragma once

#include <set>
#include <vector>

#include "Common/CommonI/EndpointList.h"

namespace Common {

class ConnectionManagerI;
class ObjectAgentI;

// 1: endpoints in list order; 0: weighted random choice among the main endpoints first.
typedef int EndpointListPolicy;

class EndpointIndex {
public:
    EndpointIndex(int delay, int position) : _delay(delay), _position(position) {}
    bool operator<(const EndpointIndex& o) const
    {
        return _delay != o._delay ? _delay < o._delay : _position < o._position;
    }
    int _delay;
    int _position;
};

class EndpointListI : public EndpointList, public RecMutex {
public:
    EndpointListI(const Handle<ConnectionManagerI>& connectionManager, bool connCache, EndpointListPolicy policy);
    ~EndpointListI() override;

    bool tryNextConnection(const Handle<AgentCallI>& call) override;
    bool onNetworkError(const Handle<AgentCallI>& call, bool timeUp, const String& endpoint) override;

    void updateEndpoints(const std::vector<String>& endpoints, int mainCount);
    // Rebuilds from a locate answer; the caller holds the list's mutex.
    void __updateEndpoints(const std::vector<String>& endpoints, const String& adapter, int mainCount);
    void __updateEndpoints(const std::vector<String>& endpoints, const std::vector<String>& adapters, int mainCount);

    // Items as they stand (tests and logs).
    std::vector<Handle<EndpointItem>> items();
    int mainCount();

    Handle<ConnectionManagerI> _connectionManager;
    std::vector<Handle<EndpointItem>> _items;
    std::set<Handle<EndpointItem>> _failedItems;
    std::set<EndpointIndex> _index;
    int _total = 0;
    bool _connCache;
    EndpointListPolicy _policy;
    int _mainCount = 0;
    unsigned int _lastReorderTicks = 0;
    unsigned int _lastConnectMainTicks = 0;

    // The steps of the choice, under the mutex.
    void __schd(ObjectAgentI* agent);
    void __reorder();
    void __connectMainEndpoint(ObjectAgentI* agent);
    bool __connectEndpointItem(const Handle<EndpointItem>& item, ObjectAgentI* agent);
    Handle<EndpointItem> __selectNextEndpoint(AgentCallI* call);
    Handle<EndpointItem> __selectMainEndpoint(AgentCallI* call);
    Handle<EndpointItem> __selectNonMainEndpoint(AgentCallI* call);
    Handle<EndpointItem> __selectBestEndpoint(AgentCallI* call);

private:
    void rebuild(const std::vector<String>& endpoints, const std::vector<String>* adapters, const String& adapter,
                 int mainCount);
};

} // namespace Common
