// Generated-proxy pattern (see ProxyCall.h).
#include "Common/ProxyCall.h"

#include "Common/CommonTypes.h"

namespace Common {

short proxyVersion(const Agent& agent, const char* cmd, short newest)
{
    Handle<VerListI> list = agent->verList(cmd);
    short version = newest;
    if (list) {
        short offered = list->ver(true);
        if (offered < version)
            version = offered;
    }
    if (version < 0)
        throw CallException(ObjectAgent::versionError(cmd));
    return version;
}

ProxyAsync::ProxyAsync(const Agent& agent, const char* cmd, const Handle<AgentAsync>& caller,
                       const Handle<CallParams>& params, const Handle<Shared>& userdata)
    : _agent(agent), _cmd(cmd), _caller(caller), _params(params), _userdata(userdata)
{
}

ProxyAsync::~ProxyAsync() {}

void ProxyAsync::start()
{
    Handle<ProxyAsync> self(this);
    try {
        Handle<OputStream> out = OputStream::create(StreamData);
        short version = proxyVersion(_agent, _cmd, newestVersion());
        Handle<LogContext> ctx = LogContext::create();
        out->write(static_cast<short>(1));
        out->write(version);
        writeInputs(version, out, ctx);
        _agent->ex_async(this, _cmd, out, _params, Handle<Shared>(), ctx);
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
        if (_caller)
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

void proxyOut(const Handle<IputStream>& in, const char* key, String& value)
{
    in->read(value);
    ObjectAgent::setContext(key, value, 0);
}

void proxyOut(const Handle<IputStream>& in, const char* key, int& value)
{
    in->read(value);
    ObjectAgent::setContext(key, String(value), 0);
}

void proxyOut(const Handle<IputStream>& in, const char* key, StrVec& value)
{
    __read_StrVec(in, value);
    ObjectAgent::setContext(key, value);
}

} // namespace Common
