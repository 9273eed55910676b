// Two full applications in one process calling each other through the connection and agent
// managers the applications create, activate, tick and shut down.
#include "Common/CommonI/ApplicationI.h"

#include <gtest/gtest.h>

#include <thread>

#include "Common/CommonI/AgentManagerI.h"
#include "Common/CommonI/ConnectionManagerI.h"
#include "tests/Common/CommonI/rpc_test_app.h"
#include "tests/support/test_support.h"

namespace {

using namespace rpctest;

// Accepted transports become connections made by the application, serving "Echo".
class AppServer : public NetReceiver {
public:
    explicit AppServer(const Handle<Application>& app) : _app(app) {}
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& sender) override
    {
        Handle<Connection> c = _app->createConnection("tcp", false, false, -1);
        if (!c || !c->addServer("Echo", echo.get()) || !c->connect(sender))
            return Handle<NetReceiver>();
        accepted++;
        return c->getReceiver();
    }
    Handle<Application> _app;
    Handle<EchoServer> echo = new EchoServer;
    std::atomic<int> accepted{0};
};

Handle<ApplicationI> fullApp(const wexo::test::TempDir& dir, const char* name, const std::string& text)
{
    std::string file = dir.file(std::string(name) + ".cfg");
    if (!wexo::test::writeFile(file, text))
        return Handle<ApplicationI>();
    return Application::create(name, file.c_str(), Handle<NetDriver>(), StrStrMap()).dynamicCast<ApplicationI>();
}

std::string stat(const Handle<ApplicationI>& app, const char* name)
{
    return std::string(app->getStatistic(name).c_str());
}

} // namespace

TEST(ApplicationRpc, TwoApplicationsCallOverTcpAndLeaveNoThread)
{
    // A first thread may start a sanitizer's helper thread: count after one.
    std::thread([] {}).join();
    int threadsBefore = wexo::test::threadCount();
    wexo::test::TempDir dir;
    {
        Handle<ApplicationI> server = fullApp(dir, "Server", "Server.ConnectionManager.ConnectionTimeout=20\n");
        Handle<ApplicationI> client =
            fullApp(dir, "Client", "global.RequestTimeout=7\nClient.ConnectionManager.ConnectionTimeout=30\n");
        ASSERT_TRUE(server && client);
        ASSERT_TRUE(server->getConnectionManager() && server->getAgentManager());

        // Not active yet: the connection manager makes no connection.
        EXPECT_FALSE(server->createConnection("tcp", false, false, -1));
        server->_watchDogStepMs = client->_watchDogStepMs = 10;
        ASSERT_TRUE(server->activate());
        ASSERT_TRUE(client->activate());
        // The first configuration pass reached both managers, from each application's own file.
        EXPECT_EQ(stat(server, "ConnectionManager.ConnectionTimeout"), "20000");
        EXPECT_EQ(stat(client, "ConnectionManager.ConnectionTimeout"), "30000");
        EXPECT_EQ(stat(client, "AgentManager.RequestTimeout"), "7000");
        EXPECT_GT(wexo::test::threadCount(), threadsBefore);

        Handle<AppServer> accept = new AppServer(server);
        Handle<NetSender> listener;
        int port = 0;
        for (int attempt = 0; attempt < 5 && !listener; ++attempt) {
            port = wexo::test::freeLoopbackPort();
            listener = server->getDriver()->listen("tcpp", "127.0.0.1", port, accept.get(), false);
        }
        ASSERT_TRUE(listener);

        Handle<ConnectionI> conn =
            client->getConnectionManager()->getConnection("tcp -h 127.0.0.1 -p " + String(port), true);
        ASSERT_TRUE(conn);
        Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
        ASSERT_TRUE(agent);
        for (int i = 0; i < 3; ++i) {
            Stream payload = pattern(100 + i * 1000, i), echoed;
            Handle<IputStream> in;
            ASSERT_EQ(agent->ex_sync("echo.Echo.Test", echoArgs(payload), in, Handle<CallParams>(),
                                     Handle<LogContext>()),
                      0);
            ASSERT_TRUE(in);
            in->read(echoed);
            EXPECT_TRUE(echoed == payload);
        }
        EXPECT_EQ(accept->accepted.load(), 1);
        EXPECT_EQ(accept->echo->executed.load(), 3);
        EXPECT_EQ(client->getConnectionManager()->outCount(), 1u);
        EXPECT_EQ(server->getConnectionManager()->inCount(), 1u);

        // Shared agents come from the agent manager's cache; private ones are new each time.
        Handle<ObjectAgent> shared = client->createAgent("Echo:tcp -h 127.0.0.1 -p " + String(port), true);
        ASSERT_TRUE(shared);
        EXPECT_EQ(client->createAgent("Echo:tcp -h 127.0.0.1 -p " + String(port), true).get(), shared.get());
        Handle<ObjectAgent> own = client->createAgent("Echo:tcp -h 127.0.0.1 -p " + String(port), false);
        ASSERT_TRUE(own);
        EXPECT_NE(own.get(), shared.get());
        {
            nettest::LogCapture log;
            EXPECT_FALSE(client->createAgent(":", false));
            EXPECT_TRUE(log.contains("content:ApplicationI::createAgent invalid objectId::"));
            EXPECT_FALSE(client->createAgent(":", true));
            EXPECT_TRUE(log.contains("content:AgentManagerI::createAgent invalid objectId::"));
        }

        // Deactivation closes the connections; the server side sees its connection go.
        client->deactivate();
        EXPECT_EQ(client->getConnectionManager()->outCount(), 0u);
        EXPECT_FALSE(client->createConnection("tcp", false, false, -1));
        EXPECT_TRUE(waitFor([&] { return server->getConnectionManager()->inCount() == 0; }));

        agent = 0;
        shared = 0;
        own = 0;
        conn = 0;
        listener->close();
        client->shutdown();
        server->shutdown();
        EXPECT_TRUE(server->isShutdown() && client->isShutdown());
        // The managers (which hold the application) are gone with the shutdown.
        EXPECT_FALSE(server->getConnectionManager() || server->getAgentManager() || server->getEventManager());
        EXPECT_FALSE(client->createConnection("tcp", false, false, -1));

        // Nothing else holds the applications any more (no cycle through the managers).
        accept = 0;
        for (ApplicationI* app : {server.get(), client.get()}) {
            EXPECT_EQ(app->__incRefCnt(), 1);
            app->__decRefCnt();
        }
    }
    EXPECT_TRUE(waitFor([&] { return wexo::test::threadCount() <= threadsBefore; }))
        << wexo::test::threadCount() << " threads, " << threadsBefore << " before";
}
