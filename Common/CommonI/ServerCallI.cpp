// Server calls (see ServerCallI.h).
#include "Common/CommonI/ServerCallI.h"

#include <cstdio>

#include "Common/CommonI/ConnectionI.h"
#include "Common/CommonI/ObjectAgentI.h"

namespace Common {

#define CALL_LOG(level, text)                                                                                   \
    ::Common::logContext(__FILE__, sizeof(__FILE__) - 1, __FUNCTION__, sizeof(__FUNCTION__) - 1, __LINE__, level, \
                         "Rpc", _logContext, text)

ServerCallI::ServerCallI(const Handle<EventManagerI>& manager, const Handle<ConnectionI>& connection,
                         const Handle<IputStream>& body)
    : EventBase(EventServerCall), _eventManager(manager), _connection(connection), _startTicks(getCurTicks())
{
    _params = new CallParamsI;
    body->read(_callId);
    int count = 0;
    body->read(count);
    for (int i = 0; i < count; ++i) {
        String key, value;
        body->read(key);
        body->read(value);
        _params->setParam(key, value);
    }
    body->read(_cmd);
    body->read(_args);
    init();
}

ServerCallI::ServerCallI(const Handle<EventManagerI>& manager, const String& cmd, const Stream& args,
                         StrStrMap& params, const Handle<ResultReceiver>& receiver)
    : EventBase(EventServerCall), _eventManager(manager), _resultReceiver(receiver), _args(args),
      _params(new CallParamsI(params)), _startTicks(getCurTicks())
{
    _cmd = cmd;
    init();
}

ServerCallI::ServerCallI(const Handle<EventManagerI>& manager, const String& cmd, const Stream& args,
                         StrStrMap& params, const Handle<AgentAsync>& async, const Handle<Shared>& userdata)
    : EventBase(EventServerCall), _eventManager(manager), _async(async), _userdata(userdata), _args(args),
      _params(new CallParamsI(params)), _startTicks(getCurTicks())
{
    _cmd = cmd;
    init();
}

void ServerCallI::init()
{
    _logLevel = _eventManager->_rpcLogLevel;
    _oid = _params->getParam("id");
    _magic = _params->getParam("__magic").toStream();
    _params->setParam("__magic", String());
    if (_magic.empty())
        UTIL_LOG_DBG("Common", "content:ServerCallI::ServerCallI no magic, cmd:" + _cmd);
    Handle<ApplicationI> app = _eventManager->_application;
    _logContext = LogContext::create();
    _logContext->setContext("app", app ? app->getAppName() : String(), 255);
    _logContext->setContext("rpc_kind", "ServerCall", 255);
    _logContext->setContext("rpc_cmd", _cmd, 255);
    _logContext->setContext("rpc_magic", getMagicStr(), 255);
    if (_connection)
        _logContext->setContext("rpc_callid", String(_callId), 255);
    _logContext->setContext("rpc_oid", _oid, 255);
    String account = _params->getParam("account");
    if (!account.empty())
        _logContext->setContext("account", account, 255);
    _longProcessMs = _eventManager->longProcessTimeMs.load();
    _eventManager->startServerCall();
}

ServerCallI::~ServerCallI()
{
    if (_resultCount.load() != 0)
        return;
    int period = static_cast<int>(getCurTicks() - _startTicks);
    if (!_duplicate)
        CALL_LOG(1, "\tperiod:" + String(period) + getLogContent("~ServerCallI no result"));
    _eventManager->stopServerCall(false, period);
}

Handle<IputStream> ServerCallI::start(const Stream& args)
{
    Handle<IputStream> in = IputStream::create(args);
    _verList = new VerListI(in);
    return in;
}

bool ServerCallI::cacheLoad()
{
    Handle<CachedCall> cached = _eventManager->cacheLoad(_magic, _cmd);
    Handle<ServerCallI> call = cached.dynamicCast<ServerCallI>();
    if (!call)
        return false;
    UTIL_LOG_WRN("Rpc", "rpc_magic:" + getMagicStr() + "\tcontent:cacheLoad, use cached result.");
    cmdResult(call->_rslt, call->_reply);
    return true;
}

void ServerCallI::cacheSave(int seconds)
{
    if (_resultCount.load() == 0)
        return;
    _eventManager->cacheSave(this, seconds);
}

Handle<Connection> ServerCallI::getConnection() { return Handle<Connection>(_connection.get()); }

String ServerCallI::getRemoteHost(bool withIp) { return _connection ? _connection->getRemoteHost(withIp) : String(); }

String ServerCallI::getRemoteIpaddr(bool withPort)
{
    return _connection ? _connection->getRemoteIpaddr(withPort) : String();
}

void ServerCallI::setReason(const String& reason)
{
    if (reason.subequ(0, "agent-error:") || reason.subequ(0, "proxy-error:"))
        _reason = "server-error:" + reason;
    else
        _reason = reason;
}

void ServerCallI::setContext(const String& key, const String& value, int mask) { _logContext->setContext(key, value, mask); }
void ServerCallI::setContext(const String& key, const StrStrMap& value) { _logContext->setContext(key, value); }
void ServerCallI::setContext(const String& key, const StrSet& value) { _logContext->setContext(key, value); }
void ServerCallI::setContext(const String& key, const StrVec& value) { _logContext->setContext(key, value); }

void ServerCallI::setServer(const Handle<Adapter>& adapter, const Handle<ObjectServer>& server)
{
    _adapter = adapter;
    _server = server;
}

void ServerCallI::setReceiver(const Handle<Adapter>& adapter, const Handle<RequestReceiver>& receiver)
{
    _adapter = adapter;
    _receiver = receiver;
}

void ServerCallI::execute()
{
    UTIL_LOG_VBS("Rpc", "content:execute " + _cmd + " " + String(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this))) +
                            " exposeSpan:0");
    bool debug = _eventManager->_application && _eventManager->_application->isDebug();
    try {
        __execute();
    } catch (const CallException& e) {
        throwException(CallError("B01", 0, "server-error:execute error", __FILE__, __LINE__, e.error()._stack, nullptr));
    } catch (const Exception& e) {
        if (debug)
            UTIL_LOG_ERR("Rpc", "content:ServerCallI::execute exception:" + e.reason() + ":" + e.location());
        throwException(CommonException, ServerError::ExecuteError(__FILE__, __LINE__, e, nullptr));
    } catch (const std::exception& e) {
        // Servant code must not end the processor thread: answered as an execute error.
        UTIL_LOG_ERR("Rpc", String("content:ServerCallI::execute exception:") + e.what());
        throwException(CommonException, ServerError::ExecuteError(__FILE__, __LINE__, Exception(String(e.what())), nullptr));
    }
    UTIL_LOG_VBS("Rpc", "content:execute " + _cmd + " " + String(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this))) +
                            " hideSpan:0");
}

void ServerCallI::__execute()
{
    const char* title = _server ? "start" : (_receiver ? "start request" : "redirect request");
    if (_logLevel < getLogShieldLevel(_cmd)) {
        String verbose = getVerboseStr(_args);
        if (!verbose.empty())
            CALL_LOG(_logLevel, getLogContent(title) + verbose);
    }
    if (_server) {
        Handle<IputStream> in = start(_args);
        if (!_server->__ex(this, _cmd, in)) {
            StrStrMapInitializer ctx;
            ctx.init("cmd", _cmd);
            throwException(CommonException, ServerError::CmdNotFound(__FILE__, __LINE__, Handle<ErrorStack>(), ctx));
        }
        return;
    }
    if (_receiver) {
        _receiver->onRequest(this, _cmd, _args);
        return;
    }
    if (!_redirectAgent)
        assertPrint("_redirectAgent", __FILE__, __LINE__);
    if (_params->getParam("host").empty()) {
        String host = getRemoteHost(true);
        if (!host.empty())
            _params->setParam("host", host);
    }
    _redirectAgent->ex_async(this, _cmd, OputStream::create(_args), _params, Handle<Shared>(), Handle<LogContext>());
}

void ServerCallI::cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&)
{
    Stream data = in ? in->save() : Stream();
    if (static_cast<short>(rslt >> 16) == 2)
        rslt = (rslt & 0xFFFF) | 0x60000;
    cmdResult(rslt, data);
}

void ServerCallI::cmdResult(int rslt, const Handle<OputStream>& out)
{
    if (_error._stack) {
        if (_errorsData.empty()) {
            Handle<OputStream> es = OputStream::create(StreamData);
            if (_error._stack->write(es)) {
                _errorsData = es->save();
                if (_error._stack->size() == 1)
                    _error.setContext(_logContext->fields());
                if (!_error._context.empty()) {
                    Handle<OputStream> cs = OputStream::create(StreamData);
                    writeStrStrMap(cs, _error._context);
                    _errorContextData = cs->save();
                }
            }
        }
        for (const auto& kv : {std::make_pair("__errors", &_errorsData), std::make_pair("__error_context", &_errorContextData)}) {
            if (kv.second->empty())
                continue;
            if (!_replyParams)
                _replyParams = CallParams::create(kv.first, kv.second->toString());
            else
                _replyParams->setParam(kv.first, kv.second->toString());
        }
        if (_reason.empty())
            _reason = _error._stack->rootReason();
    }
    out->write(_reason);
    if (_replyParams) {
        StrStrMap params;
        _replyParams->getParams(params);
        if (!params.empty()) {
            out->write(static_cast<int>(params.size()));
            for (const auto& kv : params) {
                out->write(kv.first);
                out->write(kv.second);
            }
        }
    }
    cmdResult(rslt, out->save());
}

void ServerCallI::cmdResult(int rslt, const Stream& reply)
{
    if (_resultCount.fetch_add(1) != 0) {
        CALL_LOG(1, getLogContent("cmdResult too many result"));
        return;
    }
    const char* title = "redirect finished";
    if (_server) {
        _server->onCallFinished();
        title = "finished";
    } else if (_receiver) {
        title = "request finished";
    }
    _rslt = rslt;
    _reply = reply;
    int period = static_cast<int>(getCurTicks() - _startTicks);
    int shield = getLogShieldLevel(_cmd);
    if (_reason.empty() && period < _longProcessMs) {
        if (_logLevel < shield)
            CALL_LOG(_logLevel, "\tperiod:" + String(period) + "\trslt:" + String(rslt) + getLogContent(title) +
                                    getVerboseStr(reply));
    } else if (shield >= 2) {
        String text = "\tperiod:" + String(period) + "\trslt:" + String(rslt) + "\treason:" + _reason;
        String code = _error.errorCode();
        if (!code.empty())
            text += "\terror:" + code;
        String location = _error.location();
        if (!location.empty())
            text += "\tlocation:" + location;
        // A shielded call's reply may carry its secrets: the reason, not the bytes.
        CALL_LOG(1, text + getLogContent(title) + (_logLevel < shield ? getVerboseStr(reply) : String()));
    }
    _eventManager->stopServerCall(rslt < 0x20000, period);
    Handle<ApplicationI> app = _eventManager->_application;
    Handle<ServerCallListener> listener = app ? app->getServerCallListener() : Handle<ServerCallListener>();
    if (listener)
        listener->onServerCall(_oid, _cmd, rslt < 0x20000, _reason, period);
    if (_connection)
        _connection->pushEvent(this, true);
    else if (_resultReceiver)
        _resultReceiver->onResult(this, _rslt, _reply);
    else if (_async)
        _async->cmdResult(_rslt, IputStream::create(_reply), _userdata);
}

void ServerCallI::throwException(ExceptionCode code, const CallError& e)
{
    if (getLogShieldLevel(_cmd) >= 2)
        CALL_LOG(1, "\treason:" + e.reason() + "\tlocation:" + e.location() + getLogContent("exception"));
    try {
        setError(e);
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(e.location());
        cmdResult(static_cast<int>(code) << 16, out);
    } catch (const std::exception& ex) {
        UTIL_LOG_ERR("Rpc", String("content:ServerCallI::throwException expection:") + ex.what());
    }
}

void ServerCallI::throwException(ExceptionCode code, const Exception& e)
{
    if (getLogShieldLevel(_cmd) >= 2)
        CALL_LOG(1, "\treason:" + e.reason() + "\tlocation:" + e.location() + getLogContent("exception"));
    try {
        setReason(e.reason());
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(e.location());
        cmdResult(static_cast<int>(code) << 16, out);
    } catch (const std::exception& ex) {
        UTIL_LOG_ERR("Rpc", String("content:ServerCallI::throwException expection:") + ex.what());
    }
}

String ServerCallI::getMagicStr()
{
    if (_magicStr.empty() && !_magic.empty())
        _magicStr = _magic.toHexString(-1, false, "");
    return _magicStr;
}

String ServerCallI::getVerboseStr(const Stream& data)
{
    int level = logCallVerboseServerLevel();
    if (level <= 0)
        return String();
    return ",verbose:" + data.toHexString(level * 256, true, " ");
}

String ServerCallI::getConnStr() { return _connection ? ",conn[" + _connection->getConnectInfo() + "]" : String(); }

String ServerCallI::getThisStr()
{
    char buf[64];
    int n = snprintf(buf, sizeof(buf), ",this:[%p]", static_cast<void*>(this));
    return n > 0 && n < static_cast<int>(sizeof(buf)) ? String(buf) : String(",this:[ERROR]");
}

String ServerCallI::getLogContent(const String& content)
{
    return "\tcontent:" + content + ",size:" + String(_requestSize) + "/" + String(_reply.size() + 13) + getConnStr() +
           getThisStr();
}

} // namespace Common
