// A cloud service and a client in one process for the proxies' tests: the service application
// serves recording servants through an adapter listening on 127.0.0.1 ("tcp"), the client
// application makes agents to them by name. Both stop with the object.
#pragma once

#include "tests/Common/CommonI/adapter_test_util.h"
#include "tests/support/cloud/mirror_support.h"

namespace cloudtest {

struct Loopback {
    Loopback()
    {
        adapter = server.app->createAdapter("Cloud", false).dynamicCast<Common::AdapterI>();
        adapter->activate(0);
        endpoint = Common::encodeEndpoint(rpctest::listenOn(adapter, "tcp -h 127.0.0.1"), Common::String());
    }
    void serve(const char* name, const Common::Handle<Common::ObjectServer>& servant)
    {
        adapter->addServer(name, servant, false);
    }
    // A private agent of the client to the servant of that name.
    Common::Handle<Common::ObjectAgent> agent(const char* name)
    {
        return client.app->createAgent(Common::String(name) + ":" + endpoint, false);
    }
    // Runs a request on the service's adapter as one from a connection would run; waits for it.
    Common::Handle<rpctest::ResultCollector> dispatch(const Common::String& cmd, const Common::Stream& args,
                                                      const char* name)
    {
        Common::Handle<rpctest::ResultCollector> r = new rpctest::ResultCollector;
        adapter->dispatchRequest(cmd, args, Common::CallParams::create("id", name), r.get());
        EXPECT_TRUE(wexo::test::waitFor([&] { return r->count.load() == 1; }));
        return r;
    }

    rpctest::RpcApp server{"cloud"};
    rpctest::RpcApp client{"client"};
    Common::Handle<Common::AdapterI> adapter;
    Common::String endpoint;
};

} // namespace cloudtest
