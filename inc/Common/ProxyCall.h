// The pattern every generated proxy and skeleton follows, written once.
// Proxy: the per-operation callback sends the request (version list, inputs, log context), sends
// again after a version answer (three requests at most), and hands every other result to the
// caller; proxyEnd and its bool forms decode a reply through the reply processing of ObjectAgent.
// Two error styles: call errors (CallException, versionError's 419 "B01" with "rpc_cmd") and
// plain exceptions (Exception "agent-error:vers error", no location), as an interface declares.
// Skeleton: serverVersion0 answers a request of another version, serverEnd writes the answer.
// Threads: a callback is started on the caller's thread and, after a version answer, on the
// thread that delivers the reply; the call layer delivers one result per request, so no lock.
// A skeleton's <op>_end may run on any thread, once per call (the call refuses a second answer).
#pragma once

#include "Common/CallError.h"
#include "Common/CallParams.h"
#include "Common/CommonTypes.h"
#include "Common/Rpc.h"

namespace Common {

// How an interface reports its failures.
enum class ProxyStyle { CallError, Exception };

// The version failure of a style for the command: a CallException over versionError, or the
// plain Exception "agent-error:vers error" with no location.
[[noreturn]] void throwVersionError(ProxyStyle style, const char* cmd);

// The version to send: the smaller of the stored list's next entry and the newest this proxy
// knows; a negative one throws the version error before anything is sent. The list is read
// from a copy of the agent's, so calls on other threads never move each other's position;
// `list` (when given) receives that copy, positioned after the entry taken.
short proxyVersion(const Agent& agent, const char* cmd, short newest);
short proxyVersion(ObjectAgent* agent, const char* cmd, short newest, ProxyStyle style, Handle<VerListI>* list);

class ProxyAsync : public AgentAsync {
public:
    // Over a typed agent: a null one fails with "null agent" (the framework's own proxies).
    ProxyAsync(const Agent& agent, const char* cmd, const Handle<AgentAsync>& caller, const Handle<CallParams>& params,
               const Handle<Shared>& userdata);
    // Over a plain handle, as generated proxies hold it: an empty one fails with "null pointer"
    // and the call stack.
    ProxyAsync(const Handle<ObjectAgent>& agent, ProxyStyle style, const char* cmd, const Handle<AgentAsync>& caller,
               const Handle<CallParams>& params, const Handle<Shared>& userdata);
    ~ProxyAsync() override;
    void start();
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>& userdata) override;

    // Records one input in the request's log context (mask mode 0).
    static void contextValue(const Handle<LogContext>& ctx, const char* key, const String& value);
    static void contextValue(const Handle<LogContext>& ctx, const char* key, bool value);
    static void contextValue(const Handle<LogContext>& ctx, const char* key, int value);
    static void contextValue(const Handle<LogContext>& ctx, const char* key, long long value);
    static void contextValue(const Handle<LogContext>& ctx, const char* key, const StrStrMap& value);
    static void contextValue(const Handle<LogContext>& ctx, const char* key, const StrSet& value);
    static void contextValue(const Handle<LogContext>& ctx, const char* key, const StrVec& value);
    // A secret: only "***" enters the context, whatever the value.
    static void contextSecret(const Handle<LogContext>& ctx, const char* key);

protected:
    // The newest version this proxy knows of the operation.
    virtual short newestVersion() const { return 0; }
    // Writes the inputs of the chosen version and records them in the log context.
    virtual void writeInputs(short version, const Handle<OputStream>& out, const Handle<LogContext>& ctx) = 0;
    // The copy of the agent's version list this request was sent under (empty when none was held),
    // positioned after the operation's own entry: versioned inputs read their entries from it.
    const Handle<VerListI>& sentList() const { return _sentList; }

    Agent _agent;
    bool _plainHandle = false;
    ProxyStyle _style = ProxyStyle::CallError;
    const char* _cmd;
    Handle<AgentAsync> _caller;
    Handle<CallParams> _params;
    Handle<Shared> _userdata;
    Handle<VerListI> _sentList;
    int _retries = 0;
    // Set by interfaces that send no log context: writeInputs then gets an empty handle.
    bool _emptyContext = false;

private:
    ObjectAgent* agent() const;
};

// Decodes the reply of one operation: errors become a thrown CallException, a reply of a known
// version (0 .. newest) is read by `read` (given the version), then the trailer; every failure
// passes through processFinal before it is thrown on. The assertion report names the caller's
// file and line.
template <class F>
void proxyEnd(const char* cmd, int rslt, const Handle<IputStream>& in, short newest, F read,
              const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    try {
        CallError error;
        if (ObjectAgent::processException(rslt, in, error))
            throw CallException(error);
        if ((rslt >> 16) != 0)
            assertPrint("(__rslt>>16) == 0", file, line);
        if (rslt < 0 || rslt > newest)
            throw CallException(ObjectAgent::versionError(cmd));
        read(static_cast<short>(rslt));
        ObjectAgent::processFinal(in);
    } catch (const CallException& e) {
        ObjectAgent::processFinal(e);
        throw;
    } catch (const Exception& e) {
        ObjectAgent::processFinal(e);
        throw;
    }
}

// The <op>_end of the call-error style: the bool result, then the outputs through `read` (given
// the version); false on any failure, whose reason ObjectAgent::getLastReason then gives (the
// thread's last call record also keeps the error stack and context). Outputs read before a
// failure keep what was read.
template <class F>
bool proxyEndBool(const char* cmd, int rslt, const Handle<IputStream>& in, short newest, F read,
                  const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    bool result = false;
    try {
        proxyEnd(
            cmd, rslt, in, newest,
            [&](short version) {
                __read_value(in, result);
                read(version);
            },
            file, line);
    } catch (const CallException&) {
        return false;
    } catch (const Exception&) {
        return false;
    }
    return result;
}

// The <op>_end of the exception style: error results through processFirst (a plain Exception
// with the server's reason and location), any result other than 0 a version failure (kind 1
// reported as an assertion first), then the bool result and the outputs through `read`, then the
// trailer; false on any failure, recorded by processFinal for ObjectAgent::getLastReason.
template <class F>
bool proxyEndPlain(int rslt, const Handle<IputStream>& in, F read, const char* file = __builtin_FILE(),
                   int line = __builtin_LINE())
{
    bool result = false;
    try {
        ObjectAgent::processFirst(rslt, in);
        if ((rslt >> 16) != 0)
            assertPrint("(__rslt>>16) == 0", file, line);
        if (rslt != 0)
            throw Exception("agent-error:vers error");
        __read_value(in, result);
        read();
        ObjectAgent::processFinal(in);
    } catch (const Exception& e) {
        ObjectAgent::processFinal(e);
        return false;
    }
    return result;
}

// The synchronous form of the exception style: at most three attempts, each writing the version
// list (1, 0) and the inputs (`write`) and waiting in ex_sync; a reply of kind 0 must be of
// version 0 and gives the bool and the outputs (`read`); any other kind counts as a version
// answer (reported as an assertion unless it is 1), and a third one is a version failure. False
// on any failure, recorded by processFinal.
template <class W, class R>
bool proxySyncPlain(const Handle<ObjectAgent>& agent, const char* cmd, const Handle<CallParams>& params, W write,
                    R read, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    try {
        for (int attempt = 0;; ++attempt) {
            ObjectAgent* target = agent.operator->();
            Handle<OputStream> out = OputStream::create(StreamData);
            proxyVersion(target, cmd, 0, ProxyStyle::Exception, nullptr);
            out->write(static_cast<short>(1));
            out->write(static_cast<short>(0));
            write(out);
            Handle<IputStream> in;
            int rslt = target->ex_sync(cmd, out, in, params, Handle<LogContext>());
            if ((rslt >> 16) == 0) {
                if (rslt != 0)
                    throw Exception("agent-error:vers error");
                bool result = false;
                __read_value(in, result);
                read(in);
                ObjectAgent::processFinal(in);
                return result;
            }
            if ((rslt >> 16) != 1)
                assertPrint("(__rslt>>16) == 1", file, line);
            if (attempt >= 2)
                throw Exception("agent-error:vers error");
        }
    } catch (const Exception& e) {
        ObjectAgent::processFinal(e);
        return false;
    }
}

// Reads one output and records it under "rpc_out.<name>".
void proxyOut(const Handle<IputStream>& in, const char* key, String& value);
void proxyOut(const Handle<IputStream>& in, const char* key, int& value);
void proxyOut(const Handle<IputStream>& in, const char* key, StrVec& value);
// Records an output read otherwise; a secret output enters the context as "***".
void proxyOutContext(const char* key, const String& value);
void proxyOutContext(const char* key, long long value);
void proxyOutSecret(const char* key);

// Skeleton side. The caller's first version, peeked: when it is not 0 (an empty list counts as
// another version) the call is answered 0x10000 with the list (1, 0) and the result is false; the
// servant is then not called. A call without a list counts as version 0.
bool serverVersion0(const Handle<ServerCall>& call);

// Answers a call from <op>_end: the call's version taken from its list (0 without one); at 0 the
// bool result and the outputs written by `write`, with result word 0; at any other version that
// version as the result word and nothing after the codec byte.
template <class F>
void serverEnd(const Handle<ServerCall>& call, bool ret, F write)
{
    Handle<VerListI> list = call->verList();
    short version = list ? list->ver(true) : 0;
    Handle<OputStream> out = OputStream::create(StreamData);
    if (version == 0) {
        out->write(ret);
        write(out);
    }
    call->cmdResult(version, out);
}

} // namespace Common
