// wexo-router-peer: one process of the overlay as the cloud session starts it: an application
// "Client" whose network driver is a router client, started from the router object id alone
// (its routers come from the server-group load).
//
//   wexo-router-peer serve OID          an adapter on "svarc" port 40 over the listen routers;
//                                       prints "ready HOST" (its overlay host) and serves until
//                                       its standard input ends
//   wexo-router-peer call OID HOST N    N echo calls to obj on HOST port 40; a failed call is
//                                       tried again (for up to 60 s); prints "progress K"
//                                       every 1000, "resumed I" when call I went through after
//                                       a failure, and "calls N" at the end
//
// Exit status 0 when done, 1 on a failure (the reason on standard error), 2 on a usage error.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Common/CommonI/ApplicationI.h"
#include "Router/RouterClientI.h"
#include "tools/echo_servant.h"

namespace {

using namespace Common;

int usage(const char* why)
{
    std::fprintf(stderr, "wexo-router-peer: %s\nusage: wexo-router-peer serve OID | call OID HOST N\n", why);
    return 2;
}

// Waits until the condition holds or the time is up.
template <typename F>
bool within(int ms, F done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool echo(const Handle<ObjectAgent>& agent, int i, String& reason)
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(static_cast<short>(1));
    out->write(static_cast<short>(0));
    const std::string text = "call " + std::to_string(i);
    out->write(Stream(text.data(), static_cast<int>(text.size())));
    Handle<IputStream> in;
    CallError error;
    if (agent->ex_sync("call.Obj.Test", out, in, Handle<CallParams>(), error, Handle<LogContext>()) != 0) {
        reason = error._reason;
        return false;
    }
    Stream back;
    in->read(back);
    if (back != Stream(text.data(), static_cast<int>(text.size()))) {
        reason = "wrong echo";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage("a mode and a router object id expected");
    const std::string mode = argv[1];
    if (mode != "serve" && !(mode == "call" && argc == 5)) return usage("bad arguments");
    Handle<RouterClient> client = RouterClient::create(Handle<NetDriver>());
    Handle<Application> app = Application::create("Client", "", client, StrStrMap());
    if (!app || !app->activate() || !client->start(app, argv[2], Stream())) {
        std::fprintf(stderr, "wexo-router-peer: start failed\n");
        return 1;
    }
    Handle<RouterClientI> impl = client.dynamicCast<RouterClientI>();
    int status = 0;
    if (mode == "serve") {
        app->setConfig("global.Srv.Endpoints", "svarc -h -1 -p 40;");
        Handle<Adapter> adapter = app->createAdapter("Srv", false);
        String host;
        if (adapter) adapter->addServer("obj", new wexo::tools::EchoServant, false);
        if (!adapter || !adapter->activate(0) || !within(30000, [&] {
                if (!impl->findPortReceiver(40)) return false;
                host = impl->getLocalHost();
                // "0.0" until a router has given this client its id.
                return host.find(".") > 0 && !host.subequ(0, "0.");
            })) {
            std::fprintf(stderr, "wexo-router-peer: no listener (host %s, routers: %s)\n", impl->getLocalHost().c_str(),
                         impl->getConfig("RouterClient.ConnectedRouters").c_str());
            status = 1;
        } else {
            std::printf("ready %s\n", host.c_str());
            std::fflush(stdout);
            char buf[64];
            while (read(0, buf, sizeof buf) > 0) {
            }
        }
        if (adapter) adapter->deactivate();
    } else {
        const int count = std::atoi(argv[4]);
        Handle<ObjectAgent> agent = app->createAgent(String("obj:svarc -h ") + argv[3] + " -p 40", true);
        for (int i = 0; agent && i < count && status == 0; ++i) {
            String reason;
            auto failedSince = std::chrono::steady_clock::now();
            bool failed = false;
            while (!echo(agent, i, reason)) {
                failed = true;
                if (std::chrono::steady_clock::now() - failedSince > std::chrono::seconds(60)) {
                    std::fprintf(stderr, "wexo-router-peer: call %d failed: %s\n", i, reason.c_str());
                    status = 1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (status == 0 && failed) {
                std::printf("resumed %d\n", i);
                std::fflush(stdout);
            }
            if (status == 0 && (i + 1) % 1000 == 0) {
                std::printf("progress %d\n", i + 1);
                std::fflush(stdout);
            }
        }
        if (!agent) status = 1;
        if (status == 0) std::printf("calls %d\n", count);
    }
    std::fflush(stdout);
    if (Handle<ApplicationI> a = app.dynamicCast<ApplicationI>()) a->shutdown();
    impl->onShutdown();
    return status;
}
