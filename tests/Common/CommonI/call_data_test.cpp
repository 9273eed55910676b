// wexo:sanitize
#include "Common/CommonI/CallData.h"
#include "Common/CommonI/CallFraming.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/Common/CommonI/call_test_util.h"
#include "tests/support/test_support.h"

using namespace Common;
using namespace wexo::test;
using namespace calltest;

namespace {


std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(g());
    return s;
}


} // namespace

TEST(CallData, FragmentSizesAndReassembly)
{
    struct {
        int payload;
        int maxData;
        std::vector<int> sizes; // message sizes on the transport, type byte included
    } cases[] = {
        {65536, 65536, {65537}},
        {100000, 65536, {1 + 4 + 49998, 1 + 50002}},
        {200000, 65536, {65537, 65537, 34467, 34467}},
        {20000, 16382, {10003, 10003}},
        {1, 65536, {2}},
    };
    for (const auto& c : cases) {
        Recorder tx, rx;
        tx._maxDataSize = c.maxData;
        std::string body = randomBytes(static_cast<size_t>(c.payload), static_cast<unsigned>(c.payload));
        Stream p = streamOf(body);
        ASSERT_TRUE(tx.__sendFullData(DataReply, p));
        std::vector<int> sizes;
        for (auto& m : tx.sent)
            sizes.push_back(static_cast<int>(m.size()));
        EXPECT_EQ(sizes, c.sizes) << c.payload;
        if (tx.sent.size() > 1) {
            EXPECT_EQ(static_cast<unsigned char>(tx.sent[0][0]), 0x21);
            char head[9];
            snprintf(head, sizeof(head), "%08x", c.payload);
            EXPECT_EQ(toHex(tx.sent[0].substr(1, 4)), head);
            for (size_t i = 1; i < tx.sent.size(); ++i)
                EXPECT_EQ(tx.sent[i][0], 3);
        }
        for (auto& m : tx.sent) {
            Stream s = streamOf(m);
            rx.__recvNetData(s);
        }
        ASSERT_EQ(rx.received.size(), 1u);
        EXPECT_EQ(rx.received[0].first, DataReply);
        EXPECT_TRUE(rx.received[0].second == body);
        EXPECT_TRUE(rx.closes.empty());
        EXPECT_EQ(rx._fragBuffer.size(), 0);
    }

    // A refused chunk stops the message; earlier chunks stay sent.
    Recorder tx;
    tx.refuseFrom = 1;
    Stream p = streamOf(randomBytes(200000, 1));
    EXPECT_FALSE(tx.__sendFullData(DataRequest, p));
    EXPECT_EQ(tx.sent.size(), 1u);
}

TEST(CallData, CompressionAgainstBzip2)
{
    // Random bytes do not shrink by a quarter: sent as they are.
    Recorder tx;
    tx._zipThreshold = 128;
    Stream rnd = streamOf(randomBytes(129, 7));
    ASSERT_TRUE(tx.__sendCallData(DataRequest, rnd));
    ASSERT_EQ(tx.sent.size(), 1u);
    EXPECT_EQ(tx.sent[0][0], 0);
    EXPECT_EQ(tx.sent[0].size(), 130u);

    // Text compresses; the stream after the length is a bzip2 stream that bzip2 -d reads.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "call " + std::to_string(i % 97) + ";";
    Recorder tx2;
    tx2._zipThreshold = 128;
    Stream t = streamOf(text);
    ASSERT_TRUE(tx2.__sendCallData(DataReply, t));
    ASSERT_EQ(tx2.sent.size(), 1u);
    const std::string& m = tx2.sent[0];
    EXPECT_EQ(static_cast<unsigned char>(m[0]), 0x11);
    unsigned len = (unsigned char)m[1] << 24 | (unsigned char)m[2] << 16 | (unsigned char)m[3] << 8 | (unsigned char)m[4];
    EXPECT_EQ(len, text.size());
    EXPECT_EQ(m.substr(5, 4), "BZh1");
    OracleResult r = runOracle("bzip2 -d -c", m.substr(5));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out == text);

    // And bzip2's own output (level 9, not ours) is read back.
    OracleResult z = runOracle("bzip2 -9 -c", text);
    ASSERT_EQ(z.exitCode, 0);
    std::string framed = std::string(m.substr(1, 4)) + z.out;
    Stream f = streamOf(framed);
    ASSERT_EQ(unzipCallData(f), 0);
    EXPECT_TRUE(bytesOf(f) == text);
}

TEST(CallData, UnzipRefusesBadInput)
{
    OracleResult z = runOracle("bzip2 -c", std::string(11, 'a'));
    ASSERT_EQ(z.exitCode, 0);
    struct {
        std::string head;
        std::string body;
        int rc;
    } cases[] = {
        {std::string("\0\0\0\x0a", 4), z.out, -2},      // expands to 11, announced 10
        {std::string("\0\0\0\x0c", 4), z.out, -2},      // expands to 11, announced 12
        {std::string("\0\0\0\x0b", 4), z.out, 0},
        {std::string("\0\0\0\x0b", 4), z.out + "x", -2}, // trailing bytes
        {std::string("\0\0\0\x0b", 4), z.out.substr(0, z.out.size() - 3), -2},
        {std::string("\0\0\0\0", 4), z.out, -1},
        {std::string("\x04\0\0\x01", 4), z.out, -1},     // above 64 MiB
        {std::string("\x04\0\0\0", 4), z.out, -2},       // 64 MiB announced: never allocated up front
        {std::string("\0\0", 2), "", -1},
        {std::string("\0\0\0\x0b", 4), "garbage", -2},
    };
    for (const auto& c : cases) {
        Stream s = streamOf(c.head + c.body);
        std::string before = bytesOf(s);
        EXPECT_EQ(unzipCallData(s), c.rc) << toHex(c.head);
        if (c.rc != 0) {
            EXPECT_TRUE(bytesOf(s) == before);
        }
    }
}

TEST(CallData, ReassemblyErrors)
{
    struct {
        std::vector<std::string> messages;
        const char* close; // site of the close, or "" for none
        size_t delivered;
    } cases[] = {
        {{std::string("\x03" "abc", 4)}, "/__recvFragData:2", 0},                                // continuation first
        {{std::string("\x20\0\0\0\x03" "abc", 8)}, "/__recvFragData:4", 0},                       // length == carried
        {{std::string("\x20\0\0\0\0", 5)}, "/__recvFragData:4", 0},                               // length 0
        {{std::string("\x20\x04\0\0\x01" "a", 6)}, "/__recvFragData:4", 0},                        // above 64 MiB
        {{std::string("\x20\0\0", 3)}, "/__recvFragData:3", 0},                                   // too small
        {{std::string("")}, "/__recvFragData:1", 0},
        {{std::string("\x21\0\0\0\x05" "ab", 7), std::string("\x03" "cdef", 5)}, "/__recvFragData:2", 0}, // overflow
        {{std::string("\x21\0\0\0\x05" "ab", 7), std::string("\x02", 1)}, "", 1},               // dropped, ping handled
        {{std::string("\xC2", 1)}, "", 1},                                                        // high bits ignored
    };
    for (const auto& c : cases) {
        Recorder rx;
        for (auto& m : c.messages) {
            Stream s = streamOf(m);
            rx.__recvNetData(s);
        }
        EXPECT_EQ(rx.closes.empty() ? std::string() : rx.closes[0], c.close) << toHex(c.messages[0]);
        EXPECT_EQ(rx.received.size(), c.delivered) << toHex(c.messages[0]);
        if (c.delivered) {
            EXPECT_EQ(rx.received[0].first, DataPing);
        }
    }

    // A 20-byte message announcing 64 MiB keeps only what arrived.
    Recorder rx;
    Stream big = streamOf(std::string("\x21\x04\0\0\0", 5) + std::string(15, 'x'));
    rx.__recvNetData(big);
    EXPECT_EQ(rx._fragBuffer.size(), 15);
    EXPECT_TRUE(rx.closes.empty());
}

TEST(CallData, StoreUntilKeyExchangeAndFailedExchange)
{
    Recorder c;
    c._security = 2;
    for (int i = 0; i < 3; ++i) {
        Stream p = streamOf("req" + std::to_string(i));
        ASSERT_TRUE(c.__sendCallData(DataRequest, p));
    }
    EXPECT_TRUE(c.sent.empty());
    EXPECT_EQ(c._pendingData.count(), 3);
    c._kxState = 3;
    ASSERT_TRUE(c.__flushPendingData());
    ASSERT_EQ(c.sent.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.sent[i], std::string(1, '\0') + "req" + std::to_string(i));
    c._kxState = -1;
    Stream p = streamOf("x");
    EXPECT_FALSE(c.__sendCallData(DataRequest, p));
}

TEST(CallData, FragmentProgressOnFakeClock)
{
    FakeClock clock(5000);
    clock.makeCurrent();
    setTickSource(&FakeClock::currentNowMs);
    struct {
        int bytes;
        int ms;
        bool alive;
    } cases[] = {{1000000, 1000, true}, {700000, 1000, false}, {0, 5, true}};
    for (const auto& c : cases) {
        Recorder r;
        EXPECT_FALSE(r.__checkFragAlive());
        r._fragCheckTicks = getCurTicks();
        r._fragCheckSize = 0;
        Stream first = streamOf(std::string("\x21\x04\0\0\0", 5) + std::string(static_cast<size_t>(c.bytes), 'x'));
        if (c.bytes)
            r.__recvNetData(first);
        clock.advanceMs(c.ms);
        EXPECT_EQ(r.__checkFragAlive(), c.alive) << c.bytes;
    }
    setTickSource(nullptr);
}
