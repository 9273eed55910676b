// The pattern every generated proxy follows, written once: the per-operation callback sends the
// request (version list, inputs, log context), sends again with a version from the server's list
// after a version answer (three requests at most), and hands every other result to the caller;
// proxyEnd decodes a reply through the reply processing of ObjectAgent.
// Threads: a callback is started on the caller's thread and, after a version answer, on the
// thread that delivers the reply; the call layer delivers one result per request, so no lock.
#pragma once

#include "Common/CallError.h"
#include "Common/CallParams.h"
#include "Common/Rpc.h"

namespace Common {

// The version to send: the smaller of the stored list's next entry and the newest this proxy
// knows; a negative one throws the version error before anything is sent.
short proxyVersion(const Agent& agent, const char* cmd, short newest);

class ProxyAsync : public AgentAsync {
public:
    ProxyAsync(const Agent& agent, const char* cmd, const Handle<AgentAsync>& caller, const Handle<CallParams>& params,
               const Handle<Shared>& userdata);
    ~ProxyAsync() override;
    void start();
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>& userdata) override;

    // Records one input in the request's log context (mask mode 0).
    static void contextValue(const Handle<LogContext>& ctx, const char* key, const String& value);
    static void contextValue(const Handle<LogContext>& ctx, const char* key, bool value);
    static void contextValue(const Handle<LogContext>& ctx, const char* key, int value);

protected:
    // The newest version this proxy knows of the operation.
    virtual short newestVersion() const { return 0; }
    // Writes the inputs of the chosen version and records them in the log context.
    virtual void writeInputs(short version, const Handle<OputStream>& out, const Handle<LogContext>& ctx) = 0;

    Agent _agent;
    const char* _cmd;
    Handle<AgentAsync> _caller;
    Handle<CallParams> _params;
    Handle<Shared> _userdata;
    int _retries = 0;
};

// Decodes the reply of one operation: errors become a thrown CallException, a reply of a known
// version (0 .. newest) is read by `read` (given the version), then the trailer; every failure
// passes through processFinal before it is thrown on.
template <class F>
void proxyEnd(const char* cmd, int rslt, const Handle<IputStream>& in, short newest, F read)
{
    try {
        CallError error;
        if (ObjectAgent::processException(rslt, in, error))
            throw CallException(error);
        if ((rslt >> 16) != 0)
            assertPrint("(__rslt>>16) == 0", __FILE__, __LINE__);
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

// Reads one output and records it under "rpc_out.<name>".
void proxyOut(const Handle<IputStream>& in, const char* key, String& value);
void proxyOut(const Handle<IputStream>& in, const char* key, int& value);
void proxyOut(const Handle<IputStream>& in, const char* key, StrVec& value);

} // namespace Common
