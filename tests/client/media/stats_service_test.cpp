// The realtime statistics service on a real ZeroMQ socket, asked by a pyzmq
// REQ client: replies, "over", local endpoints only, and the thread's end
// when statistics go off.
// wexo:sanitize
#include <gtest/gtest.h>

#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "client/media/actor_list.h"
#include "tests/support/test_support.h"
#include "tests/utils/plon/plon_log_capture.h"

namespace {

using tvmc::ActorList;

// Waits up to ms for cond.
template <typename F> bool waitFor(F cond, int ms = 5000)
{
    // The steady clock keeps the limit independent of changes to the system time. The condition is
    // tested before the deadline, so it runs at least once and a late success still counts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class StatsServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list gets a second pointer built from the raw one, so the reference count has to
        // live in the actor for both owners to agree.
        local = fenra::_SharedPtr<tvmc::LocalActor>::adopt(new tvmc::LocalActor("alice"));
        // This room name is what the statistics tool's output is checked for further down.
        local->update("room7", 1, false, false);
        list.AddActor("alice", tvmc::ActorPtr(local.get()));
    }
    void TearDown() override { list.Clear(); }
    std::string client(const std::string &endpoint, const char *mode)
    {
        const auto r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::sourceDir() +
                                             "/tests/client/media/stats_service_client.py " +
                                             wexo::test::shellQuote(endpoint) + " " + mode);
        // A failed run becomes "exit N", so comparing with "ok\n" fails and shows the code.
        return r.exitCode == 0 ? r.out : "exit " + std::to_string(r.exitCode);
    }

    // Declared first and so destroyed last: the directory with the ipc socket files outlasts the
    // list whose service uses them.
    wexo::test::TempDir dir;
    fenra::_SharedPtr<tvmc::LocalActor> local;
    ActorList list;
};

TEST_F(StatsServiceTest, AnswersUntilOver)
{
    const std::string endpoint = "ipc://" + dir.path() + "/stats";
    list.setStatsParam(true, 1, 0, endpoint);
    // The service comes up on its own thread, so a filled-in bound endpoint is the sign that a
    // client can connect.
    ASSERT_TRUE(waitFor([&] { return !list.BoundEndpoint().empty(); }));
    EXPECT_EQ(client(endpoint, "burst"), "ok\n");
    // Started after the client has exited, so Python's start-up time is not charged to the
    // service's limit for stopping.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor([&] { return !list.ServiceRunning(); }, 1100));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1100));
    // Another start after the service ended by itself.
    list.setStatsParam(true, 1, 0, endpoint);
    ASSERT_TRUE(waitFor([&] { return !list.BoundEndpoint().empty(); }));
    EXPECT_EQ(client(endpoint, "one"), "ok\n");
}

TEST_F(StatsServiceTest, BindsOnlyLocalEndpoints)
{
    struct Case {
        std::string endpoint;
        bool local;
    };
    const std::vector<Case> cases = {
        {"ipc://x", true},          {"inproc://stats", true},       {"tcp://127.0.0.1:*", true},
        {"tcp://127.3.4.5:9", true}, {"tcp://[::1]:*", true},         {"tcp://0.0.0.0:*", false},
        {"tcp://*:5555", false},     {"tcp://eth0:5555", false},      {"tcp://10.0.0.1:1", false},
        {"udp://127.0.0.1:1", false}, {"tcp://127.0.0.1", false},      {"ipc://", false},
        {"pgm://127.0.0.1;239.1.1.1:5555", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ActorList::LocalEndpoint(c.endpoint), c.local) << c.endpoint;

    plon_test::LogCapture log;
    list.setStatsParam(true, 1, 0, "tcp://0.0.0.0:*");
    ASSERT_TRUE(waitFor([&] { return !list.ServiceRunning(); }));
    // A refused endpoint leaves the bound endpoint empty, the same state the other tests wait to
    // leave.
    EXPECT_EQ(list.BoundEndpoint(), "");
    bool refused = false;
    for (const plon_test::Line &l : log.lines())
        refused |= l.text.rfind("rpc_acquire_realtime zmq_bind failed ", 0) == 0;
    EXPECT_TRUE(refused);

    list.setStatsParam(true, 1, 0, "tcp://127.0.0.1:*");
    // With * as the port ZeroMQ picks a free one. The clients below therefore get the bound
    // endpoint, not the string that was asked for.
    ASSERT_TRUE(waitFor([&] { return !list.BoundEndpoint().empty(); }));
    EXPECT_EQ(list.BoundEndpoint().rfind("tcp://127.0.0.1:", 0), 0u);
    EXPECT_EQ(client(list.BoundEndpoint(), "one"), "ok\n");
    // The tool on the same service, then "over" through it (the sanitizer build has no tools).
    const std::string tool = wexo::test::binaryDir() + "/tools/wexo-tvm-stats";
    // Without the tool the test ends here, having already checked the binding rules and one
    // exchange.
    if (access(tool.c_str(), X_OK) != 0)
        return;
    const auto r = wexo::test::runOracle(tool + " " + list.BoundEndpoint() + " --over");
    EXPECT_EQ(r.exitCode, 0);
    // The time differs on each run, so the comparison stops where its value begins.
    EXPECT_EQ(r.out.rfind("{\"roomId\":\"room7\",\"time\":\"", 0), 0u) << r.out;
    EXPECT_TRUE(waitFor([&] { return !list.ServiceRunning(); }));
}

TEST_F(StatsServiceTest, StatisticsOffJoinsTheThread)
{
    const std::string endpoint = "ipc://" + dir.path() + "/off";
    list.setStatsParam(true, 1, 0, endpoint);
    ASSERT_TRUE(waitFor([&] { return !list.BoundEndpoint().empty(); }));
    list.setStatsParam(false, 1, 0, endpoint);
    const auto t0 = std::chrono::steady_clock::now();
    // Switching statistics off takes effect in the next Process. There is no polling afterwards:
    // the service must already have ended when Process returns, within the 1100 ms allowed.
    list.Process();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1100));
    EXPECT_FALSE(list.ServiceRunning());
}

} // namespace

namespace {

// The service fetches the quality data while statistics passes run and
// remote actors come and go (a ThreadSanitizer case).
TEST_F(StatsServiceTest, FetchesWhilePassesRunAndActorsChange)
{
    const std::string endpoint = "ipc://" + dir.path() + "/threads";
    list.setStatsParam(true, 0, 0, endpoint);
    ASSERT_TRUE(waitFor([&] { return !list.BoundEndpoint().empty(); }));
    std::atomic<int> replies{0};
    std::thread asker([&] {
        void *ctx = zmq_ctx_new();
        void *s = zmq_socket(ctx, ZMQ_REQ);
        const int wait = 3000, linger = 0;
        // The receive timeout turns a missing reply into the end of the loop instead of a thread
        // that cannot be joined.
        zmq_setsockopt(s, ZMQ_RCVTIMEO, &wait, sizeof wait);
        zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
        zmq_connect(s, endpoint.c_str());
        char reply[8192];
        for (int i = 0; i < 200; ++i) {
            // A REQ socket alternates strictly between sending and receiving, so each question
            // waits for its reply and the count equals completed exchanges.
            zmq_send(s, "q", 1, 0);
            if (zmq_recv(s, reply, sizeof reply, 0) <= 0)
                break;
            replies.fetch_add(1);
        }
        // Length 5 sends the terminating zero along with the four letters.
        zmq_send(s, "over", 5, 0);
        zmq_close(s);
        zmq_ctx_term(ctx);
    });
    // Runs until the asker has its 200 replies; the cap of 100000 passes ends the loop if the
    // asker gave up early.
    for (int i = 0; replies.load() < 200 && i < 100000; ++i) {
        const std::string id = "r" + std::to_string(i % 5);
        // Each id is added on one visit and removed on the next: r0 comes at pass 0 and goes at
        // pass 5. The indices 2 to 6 stay clear of the local actor's 1.
        if (list.GetActor(id))
            list.RemoveActor(id);
        else
            list.AddActor(id)->update("room7", i % 5 + 2, true, false);
        // These calls work on the actors and their statistics on this thread while the service
        // thread builds its replies from them.
        list.Process();
        list.handleMediaData();
        (void)list.GetJsonStats();
    }
    // Joining first makes the reply count final before it is checked.
    asker.join();
    EXPECT_EQ(replies.load(), 200);
    EXPECT_TRUE(waitFor([&] { return !list.ServiceRunning(); }));
}

} // namespace
