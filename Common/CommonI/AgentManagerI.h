// The application's agent manager: creates object agents from ids and caches them by their id
// text (evicting idle ones), keeps the proxy map (objects reached through a forwarding object),
// restarts queued calls, issues call magics and publishes call statistics.
// Threads: counters and peaks are atomic; the agent cache, the list of live agents and the proxy
// map are guarded by _agentsMutex (recursive: constructing an agent takes it again); the restart
// queue by _restartMutex, which schd releases around each restarted call.
#pragma once

#include <deque>
#include <map>
#include <set>

#include "Common/Rpc.h"
#include "Common/Util.h"
#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/CallMagic.h"
#include "Common/CommonI/IntrusiveList.h"

namespace Common {

class AgentCallI;
class ConnectionI;
class ObjectAgentI;
class EventManagerI;
class ConnectionManagerI;
class LocateManagerI;
class AdapterManagerI;

class AgentManagerI : virtual public Shared {
public:
    explicit AgentManagerI(const Handle<ApplicationI>& application);
    ~AgentManagerI() override;

    bool activate();
    void deactivate();
    void shutdown();
    void schd();
    void updateConfigs();
    void readProxyMapConfig();
    void updateIdentity(const String& identity);

    // The cached agent for the id (bound to the connection when one is given), or a new one.
    Handle<ObjectAgent> createAgent(const ObjectId& id, const Handle<ConnectionI>& connection);
    // The same for an object id text; empty, with an error line, when the text does not parse.
    Handle<ObjectAgent> createAgent(const String& text, const Handle<ConnectionI>& connection);
    // The cached agent of the forwarding object the proxy map names for the object, or empty.
    Handle<ObjectAgent> getRouterAgent(const String& name);
    void startObjectAgent(ObjectAgentI* agent);
    void stopObjectAgent(ObjectAgentI* agent);

    void startAgentCall();
    void stopAgentCall(bool success, int periodMs);
    void waitRestartCall(const Handle<AgentCallI>& call);
    void onConnClose(const Handle<ConnectionI>& connection);
    // The 16-byte magic of a new call: the prefix and the next counter value.
    Stream nextMagic();

    Handle<ApplicationI> _application;
    EventManagerI* _eventManager = nullptr;
    LocateManagerI* _locateManager = nullptr;
    ConnectionManagerI* _connectionManager = nullptr;
    AdapterManagerI* _adapterManager = nullptr;
    // Settings: updateConfigs() writes them on the schedule thread while calls read them.
    std::atomic<int> _requestTimeout{180000};
    CallMagic _magic;
    std::atomic<int> _longProcessTime{9000};
    std::atomic<int> _rpcLogLevel{3};
    std::atomic<bool> _debug{false};
    std::atomic<int> _state{0};
    std::atomic<int> _cacheSize{10000};
    std::atomic<int> _cacheTimeout{1800000};
    RecMutex _agentsMutex;
    std::map<String, Handle<ObjectAgentI>> _agents;
    std::map<long long, std::set<Handle<ObjectAgentI>>> _connAgents;
    IntrusiveList<ObjectAgentI> _linkAgents;
    RecMutex _restartMutex;
    std::deque<Handle<AgentCallI>> _restartCalls;
    std::atomic<int> _waitCalls{0};
    std::atomic<int> _successCalls{0};
    std::atomic<int> _failedCalls{0};
    // Totals: added by schd(), read by updateConfigs() on another thread.
    RecMutex _totalsMutex;
    long long _totalSuccess = 0;
    long long _totalFailed = 0;
    TotalTool _callRate;
    int _failRatioInterval = 60000;
    long long _ratioSuccess = 0;
    long long _ratioFailed = 0;
    unsigned int _ratioTicks;
    // Peaks and their decaying marks, written by whichever call thread beats the mark.
    std::atomic<int> _maxWaitCall{0};
    std::atomic<long long> _maxWaitCallTime{0};
    std::atomic<int> _waitHighWater{0};
    std::atomic<unsigned int> _waitHighWaterTicks{0};
    std::atomic<int> _maxCallPeriod{0};
    std::atomic<long long> _maxCallPeriodTime{0};
    std::atomic<int> _periodHighWater{0};
    std::atomic<unsigned int> _periodHighWaterTicks{0};
    String _proxyMapText;
    std::map<String, String> _proxyMap;

private:
    // A new cached agent under the key (agents mutex held).
    Handle<ObjectAgent> __createAgent(const ObjectId& id, const Handle<ConnectionI>& connection, const String& key);
};

} // namespace Common
