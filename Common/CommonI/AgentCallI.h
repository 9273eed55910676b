// The client side of one remote call: it picks the connection (the agent's fixed one or one from
// an endpoint list), hands the request to it, takes exactly one result per request in flight,
// restarts after network errors when allowed, and delivers the result to the caller's
// AgentAsync on a processor thread, with one final call record.
// Threads: the call has no lock of its own; each step hands it on, so one thread works on it at
// a time. _rqstCnt (atomic) makes a second result for one request a logged no-op.
#pragma once

#include <set>

#include "Common/Rpc.h"
#include "Common/CommonI/ConnectionTicks.h"
#include "Common/CommonI/EndpointList.h"
#include "Common/CommonI/EventManagerI.h"

namespace Common {

class ObjectAgentI;
class ConnectionI;

// Outcome of the last call finished on a thread.
class AgentCallLastInfo : virtual public Shared {
public:
    String _reason;
    Handle<CallParams> _replyParams;
    Handle<ErrorStack> _errorStack;
    Handle<CallParams> _errorContext;
};

// Overwrites the calling thread's last-call record (created on first use).
void __setAgentCallLastInfo(const String& reason, const Handle<CallParams>& params, const Handle<ErrorStack>& stack,
                            const Handle<CallParams>& context);

class AgentCallI : public EventBase, public ExecuteBase, public CallLink {
public:
    AgentCallI(const Handle<ObjectAgentI>& agent, const String& cmd, const Stream& args,
               const Handle<CallParams>& agentParams, const Handle<CallParams>& callParams, bool urgent,
               const Handle<AgentAsync>& async, const Handle<Shared>& userdata, int timeout, bool stable,
               const Handle<LogContext>& logContext);
    ~AgentCallI() override;

    void start();
    void start(const Handle<ConnectionI>& connection);
    void start(const Handle<EndpointList>& list);
    void start(const Handle<EndpointItem>& item);
    void nextStart();
    static void* run(void* call);
    void locateFinish();
    void restart();
    void cmdResult(int rslt, const Stream& data);
    void throwException(bool sent, ExceptionCode code, const CallError& error);
    Stream writeError(const CallError& error);
    CallError readError(const Stream& data);
    void finish();
    void execute() override;
    void finalError(const String& reason, const Handle<ErrorStack>& stack, const StrStrMap& context);
    void finalLog(const char* file, unsigned long fileLen, const char* func, unsigned long funcLen, long line);
    void setCallId(int id);
    String getLogContent(const String& title);
    String getVerboseStr(const Stream& data);
    String getMagicStr();
    String getConnStr();
    String getThisStr();
    // False (and the call failed) when the agent cancelled its calls after this one began.
    bool cancelCheck();

    // The call whose result is delivered on this thread, and the last-call record.
    static Handle<AgentCallI> current();
    static void __clearCurrentAgentCall();
    static void __clearAgentCallLastInfo();
    static Handle<AgentCallLastInfo> lastInfo(bool create);

    Handle<ObjectAgentI> _agent;
    Handle<ObjectAgentI> _sendAgent;
    String _cmd;
    Stream _args;
    StrStrMap _params;
    Stream _magic;
    String _magicStr;
    bool _urgent;
    Handle<AgentAsync> _async;
    Handle<Shared> _userdata;
    int _timeout;
    int _longProcessMs = 9000;
    int _logLevel = 3;
    Handle<LogContext> _logContext;
    int _period = -1;
    int _rqstSize = 0;
    int _replySize = 0;
    Handle<EndpointList> _endpointList;
    Handle<ConnectionI> _tryedConnection;
    Handle<EndpointItem> _tryedEndpoint;
    Handle<EndpointList> _tryedEndpointList;
    std::set<Handle<EndpointItem>> _failedEndpoints;
    int _tryCount = 0;
    bool _failed = false;
    std::atomic<int> _rqstCnt{0};
    int _rslt = -1;
    Stream _rsltData;
    unsigned int _retryBaseTicks;
    bool _stable;
};

class AgentCallICountable : public Countable<AgentCallICountable>, public AgentCallI {
public:
    using AgentCallI::AgentCallI;
};

// The AgentAsync of blocking calls: waitResult blocks until cmdResult has run.
class SyncAgentCall : public AgentAsync {
public:
    SyncAgentCall();
    ~SyncAgentCall() override;
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>& userdata) override;
    int waitResult(Handle<IputStream>& in);

    Event _event;
    int _rslt = -1;
    Handle<IputStream> _in;
    Handle<AgentCallI> _call;
};

} // namespace Common
