// The login client in real time (CTest runs it alone, under the measured_call lock): through the
// service's router to its entry over "sudp" with 20 % of the service's datagrams lost each way,
// it fetches the app configuration and logs in within 30 s, and 1,000 calls through the swap-calls
// exchange are each answered once within 60 s.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/arc/Client/Client/client_agent_util.h"

namespace {

using namespace clienttest;

// The service behind its router on a loopback block of its own, its entries direct on "sudp".
cloudtest::CloudConfig sudpConfig()
{
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    const std::string block = wexo::test::freeLoopbackBlock(port);
    cloudtest::CloudConfig c = svctest::config();
    c.host = block.empty() ? std::string() : block + ".2";
    c.listen = {"sudp"};
    return c;
}

TEST(ClientLoss, LoginsWithinThirtySecondsAtTwentyPercentLoss)
{
    cloudtest::CloudConfig c = sudpConfig();
    ASSERT_FALSE(c.host.empty());
    cloudtest::CloudService svc(c, true);
    svc.setEntriesByRouter(false);
    std::string why;
    ASSERT_TRUE(svc.start(&why)) << why;
    svc.setLoss(200);

    Handle<RecordingListener> listener = new RecordingListener;
    const auto t0 = std::chrono::steady_clock::now();
    Handle<Client::Client> client = Client::create(svc.routerId().c_str(), svc.entryId("sudp").c_str(),
                                                   c.appKey.c_str(), {}, {}, Stream(), listener.get(), "");
    ASSERT_TRUE(client);
    Closer closer{client};
    client->startConnect("username:alice", "s1", svctest::passwordOf("alice").c_str());
    ASSERT_TRUE(waitFor([&] { return listener->lastStatus().first == Client::StatusLogined; }, 30000))
        << listener->lastStatus().first << "/" << listener->lastStatus().second;
    const auto s = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 30000);
    EXPECT_EQ(svc.sessions("alice").size(), 1u);
    EXPECT_EQ(std::string(client->getCc().c_str()), "86");
    RecordProperty("login_ms", std::to_string(s));
    // The router the client went through is among those it learnt.
    EXPECT_NE(std::string(client->getRouterInfo().c_str()), "");
}

TEST(ClientLoss, AThousandCallsThroughTheExchangeAreAnsweredOnceWithinSixtySecondsAtTwentyPercentLoss)
{
    cloudtest::CloudConfig c = sudpConfig();
    ASSERT_FALSE(c.host.empty());
    cloudtest::CloudService svc(c, true);
    svc.setEntriesByRouter(false);
    std::string why;
    ASSERT_TRUE(svc.start(&why)) << why;
    Handle<RecordingListener> listener = new RecordingListener;
    Handle<Client::Client> client = Client::create(svc.routerId().c_str(), svc.entryId("sudp").c_str(),
                                                   c.appKey.c_str(), {}, {}, Stream(), listener.get(), "");
    ASSERT_TRUE(client);
    Closer closer{client};
    client->setAliveEnable(false, 0);
    client->startConnect("username:alice", "s1", svctest::passwordOf("alice").c_str());
    ASSERT_TRUE(waitFor([&] { return listener->lastStatus().first == Client::StatusLogined; }, 30000));
    svc.setLoss(200);
    Handle<Common::ObjectAgent> agent = client->createAgent("#Echo", true);
    Handle<Results> r = new Results;
    const int calls = 1000;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        echo(agent, r, i, "l" + std::to_string(i));
    EXPECT_TRUE(waitFor([&] { return r->calls() == calls; }, 60000)) << r->calls();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    int answered = 0;
    for (int i = 0; i < calls; ++i) {
        ASSERT_LE(r->count(i), 1) << i;
        answered += r->first(i).payload == "l" + std::to_string(i);
        EXPECT_LE(svc.echoed("l" + std::to_string(i)), 1) << i;
    }
    EXPECT_EQ(answered, calls);
    RecordProperty("calls_ms", std::to_string(ms));
}

} // namespace
