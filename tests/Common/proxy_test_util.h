// A scripted object agent for proxy tests: it keeps each request's bytes and log context and
// answers with the next scripted result (asynchronously or through ex_sync), storing the list
// of a version answer as the call layer does; and a caller that keeps the result it gets.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "Common/CallParams.h"
#include "Common/Rpc.h"

namespace proxytest {

using namespace Common;

// Answers each request with the next scripted result; a version answer stores its list as the
// call layer does.
class ScriptedAgent : public ObjectAgent {
public:
    struct Answer {
        int rslt;
        std::vector<short> versions; // for a version answer
        Stream reply;
    };
    Handle<VerListI> verList(const String& cmd) override
    {
        auto it = lists.find(cmd);
        return it == lists.end() ? Handle<VerListI>() : it->second;
    }
    void ex_async(const Handle<AgentAsync>& async, const String& cmd, const Handle<OputStream>& out,
                  const Handle<CallParams>&, const Handle<Shared>& userdata, const Handle<LogContext>& ctx) override
    {
        int rslt = 0;
        Stream reply;
        if (take(cmd, out, ctx, rslt, reply))
            async->cmdResult(rslt, IputStream::create(reply), userdata);
    }
    // The throwing form: error results become the exception processFirst makes of them.
    int ex_sync(const String& cmd, const Handle<OputStream>& out, Handle<IputStream>& in, const Handle<CallParams>&,
                const Handle<LogContext>& ctx) override
    {
        syncContexts.push_back(ctx);
        int rslt = 0;
        Stream reply;
        if (!take(cmd, out, ctx, rslt, reply))
            throw Exception("agent-error:no answer");
        in = IputStream::create(reply);
        return processFirst(rslt, in);
    }
    // No answer left: -1 with a network error, as a call that found no connection.
    int ex_sync(const String& cmd, const Handle<OputStream>& out, Handle<IputStream>& in, const Handle<CallParams>&,
                CallError& error, const Handle<LogContext>& ctx) override
    {
        syncContexts.push_back(ctx);
        int rslt = 0;
        Stream reply;
        if (!take(cmd, out, ctx, rslt, reply)) {
            error = CallError("B01", 410, "agent-error:no answer", __FILE__, __LINE__, Handle<ErrorStack>(), nullptr);
            return -1;
        }
        in = IputStream::create(reply);
        return rslt;
    }
    // Records the request and takes the next answer; a version answer's reply is its list.
    bool take(const String& cmd, const Handle<OputStream>& out, const Handle<LogContext>& ctx, int& rslt,
              Stream& reply)
    {
        requests.push_back(out->save());
        contexts.push_back(ctx ? ctx->fields() : StrStrMap());
        if (answers.empty())
            return false;
        Answer a = answers.front();
        answers.pop_front();
        rslt = a.rslt;
        reply = a.reply;
        if ((a.rslt >> 16) == 1) {
            Handle<VerListI> list = new VerListI(a.versions);
            lists[cmd] = list;
            Handle<OputStream> body = OputStream::create(StreamData);
            list->write(body);
            reply = body->save();
        }
        return true;
    }
    std::deque<Answer> answers;
    std::map<String, Handle<VerListI>> lists;
    std::vector<Stream> requests;
    std::vector<StrStrMap> contexts;
    std::vector<Handle<LogContext>> syncContexts;
};

class Caller : public AgentAsync {
public:
    void cmdResult(int r, const Handle<IputStream>& in, const Handle<Shared>& ud) override
    {
        rslt = r;
        reply = in;
        userdata = ud;
        count++;
    }
    int rslt = -1;
    int count = 0;
    Handle<IputStream> reply;
    Handle<Shared> userdata;
};

} // namespace proxytest
