// Call errors: error stack, call error, errors block, exception, factories, per-thread last error.
#include <mutex>
#include <cstdio>
#include <cstring>

#include "Common/CallError.h"
#include "Common/CallParams.h"

namespace Common {

namespace {

class ErrorStackI : public ErrorStack {
public:
    bool write(const Handle<OputStream>& out) override
    {
        try {
            out->write(static_cast<int>(_items.size()));
            for (const Error& e : _items) {
                out->write(e._code);
                out->write(e._suffix);
                out->write(e._reason);
                out->write(e._location);
            }
            return true;
        } catch (const std::exception& ex) {
            UTIL_LOGFMT_WRN("Rpc", "content:write error stack failed, detail:%s", ex.what());
            return false;
        }
    }

    bool read(const Handle<IputStream>& in) override
    {
        try {
            int count = 0;
            in->read(count);
            for (int i = 0; i < count; ++i) {
                Error e;
                in->read(e._code);
                in->read(e._suffix);
                in->read(e._reason);
                in->read(e._location);
                _items.push_back(e);
            }
            return true;
        } catch (const std::exception& ex) {
            UTIL_LOGFMT_WRN("Rpc", "content:read error stack failed, detail:%s", ex.what());
            return false;
        }
    }

    void append(const Error& e) override { _items.push_back(e); }

    String errorCode() override
    {
        if (_items.empty())
            return String();
        String s = rootCauseCode();
        if (_items.size() > 1) {
            s += ".";
            for (size_t i = 1; i < _items.size(); ++i)
                s += _items[i]._suffix;
        }
        return s;
    }

    String rootCauseCode() override
    {
        if (_items.empty())
            return String();
        return String(_items[0]._code) + _items[0]._suffix;
    }

    String backTrace(bool compact) override
    {
        String s;
        for (size_t i = _items.size(); i-- > 0;) {
            const Error& e = _items[i];
            String num = e._code == 0 ? String() : String(e._code);
            char buf[128];
            if (compact)
                snprintf(buf, sizeof(buf), ">>%s%s,%s,%s", num.c_str(), e._suffix.c_str(), e._location.c_str(),
                         e._reason.c_str());
            else
                snprintf(buf, sizeof(buf), "%6s%-4s%-30s %s\n", num.c_str(), e._suffix.c_str(),
                         e._location.c_str(), e._reason.c_str());
            s += buf;
        }
        return s;
    }

    String logInfo(int level) override
    {
        if (_items.empty())
            return String();
        switch (level) {
        case 0:
            return rootCauseCode();
        case 1:
            return errorCode();
        case 2:
            return errorCode() + "|" + rootReason() + "|" + rootLocation();
        default:
            return errorCode() + "|" + backTrace(true);
        }
    }

    String rootReason() override { return _items.empty() ? String() : _items[0]._reason; }
    String rootLocation() override { return _items.empty() ? String() : _items[0]._location; }
    int size() override { return static_cast<int>(_items.size()); }

private:
    std::vector<Error> _items;
};

String baseName(const char* file)
{
    if (!file)
        return String();
    const char* slash = strrchr(file, '/');
    return String(slash ? slash + 1 : file);
}

void insertMissing(StrStrMap& into, const StrStrMap& from)
{
    for (const auto& kv : from)
        into.insert(kv);
}

// The parameters of the call this thread works for, when there is one.
void copyThreadContext(StrStrMap& into)
{
    Handle<CallParams> ctx = ObjectAgent::getErrorContext();
    if (ctx) {
        StrStrMap m;
        ctx->getParams(m);
        insertMissing(into, m);
    }
}

std::mutex __errorsLock;
std::map<long long, Error> __errors;

thread_local Handle<CallParams> t_errorContext;

} // namespace

Handle<CallParams> ObjectAgent::getErrorContext()
{
    return t_errorContext;
}

void ObjectAgent::setErrorContext(const Handle<CallParams>& params)
{
    t_errorContext = params;
}

String ExceptionCodeString(int code)
{
    switch (code) {
    case NetworkException: return "NetworkException";
    case AdapterException: return "AdapterException";
    case LocateException: return "LocateException";
    case TimeoutException: return "TimeoutException";
    case CommonException: return "CommonException";
    case DomainException: return "DomainException";
    default: return String(code);
    }
}

Handle<ErrorStack> ErrorStack::create(const Handle<IputStream>& in)
{
    Handle<ErrorStack> s = new ErrorStackI();
    if (in && !s->read(in))
        return Handle<ErrorStack>();
    return s;
}

CallError::CallError(const Handle<ErrorStack>& stack, const StrStrMap* context) : _stack(stack)
{
    if (_stack)
        copyThreadContext(_context);
    if (context)
        insertMissing(_context, *context);
}

CallError::CallError(const String& suffix, int code, const String& reason, const String& location,
                     const Handle<ErrorStack>& stack, const StrStrMap* context)
{
    build(suffix, code, reason, location, stack, context);
}

CallError::CallError(const String& suffix, int code, const String& reason, const char* file, int line,
                     const Handle<ErrorStack>& stack, const StrStrMap* context)
{
    build(suffix, code, reason, baseName(file) + ":" + String(line), stack, context);
}

void CallError::build(const String& suffix, int code, const String& reason, const String& location,
                      const Handle<ErrorStack>& stack, const StrStrMap* context)
{
    _stack = stack;
    if (_stack) {
        copyThreadContext(_context);
    } else {
        _stack = ErrorStack::create(Handle<IputStream>());
    }
    _stack->append(Error(suffix, code, reason, location));
    if (context)
        insertMissing(_context, *context);
}

String CallError::reason() const { return _stack ? _stack->rootReason() : _reason; }
String CallError::location() const { return _stack ? _stack->rootLocation() : _location; }
String CallError::errorCode() const { return _stack ? _stack->errorCode() : String(); }
String CallError::rootCauseCode() const { return _stack ? _stack->rootCauseCode() : String(); }

String CallError::logInfo(int level) const
{
    String s;
    if (_stack) {
        s = _stack->logInfo(level);
    } else {
        if (level == 0 || _location.empty())
            return _reason;
        s = _reason + ":" + _location;
    }
    if (level >= 2) {
        for (const auto& kv : _context)
            s += "|" + kv.first + ":" + kv.second;
    }
    return s;
}

void CallError::setContext(const StrStrMap& context) { insertMissing(_context, context); }

void writeStrStrMap(const Handle<OputStream>& out, const StrStrMap& map)
{
    out->write(static_cast<int>(map.size()));
    for (const auto& kv : map) {
        out->write(kv.first);
        out->write(kv.second);
    }
}

void readStrStrMap(const Handle<IputStream>& in, StrStrMap& map)
{
    int count = 0;
    in->read(count);
    for (int i = 0; i < count; ++i) {
        String k, v;
        in->read(k);
        in->read(v);
        map[k] = v;
    }
}

bool CallError::writeErrors(const Handle<OputStream>& out) const
{
    try {
        Stream stackBytes;
        bool haveStack = false;
        if (_stack) {
            Handle<OputStream> s = OputStream::create(StreamData);
            if (_stack->write(s)) {
                stackBytes = s->save();
                haveStack = true;
            }
        }
        Stream ctxBytes;
        if (!_context.empty()) {
            Handle<OputStream> s = OputStream::create(StreamData);
            writeStrStrMap(s, _context);
            ctxBytes = s->save();
        }
        out->write(static_cast<int>(haveStack) + static_cast<int>(!_context.empty()));
        if (haveStack) {
            out->write(String("__errors"));
            out->write(stackBytes);
        }
        if (!_context.empty()) {
            out->write(String("__error_context"));
            out->write(ctxBytes);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool CallError::readErrors(const Handle<IputStream>& in)
{
    try {
        if (in->remain() <= 0)
            return true;
        int count = 0;
        in->read(count);
        for (int i = 0; i < count; ++i) {
            String key;
            Stream value;
            in->read(key);
            in->read(value);
            if (key == "__errors" && !_stack) {
                _stack = ErrorStack::create(IputStream::create(value));
            } else if (key == "__error_context" && _context.empty()) {
                readStrStrMap(IputStream::create(value), _context);
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

CallException::CallException(const CallError& error) : _error(error)
{
    _text = _error._stack ? _error._stack->logInfo(2) : _error._reason + ":" + _error._location;
}

CallException::~CallException() {}
const char* CallException::what() const noexcept { return _text.c_str(); }
String CallException::reason() const { return _error.reason(); }
String CallException::location() const { return _error.location(); }

void setError(const Error& e)
{
    std::lock_guard<std::mutex> g(__errorsLock);
    __errors[static_cast<long long>(getTid())] = e;
}

bool getError(Error& e)
{
    std::lock_guard<std::mutex> g(__errorsLock);
    auto it = __errors.find(static_cast<long long>(getTid()));
    if (it == __errors.end())
        return false;
    e = it->second;
    return true;
}

// ------------------------------------------------------------------ factories

#define FACTORY_STACK(ns, name, code, text)                                                             \
    CallError ns::name(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* ctx) \
    {                                                                                                   \
        return CallError("B01", code, text, file, line, stack, ctx);                                    \
    }

FACTORY_STACK(AgentError, Canceled, 411, "agent-error:canceled")
FACTORY_STACK(AgentError, ConnectionClosed, 412, "agent-error:connection closed")
FACTORY_STACK(AgentError, NoConnection, 413, "agent-error:no connection")
FACTORY_STACK(AgentError, NoEndpoints, 414, "agent-error:no endpoints")
FACTORY_STACK(AgentError, DataTooBig, 415, "agent-error:data too big")
FACTORY_STACK(AgentError, Shutdown, 416, "agent-error:shutdown")
FACTORY_STACK(AgentError, RequestTimeout, 418, "agent-error:request timeout")
FACTORY_STACK(AgentError, VersionsError, 419, "agent-error:vers error")
FACTORY_STACK(ServerError, CmdNotFound, 421, "server-error:cmd not found")
FACTORY_STACK(ServerError, InvalidOid, 423, "server-error:invalid oid")
FACTORY_STACK(ServerError, ObjectNotFound, 424, "server-error:object not found")
FACTORY_STACK(ServerError, AdapterNotActivated, 425, "server-error:adapter not activated")
FACTORY_STACK(ServerError, InvalidAdapter, 427, "server-error:invalid adapter")
FACTORY_STACK(BasicError, InvalidOid, 404, "invalid-oid")
FACTORY_STACK(BasicError, DomainBlocked, 405, "domain-blocked-error")

#undef FACTORY_STACK

CallError AgentError::AgentError(const char* file, int line, const String& reason, const StrStrMap* ctx)
{
    return CallError("B01", 410, reason, file, line, Handle<ErrorStack>(), ctx);
}

CallError AgentError::ConnectionClosed(const char* file, int line, const String& reason, const StrStrMap* ctx)
{
    return CallError("B01", 412, reason, file, line, Handle<ErrorStack>(), ctx);
}

CallError AgentError::ProcessVer(const char*, int, const Exception& e, const StrStrMap* ctx)
{
    return CallError("B01", 417, e.reason(), e.location(), Handle<ErrorStack>(), ctx);
}

CallError ServerError::ExecuteError(const char*, int, const Exception& e, const StrStrMap* ctx)
{
    return CallError("B01", 422, e.reason(), e.location(), Handle<ErrorStack>(), ctx);
}

} // namespace Common
