// Helpers of the adapter and locator tests: a servant that answers "call.Obj.Test" with its
// payload (recording each call's magic and setting a reply parameter), a Locator servant with
// a table of answers, and an adapter of an RpcApp listening on 127.0.0.1.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/CommonI/AdapterEndpointI.h"
#include "Common/CommonI/AdapterI.h"
#include "tests/Common/CommonI/call_test_util.h"
#include "tests/Common/CommonI/rpc_test_app.h"

namespace rpctest {

class ObjServant : public ObjectServer {
public:
    bool __ex(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in) override
    {
        if (cmd != "call.Obj.Test")
            return false;
        Stream payload;
        in->read(payload);
        {
            std::lock_guard<std::mutex> g(mu);
            magics.push_back(call->getMagic());
        }
        call->setParams(CallParams::create("served-by", "obj"));
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(payload);
        call->cmdResult(0, out);
        return true;
    }
    std::vector<Stream> all()
    {
        std::lock_guard<std::mutex> g(mu);
        return magics;
    }
    std::mutex mu;
    std::vector<Stream> magics;
};

// Answers locateAdapter and locateObject from its table (result false, with a reason, for an
// unknown name); objects are served by the adapter "server.Test".
class LocatorServant : public ObjectServer {
public:
    bool __ex(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in) override
    {
        bool object = cmd == "locateObject.Locator.Common";
        if (cmd != "locateAdapter.Locator.Common" && !object)
            return false;
        String name;
        in->read(name);
        StrVec endpoints;
        {
            std::lock_guard<std::mutex> g(mu);
            requests[name]++;
            params.push_back(call->getParams());
            auto it = table.find(name);
            if (it != table.end())
                endpoints = it->second;
        }
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(!endpoints.empty());
        __write_StrVec(out, endpoints);
        if (object)
            __write_StrVec(out, StrVec(endpoints.size(), String("server.Test")));
        out->write(static_cast<int>(endpoints.size()));
        if (endpoints.empty())
            call->setReason("adapter-error:not found");
        call->cmdResult(0, out);
        return true;
    }
    int count(const String& adapterId)
    {
        std::lock_guard<std::mutex> g(mu);
        return requests[adapterId];
    }
    std::mutex mu;
    std::map<String, StrVec> table;
    std::map<String, int> requests;
    std::vector<Handle<CallParams>> params;
};

inline Endpoint endpointOf(const String& text)
{
    Endpoint ep;
    decodeEndpoint(text, ep);
    return ep;
}

// Makes the adapter listen on one more endpoint; the endpoint it listens on (empty protocol when
// it does not).
inline Endpoint listenOn(const Handle<AdapterI>& adapter, const String& text, Handle<AdapterEndpointI>* made = nullptr)
{
    Handle<AdapterEndpointI> ep = new AdapterEndpointI(adapter, endpointOf(text));
    {
        RecLock l(adapter.get());
        adapter->_endpoints.push_back(ep);
    }
    if (made)
        *made = ep;
    Endpoint actual;
    if (!ep->getEndpoint(actual))
        actual.protocol = String();
    return actual;
}

// Collects the answer of a locally dispatched request.
class ResultCollector : public ResultReceiver {
public:
    void onResult(const Handle<ServerCall>&, int r, const Stream& reply) override
    {
        std::lock_guard<std::mutex> g(mu);
        data = reply;
        rslt = r;
        count++;
    }
    // The error of an error answer (reason, context).
    CallError error()
    {
        std::lock_guard<std::mutex> g(mu);
        CallError e;
        ObjectAgent::processException(rslt.load(), IputStream::create(data), e);
        return e;
    }
    std::mutex mu;
    Stream data;
    std::atomic<int> rslt{-1};
    std::atomic<int> count{0};
};

// A TCP listener on 127.0.0.1 for tests that need a port that accepts.
inline int boundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A TCP socket listening on 127.0.0.1 at the port (0: any); -1 on failure.
inline int occupy(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace rpctest
