// The application's agent manager, as far as the call machinery needs it so far: the magic
// prefix and counter of calls, call counters and peaks, the restart queue, and the cache of
// agents bound to connections (dropped when their connection closes).
// Threads: counters are atomic; the agent cache is guarded by _agentsMutex, the restart queue by
// _restartMutex, which schd releases around each restarted call.
#pragma once

#include <deque>
#include <map>
#include <set>

#include "Common/Rpc.h"
#include "Common/Util.h"
#include "Common/CommonI/ApplicationI.h"

namespace Common {

class AgentCallI;
class ConnectionI;
class ObjectAgentI;
class EventManagerI;

class AgentManagerI : virtual public Shared {
public:
    explicit AgentManagerI(const Handle<ApplicationI>& application);
    ~AgentManagerI() override;

    bool activate();
    void deactivate();
    void shutdown();
    void schd();
    void updateConfigs();
    void updateIdentity(const String& identity);

    // The cached agent bound to the connection, or a new registered one.
    Handle<ObjectAgent> createAgent(const ObjectId& id, const Handle<ConnectionI>& connection);
    // The same for an object id text; empty, with an error line, when the text does not parse.
    Handle<ObjectAgent> createAgent(const String& text, const Handle<ConnectionI>& connection);

    void startAgentCall();
    void stopAgentCall(bool success, int periodMs);
    void waitRestartCall(const Handle<AgentCallI>& call);
    void onConnClose(const Handle<ConnectionI>& connection);
    // The 16-byte magic of a new call: the prefix and the next counter value.
    Stream nextMagic();

    Handle<ApplicationI> _application;
    EventManagerI* _eventManager = nullptr;
    int _requestTimeout = 180000;
    Stream _magicPrefix;
    std::atomic<int> _magicCounter;
    int _longProcessTime = 9000;
    int _rpcLogLevel = 3;
    bool _debug = false;
    std::atomic<int> _state{0};
    RecMutex _agentsMutex;
    std::map<String, Handle<ObjectAgentI>> _agents;
    std::map<long long, std::set<Handle<ObjectAgentI>>> _connAgents;
    RecMutex _restartMutex;
    std::deque<Handle<AgentCallI>> _restartCalls;
    std::atomic<int> _waitCalls{0};
    std::atomic<int> _successCalls{0};
    std::atomic<int> _failedCalls{0};
    long long _totalSuccess = 0;
    long long _totalFailed = 0;
    TotalTool _callRate;
    // Peaks, written by whichever call thread beats them.
    std::atomic<int> _maxWaitCall{0};
    std::atomic<long long> _maxWaitCallTime{0};
    std::atomic<unsigned int> _maxWaitCallTicks{0};
    std::atomic<int> _maxCallPeriod{0};
    std::atomic<long long> _maxCallPeriodTime{0};
    std::atomic<unsigned int> _maxCallPeriodTicks{0};

private:
    // A new cached agent under the key (agents mutex held).
    Handle<ObjectAgent> __createAgent(const ObjectId& id, const Handle<ConnectionI>& connection, const String& key);
};

} // namespace Common
