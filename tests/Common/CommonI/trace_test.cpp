// Spans, ids, sampling and the span JSON (read back by Python's json module).
#include "Common/CommonI/TraceManagerI.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/TraceCollector.h"
#include "tests/Channel/channel_test_util.h"
#include "tests/support/test_support.h"

using namespace Common;
using wexo::test::runPython;

namespace {

// The manager takes the application in its constructor, so app has to stay declared above tm. The
// destructor body runs before either handle is released, so shutdown still finds both objects
// alive.
struct Tracing {
    Handle<ApplicationI> app = new ApplicationI("Client");
    Handle<TraceManagerI> tm = new TraceManagerI(app);
    ~Tracing() { tm->shutdown(); }

    // Takes the key without its "global." prefix. The updateConfigs call is what lets a test rely
    // on the new value in its very next statement; setting the configuration alone would leave
    // that to chance.
    void set(const char* key, const char* value)
    {
        app->setConfig(String("global.") + key, value);
        tm->updateConfigs();
    }
    // The default empty stream stands for a call that brings no caller context. The result can be
    // a null handle when the span is not sampled, so tests check it before using it.
    Handle<Span> span(int type, const char* name, bool force = false, const Stream& ctx = Stream())
    {
        return tm->createSpan(type, name, force, ctx);
    }
};

std::string s(const String& v) { return v.c_str(); }

} // namespace

TEST(TraceIds, LayoutNodeBitsAndTheLimitPerMillisecond)
{
    // Declared before the tracing objects so that the fake clock is in place when they are built
    // and is still there when they shut down.
    channel_test::FakeTicks ticks;
    Tracing t;
    t.tm->updateIdentity("node-a");
    // Python works out the node bits on its own: the first four MD5 bytes as a little-endian
    // number, shifted left by 12 and cut to 32 bits. A hash word of 0xABCDE123 would give
    // 0xDE123000, so only its low 20 bits survive.
    auto r = runPython("import hashlib; print((int.from_bytes(hashlib.md5(b'node-a').digest()[:4], 'little') << 12)"
                       " & 0xffffffff)");
    long long node = std::stoll(r.out);
    // Gives the loop a millisecond of its own, with the full supply of ids whatever the setup may
    // have drawn.
    ticks.advance(1);
    // Only 31 bits of the time are kept, so the id stays positive as a signed 64-bit number once
    // they sit in its upper half.
    long long ms = ticks.clock.nowMs() & 2147483647;
    long long last = 0;
    // The clock stands still here. With the upper half and the node bits fixed, ids that grow 4096
    // times must use each value of the low 12 bits, 0 to 4095, exactly once.
    for (int i = 0; i < 4096; ++i) {
        long long id = t.tm->nextId();
        ASSERT_NE(id, 0) << i;
        ASSERT_GT(id, last);
        last = id;
        EXPECT_EQ(id >> 32, ms);
        EXPECT_EQ(id & 0xFFFFF000LL, node);
    }
    String hex;
    EXPECT_FALSE(t.tm->genHexId(hex)); // the 4097th in this millisecond
    EXPECT_FALSE(t.tm->genHexId(hex)); // and every further one: no id repeats
    // A refused call leaves the caller's string as it was.
    EXPECT_TRUE(hex.empty());
    ticks.advance(1);
    EXPECT_TRUE(t.tm->genHexId(hex));
    EXPECT_EQ(hex.size(), 16);
    EXPECT_EQ(std::stoull(s(hex), nullptr, 16) >> 32, (unsigned long long)ms + 1);

    // Compares node bits only, so the test needs two names whose hashes differ in the low 20 bits.
    t.tm->updateIdentity("node-b");
    EXPECT_NE(t.tm->nextId() & 0xFFFFF000LL, node);
}

TEST(TraceSampling, RatesByCommandTable)
{
    Tracing t;
    // With no rate configured nothing is sampled, and the span call then yields a null handle.
    EXPECT_FALSE(t.tm->shouldSampling("any.Thing.Common"));
    EXPECT_FALSE(t.span(SpanClient, "any.Thing.Common"));
    EXPECT_TRUE(t.span(SpanClient, "any.Thing.Common", true)); // forced

    // A rate of 1 samples every call, which keeps the table below free of chance. Its keys name
    // operation and interface; the module part belongs to the command only.
    t.set("Trace.SamplingRate.locateObject.Locator", "1");
    t.set("Trace.SamplingRate.logs.LogServer", "1");
    t.set("Trace.SamplingRate.x.LogServer.Common", "1");
    t.set("Trace.SamplingRate.Bad", "0");
    // The first command matches its key after the module is dropped, while the bare operation does
    // not match. The LogServer commands stay unsampled although both have a rate of 1, and so does
    // a rate of 0.
    struct {
        const char* cmd;
        bool sampled;
    } cases[] = {
        {"locateObject.Locator.Common", true}, {"locateObject.Locator", true}, {"locateObject", false},
        {"logs.LogServer.Common", false},      {"x.LogServer.Common", false},  {"Bad", false},
    };
    for (const auto& c : cases) EXPECT_EQ(t.tm->shouldSampling(c.cmd), c.sampled) << c.cmd;
    // An accepted rate shows up as a statistic under its own key; the refused LogServer rate
    // leaves an empty text.
    EXPECT_EQ(s(t.app->getStatistic("Trace.SamplingRate.locateObject.Locator")), "1");
    EXPECT_EQ(s(t.app->getStatistic("Trace.SamplingRate.logs.LogServer")), "");

    // The general rate covers commands without an entry of their own, yet LogServer calls stay out
    // even at 1.
    t.set("Trace.SamplingRate", "1");
    EXPECT_TRUE(t.tm->shouldSampling("other"));
    EXPECT_FALSE(t.tm->shouldSampling("logsWithKeys.LogServer.Common"));
    t.set("Trace.SamplingRate", "10");
    // One in ten of 2000 calls is 200 expected hits with a standard deviation near 13. The limits
    // of 100 and 320 lie more than seven deviations away, so random sampling will not trip them by
    // bad luck.
    int hits = 0;
    for (int i = 0; i < 2000; ++i) hits += t.tm->shouldSampling("other");
    EXPECT_GT(hits, 100);
    EXPECT_LT(hits, 320);
}

TEST(TraceSpans, IdChoiceCurrentSpanAndRecording)
{
    Tracing t;
    t.set("Trace.SamplingRate", "1");
    // A server joining its caller shares the caller's span.
    Handle<Span> server = t.span(SpanServer, "op.If.Mod", false, SpanContext("T", "S", "P").encode());
    ASSERT_TRUE(server);
    EXPECT_EQ(s(server->traceId()), "T");
    EXPECT_EQ(s(server->id()), "S");
    EXPECT_EQ(s(server->parentId()), "P");
    EXPECT_EQ(s(server->data().kind), "SERVER");

    // A client call made while the server span is current becomes its child without sampling.
    t.set("Trace.SamplingRate", "0");
    t.tm->exposeSpan(server);
    Handle<Span> child = t.span(SpanClient, "");
    ASSERT_TRUE(child);
    EXPECT_EQ(s(child->traceId()), "T");
    EXPECT_EQ(s(child->parentId()), "S");
    // An empty name is replaced, so a span is never left nameless here.
    EXPECT_EQ(s(child->name()), "UNKNOWN");
    EXPECT_EQ(child->id().size(), 16);
    child->finish();
    EXPECT_EQ(t.tm->currentSpan(), server); // the parent is current again

    // Forced client contexts: the given parent, or the root marker.
    Handle<Span> forced = t.span(SpanClient, "c", true, SpanContext("T2", "", "Q").encode());
    // The context names a trace and a parent but no span id, so the parent is kept and a 16-digit
    // id is generated.
    EXPECT_EQ(s(forced->parentId()), "Q");
    EXPECT_EQ(forced->id().size(), 16);
    forced = t.span(SpanClient, "c", true, SpanContext("T2", "", "").encode());
    EXPECT_EQ(s(forced->parentId()), "0000000000000000");
    // A damaged context counts for nothing: here a child of the current span.
    Handle<Span> damaged = t.span(SpanServer, "d", false, Stream("\x00\x00\x00", 3));
    EXPECT_EQ(s(damaged->parentId()), "S");

    // A repeated "sr" is recorded once while a repeated "x" is recorded twice: 1 + 2 = 3
    // annotations.
    server->annotate("sr");
    server->annotate("sr");
    server->annotate("x");
    server->annotate("x");
    EXPECT_EQ(server->data().annotations.size(), 3u);
    // The form of the address decides where it goes: a host name becomes a tag with its port,
    // while numeric addresses fill the ipv4 or ipv6 field of the endpoint. The later numeric call
    // does not remove the tag.
    server->setLocalAddr("host.example", 80);
    server->setRemoteAddr("::1", 9);
    server->setLocalAddr("10.1.2.3", 7);
    EXPECT_EQ(s(server->data().tags.at("local.address")), "host.example:80");
    EXPECT_EQ(s(server->data().remoteEndpoint.ipv6), "::1");
    EXPECT_EQ(s(server->data().localEndpoint.ipv4), "10.1.2.3");
    EXPECT_FALSE(Span::isIpv4("1.2.3.256"));
    server->setError("boom");
    EXPECT_EQ(s(server->data().tags.at("error")), "boom");
    // The first JSON request fixes the text, so a tag added afterwards is missing from it. Whoever
    // wants complete output has to ask for it last.
    String json = server->infoStr(3);
    server->tag("late", "1");
    EXPECT_EQ(server->infoStr(3), json); // made once
    EXPECT_EQ(s(server->infoStr(0)), "trace_id:T,span_id:S,parent_id:P");

    t.tm->hideSpan(child); // not current: nothing changes
    EXPECT_EQ(t.tm->currentSpan(), server);
    // Finishing freezes the span: the tag and annotation that follow are dropped, which is why the
    // count is still three.
    server->finish();
    server->tag("after", "1");
    server->annotate("after");
    EXPECT_EQ(server->data().tags.count("after"), 0u);
    EXPECT_EQ(server->data().annotations.size(), 3u);
    EXPECT_FALSE(t.tm->currentSpan());
    t.tm->exposeSpan(server); // finished: leaves no current span
    EXPECT_FALSE(t.tm->currentSpan());

    // OpenTelemetry mode: new server ids, events as logs, the peer as a tag.
    t.set("Trace.ComplyOpenTelemetry", "1");
    // The sampling rate is still 0 and no span is current, so this span exists through its context
    // alone. The same context gave id S and parent P before; now S is the parent.
    Handle<Span> otel = t.span(SpanServer, "o", false, SpanContext("T", "S", "P").encode());
    EXPECT_EQ(s(otel->parentId()), "S");
    EXPECT_NE(s(otel->id()), "S");
    otel->annotate("cs");
    otel->setRemoteName("peer");
    // In this mode the error tag is only a flag and the text moves to rpc.reason, whereas earlier
    // the error tag held the text itself.
    otel->setError("bad");
    EXPECT_TRUE(otel->data().annotations.empty());
    ASSERT_EQ(otel->data().logs.size(), 1u);
    EXPECT_EQ(s(otel->data().logs[0].fields.at("event")), "cs");
    EXPECT_EQ(s(otel->data().tags.at("peer.service")), "peer");
    EXPECT_EQ(s(otel->data().tags.at("error")), "true");
    EXPECT_EQ(s(otel->data().tags.at("rpc.reason")), "bad");
}

TEST(TraceSpans, JsonIsZipkinV2AndFinishedSpansReachTheCollector)
{
    channel_test::FakeTicks ticks;
    Tracing t;
    t.set("Trace.SamplingRate", "1");
    t.set("Trace.Verbose", "1");
    t.tm->activate();
    Handle<Span> a = t.span(SpanClient, "ping.Echo.Test");
    a->annotate("cs");
    a->tag("rpc.app", "Client");
    a->setLocalName("Client");
    a->setRemoteAddr("127.0.0.1", 8000);
    // Gets no annotations, tags or addresses, to show what the JSON looks like for a bare span.
    Handle<Span> b = t.span(SpanProducer, "quiet");
    a->finish();
    b->finish();
    EXPECT_EQ(t.tm->finishedCount(), 2);

    // Python treats True as an int, so the flags are compared with "is" and the times by type. Its
    // dicts keep insertion order, so printing the keys also checks the order of members in the
    // text.
    const char* program = R"(
import json, sys
d = json.loads(sys.stdin.read())
assert isinstance(d['traceId'], str) and len(d['traceId']) == 16
assert isinstance(d['timestamp'], int) and isinstance(d['duration'], int)
assert d['debug'] is True and d['shared'] is False
assert d['localEndpoint']['serviceName'] == 'Client' and d['remoteEndpoint']['port'] == 8000
assert d['remoteEndpoint']['ipv4'] == '127.0.0.1'
assert isinstance(d.get('annotations', []), list) and isinstance(d['tags'], dict)
print(','.join(d.keys()))
print(d['kind'], d['name'], 'annotations' in d, 'logs' in d)
)";
    auto r = runPython(program, {}, a->infoStr(3).c_str());
    ASSERT_EQ(r.exitCode, 0) << a->infoStr(3).c_str();
    // Members in the order the JSON codec keeps them (shorter names first).
    EXPECT_EQ(r.out, "id,kind,name,tags,debug,shared,traceId,duration,parentId,timestamp,annotations,"
                     "localEndpoint,remoteEndpoint\nCLIENT ping.Echo.Test True False\n");
    // For the bare span the annotations member is left out altogether, while tags and the local
    // endpoint are still written with empty values.
    r = runPython("import json, sys; d = json.loads(sys.stdin.read()); print(d['kind'], d['name'], "
                  "'annotations' in d, d['tags'], d['localEndpoint'])",
                  {}, b->infoStr(3).c_str());
    EXPECT_EQ(r.out, "PRODUCER quiet False {} {'ipv4': '', 'ipv6': '', 'port': 0, 'serviceName': ''}\n");

    t.tm->schd(); // within the second: nothing moves
    EXPECT_EQ(t.tm->finishedCount(), 2);
    // Steps just past the one-second interval, so the next schd call takes both finished spans off
    // the list.
    ticks.advance(1001);
    t.tm->schd();
    EXPECT_EQ(t.tm->finishedCount(), 0);
    // Run before the statistics are read, so that they reflect the spans just handled. Both spans
    // came without a context or a current span, hence two new traces.
    t.tm->updateConfigs();
    EXPECT_EQ(s(t.app->getStatistic("Trace.SpanCreateTotal")), "2");
    EXPECT_EQ(s(t.app->getStatistic("Trace.SpanCreateTotal.NewTrace")), "2");
    EXPECT_EQ(s(t.app->getStatistic("Trace.SpanProccessing")), "0");
    // No collector URL: the spans were discarded and counted.
    EXPECT_EQ(s(t.app->getStatistic("Trace.SpanDiscard")), "2");
}
