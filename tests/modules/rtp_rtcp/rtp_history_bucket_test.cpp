#include "modules/rtp_rtcp/source/bitrate.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/ssrc_database.h"
#include "modules/rtp_rtcp/source/transmission_bucket.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <set>

using namespace ruvedor;
using namespace rtptest;

namespace {

Bytes packet(uint16_t seq, size_t length = 100)
{
    Bytes b(length, 0);
    b[0] = 0x80;
    b[2] = static_cast<uint8_t>(seq >> 8);
    b[3] = static_cast<uint8_t>(seq);
    b[length - 1] = static_cast<uint8_t>(seq);   // tells copies apart
    return b;
}

struct HistoryFixture : ::testing::Test {
    FakeRtpClock clock{10000};
    RTPPacketHistory history{&clock};
    bool get(int32_t seq, Bytes* out = nullptr, uint32_t minElapsed = 0, uint16_t capacity = 1500)
    {
        uint8_t buf[1500];
        uint16_t len = capacity;
        uint32_t stored = 0;
        StorageType type;
        const bool ok = history.GetRTPPacket(seq, minElapsed, buf, &len, &stored, &type);
        if (ok && out)
            out->assign(buf, buf + len);
        return ok;
    }
};

} // namespace

TEST_F(HistoryFixture, RingKeepsTheNewestBySequenceNumber)
{
    EXPECT_EQ(history.PutRTPPacket(packet(1).data(), 100, 1500, kAllowRetransmission), 0);
    EXPECT_FALSE(get(1));   // not storing
    history.SetStorePacketsStatus(true, 4);
    struct Case {
        std::vector<uint16_t> stored;
        std::vector<uint16_t> found;
        std::vector<uint16_t> gone;
        uint16_t newest;
    } cases[] = {
        {{10, 11, 12, 13, 14, 15}, {12, 13, 14, 15}, {10, 11}, 15},
        {{65534, 65535, 0, 1}, {65534, 65535, 0, 1}, {15}, 1},
        {{7, 3, 9}, {7, 3, 9, 1}, {0}, 9},   // out of order: found by the scan
    };
    for (const auto& c : cases) {
        for (uint16_t s : c.stored)
            ASSERT_EQ(history.PutRTPPacket(packet(s).data(), 100, 1500, kAllowRetransmission), 0);
        for (uint16_t s : c.found) {
            Bytes got;
            EXPECT_TRUE(get(s, &got)) << s;
            EXPECT_EQ(got, packet(s)) << s;
        }
        for (uint16_t s : c.gone)
            EXPECT_FALSE(get(s)) << s;
        Bytes newest;
        EXPECT_TRUE(get(-1, &newest));
        EXPECT_EQ(newest, packet(c.newest));
    }
}

TEST_F(HistoryFixture, StoreAndRetrieveLimits)
{
    history.SetStorePacketsStatus(true, 10);
    EXPECT_EQ(history.PutRTPPacket(packet(5).data(), 100, 200, kDontStore), 0);
    EXPECT_FALSE(get(5));
    EXPECT_EQ(history.PutRTPPacket(packet(5).data(), 100, 200, kDontRetransmit), 0);
    EXPECT_EQ(history.PutRTPPacket(packet(6, 300).data(), 300, 200, kAllowRetransmission), -1);
    EXPECT_FALSE(get(6));
    // One byte short of the packet.
    EXPECT_FALSE(get(5, nullptr, 0, 99));
    EXPECT_TRUE(get(5, nullptr, 0, 100));
    // Resent just now: found, but length 0 until the interval passed.
    history.UpdateResendTime(5);
    Bytes got;
    EXPECT_TRUE(get(5, &got, 100));
    EXPECT_TRUE(got.empty());
    clock.advance(100);
    EXPECT_TRUE(get(5, &got, 100));
    EXPECT_EQ(got.size(), 100u);
    // A longer maximum grows every slot; the old packet survives.
    EXPECT_EQ(history.PutRTPPacket(packet(7, 400).data(), 400, 500, kAllowRetransmission), 0);
    EXPECT_TRUE(get(5, &got));
    EXPECT_EQ(got, packet(5));
}

TEST_F(HistoryFixture, ResizeAndFecRing)
{
    TraceCollector traces(kTraceWarning);
    history.SetStorePacketsStatus(true, 50);
    history.SetStorePacketsStatus(true, 100);   // grows: fresh ring
    EXPECT_EQ(history.NumberToStore(), 100);
    history.SetStorePacketsStatus(true, 50);    // smaller: kept, traced
    EXPECT_EQ(history.NumberToStore(), 100);
    EXPECT_TRUE(traces.waitFor("SetStorePacketsStatus already set, number: 50"));

    EXPECT_EQ(history.PutRTPPacket(packet(20).data(), 100, 1500, kFecPacket), 0);
    EXPECT_FALSE(get(20));   // FEC packets live apart
    uint8_t buf[1500];
    uint16_t len = sizeof(buf);
    EXPECT_TRUE(history.GetFECPacket(-1, buf, &len));
    EXPECT_EQ(len, 100);
    history.SetStorePacketsStatus(false, 0);
    len = sizeof(buf);
    EXPECT_FALSE(history.GetFECPacket(20, buf, &len));
    history.SetStorePacketsStatus(true, 4);
    EXPECT_EQ(history.PutRTPPacket(packet(21).data(), 100, 1500, kFecPacket), 0);
    len = sizeof(buf);
    EXPECT_TRUE(history.GetFECPacket(21, buf, &len));
    len = 50;
    EXPECT_FALSE(history.GetFECPacket(21, buf, &len));
}

TEST(TransmissionBucket, BudgetTable)
{
    struct Case {
        const char* what;
        std::vector<uint16_t> lengths;   // media packets queued
        std::vector<std::pair<uint32_t, uint16_t>> updates;   // elapsed ms, kbit/s
        int released;
    } cases[] = {
        {"0 ms: no total budget, nothing leaves", {1200, 1200}, {{0, 500}}, 0},
        {"first packet leaves on any positive budget", {1200, 1200}, {{1, 8}}, 1},
        {"100 ms at 500 kbit/s: 31250 bytes", {10000, 10000, 10000, 1250, 1200}, {{100, 500}}, 4},
        {"half of the head fits", {1200, 1200}, {{1, 0}}, 0},
    };
    for (const auto& c : cases) {
        TransmissionBucket bucket;
        for (size_t i = 0; i < c.lengths.size(); ++i)
            bucket.Fill(static_cast<uint16_t>(i), c.lengths[i], false, 0);
        for (const auto& u : c.updates)
            bucket.UpdateBytesPerInterval(u.first, u.second);
        int released = 0;
        bool rtx;
        uint16_t kind;
        while (bucket.GetNextPacket(&rtx, &kind) >= 0)
            ++released;
        EXPECT_EQ(released, c.released) << c.what;
    }
    // 100 ms at 500 kbit/s: 6250 x 5. The first packet leaves regardless of the interval budget.
    TransmissionBucket bucket;
    bucket.Fill(1, 31250, false, 0);
    bucket.Fill(2, 1, false, 0);
    bucket.UpdateBytesPerInterval(100, 500);
    bool rtx;
    uint16_t kind;
    EXPECT_EQ(bucket.GetNextPacket(&rtx, &kind), 1);
    EXPECT_EQ(bucket.GetNextPacket(&rtx, &kind), -1);   // budget used up exactly
}

TEST(TransmissionBucket, HalfPacketRuleAndDeficit)
{
    bool rtx;
    uint16_t kind;
    for (int budgetBytes : {600, 599}) {
        TransmissionBucket bucket;
        bucket.Fill(1, 10, false, 0);
        bucket.Fill(2, 1200, false, 0);
        // A budget of 8 x 5 x (10 + budget)/40... set through elapsed ms at 8 kbit/s: 5 bytes per ms.
        bucket.UpdateBytesPerInterval(static_cast<uint32_t>(10 + budgetBytes) / 5, 8);
        EXPECT_EQ(bucket.GetNextPacket(&rtx, &kind), 1);   // first packet, leaves 600 or 595 (rounded)
        const int32_t second = bucket.GetNextPacket(&rtx, &kind);
        EXPECT_EQ(second, budgetBytes == 600 ? 2 : -1) << budgetBytes;
    }
    // A deficit carries over, a surplus does not: -300 then +1000 leaves 700.
    TransmissionBucket bucket;
    bucket.Fill(1, 1300, false, 0);
    bucket.Fill(2, 700, false, 0);
    bucket.Fill(3, 1, false, 0);
    bucket.UpdateBytesPerInterval(200, 8);   // 1000
    EXPECT_EQ(bucket.GetNextPacket(&rtx, &kind), 1);   // first packet: total -300
    EXPECT_EQ(bucket.GetNextPacket(&rtx, &kind), -1);
    bucket.UpdateBytesPerInterval(200, 8);   // total 700, interval 1000 - 300 + 1000
    EXPECT_EQ(bucket.GetNextPacket(&rtx, &kind), 2);
    EXPECT_EQ(bucket.GetNextPacket(&rtx, &kind), -1);   // total used up
}

TEST(TransmissionBucket, RetransmissionsLeaveFirstInTheirOrder)
{
    TransmissionBucket bucket;
    bucket.Fill(1, 100, false, 0);
    bucket.Fill(2, 100, false, 0);
    bucket.Fill(3, 100, false, 2);
    bucket.Fill(40, 100, true, 1);
    bucket.Fill(41, 100, true, 0);
    bucket.UpdateBytesPerInterval(1000, 1000);
    std::vector<std::pair<int32_t, uint16_t>> order;
    bool rtx;
    uint16_t kind;
    int32_t seq;
    while ((seq = bucket.GetNextPacket(&rtx, &kind)) >= 0)
        order.push_back({seq, kind});
    std::vector<std::pair<int32_t, uint16_t>> expected = {{40, 1}, {41, 0}, {1, 0}, {2, 0}, {3, 2}};
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(bucket.Empty());
    bucket.Fill(5, 100, false, 0);
    bucket.Reset();
    EXPECT_TRUE(bucket.Empty());
}

TEST(SSRCDatabase, UniqueDrawsAndReferenceCount)
{
    EXPECT_EQ(SSRCDatabase::StaticInstance(kAddRefNoCreate), nullptr);
    SSRCDatabase* db = SSRCDatabase::GetSSRCDatabase();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(SSRCDatabase::StaticInstance(kAddRefNoCreate), db);
    SSRCDatabase::ReturnSSRCDatabase();
    db->RegisterSSRC(0x12345678);
    std::set<uint32_t> seen = {0x12345678};
    for (int i = 0; i < 100000; ++i) {
        const uint32_t s = db->CreateSSRC();
        ASSERT_NE(s, 0u);
        ASSERT_NE(s, 0xFFFFFFFFu);
        ASSERT_TRUE(seen.insert(s).second) << "repeated " << s;
    }
    SSRCDatabase::ReturnSSRCDatabase();
    EXPECT_EQ(SSRCDatabase::StaticInstance(kAddRefNoCreate), nullptr);
    // Initial sequence numbers stay in 0..32767.
    for (int i = 0; i < 1000; ++i)
        ASSERT_LE(RtpRandomSequenceNumber(), 32767);
}

TEST(Bitrate, WindowAndNow)
{
    FakeRtpClock clock(0);
    Bitrate rate(&clock);
    rate.Init();
    clock.set(1000);
    rate.Update(12500);
    rate.Process();   // 1000 ms after the start
    EXPECT_EQ(rate.BitrateLast(), 100000u);
    EXPECT_EQ(rate.PacketRate(), 1u);
    rate.Update(5000);
    clock.advance(50);
    rate.Process();   // too early: nothing
    EXPECT_EQ(rate.BitrateLast(), 100000u);
    // Now: (100000 x 1000 + 5000 x 8000) / (50 + 1000).
    EXPECT_EQ(rate.BitrateNow(), (100000ull * 1000 + 40000000ull) / 1050);
    clock.advance(20000);
    rate.Process();   // a gap: counts dropped, no sample
    EXPECT_EQ(rate.BitrateLast(), 100000u);
    clock.advance(500);
    rate.Process();   // a sample of nothing over 500 ms, weighed against 1000 ms of 100000
    EXPECT_EQ(rate.BitrateLast(), 100000u * 1000 / 1500);
    BitRateStats stats;   // constructed and destroyed only
}
