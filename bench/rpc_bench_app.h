// A full RPC application for the benchmarks: its run1 thread ticks the event, agent and
// connection managers; a listener, when one is set, closes before the application shuts down.
#pragma once

#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/ConnectionManagerI.h"

namespace wexo::bench {

struct RpcBenchApp {
    explicit RpcBenchApp(const char* name)
    {
        using namespace Common;
        app = Application::create(name, "", Handle<NetDriver>(), StrStrMap()).dynamicCast<ApplicationI>();
        if (app && app->activate())
            conns = app->getConnectionManager();
    }
    ~RpcBenchApp()
    {
        if (listener)
            listener->close();
        if (app)
            app->shutdown();
    }
    Common::Handle<Common::ApplicationI> app;
    Common::Handle<Common::ConnectionManagerI> conns;
    Common::Handle<Common::NetSender> listener;
};

} // namespace wexo::bench
