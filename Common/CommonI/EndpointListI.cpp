// Endpoint lists (see EndpointListI.h).
#include "Common/CommonI/EndpointListI.h"

#include <map>

#include "Common/CommonI/AgentCallI.h"
#include "Common/CommonI/ConnectionI.h"
#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/ObjectAgentI.h"

namespace Common {

namespace {

const int kNoDelay = 180000;

bool inSet(const std::set<Handle<EndpointItem>>& set, const Handle<EndpointItem>& item)
{
    return set.count(item) != 0;
}

} // namespace

EndpointItem::EndpointItem(const String& endpoint, const String& adapter) : _endpoint(endpoint), _adapter(adapter) {}

EndpointItem::~EndpointItem() {}

EndpointListI::EndpointListI(const Handle<ConnectionManagerI>& connectionManager, bool connCache,
                             EndpointListPolicy policy)
    : _connectionManager(connectionManager), _connCache(connCache), _policy(policy)
{
}

EndpointListI::~EndpointListI() {}

std::vector<Handle<EndpointItem>> EndpointListI::items()
{
    RecLock l(this);
    return _items;
}

int EndpointListI::mainCount()
{
    RecLock l(this);
    return _mainCount;
}

// ------------------------------------------------------------------ rebuilding

void EndpointListI::updateEndpoints(const std::vector<String>& endpoints, int mainCount)
{
    RecLock l(this);
    rebuild(endpoints, nullptr, String(), mainCount);
}

void EndpointListI::__updateEndpoints(const std::vector<String>& endpoints, const String& adapter, int mainCount)
{
    rebuild(endpoints, nullptr, adapter, mainCount);
}

void EndpointListI::__updateEndpoints(const std::vector<String>& endpoints, const std::vector<String>& adapters,
                                      int mainCount)
{
    rebuild(endpoints, &adapters, String(), mainCount);
}

void EndpointListI::rebuild(const std::vector<String>& endpoints, const std::vector<String>* adapters,
                            const String& adapter, int mainCount)
{
    if (endpoints.empty())
        return;
    size_t count = adapters ? std::min(endpoints.size(), adapters->size()) : endpoints.size();
    String text = "content:__updateEndpoints eps:";
    for (size_t i = 0; i < count; ++i)
        text += endpoints[i];
    if (!adapters)
        text += " adapater:" + adapter;
    text += " main:" + String(mainCount);
    UTIL_LOG_DBG("Common", text);

    if (_items.empty()) {
        for (size_t i = 0; i < count; ++i)
            _items.push_back(new EndpointItem(endpoints[i], adapters ? (*adapters)[i] : adapter));
    } else {
        // Only ranked items survive a rebuild, with their connections and delays.
        std::map<String, std::pair<Handle<EndpointItem>, int>> ranked;
        for (const EndpointIndex& e : _index)
            if (e._position >= 0 && e._position < static_cast<int>(_items.size()))
                ranked[_items[e._position]->_endpoint] = {_items[e._position], e._delay};
        _items.clear();
        _index.clear();
        for (size_t i = 0; i < count; ++i) {
            int pos = static_cast<int>(i);
            auto it = ranked.find(endpoints[i]);
            if (!adapters) {
                if (it != ranked.end()) {
                    _items.push_back(it->second.first);
                    _index.insert(EndpointIndex(it->second.second, pos));
                } else {
                    _items.push_back(new EndpointItem(endpoints[i], adapter));
                }
            } else if (it != ranked.end() && it->second.first->_adapter == (*adapters)[i]) {
                _items.push_back(it->second.first);
            } else {
                _items.push_back(new EndpointItem(endpoints[i], (*adapters)[i]));
                _index.insert(EndpointIndex(kNoDelay, pos));
            }
        }
    }
    _mainCount = mainCount < 1 ? 1 : (mainCount > 16 ? 16 : mainCount);
    _lastConnectMainTicks = 0;
}

// ------------------------------------------------------------------ choosing

bool EndpointListI::tryNextConnection(const Handle<AgentCallI>& call)
{
    Handle<EndpointItem> chosen;
    {
        RecLock l(this);
        if (_items.empty())
            return false;
        for (const Handle<EndpointItem>& item : call->_failedEndpoints)
            if (_failedItems.insert(item).second)
                UTIL_LOG_DBG("Common", "content:EndpointListI::__updateFailedEndpoint add " + item->_endpoint);
        if (_failedItems.size() >= _items.size()) {
            UTIL_LOG_DBG("Common", "content:EndpointListI::__updateFailedEndpoint clear.");
            _failedItems.clear();
        }
        ObjectAgentI* agent = call->_agent.get();
        int items = static_cast<int>(_items.size());
        bool decided = false;
        if (call->_stable) {
            __schd(agent);
            if (call->_failedEndpoints.empty()) {
                chosen = __selectBestEndpoint(call.get());
                if (!chosen)
                    chosen = __selectNextEndpoint(call.get());
            } else {
                decided = true;
                if (call->_tryCount <= 1) {
                    Handle<EndpointItem> first = *call->_failedEndpoints.begin();
                    if (__connectEndpointItem(first, agent))
                        chosen = first;
                }
            }
        }
        if (!chosen && !decided && 3 * items >= call->_tryCount) {
            if (_policy == 1) {
                if (items == 1) {
                    const Handle<EndpointItem>& only = _items[0];
                    if (!(inSet(call->_failedEndpoints, only) && call->_tryCount > 1) &&
                        __connectEndpointItem(only, agent))
                        chosen = only;
                } else if (call->_tryCount < items) {
                    chosen = __selectNextEndpoint(call.get());
                }
            } else if (_mainCount > 1) {
                chosen = __selectMainEndpoint(call.get());
                if (!chosen)
                    chosen = __selectNonMainEndpoint(call.get());
            } else {
                const Handle<EndpointItem>& first = _items[0];
                bool failed = inSet(call->_failedEndpoints, first);
                if ((!failed || (call->_tryCount <= 1 && items == 1)) && __connectEndpointItem(first, agent))
                    chosen = first;
                else
                    chosen = __selectNonMainEndpoint(call.get());
            }
        }
    }
    if (!chosen)
        return false;
    call->start(chosen);
    return true;
}

bool EndpointListI::__connectEndpointItem(const Handle<EndpointItem>& item, ObjectAgentI* agent)
{
    if (item->_connection && !item->_connection->isReleased())
        return true;
    item->_connection = 0;
    if (_connCache) {
        item->_connection = _connectionManager->getConnection(item->_endpoint, true);
    } else {
        Handle<AgentListener> listener = agent ? agent->_listener : Handle<AgentListener>();
        if (listener) {
            Handle<Connection> c = listener->onGetConnection(agent, item->_endpoint);
            item->_connection = c.dynamicCast<ConnectionI>();
        }
        if (!item->_connection)
            item->_connection = _connectionManager->getConnection(item->_endpoint, false);
    }
    return static_cast<bool>(item->_connection);
}

Handle<EndpointItem> EndpointListI::__selectNextEndpoint(AgentCallI* call)
{
    for (const Handle<EndpointItem>& item : _items)
        if (!inSet(call->_failedEndpoints, item) && !inSet(_failedItems, item) &&
            __connectEndpointItem(item, call->_agent.get()))
            return item;
    return Handle<EndpointItem>();
}

Handle<EndpointItem> EndpointListI::__selectMainEndpoint(AgentCallI* call)
{
    int n = std::min(_mainCount, static_cast<int>(_items.size()));
    std::vector<int> weights(static_cast<size_t>(n), 0);
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        const Handle<EndpointItem>& item = _items[i];
        if (inSet(call->_failedEndpoints, item))
            continue;
        if (item->_connection && item->_connection->isReleased())
            item->_connection = 0;
        weights[i] = item->_connection && item->_connection->isSuccessed() ? 32 : 1;
        sum += weights[i];
    }
    while (sum > 0) {
        int r = static_cast<int>(getRand(static_cast<unsigned>(sum - 1)));
        int i = 0;
        for (; i < n; ++i) {
            r -= weights[i];
            if (r < 0)
                break;
        }
        if (i >= n)
            break;
        if (__connectEndpointItem(_items[i], call->_agent.get()))
            return _items[i];
        sum -= weights[i];
        weights[i] = 0;
    }
    return Handle<EndpointItem>();
}

Handle<EndpointItem> EndpointListI::__selectNonMainEndpoint(AgentCallI* call)
{
    for (size_t i = static_cast<size_t>(std::max(_mainCount, 0)); i < _items.size(); ++i)
        if (!inSet(call->_failedEndpoints, _items[i]) && __connectEndpointItem(_items[i], call->_agent.get()))
            return _items[i];
    return Handle<EndpointItem>();
}

Handle<EndpointItem> EndpointListI::__selectBestEndpoint(AgentCallI* call)
{
    if (_index.empty()) {
        UTIL_LOG_DBG("Common", "content:EndpointListI::__selectBestEndpoint index empty");
        return Handle<EndpointItem>();
    }
    Handle<EndpointItem> item;
    const char* title = "content:EndpointListI::__selectBestEndpoint connect ";
    if (_index.size() == 1) {
        item = _items[_index.begin()->_position];
        title = "content:EndpointListI::__selectBestEndpoint connect only ";
    } else {
        if (_total < 2)
            return Handle<EndpointItem>();
        int r = static_cast<int>(getRand(static_cast<unsigned>(_total - 1))) + 1;
        for (const EndpointIndex& e : _index) {
            const Handle<EndpointItem>& candidate = _items[e._position];
            if (candidate->_weight < r) {
                r -= candidate->_weight;
                continue;
            }
            item = candidate;
            break;
        }
        if (!item)
            return Handle<EndpointItem>();
    }
    if (__connectEndpointItem(item, call->_agent.get())) {
        UTIL_LOG_DBG("Common", title + item->_endpoint);
        return item;
    }
    UTIL_LOG_WRN("Common", title + item->_endpoint + " fail");
    return Handle<EndpointItem>();
}

// ------------------------------------------------------------------ ranking and upkeep

void EndpointListI::__schd(ObjectAgentI* agent)
{
    unsigned int now = getCurTicks();
    if (now - _lastReorderTicks >= 3000u) {
        __reorder();
        _lastReorderTicks = now;
    }
    if (now - _lastConnectMainTicks >= 900000u) {
        __connectMainEndpoint(agent);
        _lastConnectMainTicks = now;
    }
}

void EndpointListI::__reorder()
{
    _index.clear();
    int m = -1;
    for (size_t i = 0; i < _items.size(); ++i) {
        const Handle<ConnectionI>& c = _items[i]->_connection;
        int measured = c ? c->delay() : -1;
        int d = measured < 0 ? kNoDelay : measured + static_cast<int>(getRand(5)) + 1;
        if (m < 1 || d <= 10 * m) {
            _index.insert(EndpointIndex(d, static_cast<int>(i)));
            if (d < m || m < 0)
                m = d;
        }
    }
    if (m < 0 || m == kNoDelay) {
        _index.clear();
        UTIL_LOG_IFO("Common", "content:EndpointListI::__reorder clear");
        return;
    }
    int taken = 0;
    long long sum = 0;
    auto it = _index.begin();
    while (it != _index.end() && taken < 64 && taken < _mainCount && it->_delay < 10 * m) {
        sum += it->_delay;
        ++taken;
        ++it;
    }
    _index.erase(it, _index.end());
    _total = 0;
    for (const EndpointIndex& e : _index) {
        const Handle<EndpointItem>& item = _items[e._position];
        item->_weight = static_cast<int>(10 * sum / (e._delay > 0 ? e._delay : 1));
        _total += item->_weight;
        UTIL_LOG_DBG("Common", "content:EndpointListI::__reorder " + item->_endpoint + " delay/weight " +
                                   String(e._delay) + "/" + String(item->_weight));
    }
}

void EndpointListI::__connectMainEndpoint(ObjectAgentI* agent)
{
    int n = std::min(_mainCount, static_cast<int>(_items.size()));
    for (int i = 0; i < n; ++i) {
        const Handle<EndpointItem>& item = _items[i];
        if (!item->_connection || item->_connection->isReleased()) {
            item->_connection = 0;
            if (_connCache) {
                item->_connection = _connectionManager->getConnection(item->_endpoint, true);
            } else {
                ObjectAgentI* owner = agent && agent->_routerAgent ? agent->_routerAgent.get() : agent;
                Handle<AgentListener> listener = owner ? owner->_listener : Handle<AgentListener>();
                if (listener)
                    item->_connection = listener->onGetConnection(owner, item->_endpoint).dynamicCast<ConnectionI>();
                if (!item->_connection)
                    item->_connection = _connectionManager->getConnection(item->_endpoint, false);
            }
        }
        if (item->_connection)
            item->_connection->checkAlive();
    }
}

// ------------------------------------------------------------------ errors

bool EndpointListI::onNetworkError(const Handle<AgentCallI>& call, bool timeUp, const String& endpoint)
{
    {
        RecLock l(this);
        if (!endpoint.empty()) {
            for (size_t i = 0; i < _items.size(); ++i) {
                if (_items[i]->_endpoint != endpoint)
                    continue;
                for (auto it = _index.begin(); it != _index.end(); ++it) {
                    if (it->_position == static_cast<int>(i)) {
                        _index.erase(it);
                        _lastReorderTicks = getCurTicks();
                        break;
                    }
                }
                break;
            }
        }
    }
    if (timeUp)
        return false;
    return tryNextConnection(call) || tryNextLocate(call);
}

} // namespace Common
