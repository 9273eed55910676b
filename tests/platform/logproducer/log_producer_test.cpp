// wexo:sanitize
// The cloud log producer kit against the test log sink on loopback: packets end at the count, the
// size and the time-out (on the test's clock), read back by the lz4 tool, Python's hmac and json;
// failures, the buffer limit, a destroy during a stalled post and the kit's own log level.
#include "platform/logproducer/log_producer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/mono_clock.h"
#include "tests/support/logsink/log_sink.h"
#include "tests/support/test_support.h"

namespace log_producer_kit {

using wexo::test::LogSink;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Sends logs through a producer to a sink on loopback and checks both ends: the packets the sink
// received and the results the producer reported to its callback. The fixture replaces the
// monotonic clock with one the tests move by hand, so a packet times out exactly when a test
// advances it. Waiting for the sender thread runs on real time instead, through the sink, the
// Dones recorder and settled(). A typical test makes a producer, adds logs, advances 3000 ms,
// waits, and then inspects packets or reports.
const char kKey[] = "k-secret-4711";

// Owns copies of the callback's texts, so a test can inspect them on its own thread after the
// callback has returned.
struct Done {
    std::string config;
    int result;
    size_t raw, compressed;
    std::string reqId, message;
};

// The send-done callback has no user data: one recorder for the process.
class Dones {
public:
    // Allocated once and not deleted, so a callback arriving while the process exits still finds a
    // live mutex.
    static Dones& get()
    {
        static Dones* d = new Dones;
        return *d;
    }
    // Runs on whichever thread reports a packet, hence the lock; the notification wakes a test
    // blocked in wait().
    static void take(const char* config, log_producer_result result, size_t raw, size_t compressed, const char* reqId,
                     const char* message)
    {
        Dones& d = get();
        std::lock_guard<std::mutex> g(d.mu_);
        d.all_.push_back({config, result, raw, compressed, reqId, message});
        d.cv_.notify_all();
    }
    // The recorder outlives each test, so SetUp and the loops that count reports empty it first.
    void clear()
    {
        std::lock_guard<std::mutex> g(mu_);
        all_.clear();
    }
    // Succeeds with n or more reports, including those that came before the call, and returns
    // false after ms of real time.
    bool wait(size_t n, int ms = 10000)
    {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return all_.size() >= n; });
    }
    // Returns a copy, so the caller can walk it without the lock while further reports arrive.
    std::vector<Done> all()
    {
        std::lock_guard<std::mutex> g(mu_);
        return all_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Done> all_;
};

// An empty endpoint means the sink's own address; an empty topic or source is not set at all. The
// default buffer limit is 16 times the 4 MiB packet size, which keeps drops out of the tests that
// do not ask for them.
struct Settings {
    std::string endpoint, topic, source;
    int64_t bufferLimit = 64 * 1024 * 1024;
    int32_t sendTimeoutMs = 15000;
};

class LogProducerKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_.makeCurrent();
        // Hooked in before any producer exists, so a packet's age is measured on the test clock
        // from its first log on.
        wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
        ASSERT_EQ(log_producer_env_init(LOG_GLOBAL_ALL), LOG_PRODUCER_OK);
        std::string why;
        ASSERT_TRUE(sink_.start(&why)) << why;
        Dones::get().clear();
        savedLevel_ = aos_log_level;
    }
    void TearDown() override
    {
        // Producers go first, while the sink and the clock hook they may still use are in place.
        // The loop does not call destroy(), which would erase from the vector being walked.
        for (log_producer* p : producers_)
            destroy_log_producer(p);
        sink_.stop();
        aos_log_level = savedLevel_;
        wexo::platform::setMonoClock(nullptr);
    }
    // A producer of store "ulma_conf" with the module's packet settings.
    log_producer* make(Settings s = {})
    {
        log_producer_config* c = create_log_producer_config();
        log_producer_config_set_endpoint(c, s.endpoint.empty() ? sink_.url().c_str() : s.endpoint.c_str());
        log_producer_config_set_project(c, "ulma");
        log_producer_config_set_logstore(c, "ulma_conf");
        log_producer_config_set_access_id(c, "ak1");
        log_producer_config_set_access_key(c, kKey);
        if (!s.topic.empty())
            log_producer_config_set_topic(c, s.topic.c_str());
        if (!s.source.empty())
            log_producer_config_set_source(c, s.source.c_str());
        // The packet test's numbers depend on these three limits: 4 MiB, 4096 logs, and 3000 ms on
        // the test clock.
        log_producer_config_set_packet_log_bytes(c, 4 * 1024 * 1024);
        log_producer_config_set_packet_log_count(c, 4096);
        log_producer_config_set_packet_timeout(c, 3000);
        log_producer_config_set_max_buffer_limit(c, s.bufferLimit);
        // No grace period for unsent logs; DestroyAbortsAStalledPost relies on this for its short
        // destroy.
        log_producer_config_set_destroy_sender_wait_sec(c, 0);
        log_producer_config_set_send_timeout(c, s.sendTimeoutMs);
        log_producer* p = create_log_producer(c, &Dones::take);
        if (p)
            producers_.push_back(p);
        return p;
    }
    void destroy(log_producer* p)
    {
        // Taken off the list first, so TearDown does not destroy the producer a second time.
        producers_.erase(std::remove(producers_.begin(), producers_.end(), p), producers_.end());
        destroy_log_producer(p);
    }
    static int add(log_producer* p, const Pairs& pairs)
    {
        std::vector<char*> k, v;
        std::vector<size_t> kl, vl;
        // Bound by reference on purpose: the stored pointers must refer to the caller's strings,
        // and a copy would be gone after each round. Lengths travel separately, so no terminating
        // zero is relied on.
        for (const auto& [a, b] : pairs) {
            k.push_back(const_cast<char*>(a.data()));
            kl.push_back(a.size());
            v.push_back(const_cast<char*>(b.data()));
            vl.push_back(b.size());
        }
        return log_producer_client_add_log_with_len(get_log_producer_client(p, nullptr), static_cast<int32_t>(pairs.size()),
                                                    k.data(), kl.data(), v.data(), vl.data());
    }
    // Two passes of the sender begun after now: a packet the first one closed has been posted.
    static bool settled(log_producer* p)
    {
        // One pass may already be under way, so two more are needed: if wake returns 5, the poll
        // ends at 7. Each poll wakes the sender again, because with the test clock standing still
        // nothing else might start the next pass.
        const uint64_t from = log_producer_wake(p);
        return wexo::test::waitFor([&] {
            log_producer_wake(p);
            return log_producer_passes(p) >= from + 2;
        });
    }
    LogSink::Check checked(size_t i)
    {
        auto all = sink_.packets();
        // A packet that never came yields an empty Check instead of a read past the end.
        if (i >= all.size())
            return {};
        return LogSink::check(all[i], kKey);
    }

    // Time moves just by advanceMs, so however slowly a test runs, no packet times out by itself.
    wexo::test::FakeClock clock_{50000};
    LogSink sink_;
    std::vector<log_producer*> producers_;
    // Has a value from the start because TearDown also runs after a SetUp that failed before
    // saving the level.
    int savedLevel_ = AOS_LOG_WARN;
};

TEST_F(LogProducerKit, PacketsEndAtTheCountTheSizeAndTheTimeOut)
{
    struct Case {
        const char* name;
        size_t valueLen; // line: {"v":"<value>"}\n, 9 bytes more
        size_t logs;
        size_t firstPacket;
    };
    // With the 9 extra bytes the second case has lines of 65536 bytes, and 64 of them are exactly
    // 4194304, which still fits. In the third, 41 lines of 100000 bytes make 4100000 and a 42nd
    // would make 4200000. The first reaches the count with lines of 10 bytes, far below the size
    // limit.
    const Case cases[] = {
        {"4096 logs", 1, 4097, 4096},
        {"exactly 4 MiB", 65536 - 9, 65, 64},
        {"the next log would pass 4 MiB", 100000 - 9, 42, 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink keeps the packets of earlier cases, so counts and indexes are relative to this
        // number.
        const size_t before = sink_.received();
        log_producer* p = make();
        ASSERT_NE(p, nullptr);
        const std::string value(c.valueLen, 'x');
        for (size_t i = 0; i < c.logs; ++i)
            ASSERT_EQ(add(p, {{"v", value}}), LOG_PRODUCER_OK);
        ASSERT_TRUE(sink_.waitPackets(before + 1));
        // Gives the sender time to post too much before the count is checked; without it a wrongly
        // sent last log could arrive unnoticed.
        ASSERT_TRUE(settled(p));
        ASSERT_EQ(sink_.received(), before + 1) << "the last log waits for the time-out";
        LogSink::Check first = checked(before);
        ASSERT_TRUE(first.ok) << first.why;
        EXPECT_EQ(LogSink::lines(first.text).size(), c.firstPacket);
        EXPECT_LE(first.text.size(), 4u * 1024 * 1024);
        clock_.advanceMs(3000);
        ASSERT_TRUE(sink_.waitPackets(before + 2));
        LogSink::Check rest = checked(before + 1);
        ASSERT_TRUE(rest.ok) << rest.why;
        EXPECT_EQ(LogSink::lines(rest.text).size(), c.logs - c.firstPacket);
        destroy(p);
    }

    // The time-out counts from the packet's first log.
    const size_t before = sink_.received();
    log_producer* p = make();
    ASSERT_EQ(add(p, {{"n", "1"}}), LOG_PRODUCER_OK);
    clock_.advanceMs(2000);
    ASSERT_EQ(add(p, {{"n", "2"}}), LOG_PRODUCER_OK);
    // The first log is now 2999 ms old and the second 999, so nothing may go out. One more
    // millisecond sends both, which a time-out restarted by the second log would not do.
    clock_.advanceMs(999);
    ASSERT_TRUE(settled(p));
    EXPECT_EQ(sink_.received(), before);
    clock_.advanceMs(1);
    ASSERT_TRUE(sink_.waitPackets(before + 1));
    EXPECT_EQ(checked(before).text, "{\"n\":\"1\"}\n{\"n\":\"2\"}\n");
}

// One log's wire form: path, headers, the frame through lz4 -d, the signature through Python's
// hmac, the line through Python's json (pairs in the order given, topic and source after them).
TEST_F(LogProducerKit, APacketReadsBackWithOutsideTools)
{
    // The endpoint's path ends in a slash, yet the request path below must not contain a double
    // one.
    log_producer* p = make({sink_.url() + "/sls/", "KorvaneSdkSts", "KorvaneSdk"});
    ASSERT_NE(p, nullptr);
    // Split in two literals because b is a hex digit and "\xffb" would be read as one escape.
    const std::string bad = std::string("a\xff") + "b"; // no UTF-8: the byte becomes U+FFFD
    ASSERT_EQ(add(p, {{"zeta", "Z\xc3\xbcrich \xf0\x9f\x98\x80"}, {"alpha", "q\"\\\n\t\x01/"}, {"mid", bad}}),
              LOG_PRODUCER_OK);
    // A log with its own __topic__ keeps it and does not get the configured one as well; the
    // source is still appended.
    ASSERT_EQ(add(p, {{"__topic__", "own"}}), LOG_PRODUCER_OK);
    clock_.advanceMs(3000);
    ASSERT_TRUE(sink_.waitPackets(1));
    // The sink has the packet before the producer has handled the answer, so the report needs a
    // wait of its own.
    ASSERT_TRUE(Dones::get().wait(1));
    const LogSink::Packet pk = sink_.packets()[0];
    EXPECT_EQ(pk.method, "POST");
    EXPECT_EQ(pk.path, "/sls/logstores/ulma_conf/shards/lb");
    const LogSink::Check c = LogSink::check(pk, kKey);
    ASSERT_TRUE(c.ok) << c.why;
    const std::string want =
        "{\"zeta\":\"Z\xc3\xbcrich \xf0\x9f\x98\x80\",\"alpha\":\"q\\\"\\\\\\n\\t\\u0001/\",\"mid\":\"a\xef\xbf\xbd"
        "b\",\"__topic__\":\"KorvaneSdkSts\",\"__source__\":\"KorvaneSdk\"}\n"
        "{\"__topic__\":\"own\",\"__source__\":\"KorvaneSdk\"}\n";
    EXPECT_EQ(c.text, want);
    // The hook receives the pairs as a list, preserving order and repeated keys; a plain dict
    // would hide a __topic__ written twice. json.dumps prints non-ASCII as escapes, so the emoji
    // shows up as a surrogate pair.
    const auto py = wexo::test::runPython(
        "import json, sys\n"
        "for l in sys.stdin.read().splitlines():\n"
        "    print(json.dumps(json.loads(l, object_pairs_hook=lambda kv: [k + '=' + v for k, v in kv])))\n",
        {}, c.text);
    EXPECT_EQ(py.out, "[\"zeta=Z\\u00fcrich \\ud83d\\ude00\", \"alpha=q\\\"\\\\\\n\\t\\u0001/\", \"mid=a\\ufffdb\", "
                      "\"__topic__=KorvaneSdkSts\", \"__source__=KorvaneSdk\"]\n"
                      "[\"__topic__=own\", \"__source__=KorvaneSdk\"]\n");
    const std::map<std::string, std::string> h = pk.headers;
    EXPECT_EQ(h.at("x-log-compresstype"), "lz4");
    EXPECT_EQ(h.at("x-log-bodyrawsize"), std::to_string(want.size()));
    EXPECT_EQ(h.at("x-log-project"), "ulma");
    EXPECT_EQ(h.at("x-log-topic"), "KorvaneSdkSts");
    EXPECT_EQ(h.at("x-log-source"), "KorvaneSdk");
    EXPECT_EQ(h.at("x-log-accessid"), "ak1");
    EXPECT_EQ(h.at("x-log-signature").size(), 64u);
    for (const auto& [k, v] : h)
        EXPECT_EQ(v.find(kKey), std::string::npos) << k;
    EXPECT_EQ(pk.body.find(kKey), std::string::npos);

    const std::vector<Done> d = Dones::get().all();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].config, "ulma_conf");
    EXPECT_EQ(d[0].result, LOG_PRODUCER_OK);
    EXPECT_EQ(d[0].raw, want.size());
    EXPECT_EQ(d[0].compressed, pk.body.size());
    EXPECT_EQ(d[0].reqId, "sink-200");
}

TEST_F(LogProducerKit, IncompleteConfigurationsMakeNoProducer)
{
    struct Case {
        const char* name;
        void (*change)(log_producer_config*);
    };
    // Each case spoils one field of a configuration that is otherwise complete, so the refusal can
    // be put down to that field.
    const Case cases[] = {
        {"no endpoint", [](log_producer_config* c) { log_producer_config_set_endpoint(c, ""); }},
        {"ftp endpoint", [](log_producer_config* c) { log_producer_config_set_endpoint(c, "ftp://127.0.0.1/"); }},
        {"query in endpoint", [](log_producer_config* c) { log_producer_config_set_endpoint(c, "http://h/?a=1"); }},
        {"no project", [](log_producer_config* c) { log_producer_config_set_project(c, nullptr); }},
        {"header in project", [](log_producer_config* c) { log_producer_config_set_project(c, "p\r\nx-a: b"); }},
        {"store with a slash", [](log_producer_config* c) { log_producer_config_set_logstore(c, "../admin"); }},
        {"store too long", [](log_producer_config* c) { log_producer_config_set_logstore(c, std::string(129, 's').c_str()); }},
        {"no access id", [](log_producer_config* c) { log_producer_config_set_access_id(c, ""); }},
        {"no access key", [](log_producer_config* c) { log_producer_config_set_access_key(c, ""); }},
        {"line feed in topic", [](log_producer_config* c) { log_producer_config_set_topic(c, "a\nb"); }},
    };
    auto config = [] {
        log_producer_config* c = create_log_producer_config();
        log_producer_config_set_endpoint(c, "127.0.0.1:9");
        log_producer_config_set_project(c, "ulma");
        log_producer_config_set_logstore(c, "ulma-conf_2");
        log_producer_config_set_access_id(c, "ak1");
        log_producer_config_set_access_key(c, kKey);
        return c;
    };
    aos_log_level = AOS_LOG_OFF;
    for (const Case& c : cases) {
        log_producer_config* cfg = config();
        c.change(cfg);
        EXPECT_EQ(create_log_producer(cfg, &Dones::take), nullptr) << c.name;
    }
    // The unspoiled configuration must work, or the refusals above would prove nothing. This
    // producer is not on the fixture's list and is destroyed by hand.
    log_producer* p = create_log_producer(config(), &Dones::take);
    ASSERT_NE(p, nullptr) << "a bare host is an https endpoint";
    EXPECT_EQ(get_log_producer_client(nullptr, nullptr), nullptr);
    EXPECT_EQ(log_producer_client_add_log_with_len(nullptr, 0, nullptr, nullptr, nullptr, nullptr), LOG_PRODUCER_INVALID);
    // A valid client, but one pair announced and no arrays to read it from.
    EXPECT_EQ(log_producer_client_add_log_with_len(get_log_producer_client(p, nullptr), 1, nullptr, nullptr, nullptr,
                                                   nullptr),
              LOG_PRODUCER_INVALID);
    destroy_log_producer(p);
    destroy_log_producer(nullptr);
}

// A refusal for good is posted once; a server failure and a network failure three times.
TEST_F(LogProducerKit, FailuresReportOncePerPacket)
{
    struct Case {
        const char* name;
        int status; // 0: nobody listens
        int result;
        // Counts what reached the sink, so it is 0 without a server, however often the producer
        // tried to connect.
        size_t posts;
    };
    const Case cases[] = {
        {"forbidden", 403, LOG_PRODUCER_SEND_UNAUTHORIZED, 1},
        {"bad request", 400, LOG_PRODUCER_SEND_DISCARD_ERROR, 1},
        {"unavailable", 503, LOG_PRODUCER_SEND_SERVER_ERROR, 3},
        {"too many", 429, LOG_PRODUCER_SEND_QUOTA_ERROR, 3},
        {"no server", 0, LOG_PRODUCER_SEND_NETWORK_ERROR, 0},
    };
    aos_log_level = AOS_LOG_OFF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dones::get().clear();
        const size_t before = sink_.received();
        sink_.setStatus(c.status);
        Settings s;
        if (c.status == 0)
            s.endpoint = "http://127.0.0.1:" + std::to_string(wexo::test::freeLoopbackPort());
        log_producer* p = make(s);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(add(p, {{"a", "1"}}), LOG_PRODUCER_OK);
        clock_.advanceMs(3000);
        // The clock is not moved again, so retries that waited on it would never finish and this
        // wait would fail.
        ASSERT_TRUE(Dones::get().wait(1));
        const Done d = Dones::get().all()[0];
        EXPECT_EQ(d.result, c.result) << d.message;
        EXPECT_NE(d.message, "");
        EXPECT_EQ(sink_.received() - before, c.posts);
        destroy(p);
        // Destroying the producer must not report the finished packet a second time.
        EXPECT_EQ(Dones::get().all().size(), 1u);
    }
}

TEST_F(LogProducerKit, TheBufferLimitDropsLogsUntilPacketsAreSent)
{
    Settings s;
    s.bufferLimit = 100;
    log_producer* p = make(s);
    ASSERT_NE(p, nullptr);
    const std::string v(40, 'v'); // a line of 49 bytes
    EXPECT_EQ(add(p, {{"v", v}}), LOG_PRODUCER_OK);
    EXPECT_EQ(add(p, {{"v", v}}), LOG_PRODUCER_OK);
    aos_log_level = AOS_LOG_OFF;
    // Two lines take 98 of the 100 bytes and a third would make 147. The refused log is lost, as
    // the two lines in the first packet show later.
    EXPECT_EQ(add(p, {{"v", v}}), LOG_PRODUCER_DROP_ERROR);
    clock_.advanceMs(3000);
    // Waits for the report and not for the sink, since a packet that has merely arrived there may
    // still occupy the buffer.
    ASSERT_TRUE(Dones::get().wait(1));
    EXPECT_EQ(add(p, {{"v", v}}), LOG_PRODUCER_OK);
    clock_.advanceMs(3000);
    ASSERT_TRUE(sink_.waitPackets(2));
    EXPECT_EQ(LogSink::lines(checked(0).text).size(), 2u);
    EXPECT_EQ(LogSink::lines(checked(1).text).size(), 1u);
}

// A post the peer never answers does not hold destroy: the transfer is aborted, the packet and
// the logs still buffered are reported unsent.
TEST_F(LogProducerKit, DestroyAbortsAStalledPost)
{
    sink_.setStall(5000);
    log_producer* p = make();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(add(p, {{"a", "1"}}), LOG_PRODUCER_OK);
    clock_.advanceMs(3000);
    // Makes sure the post is under way before destroy; the next log then stays in the buffer, so
    // both kinds of unsent data are present.
    ASSERT_TRUE(sink_.waitPackets(1));
    ASSERT_EQ(add(p, {{"b", "2"}}), LOG_PRODUCER_OK);
    const auto t0 = std::chrono::steady_clock::now();
    destroy(p);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Measured on the real clock, as the test clock stands still. The send time-out of 15000 ms is
    // far longer than this bound, so it cannot be what ended the post.
    EXPECT_LT(ms, 2000) << "destroy waited for the stalled peer";
    const std::vector<Done> d = Dones::get().all();
    // One report for the aborted packet and one for the buffered log, both made by the time
    // destroy returns, as nothing waits for them here.
    ASSERT_EQ(d.size(), 2u);
    for (const Done& x : d)
        EXPECT_EQ(x.result, LOG_PRODUCER_SEND_EXIT_BUFFERED);
    EXPECT_EQ(sink_.received(), 1u);
}

// Level 1 silences the kit; at its default it warns of a failed post, never with the key.
TEST_F(LogProducerKit, TheKitsLogLevel)
{
    sink_.setStatus(403);
    for (int level : {AOS_LOG_OFF, AOS_LOG_DEBUG}) {
        SCOPED_TRACE(level);
        Dones::get().clear();
        aos_log_level = level;
        // Capture starts before the producer exists and ends after it is destroyed, so it covers
        // the sender's whole life.
        testing::internal::CaptureStderr();
        log_producer* p = make();
        ASSERT_EQ(add(p, {{"a", "1"}}), LOG_PRODUCER_OK);
        clock_.advanceMs(3000);
        // Kept in a variable and asserted after the capture has ended: an ASSERT returning here
        // would leave stderr captured for later tests.
        const bool done = Dones::get().wait(1);
        destroy(p);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done);
        if (level == AOS_LOG_OFF) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find("logproducer WARN: store ulma_conf: 1 logs"), std::string::npos) << err;
            EXPECT_NE(err.find("HTTP 403"), std::string::npos) << err;
            EXPECT_EQ(err.find(kKey), std::string::npos) << err;
        }
    }
}

} // namespace log_producer_kit
