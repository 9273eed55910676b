// Generated-proxy and skeleton pattern (see ProxyCall.h).
#include "Common/ProxyCall.h"

#include "Common/CommonTypes.h"

namespace Common {

void throwVersionError(ProxyStyle style, const char* cmd)
{
    if (style == ProxyStyle::Exception)
        throw Exception("agent-error:vers error");
    throw CallException(ObjectAgent::versionError(cmd));
}

short proxyVersion(ObjectAgent* agent, const char* cmd, short newest, ProxyStyle style, Handle<VerListI>* list)
{
    Handle<VerListI> held = agent->verList(cmd);
    short version = newest;
    if (held) {
        // The agent's list is shared by every call of the command; its entries never change.
        Handle<VerListI> copy = new VerListI(held->_items);
        short offered = copy->ver(true);
        if (offered < version)
            version = offered;
        if (list)
            *list = copy;
    }
    if (version < 0)
        throwVersionError(style, cmd);
    return version;
}

short proxyVersion(const Agent& agent, const char* cmd, short newest)
{
    return proxyVersion(agent.operator->(), cmd, newest, ProxyStyle::CallError, nullptr);
}

ProxyAsync::ProxyAsync(const Agent& agent, const char* cmd, const Handle<AgentAsync>& caller,
                       const Handle<CallParams>& params, const Handle<Shared>& userdata)
    : _agent(agent), _cmd(cmd), _caller(caller), _params(params), _userdata(userdata)
{
}

ProxyAsync::ProxyAsync(const Handle<ObjectAgent>& agent, ProxyStyle style, const char* cmd,
                       const Handle<AgentAsync>& caller, const Handle<CallParams>& params,
                       const Handle<Shared>& userdata)
    : _agent(agent), _plainHandle(true), _style(style), _cmd(cmd), _caller(caller), _params(params),
      _userdata(userdata)
{
}

ProxyAsync::~ProxyAsync() {}

ObjectAgent* ProxyAsync::agent() const
{
    return _plainHandle ? _agent.__agent().operator->() : _agent.operator->();
}

void ProxyAsync::start()
{
    Handle<ProxyAsync> self(this);
    try {
        Handle<OputStream> out = OputStream::create(StreamData);
        ObjectAgent* target = agent();
        _sentList = Handle<VerListI>();
        short version = proxyVersion(target, _cmd, newestVersion(), _style, &_sentList);
        Handle<LogContext> ctx = _emptyContext ? Handle<LogContext>() : LogContext::create();
        out->write(static_cast<short>(1));
        out->write(version);
        writeInputs(version, out, ctx);
        target->ex_async(this, _cmd, out, _params, Handle<Shared>(), ctx);
    } catch (const CallException& e) {
        ObjectAgent::throwException(_caller, e, _userdata);
    } catch (const Exception& e) {
        ObjectAgent::throwException(_caller, e, _userdata);
    }
}

void ProxyAsync::cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&)
{
    if ((rslt >> 16) == 1) {
        if (_retries++ < 2) {
            start();
            return;
        }
        if (!_caller)
            return;
        if (_style == ProxyStyle::Exception)
            ObjectAgent::throwException(_caller, Exception("agent-error:vers error"), _userdata);
        else
            ObjectAgent::throwException(_caller, CallException(ObjectAgent::versionError(_cmd)), _userdata);
        return;
    }
    if (_caller)
        _caller->cmdResult(rslt, in, _userdata);
}

void ProxyAsync::contextValue(const Handle<LogContext>& ctx, const char* key, const String& value)
{
    ctx->setContext(key, value, 0);
}

void ProxyAsync::contextValue(const Handle<LogContext>& ctx, const char* key, bool value)
{
    ctx->setContext(key, value ? "true" : "false", 0);
}

void ProxyAsync::contextValue(const Handle<LogContext>& ctx, const char* key, int value)
{
    ctx->setContext(key, String(value), 0);
}

void ProxyAsync::contextValue(const Handle<LogContext>& ctx, const char* key, long long value)
{
    ctx->setContext(key, String(value), 0);
}

void ProxyAsync::contextValue(const Handle<LogContext>& ctx, const char* key, const StrStrMap& value)
{
    ctx->setContext(key, value);
}

void ProxyAsync::contextValue(const Handle<LogContext>& ctx, const char* key, const StrSet& value)
{
    ctx->setContext(key, value);
}

void ProxyAsync::contextValue(const Handle<LogContext>& ctx, const char* key, const StrVec& value)
{
    ctx->setContext(key, value);
}

void ProxyAsync::contextSecret(const Handle<LogContext>& ctx, const char* key) { ctx->setContext(key, "***", 255); }

void proxyOut(const Handle<IputStream>& in, const char* key, String& value)
{
    __read_value(in, value);
    ObjectAgent::setContext(key, value, 0);
}

void proxyOut(const Handle<IputStream>& in, const char* key, int& value)
{
    __read_value(in, value);
    ObjectAgent::setContext(key, String(value), 0);
}

void proxyOut(const Handle<IputStream>& in, const char* key, StrVec& value)
{
    __read_StrVec(in, value);
    ObjectAgent::setContext(key, value);
}

void proxyOutContext(const char* key, const String& value) { ObjectAgent::setContext(key, value, 0); }
void proxyOutContext(const char* key, long long value) { ObjectAgent::setContext(key, String(value), 0); }
void proxyOutSecret(const char* key) { ObjectAgent::setContext(key, "***", 255); }

bool serverVersion0(const Handle<ServerCall>& call)
{
    Handle<VerListI> list = call->verList();
    short version = list ? list->ver(false) : 0;
    if (version == 0)
        return true;
    // The versions this skeleton serves: [0].
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(static_cast<short>(1));
    out->write(static_cast<short>(0));
    call->cmdResult(0x10000, out);
    return false;
}

} // namespace Common
