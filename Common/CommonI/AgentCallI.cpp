// Agent calls (see AgentCallI.h).
#include "Common/CommonI/AgentCallI.h"

#include <cstdio>

#include "Common/CommonI/AgentManagerI.h"
#include "Common/CommonI/ConnectionI.h"
#include "Common/CommonI/EventManagerI.h"
#include "Common/CommonI/ObjectAgentI.h"

namespace Common {

namespace {

TlsShared<AgentCallI> t_currentCall;
TlsShared<AgentCallLastInfo> t_lastInfo;

#define CALL_LOG(level, text)                                                                                   \
    ::Common::logContext(__FILE__, sizeof(__FILE__) - 1, __FUNCTION__, sizeof(__FUNCTION__) - 1, __LINE__, level, \
                         "Rpc", _logContext, text)

StrStrMapInitializer connectionContext(const String& text)
{
    StrStrMapInitializer ctx;
    ctx.init("connection", text);
    return ctx;
}

} // namespace

// ------------------------------------------------------------------ thread-local records

Handle<AgentCallI> AgentCallI::current() { return t_currentCall.get(); }

void AgentCallI::__clearCurrentAgentCall()
{
    if (t_currentCall.get())
        t_currentCall.set(Handle<AgentCallI>());
}

void AgentCallI::__clearAgentCallLastInfo()
{
    Handle<AgentCallLastInfo> info = t_lastInfo.get();
    if (!info)
        return;
    info->_reason = String();
    info->_replyParams = 0;
    info->_errorStack = 0;
    info->_errorContext = 0;
}

Handle<AgentCallLastInfo> AgentCallI::lastInfo(bool create)
{
    Handle<AgentCallLastInfo> info = t_lastInfo.get();
    if (!info && create) {
        info = new AgentCallLastInfo;
        t_lastInfo.set(info);
    }
    return info;
}

String ObjectAgent::getLastReason(bool recorded)
{
    Handle<AgentCallLastInfo> info = AgentCallI::lastInfo(false);
    if (!info)
        return String();
    if (recorded || !info->_reason.empty())
        return info->_reason;
    return info->_errorStack ? info->_errorStack->rootReason() : String();
}

String ObjectAgent::getRootLocation()
{
    Handle<AgentCallLastInfo> info = AgentCallI::lastInfo(false);
    return info && info->_errorStack ? info->_errorStack->rootLocation() : String();
}

String ObjectAgent::getErrorCode()
{
    Handle<AgentCallLastInfo> info = AgentCallI::lastInfo(false);
    return info && info->_errorStack ? info->_errorStack->errorCode() : String();
}

// ------------------------------------------------------------------ construction

AgentCallI::AgentCallI(const Handle<ObjectAgentI>& agent, const String& cmd, const Stream& args,
                       const Handle<CallParams>& agentParams, const Handle<CallParams>& callParams, bool urgent,
                       const Handle<AgentAsync>& async, const Handle<Shared>& userdata, int timeout, bool stable,
                       const Handle<LogContext>& logContext)
    : EventBase(EventAgentCall), _agent(agent), _cmd(cmd), _args(args), _urgent(urgent), _async(async),
      _userdata(userdata), _timeout(timeout), _stable(stable)
{
    _startTicks = getCurTicks();
    _callId = -1;
    for (const Handle<CallParams>& p : {agentParams, callParams}) {
        if (!p)
            continue;
        StrStrMap m;
        p->getParams(m);
        for (const auto& kv : m)
            _params[kv.first] = kv.second;
    }
    _params["id"] = agent->_objectIdText;
    String title = "start";
    auto magic = _params.find("__magic");
    AgentManagerI* manager = agent->_manager.get();
    if (magic != _params.end() && !magic->second.empty()) {
        _magic = magic->second.toStream();
        title = "start (fixed magic)";
    } else {
        _magic = manager->nextMagic();
        _params["__magic"] = _magic.toString();
    }
    // No trace manager yet: trace contexts are consumed as the traced form would.
    _params.erase("__debug");
    _params.erase("__trace");
    _retryBaseTicks = _startTicks;
    _effectiveTimeout = _timeout;
    _longProcessMs = manager->_longProcessTime;
    _logLevel = manager->_rpcLogLevel;
    manager->startAgentCall();
    _logContext = logContext ? logContext : LogContext::create();
    _logContext->setContext("app", manager->_application->getAppName(), 255);
    _logContext->setContext("rpc_kind", "AgentCall", 255);
    _logContext->setContext("rpc_cmd", _cmd, 255);
    _logContext->setContext("rpc_magic", getMagicStr(), 255);
    _logContext->setContext("rpc_oid", agent->_objectIdText, 255);
    auto account = _params.find("account");
    if (account != _params.end())
        _logContext->setContext("account", account->second, 255);
    if (getLogShieldLevel(_cmd) > _logLevel) {
        String verbose = getVerboseStr(_args);
        if (!verbose.empty())
            CALL_LOG(_logLevel, getLogContent(title) + verbose);
    }
}

AgentCallI::~AgentCallI()
{
    finalLog(__FILE__, sizeof(__FILE__) - 1, "~AgentCallI", sizeof("~AgentCallI") - 1, __LINE__);
    AgentManagerI* manager = _agent->_manager.get();
    manager->stopAgentCall(_rslt < 0x20000, _period);
    Handle<AgentCallListener> listener = manager->_application->getAgentCallListener();
    if (listener)
        listener->onAgentCallFinished(_agent->_objectIdText, _cmd, _rslt < 0x20000, _period);
}

// ------------------------------------------------------------------ starting

void AgentCallI::start()
{
    _sendAgent = _agent->_routerAgent ? _agent->_routerAgent : _agent;
    if (_sendAgent->_connection) {
        start(_sendAgent->_connection);
        return;
    }
    if (_sendAgent->_domainHost && !dynamic_cast<SyncAgentCall*>(_async.get())) {
        static_cast<Shared*>(this)->__incRefCnt();
        if (!createThread(0, &AgentCallI::run, this, "AgentCallI"))
            run(this);
        return;
    }
    nextStart();
}

void* AgentCallI::run(void* p)
{
    AgentCallI* call = static_cast<AgentCallI*>(p);
    call->nextStart();
    static_cast<Shared*>(call)->__decRefCnt();
    return nullptr;
}

bool AgentCallI::cancelCheck()
{
    unsigned int cancel = _agent->_cancelTicks;
    if (cancel == 0)
        return true;
    if (static_cast<int>(_startTicks - cancel) < 0) {
        throwException(false, CommonException, AgentError::Canceled(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
        return false;
    }
    if (getCurTicks() - cancel >= 3600000u)
        _agent->_cancelTicks = 0;
    return true;
}

void AgentCallI::start(const Handle<ConnectionI>& connection)
{
    if (!cancelCheck())
        return;
    if (_tryedConnection)
        assertPrint("!_tryedConnection", __FILE__, __LINE__);
    _tryedConnection = connection;
    _sendAgent->setCurConnection(connection);
    _rqstCnt.fetch_add(1);
    if (!connection->sendRequest(this, _urgent))
        throwException(true, NetworkException,
                       AgentError::ConnectionClosed(__FILE__, __LINE__, Handle<ErrorStack>(),
                                                    connectionContext(connection->goneText())));
}

void AgentCallI::nextStart()
{
    if (!_sendAgent->_objectId.endpoints.empty()) {
        Handle<EndpointList> list = _sendAgent->resolveEndpoints();
        if (list)
            start(list);
        else if (getCurTicks() - _startTicks < 3000u)
            restart();
        else
            throwException(false, CommonException, AgentError::NoEndpoints(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
        return;
    }
    Handle<EndpointList> list = _sendAgent->locateEndpoints();
    if (list)
        start(list);
    else
        throwException(false, CommonException, AgentError::NoEndpoints(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
}

void AgentCallI::start(const Handle<EndpointList>& list)
{
    if (!cancelCheck())
        return;
    _endpointList = list;
    _tryCount = 0;
    static const String direct("direct");
    _params["__locate"] = direct;
    if (list->tryNextConnection(this) || list->tryNextLocate(this))
        return;
    if (list->_failed)
        throwException(false, CommonException, AgentError::AgentError(__FILE__, __LINE__, list->_reason, nullptr));
    else
        finish();
}

void AgentCallI::start(const Handle<EndpointItem>& item)
{
    if (!cancelCheck())
        return;
    if (!_agent->_routerAgent && _agent->_objectId.adapterId.empty() && !item->_adapter.empty())
        _params["id"] = _agent->_objectIdText + "@" + item->_adapter;
    if (_tryedEndpoint)
        assertPrint("!_tryedEndpoint", __FILE__, __LINE__);
    if (_tryedConnection)
        assertPrint("!_tryedConnection", __FILE__, __LINE__);
    _tryedEndpoint = item;
    _tryedConnection = item->_connection;
    if (!_tryedConnection) {
        assertPrint("_tryedConnection", __FILE__, __LINE__);
        throwException(false, NetworkException,
                       AgentError::ConnectionClosed(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
        return;
    }
    _sendAgent->setCurConnection(_tryedConnection);
    _tryCount += 1;
    _rqstCnt.fetch_add(1);
    Handle<ConnectionI> connection = _tryedConnection;
    if (!connection->sendRequest(this, _urgent))
        throwException(true, NetworkException,
                       AgentError::ConnectionClosed(__FILE__, __LINE__, Handle<ErrorStack>(),
                                                    connectionContext(connection->goneText())));
}

void AgentCallI::locateFinish()
{
    if (!_endpointList) {
        assertPrint("_endpointList", __FILE__, __LINE__);
        finish();
        return;
    }
    if (_endpointList->tryNextConnection(this))
        return;
    if (_endpointList->_failed)
        throwException(false, CommonException,
                       AgentError::AgentError(__FILE__, __LINE__, _endpointList->_reason, nullptr));
    else
        finish();
}

void AgentCallI::restart()
{
    if (!cancelCheck())
        return;
    CALL_LOG(3, getLogContent("waitRestart"));
    _endpointList = 0;
    _tryedConnection = 0;
    _tryedEndpoint = 0;
    _tryedEndpointList = 0;
    _failedEndpoints.clear();
    _tryCount = 0;
    _agent->_manager->waitRestartCall(this);
}

// ------------------------------------------------------------------ results

void AgentCallI::cmdResult(int rslt, const Stream& data)
{
    int old = _rqstCnt.fetch_sub(1);
    if (old != 1) {
        // Not for a request in flight: dropped, and the count put back so the next request of
        // this call still takes its result.
        _rqstCnt.fetch_add(1);
        UTIL_LOG_ERR("Rpc", "content:rqstCnt:" + String(_rqstCnt.load()) + " rslt:" + String(rslt) +
                                " stream:" + String(data.size()));
        assertPrint("0", __FILE__, __LINE__);
        return;
    }
    int kind = rslt >> 16;
    if (!(kind == 2 && _rslt != -1)) {
        _rslt = rslt;
        _rsltData = data;
    }
    if (rslt < 0x20000) {
        if (_endpointList)
            _endpointList->callSuccess(this);
        finish();
        return;
    }
    CallError error = readError(data);
    if (getLogShieldLevel(_cmd) >= 2) {
        _failed = true;
        String code = error.errorCode();
        CALL_LOG(1, "\treason:" + error.reason() + "\tlocation:" + error.location() +
                        (code.empty() ? String() : "\terror:" + code) + getLogContent("exception"));
    }
    if (_endpointList) {
        bool last = getCurTicks() - _startTicks >= static_cast<unsigned>(_effectiveTimeout);
        bool taken = false;
        if (kind == 4 || kind == 3) {
            if (_tryedEndpoint)
                _failedEndpoints.insert(_tryedEndpoint);
            _tryedConnection = 0;
            _tryedEndpoint = 0;
            taken = kind == 4 ? _endpointList->onLocateError(this, last) : _endpointList->onAdapterError(this, last);
        } else if (kind == 2) {
            unsigned int changed = _agent->_manager->_application->getNetworkChangedTicks();
            if ((_rslt >> 16) == 2 && changed != 0 && static_cast<int>(changed - _retryBaseTicks) >= 1) {
                _retryBaseTicks = changed;
                _effectiveTimeout = _timeout * 3 / 2;
                _failedEndpoints.clear();
                _tryCount = 0;
            } else if (_tryedEndpoint && !(_tryedConnection && _tryedConnection->isSuccessed())) {
                _failedEndpoints.insert(_tryedEndpoint);
            }
            String endpoint = _tryedEndpoint ? _tryedEndpoint->_endpoint : String();
            _tryedConnection = 0;
            _tryedEndpoint = 0;
            taken = _endpointList->onNetworkError(this, last, endpoint);
        }
        if (taken)
            return;
    }
    finish();
}

void AgentCallI::throwException(bool sent, ExceptionCode code, const CallError& error)
{
    if (!sent)
        _rqstCnt.fetch_add(1);
    try {
        cmdResult((static_cast<int>(code) & 0xFFFF) << 16, writeError(error));
    } catch (const std::exception& e) {
        UTIL_LOG_ERR("Rpc", String("content:AgentCallI::throwException exception:") + e.what());
    }
}

Stream AgentCallI::writeError(const CallError& error)
{
    CallError e = error;
    e.setContext(_logContext->fields());
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(e.location());
    out->write(e.reason());
    e.writeErrors(out);
    return out->save();
}

CallError AgentCallI::readError(const Stream& data)
{
    try {
        Handle<IputStream> in = IputStream::create(data);
        CallError e;
        String location, reason;
        in->read(location);
        in->read(reason);
        e._location = location;
        e._reason = reason;
        e.readErrors(in);
        return e;
    } catch (const Exception& e) {
        UTIL_LOG_ERR("Rpc", "content:AgentCallI::readError read failed reason:" + e.reason() + " location:" + e.location());
    } catch (const std::exception& e) {
        UTIL_LOG_ERR("Rpc", String("content:AgentCallI::readError read failed reason:") + e.what());
    }
    return CallError();
}

void AgentCallI::finish()
{
    unsigned int now = getCurTicks();
    if (!_stable && _endpointList && (_rslt >> 16) == 2 && now - _startTicks < static_cast<unsigned>(_effectiveTimeout) / 2 &&
        now - _retryBaseTicks < static_cast<unsigned>(_agent->_networkErrorRetry)) {
        restart();
        return;
    }
    if (_rslt == -1) {
        _rslt = 0x60000;
        _rsltData = writeError(AgentError::NoConnection(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
    }
    AgentManagerI* manager = _agent->_manager.get();
    // A blocking caller's receiver only wakes its thread: delivered here, which spares the
    // round trip one hand-over to a processor thread.
    bool sync = dynamic_cast<SyncAgentCall*>(_async.get()) != nullptr;
    if (!sync && manager->_state.load() >= 1 && manager->_eventManager && manager->_eventManager->pushExecute(this))
        return;
    execute();
}

void AgentCallI::execute()
{
    Handle<AgentAsync> async = _async;
    if (!async)
        return;
    Handle<IputStream> reply;
    try {
        reply = IputStream::create(_rsltData);
        if ((_rslt >> 16) == 1) {
            _agent->processVers(_cmd, reply);
            reply = IputStream::create(_rsltData);
        }
    } catch (const Exception& e) {
        _rslt = 0x60000;
        reply = IputStream::create(writeError(AgentError::ProcessVer(__FILE__, __LINE__, e, nullptr)));
    }
    t_currentCall.set(this);
    bool debug = _agent->_manager->_debug;
    try {
        async->cmdResult(_rslt, reply, _userdata);
    } catch (const Exception& e) {
        CALL_LOG(debug ? 0 : 1, "\treason:" + e.reason() + "\tlocation:" + e.location() + "\tcontent:cmdResult exception");
    } catch (const std::exception& e) {
        // A receiver's failure must not end the processor thread.
        CALL_LOG(0, String("\treason:") + e.what() + "\tcontent:cmdResult exception");
    }
    _async = 0;
    if (reply->refCnt() == 1)
        finalLog(__FILE__, sizeof(__FILE__) - 1, "execute", sizeof("execute") - 1, __LINE__);
    __clearCurrentAgentCall();
}

void AgentCallI::finalError(const String& reason, const Handle<ErrorStack>& stack, const StrStrMap&)
{
    if (stack || !reason.empty())
        _failed = true;
}

void AgentCallI::finalLog(const char* file, unsigned long fileLen, const char* func, unsigned long funcLen, long line)
{
    if (_period != -1)
        return;
    _period = static_cast<int>(getCurTicks() - _startTicks);
    int shield = getLogShieldLevel(_cmd);
    int kind = _rslt >> 16;
    String head = "\tperiod:" + String(_period) + "\trslt:" + String(_rslt);
    bool failed = _failed || kind == 1;
    if (!failed && _period < _longProcessMs) {
        if (shield > _logLevel)
            logContext(file, fileLen, func, funcLen, line, _logLevel, "Rpc", _logContext,
                       head + getLogContent("finished") + getVerboseStr(_rsltData));
        return;
    }
    if (shield < 2)
        return;
    String text = head;
    String reason = ObjectAgent::getLastReason(false);
    String location = ObjectAgent::getRootLocation();
    String code = ObjectAgent::getErrorCode();
    if (!reason.empty())
        text += "\treason:" + reason;
    if (!location.empty())
        text += "\tlocation:" + location;
    if (!code.empty())
        text += "\terror:" + code;
    const char* title = failed ? (kind == 1 ? "finished,version mismatched" : "finished") : "finished,long time process";
    // A shielded call's reply may carry its secrets: the reason, not the bytes.
    logContext(file, fileLen, func, funcLen, line, failed ? 1 : 2, "Rpc", _logContext,
               text + getLogContent(title) + (shield > _logLevel ? getVerboseStr(_rsltData) : String()));
}

// ------------------------------------------------------------------ texts

void AgentCallI::setCallId(int id)
{
    _callId = id;
    _logContext->setContext("rpc_callid", String(id), 255);
}

String AgentCallI::getLogContent(const String& title)
{
    return "\tcontent:" + title + ",size:" + String(_rqstSize) + "/" + String(_replySize) + getConnStr() + getThisStr();
}

String AgentCallI::getVerboseStr(const Stream& data)
{
    int level = logCallVerboseAgentLevel();
    if (level <= 0)
        return String();
    return ",verbose:" + data.toHexString(level * 256, true, " ");
}

String AgentCallI::getMagicStr()
{
    if (_magicStr.empty() && !_magic.empty())
        _magicStr = _magic.toHexString(-1, false, "");
    return _magicStr;
}

String AgentCallI::getConnStr()
{
    Handle<Connection> c = _agent->getConnection();
    ConnectionI* conn = dynamic_cast<ConnectionI*>(c.get());
    return conn ? ",conn[" + conn->getConnectInfo() + "]" : String();
}

String AgentCallI::getThisStr()
{
    char buf[64];
    int n = snprintf(buf, sizeof(buf), ",this:[%p]", static_cast<void*>(this));
    return n > 0 && n < static_cast<int>(sizeof(buf)) ? String(buf) : String(",this:[ERROR]");
}

// ------------------------------------------------------------------ blocking calls

SyncAgentCall::SyncAgentCall()
{
    if (!initEvent(&_event))
        throw Exception(String("init event"), __FILE__, __LINE__);
}

SyncAgentCall::~SyncAgentCall() { uninitEvent(&_event); }

void SyncAgentCall::cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&)
{
    _in = in;
    _rslt = rslt;
    _call = AgentCallI::current();
    setEvent(&_event);
}

int SyncAgentCall::waitResult(Handle<IputStream>& in)
{
    schd_release(true);
    waitEvent(&_event, -1);
    in = _in;
    return _rslt;
}

} // namespace Common
