// Reply processing shared by every generated proxy: result codes, error blocks, reply trailers,
// version errors and the thread's record of its last finished call.
#include "Common/CommonI/AgentCallI.h"

namespace Common {

namespace {

// Reads the count and pairs of an error block or trailer; other keys go to `other` when given.
void readPairs(const Handle<IputStream>& in, Handle<ErrorStack>& stack, StrStrMap& context,
               const Handle<CallParams>& other)
{
    if (in->remain() <= 0)
        return;
    int count = 0;
    in->read(count);
    for (int i = 0; i < count; ++i) {
        String key;
        Stream value;
        in->read(key);
        in->read(value);
        if (key == "__errors") {
            Handle<ErrorStack> s = ErrorStack::create(IputStream::create(value));
            if (s)
                stack = s;
        } else if (key == "__error_context") {
            context.clear();
            readStrStrMap(IputStream::create(value), context);
        } else if (other) {
            other->setParam(key, value.toString());
        }
    }
}

// Closes the record of the call whose result this thread processes.
void finishCurrent(const String& reason, const Handle<ErrorStack>& stack, const StrStrMap& context)
{
    Handle<AgentCallI> call = AgentCallI::current();
    if (!call)
        return;
    call->finalError(reason, stack, context);
    call->finalLog(__FILE__, sizeof(__FILE__) - 1, "processFinal", sizeof("processFinal") - 1, __LINE__);
    AgentCallI::__clearCurrentAgentCall();
}

void deliverFailure(const Handle<AgentAsync>& async, const Handle<OputStream>& out, const Handle<Shared>& userdata)
{
    async->cmdResult(0x60000, IputStream::create(out->save()), userdata);
}

} // namespace

void __setAgentCallLastInfo(const String& reason, const Handle<CallParams>& params, const Handle<ErrorStack>& stack,
                            const Handle<CallParams>& context)
{
    Handle<AgentCallLastInfo> info = AgentCallI::lastInfo(true);
    info->_reason = reason;
    info->_replyParams = params;
    info->_errorStack = stack;
    info->_errorContext = context;
}

Handle<CallParams> ObjectAgent::getLastParams()
{
    Handle<AgentCallLastInfo> info = AgentCallI::lastInfo(false);
    return info ? info->_replyParams : Handle<CallParams>();
}

int ObjectAgent::processFirst(int rslt, const Handle<IputStream>& in)
{
    if (rslt < 0x20000)
        return rslt;
    String location, reason;
    try {
        in->read(location);
        in->read(reason);
        if (reason.empty() && location.empty()) {
            Handle<ErrorStack> stack;
            StrStrMap context;
            readPairs(in, stack, context, Handle<CallParams>());
            if (stack) {
                reason = stack->rootReason();
                location = stack->rootLocation();
            }
        }
    } catch (const Exception& e) {
        UTIL_LOG_ERR("Common", "content:ObjectAgent::processFirst read failed reason:" + e.reason());
    }
    throw Exception(reason, location);
}

bool ObjectAgent::processException(int rslt, const Handle<IputStream>& in, CallError& error)
{
    if (rslt <= 0x1FFFF)
        return false;
    try {
        in->read(error._location);
        in->read(error._reason);
        readPairs(in, error._stack, error._context, Handle<CallParams>());
    } catch (const Exception& e) {
        UTIL_LOG_ERR("Common", "content:ObjectAgent::processException read failed reason:" + e.reason());
    }
    return true;
}

void ObjectAgent::processFinal(const Handle<IputStream>& in)
{
    String reason;
    Handle<CallParams> params;
    Handle<ErrorStack> stack;
    StrStrMap context;
    try {
        in->read(reason);
        if (in->remain() > 0) {
            params = CallParams::create();
            readPairs(in, stack, context, params);
        }
    } catch (const Exception& e) {
        UTIL_LOG_ERR("Common", "content:ObjectAgent::processFinal read failed reason:" + e.reason());
    }
    // Only ordinary pairs make reply parameters.
    if (params) {
        StrStrMap all;
        params->getParams(all);
        if (all.empty())
            params = 0;
    }
    __setAgentCallLastInfo(reason, params, stack, context.empty() ? Handle<CallParams>() : CallParams::create(context));
    finishCurrent(reason, stack, context);
}

void ObjectAgent::processFinal(const CallException& e)
{
    const CallError& error = e.error();
    __setAgentCallLastInfo(error.reason(), Handle<CallParams>(), error._stack,
                           error._context.empty() ? Handle<CallParams>() : CallParams::create(error._context));
    finishCurrent(String(), error._stack, error._context);
}

void ObjectAgent::processFinal(const Exception& e)
{
    if (const CallException* ce = dynamic_cast<const CallException*>(&e)) {
        processFinal(*ce);
        return;
    }
    __setAgentCallLastInfo(e.reason(), Handle<CallParams>(), Handle<ErrorStack>(), Handle<CallParams>());
    finishCurrent(e.reason(), Handle<ErrorStack>(), StrStrMap());
}

void ObjectAgent::throwException(const Handle<AgentAsync>& async, const Exception& e, const Handle<Shared>& userdata)
{
    if (!async)
        return;
    if (const CallException* ce = dynamic_cast<const CallException*>(&e)) {
        throwException(async, *ce, userdata);
        return;
    }
    try {
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(e.location());
        out->write(e.reason());
        deliverFailure(async, out, userdata);
    } catch (const std::exception& x) {
        UTIL_LOG_ERR("Common", String("content:ObjectAgent::throwException exception:") + x.what());
    }
}

void ObjectAgent::throwException(const Handle<AgentAsync>& async, const CallException& e,
                                 const Handle<Shared>& userdata)
{
    if (!async)
        return;
    try {
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(e.location());
        out->write(e.reason());
        e.error().writeErrors(out);
        deliverFailure(async, out, userdata);
    } catch (const std::exception& x) {
        UTIL_LOG_ERR("Common", String("content:ObjectAgent::throwException exception:") + x.what());
    }
}

CallError ObjectAgent::versionError(const String& cmd)
{
    StrStrMapInitializer ctx;
    ctx.init("rpc_cmd", cmd);
    return AgentError::VersionsError(__FILE__, __LINE__, Handle<ErrorStack>(), ctx);
}

void ObjectAgent::setContext(const String& key, const String& value, int mode)
{
    Handle<AgentCallI> call = AgentCallI::current();
    if (call && call->_logContext)
        call->_logContext->setContext(key, value, mode);
}

void ObjectAgent::setContext(const String& key, const StrVec& value)
{
    Handle<AgentCallI> call = AgentCallI::current();
    if (call && call->_logContext)
        call->_logContext->setContext(key, value);
}

} // namespace Common
