// The serving side of one remote call, from the decoded request to its one answer: it runs the
// servant, the default request receiver or a forwarding agent on a processor thread, builds
// error answers with their errors block, writes the call records, feeds the event manager's
// server-call statistics and can answer from the cache of answered calls.
// Threads: no mutex. A servant may answer from any thread; _resultCount (atomic) lets only the
// first answer through, and only that caller writes _rslt and _reply. The setters (setError,
// setReason, setParams, setContext) are called by the servant before it answers.
#pragma once

#include "Common/Rpc.h"
#include "Common/CommonI/EventManagerI.h"

namespace Common {

class ConnectionI;

class ServerCallI : public ServerCall, public AgentAsync, public EventBase, public ExecuteBase, public CachedCall {
public:
    // A request received on a connection; decoding failures are thrown to the caller.
    ServerCallI(const Handle<EventManagerI>& manager, const Handle<ConnectionI>& connection,
                const Handle<IputStream>& body);
    // Local dispatch: the answer goes to a result receiver.
    ServerCallI(const Handle<EventManagerI>& manager, const String& cmd, const Stream& args, StrStrMap& params,
                const Handle<ResultReceiver>& receiver);
    // In-process call: the answer goes to the caller's AgentAsync.
    ServerCallI(const Handle<EventManagerI>& manager, const String& cmd, const Stream& args, StrStrMap& params,
                const Handle<AgentAsync>& async, const Handle<Shared>& userdata);
    ~ServerCallI() override;

    // ServerCall
    Handle<IputStream> start(const Stream& args) override;
    bool cacheLoad() override;
    void cacheSave(int seconds) override;
    void cmdResult(int rslt, const Handle<OputStream>& out) override;
    void throwException(const Exception& e) override { throwException(CommonException, e); }
    void throwException(const CallError& e) override { throwException(CommonException, e); }
    void throwAdapterException(const CallError& e) override { throwException(AdapterException, e); }
    void throwLocateException(const CallError& e) override { throwException(LocateException, e); }
    Handle<CallParams> getParams() override { return _params; }
    String getParam(const String& key) override { return _params->getParam(key); }
    String getOid() override { return _oid; }
    Stream getMagic() override { return _magic; }
    Handle<VerListI> verList() override { return _verList; }
    Handle<Connection> getConnection() override;
    Handle<Adapter> getAdapter() override { return _adapter; }
    String getRemoteHost(bool withIp) override;
    String getRemoteIpaddr(bool withPort) override;
    void setError(const CallError& e) override { _error = e; }
    void setReason(const String& reason) override;
    void setParams(const Handle<CallParams>& params) override { _replyParams = params; }
    void setContext(const String& key, const String& value, int mask) override;
    void setContext(const String& key, const StrStrMap& value) override;
    void setContext(const String& key, const StrSet& value) override;
    void setContext(const String& key, const StrVec& value) override;
    SpanContext getTraceContext() override { return SpanContext(); }

    // AgentAsync: the result of a forwarded call.
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>& userdata) override;
    // ExecuteBase
    void execute() override;

    void setServer(const Handle<Adapter>& adapter, const Handle<ObjectServer>& server);
    void setReceiver(const Handle<Adapter>& adapter, const Handle<RequestReceiver>& receiver);
    void setRedirect(const Handle<ObjectAgent>& agent) { _redirectAgent = agent; }
    void __execute();
    // The final answering step.
    void cmdResult(int rslt, const Stream& reply);
    void throwException(ExceptionCode code, const CallError& e);
    void throwException(ExceptionCode code, const Exception& e);

    String getLogContent(const String& content);
    String getMagicStr();
    String getConnStr();
    String getThisStr();
    static String getVerboseStr(const Stream& data);

    Handle<EventManagerI> _eventManager;
    Handle<ConnectionI> _connection;
    Handle<ResultReceiver> _resultReceiver;
    Handle<AgentAsync> _async;
    Handle<Shared> _userdata;
    int _callId = 0;
    Stream _args;
    Handle<CallParams> _params;
    String _oid;
    String _magicStr;
    Handle<VerListI> _verList;
    Handle<Adapter> _adapter;
    Handle<ObjectServer> _server;
    Handle<RequestReceiver> _receiver;
    Handle<ObjectAgent> _redirectAgent;
    CallError _error;
    Stream _errorsData;
    Stream _errorContextData;
    String _reason;
    int _longProcessMs = 9000;
    int _logLevel = 3;
    Handle<LogContext> _logContext;
    unsigned int _startTicks;
    std::atomic<int> _resultCount{0};
    bool _duplicate = false;
    int _rslt = 0;
    Stream _reply;
    Handle<CallParams> _replyParams;
    int _requestSize = 0;

private:
    void init();
};

class ServerCallICountable : public Countable<ServerCallICountable>, public ServerCallI {
public:
    using ServerCallI::ServerCallI;
};

} // namespace Common
