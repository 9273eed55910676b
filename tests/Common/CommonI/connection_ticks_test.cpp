#include "Common/CommonI/ConnectionTicks.h"

#include <gtest/gtest.h>

using namespace Common;

TEST(ConnectionTicks, CallTimeoutOnlySixSecondsAfterLastSend)
{
    ConnectionCalls calls;
    Handle<CallLink> c = new CallLink();
    c->_startTicks = 0;
    c->_effectiveTimeout = 10000;
    calls.add(7, c, 0);
    EXPECT_TRUE(calls.inUse(7));
    // Re-sent at 8 s (on another connection the id would differ; here only the send tick moves).
    struct {
        unsigned now;
        bool resend;
        size_t timedOut;
    } steps[] = {{2999, false, 0}, {3000, false, 0}, {8000, true, 0}, {9000, false, 0},
                 {12000, false, 0}, {13999, false, 0}, {15000, false, 1}};
    for (const auto& s : steps) {
        if (s.resend)
            c->_sendTicks = s.now;
        EXPECT_EQ(calls.takeTimedOut(s.now).size(), s.timedOut) << s.now;
    }
    EXPECT_EQ(calls.size(), 0u);
    EXPECT_FALSE(calls.remove(7));

    // Checked at most every 3 s each, in the order of their last check; ticks wrap.
    ConnectionCalls wrap;
    unsigned base = 0xFFFFF000u;
    for (int i = 0; i < 3; ++i) {
        Handle<CallLink> k = new CallLink();
        k->_startTicks = base;
        k->_effectiveTimeout = 1000;
        wrap.add(i + 1, k, base + static_cast<unsigned>(i) * 1000u);
    }
    EXPECT_EQ(wrap.takeTimedOut(base + 6000u).size(), 1u);
    EXPECT_EQ(wrap.takeTimedOut(base + 8000u).size(), 0u); // both were looked at 2 s ago
    EXPECT_EQ(wrap.takeTimedOut(base + 9000u).size(), 2u);
    Handle<CallLink> k = new CallLink();
    wrap.add(9, k, 5);
    EXPECT_EQ(wrap.takeAll().size(), 1u);
}

TEST(ConnectionTicks, PingSilenceAndRoundTrip)
{
    ConnectionPing p;
    unsigned now = 1000;
    EXPECT_TRUE(p.takePing(now, false)); // asked for at creation
    EXPECT_FALSE(p.takePing(now + 5999, true));
    EXPECT_FALSE(p.silent(now + 5999, false, false));
    EXPECT_TRUE(p.silent(now + 6000, false, false));   // strict: 6 s without any call data
    EXPECT_FALSE(p.silent(now + 6000, false, true));   // a large message still arriving
    EXPECT_FALSE(p.silent(now + 6000, true, false));   // loose: only the ping count
    p.onCallData();
    EXPECT_FALSE(p.silent(now + 7000, false, false));

    // Loose mode: the 32nd unanswered ping makes the transport silent.
    ConnectionPing loose;
    unsigned t = 0;
    int pings = 0;
    for (; pings < 40 && !loose.silent(t, true, false); t += 1000)
        pings += loose.takePing(t + 1, true);
    EXPECT_EQ(pings, 32);

    ConnectionPing r;
    EXPECT_EQ(r.delay(0), -1);
    r.onPong(10); // no ping outstanding: nothing
    EXPECT_EQ(r._rtt, -1);
    ASSERT_TRUE(r.takePing(100, true));
    r.onPong(180);
    EXPECT_EQ(r._rtt, 80);
    r.onReply(240);
    EXPECT_EQ(r._rtt, 80 - 5 + 15);
    ASSERT_TRUE(r.takePing(6200, true));
    ASSERT_TRUE(r.takePing(12200, true));
    EXPECT_EQ(r.delay(12300), 6100); // two pings outstanding: the oldest one's age
}
