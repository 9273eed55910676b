// The swap exchange over "sudp" with 20 % of the service's datagrams lost each way, in real
// time (CTest runs it alone, under the measured_call lock): 1,000 echo calls through the exchange,
// each answered once, within 60 s; then restarts of the service that keep the sessions (the calls
// go on) or lose them (the exchange fails with a token error).
#include "tests/arc/Client/cloud_client_util.h"

#include <chrono>

#include "tests/support/test_support.h"

namespace {

using namespace svctest;
using cloudtest::CloudService;

TEST(CloudSwapLoss, ThousandEchoCallsThroughTheExchangeAtTwentyPercentLoss)
{
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    const std::string block = wexo::test::freeLoopbackBlock(port);
    ASSERT_FALSE(block.empty());
    cloudtest::CloudConfig c = config();
    c.host = block + ".2";
    c.listen = {"sudp"};
    CloudService svc(c);
    std::string why;
    ASSERT_TRUE(svc.start(&why)) << why;
    svc.setLoss(200);

    Peer peer;
    Session alice;
    ASSERT_TRUE(login(peer, svc, bracket("username", "alice"), "s1", passwordOf("alice"), alice, &why)) << why;
    alice.entry->setRqstTimeout(60);
    // Before the client, which may still answer calls as it goes.
    std::mutex mu;
    std::map<int, int> answers; // call -> answers with its own payload
    int wrong = 0;
    std::atomic<int> done{0};
    cloudtest::SwapClient client(alice.entry, alice.uid, alice.sid);
    client.start();

    // False when the calls in flight stop being answered.
    auto issue = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            // At most 32 waiting, as a client with a steady stream of calls would have.
            if (!wexo::test::waitFor([&] { return i - done.load() < 32; }, 60000))
                return false;
            const std::string payload = "call " + std::to_string(i);
            client.call("#Echo", "echo.Echo.Cloud", cloudtest::echoArgs(payload),
                        [&, i, payload](int rslt, const Stream& reply) {
                            std::string got;
                            std::lock_guard<std::mutex> g(mu);
                            if (cloudtest::echoReply(rslt, reply, got) && got == payload)
                                ++answers[i];
                            else
                                ++wrong;
                            ++done;
                        });
        }
        return true;
    };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(issue(0, 1000)) << done.load() << " answered";
    ASSERT_TRUE(wexo::test::waitFor([&] { return done.load() >= 1000; }, 60000)) << done.load() << " answered";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 60.0);
    {
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(answers.size(), 1000u);
        for (const auto& [i, n] : answers)
            EXPECT_EQ(n, 1) << i;
    }
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(svc.echoed("call " + std::to_string(i)), 1) << i;
    RecordProperty("seconds", std::to_string(seconds));

    // A restart that keeps the sessions: the exchange goes on.
    ASSERT_TRUE(svc.restart(true));
    svc.setLoss(200);
    ASSERT_TRUE(issue(1000, 1020)) << done.load() << " answered";
    EXPECT_TRUE(wexo::test::waitFor([&] { return done.load() >= 1020; }, 60000)) << done.load() << " answered";
    // One that loses them: the next exchange meets a token error.
    ASSERT_TRUE(svc.restart(false));
    EXPECT_TRUE(wexo::test::waitFor([&] { return client.lastFailure().compare(0, 12, "token-error:") == 0; }, 60000))
        << client.lastFailure();
    client.stop();
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(wrong, 0);
}

} // namespace
