// The transport engine on the test clock: the index before SetIndex, the
// WAD service (resend time at a long round trip, replacement, old
// acknowledgements), NACK lists stopping at the round-trip limit, the NACK
// list repeated in reports at high loss, level requests split over WADs;
// then two engines over a lossy delayed fake link: media recovered by NACK,
// 100 WADs arriving once each and in order. wexo:sanitize (outside input).
#include "utils/plon/transport/tvm_tvcp_impl.h"
#include "utils/plon/transport/udp_transport.h"

#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace plon_tvm_engine_test {

using Bytes = std::vector<uint8_t>;

// One item cut out of a TVCP packet. data is the payload as ForEachTVCPItem hands it over, without
// the type and length that start an item, so the offsets used on it in the tests count from the
// payload: an AWAD's id is at 0 and its sequence at 2.
struct Item {
    uint8_t type;
    Bytes data;
};

// The items of a TVCP packet (empty for a TVM packet).
std::vector<Item> itemsOf(const Bytes &b)
{
    std::vector<Item> out;
    // The low nibble of the third byte tells TVCP from media; the first two bytes are the index.
    // The size test comes first because b[2] does not exist in a shorter buffer.
    if (b.size() < 3 || (b[2] & 0x0F) != plon::kTvmTvcp)
        return out;
    plon::ForEachTVCPItem(b.data(), uint32_t(b.size()), [&](uint8_t t, const uint8_t *p, uint32_t n) {
        out.push_back({t, Bytes(p, p + n)});
    });
    return out;
}

// Stands in for the network below an engine: every packet is copied with the test-clock time of
// its sending, so a test can check both the bytes and the moment. Tests clear sent to limit later
// checks to what follows.
struct Capture : plon::TVMTransport {
    std::vector<std::pair<uint32_t, Bytes>> sent;   // time, bytes
    int SendPacket(const char *, const uint8_t *data, int length, uint8_t) override
    {
        sent.emplace_back(plon::GetTimeInMs(), Bytes(data, data + length));
        return 0;
    }
    std::vector<std::pair<uint32_t, Item>> items(uint8_t type) const
    {
        std::vector<std::pair<uint32_t, Item>> out;
        // Items come out in sending order, and items that shared a packet carry the same time.
        // That lets the tests use back() for the newest item and subtract times for resend
        // intervals.
        for (const auto &[t, b] : sent)
            for (const Item &i : itemsOf(b))
                if (i.type == type)
                    out.emplace_back(t, i);
        return out;
    }
};

// Keeps the payload of each WAD the engine reports, in the order of the callbacks. The other
// callbacks are empty only because the interface requires them.
struct Listener : plon::TvcpFeedback {
    std::vector<Bytes> wads;
    void OnReceivedWADData(int, uint16_t, uint16_t length, const uint8_t *data, bool) override
    {
        wads.emplace_back(data, data + length);
    }
    void OnNetworkChanged(uint8_t, uint16_t) override {}
    void OnBandwidthEstimateUpdate(bool, uint32_t) override {}
    void OnUploadNetworkUpdate(const uint8_t *, uint32_t) override {}
    void OnServerReportUpdate(const uint8_t *, uint32_t) override {}
};

// Builds a TVCP packet by hand: the index with its high byte first, then 0x05, whose low nibble is
// the TVCP type, then the ready-made items. Index 1 gives 00 01 05.
Bytes tvcp(uint16_t index, std::initializer_list<Bytes> items)
{
    Bytes b{uint8_t(index >> 8), uint8_t(index), 0x05};
    for (const Bytes &i : items)
        b.insert(b.end(), i.begin(), i.end());
    return b;
}
// A receiver report item: type, length 20, then a 20-byte block written at offset 2, hence 22
// bytes in all. The field after lastSR stays zero, so an engine that gets the SR's time back sees
// the whole elapsed time as round trip.
Bytes rr(uint32_t lastSR, uint32_t cumulative = 0, uint32_t extended = 0)
{
    Bytes b{plon::kTvcpItemRR, 20};
    b.resize(22);
    plon::TVCPReportBlock block{uint8_t(0), cumulative, extended, 0u, lastSR, 0u};
    plon::WriteTVCPReportBlock(b.data() + 2, block);
    return b;
}
// An acknowledgement of WAD id with sequence seq: a 6-byte payload of id, sequence and two zero
// bytes. It is the same layout the engine itself produces, as the check at the end of the
// replacement test shows.
Bytes awad(uint16_t id, uint16_t seq)
{
    Bytes b{plon::kTvcpItemAWAD, 6, 0, 0, 0, 0, 0, 0};
    plon::AssignUWord16ToBuffer(b.data() + 2, id);
    plon::AssignUWord16ToBuffer(b.data() + 4, seq);
    return b;
}

class TvmEngineTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the engine goes first, while the capture it
    // points to and the driven clock still exist. Keep the engine declared last.
    wexo::test::FakeClock clock{100000};
    wexo::test::ClockDrive drive = clock.driveAll();
    Capture capture;
    // With null as the third argument the tests run the pacer themselves through ProcessPackets;
    // the thread test at the end leaves the argument out and relies on the process's pacing
    // threads.
    plon::TvmTvcpImpl engine{"me", "peer", nullptr};
    void SetUp() override { engine.RegisterSendTransport(&capture); }

    // Takes the receive path of a transport: the parser decides between TVCP and media, then the
    // matching IncomingPacket gets the parsed header together with the whole packet. A failed
    // ASSERT here returns from feed only, and the calling test goes on.
    void feed(const Bytes &b)
    {
        plon::TVMHeaderParser parser(b.data(), uint32_t(b.size()));
        if (parser.TVCP()) {
            plon::TVCPHeader h{};
            parser.ParseTVCP(h);
            engine.IncomingPacket(h, b.data(), uint32_t(b.size()));
        } else {
            plon::TVMHeader h{};
            ASSERT_TRUE(parser.ParseTVM(h));
            engine.IncomingPacket(h, b.data(), uint32_t(b.size()));
        }
    }
    // Feeds one 112-byte video packet. Only the sequence matters to the callers: a gap between two
    // calls is what the engine sees as loss.
    void media(uint16_t seq)
    {
        Bytes b(112, 0);
        plon::BuildTVMHeader(b.data(), 1, 0, plon::kTvmVideo, 0, seq, 0);
        plon::SetTVMSendTime(b.data(), plon::GetTimeInMs());
        plon::AssignUWord32ToBuffer(b.data() + 16, seq * 90u);
        feed(b);
    }
    // An SR out, then an RR echoing it rtt ms later.
    void makeRtt(uint16_t rtt)
    {
        // The engine must be sending for Process to emit an SR. The capture is cleared first, so
        // the SR read below is one that this Process call sent.
        engine.SetSendingStatus(true);
        capture.sent.clear();
        engine.Process();
        const auto srs = capture.items(plon::kTvcpItemSR);
        ASSERT_FALSE(srs.empty());
        // The SR's payload holds its send time at offset 8. Echoing that value after moving the
        // clock by rtt makes the engine measure exactly rtt, which the last line confirms. The
        // clock stays advanced afterwards.
        const uint32_t sendTime = plon::BufferToUWord32(srs.back().second.data.data() + 8);
        clock.advanceMs(rtt);
        feed(tvcp(1, {rr(sendTime)}));
        uint16_t last = 0;
        engine.RTT(&last, nullptr, nullptr, nullptr);
        ASSERT_EQ(last, rtt);
    }
    void ticks(int n)
    {
        // Time moves before Process, so each tick sees 30 ms more than the last one, the same
        // period the two-engine tests use.
        for (int i = 0; i < n; ++i) {
            clock.advanceMs(30);
            engine.Process();
        }
    }
};

TEST_F(TvmEngineTest, IndexBeforeAndAfterSetIndex)
{
    // 0xFFFF means that no index has been set yet; reports sent in that state carry it as it is.
    EXPECT_EQ(engine.Index(), 0xFFFF);
    engine.SendTVCP(plon::kTvcpRR);
    ASSERT_FALSE(capture.sent.empty());
    EXPECT_EQ(plon::BufferToUWord16(capture.sent.back().second.data()), 0xFFFF);
    uint8_t payload[10] = {};
    // Media does not leave in BuildTVMheaderAndSend but waits in the pacer, so the pacer needs a
    // rate, some elapsed time and a ProcessPackets call before the packet reaches the capture.
    engine.tvmSender().Pacer().UpdatePacingRate(0, 10000, 0);
    engine.BuildTVMheaderAndSend(engine.Index(), 0, plon::kTvmVideo, 0, payload, 10, 0, false);
    clock.advanceMs(5);
    engine.tvmSender().Pacer().ProcessPackets();
    EXPECT_EQ(plon::BufferToUWord16(capture.sent.back().second.data()), 0xFFFF);
    engine.SetIndex(42);
    engine.SendTVCP(plon::kTvcpRR);
    EXPECT_EQ(plon::BufferToUWord16(capture.sent.back().second.data()), 42);
}

TEST_F(TvmEngineTest, WadResentAfterTwiceTheRoundTripUntilAcknowledged)
{
    makeRtt(600);
    capture.sent.clear();
    const uint8_t data[] = {1, 2, 3};
    // The first WAD of an id has sequence 0 and leaves inside SendWAD, with no tick needed: its
    // captured time equals the clock read on the next line.
    ASSERT_EQ(engine.SendWAD(9, data, 3), 0);
    const uint32_t first = plon::GetTimeInMs();
    // Steps of 10 ms divide the 1220 ms timeout evenly, so a resend falls exactly on a step and
    // the intervals can be compared for equality. Coarser steps, such as 30 ms, would put it at
    // 1230.
    for (int i = 0; i < 100; ++i) {
        clock.advanceMs(10);
        engine.Process();
    }
    // Not yet after 1000 ms: the timeout is 2 x 600 + 20.
    auto wads = capture.items(plon::kTvcpItemWAD);
    ASSERT_EQ(wads.size(), 1u);
    EXPECT_EQ(wads[0].first, first);
    // This reaches 1500 ms after the first sending: past 1220, short of 2440, so exactly one
    // resend is due.
    for (int i = 0; i < 50; ++i) {
        clock.advanceMs(10);
        engine.Process();
    }
    wads = capture.items(plon::kTvcpItemWAD);
    ASSERT_EQ(wads.size(), 2u);
    EXPECT_EQ(wads[1].first - first, 1220u);
    // A resend repeats the payload unchanged, sequence included, so an acknowledgement matches
    // whichever copy got through.
    EXPECT_EQ(wads[1].second.data, wads[0].second.data);
    // Now 2800 ms after the first sending. The third copy was due at 2440 and a fourth would be
    // due at 3660. The interval stays at 1220 and does not grow with each resend.
    for (int i = 0; i < 130; ++i) {
        clock.advanceMs(10);
        engine.Process();
    }
    wads = capture.items(plon::kTvcpItemWAD);
    ASSERT_EQ(wads.size(), 3u);
    EXPECT_EQ(wads[2].first - wads[1].first, 1220u);
    // Acknowledged: no more resends.
    feed(tvcp(1, {awad(9, 0)}));
    EXPECT_TRUE(engine.WADAcknowledged(9));
    // 3000 ms more, to 5800: without the acknowledgement, copies would have left at 3660 and 4880.
    for (int i = 0; i < 300; ++i) {
        clock.advanceMs(10);
        engine.Process();
    }
    EXPECT_EQ(capture.items(plon::kTvcpItemWAD).size(), 3u);
}

TEST_F(TvmEngineTest, ReplacedWadAndOlderAcknowledgement)
{
    const uint8_t a[] = {1}, b[] = {2};
    // Two sendings under one id: the second replaces the first and takes the next sequence, 1.
    // Sequences count per id, which is how a late acknowledgement of the old data is told from one
    // of the new.
    engine.SendWAD(4, a, 1);
    engine.SendWAD(4, b, 1);
    const auto wads = capture.items(plon::kTvcpItemWAD);
    ASSERT_EQ(wads.size(), 2u);
    EXPECT_EQ(plon::BufferToUWord16(wads[0].second.data.data() + 2), 0);
    EXPECT_EQ(plon::BufferToUWord16(wads[1].second.data.data() + 2), 1);
    // This acknowledges sequence 0, which has been replaced; were it accepted, the new data would
    // never be resent if lost.
    feed(tvcp(1, {awad(4, 0)}));
    EXPECT_FALSE(engine.WADAcknowledged(4));
    // No round trip has been measured here, and 1100 ms is enough for a resend without one. A
    // single WAD comes out, so the replaced data is no longer in the resend queue.
    clock.advanceMs(1100);
    capture.sent.clear();
    engine.Process();
    const auto again = capture.items(plon::kTvcpItemWAD);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].second.data, wads[1].second.data);   // the new data, its sequence
    feed(tvcp(1, {awad(4, 1)}));
    EXPECT_TRUE(engine.WADAcknowledged(4));
    // A received WAD is answered at once with its AWAD.
    capture.sent.clear();
    // Id 3, sequence 7 and two data bytes. The answer repeats id and sequence and adds two zero
    // bytes, without waiting for Process.
    Bytes wad{plon::kTvcpItemWAD, 6, 0, 3, 0, 7, 0xAA, 0xBB};
    feed(tvcp(1, {wad}));
    const auto acks = capture.items(plon::kTvcpItemAWAD);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].second.data, (Bytes{0, 3, 0, 7, 0, 0}));
}

TEST_F(TvmEngineTest, NackListsStopAtTheRoundTripLimit)
{
    engine.SetNackStatus(true);
    makeRtt(100);
    // Sequence 12 is skipped. The list then holds one entry: 12 as a 16-bit value, followed by two
    // zero bytes.
    media(10);
    media(11);
    media(13);
    capture.sent.clear();
    ticks(1);
    auto nacks = capture.items(plon::kTvcpItemNACK);
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].second.data, (Bytes{0, 12, 0, 0}));

    // A fresh engine, so the 100 ms measured above has no influence. makeRtt works on the
    // fixture's engine only, so its steps are repeated here by hand with 600 ms.
    plon::TvmTvcpImpl far("me", "peer", nullptr);
    Capture farCapture;
    far.RegisterSendTransport(&farCapture);
    far.SetNackStatus(true);
    far.SetSendingStatus(true);
    far.Process();
    const uint32_t sendTime = plon::BufferToUWord32(farCapture.items(plon::kTvcpItemSR).back().second.data.data() + 8);
    clock.advanceMs(600);
    Bytes r = tvcp(1, {rr(sendTime)});
    plon::TVCPHeader h{};
    plon::TVMHeaderParser(r.data(), uint32_t(r.size())).ParseTVCP(h);
    far.IncomingPacket(h, r.data(), uint32_t(r.size()));
    // The same gap at 12 that was requested at 100 ms. Ten ticks, 300 ms, must bring no request at
    // all at 600 ms.
    for (uint16_t s : {10, 11, 13}) {
        Bytes b(112, 0);
        plon::BuildTVMHeader(b.data(), 1, 0, plon::kTvmVideo, 0, s, 0);
        plon::TVMHeader th{};
        plon::TVMHeaderParser(b.data(), uint32_t(b.size())).ParseTVM(th);
        far.IncomingPacket(th, b.data(), uint32_t(b.size()));
    }
    farCapture.sent.clear();
    for (int i = 0; i < 10; ++i) {
        clock.advanceMs(30);
        far.Process();
    }
    EXPECT_TRUE(farCapture.items(plon::kTvcpItemNACK).empty());
}

TEST_F(TvmEngineTest, HighLossRepeatsTheNackListInReports)
{
    engine.SetNackStatus(true);
    makeRtt(100);
    // 40 % over more than 3 s.
    clock.advanceMs(3100);
    // Loss is taken between two reports: 800 more lost out of 2000 more expected is 40 %. The
    // report fed by makeRtt supplies the starting zeros, so it has to come first.
    feed(tvcp(1, {rr(0, 800, 2000)}));   // from the first report's 0 and 0
    ASSERT_EQ(engine.tvcpReceiver().AvgLoss(), 40u);
    // A packet lost in every tick: each NACK list holds the newest gap, and
    // each report packet repeats the list sent just before it.
    capture.sent.clear();
    uint16_t seq = 10;
    int reports = 0;
    // Each round receives seq and seq + 2 and moves on by 3: 10 and 12 arrive, 11 is missing, the
    // next round starts at 13. So every tick has exactly one new gap.
    for (int i = 0; i < 100; ++i) {
        media(seq);
        media(static_cast<uint16_t>(seq + 2));
        seq = static_cast<uint16_t>(seq + 3);
        ticks(1);
    }
    Bytes lastNack;
    // Replays the capture in sending order. A packet without a report updates lastNack; a packet
    // with one must repeat that list exactly. Reports ahead of the first list have nothing to
    // repeat and are not checked.
    for (const auto &[t, b] : capture.sent) {
        bool report = false;
        Bytes nack;
        for (const Item &i : itemsOf(b)) {
            report = report || i.type == plon::kTvcpItemSR || i.type == plon::kTvcpItemRR;
            if (i.type == plon::kTvcpItemNACK)
                nack = i.data;
        }
        if (report && !lastNack.empty()) {   // after the first list
            ++reports;
            EXPECT_FALSE(nack.empty()) << reports << " at " << t;
            EXPECT_EQ(nack, lastNack);
        } else if (!nack.empty()) {
            lastNack = nack;
        }
    }
    // The comparisons above run only when a report is met, so this makes sure that they ran at
    // least twice.
    EXPECT_GE(reports, 2);
}

TEST_F(TvmEngineTest, LevelRequestsSplitAt203Streams)
{
    std::vector<uint16_t> ids(250);
    std::vector<uint8_t> levels(1000), flags(250);
    for (int i = 0; i < 250; ++i) {
        ids[i] = static_cast<uint16_t>(0x100 + i);
        levels[4 * i] = 1;
        levels[4 * i + 1] = 2;
        levels[4 * i + 2] = 3;
        levels[4 * i + 3] = 0x1F;   // only the low nibble travels
        flags[i] = i % 2;
    }
    // A first argument of 4 is ignored: the call still returns 0, so only the empty capture shows
    // that nothing was sent.
    EXPECT_EQ(engine.SendSvcLevelRequest(4, ids.data(), levels.data(), flags.data(), 250), 0);
    EXPECT_TRUE(capture.sent.empty());
    EXPECT_EQ(engine.SendSvcLevelRequest(2, ids.data(), levels.data(), flags.data(), 250), 0);
    const auto wads = capture.items(plon::kTvcpItemWAD);
    ASSERT_EQ(wads.size(), 2u);
    // Each WAD starts with 4 bytes of id and sequence, then 5 bytes per stream: 4 + 203 x 5 =
    // 1019. The other 47 of the 250 streams go into a second WAD.
    EXPECT_EQ(wads[0].second.data.size(), 4u + 203 * 5);
    EXPECT_EQ(wads[1].second.data.size(), 4u + 47 * 5);
    EXPECT_EQ(plon::BufferToUWord16(wads[0].second.data.data()), 1);   // the video WAD id
    // A stream's record is its 16-bit id, four levels packed as nibbles and a flag byte. Levels 1,
    // 2, 3, 0x1F become 0x12 0x3F, since 0x1F keeps only its F; a flag of 1 becomes 0x80.
    EXPECT_EQ(Bytes(wads[0].second.data.begin() + 4, wads[0].second.data.begin() + 14),
              (Bytes{0x01, 0x00, 0x12, 0x3F, 0x00, 0x01, 0x01, 0x12, 0x3F, 0x80}));
    // The second WAD goes on where the first stopped, at stream 203, so no stream is skipped or
    // repeated at the split.
    EXPECT_EQ(plon::BufferToUWord16(wads[1].second.data.data() + 4), 0x100 + 203);
    capture.sent.clear();
    EXPECT_EQ(engine.SendSvcLevelRequest(3, ids.data(), levels.data(), flags.data(), 1), 0);
    EXPECT_EQ(plon::BufferToUWord16(capture.items(plon::kTvcpItemWAD)[0].second.data.data()), 2);
}

// Two engines over a fake link with delay and loss each way.
struct FakeLink {
    // A packet on its way: due at time at, for engine b when to is 1 and engine a when it is 0.
    struct Flight {
        uint32_t at;
        int to;
        Bytes bytes;
    };
    struct Port : plon::TVMTransport {
        FakeLink *link;
        int to;
        int SendPacket(const char *, const uint8_t *data, int length, uint8_t) override
        {
            // With loss 10, remainders 0 to 9 drop the packet. The sender still gets 0, as on a
            // real network, so only the far side can notice the loss. The fixed seed makes each
            // run drop the same way.
            if (link->random() % 100 < link->loss)
                return 0;
            // Every packet gets the same delay, so the queue is ordered by due time and step needs
            // to look only at its front. A varying delay would break that.
            link->flights.push_back({plon::GetTimeInMs() + link->delay, to, Bytes(data, data + length)});
            return 0;
        }
    };
    wexo::test::FakeClock &clock;
    uint32_t delay, loss;
    std::mt19937 random{17};
    std::deque<Flight> flights;
    plon::TvmTvcpImpl a{"a", "b", nullptr}, b{"b", "a", nullptr};
    Port toB, toA;
    Listener listenerB;
    std::map<uint16_t, int> deliveredB;   // sequence -> times delivered

    FakeLink(wexo::test::FakeClock &c, uint32_t d, uint32_t l) : clock(c), delay(d), loss(l)
    {
        // The ports point back into this object and the engines point to the ports, so a FakeLink
        // must stay where it was built and not be copied or moved.
        toB.link = this;
        toB.to = 1;
        toA.link = this;
        toA.to = 0;
        a.RegisterSendTransport(&toB);
        b.RegisterSendTransport(&toA);
        b.RegisterIncomingTVCPCallback(&listenerB);
        // Both engines get the same setup because each one sends and receives: b needs NACK on to
        // ask for lost media, and a needs stored packets to answer.
        for (plon::TvmTvcpImpl *e : {&a, &b}) {
            e->SetIndex(1);
            e->SetSendStorePacketsStatus(true, true, 512);
            e->SetNackStatus(true);
            e->SetNackBitrate(2000000);
            e->UpdateTargetRate(5000, 0);
            e->SetSendingStatus(true);
        }
    }
    void deliver(const Flight &f)
    {
        plon::TvmTvcpImpl &e = f.to == 1 ? b : a;
        plon::TVMHeaderParser parser(f.bytes.data(), uint32_t(f.bytes.size()));
        if (parser.TVCP()) {
            plon::TVCPHeader h{};
            parser.ParseTVCP(h);
            e.IncomingPacket(h, f.bytes.data(), uint32_t(f.bytes.size()));
        } else if (parser.TVM()) {
            plon::TVMHeader h{};
            // Counts only video that b's engine accepted with 0. A copy accepted a second time
            // raises the count above 1, which the recovery test looks for.
            if (parser.ParseTVM(h) && e.IncomingPacket(h, f.bytes.data(), uint32_t(f.bytes.size())) == 0 &&
                f.to == 1 && h.type == plon::kTvmVideo)
                ++deliveredB[h.sequence];
        }
    }
    // 5 ms steps: pacer passes, due packets, the 30 ms tick.
    void step(int stepIndex)
    {
        clock.advanceMs(5);
        a.tvmSender().Pacer().ProcessPackets();
        b.tvmSender().Pacer().ProcessPackets();
        const uint32_t now = plon::GetTimeInMs();
        // The signed difference keeps the test right when the 32-bit clock wraps: now 5 and at
        // 0xFFFFFFFB differ by 10, so the packet is due.
        while (!flights.empty() && static_cast<int32_t>(now - flights.front().at) >= 0) {
            // The packet leaves the queue before delivery, because an engine may answer at once,
            // as with an AWAD, and so append to flights inside this loop. Such answers are due a
            // full delay later and do not prolong it.
            Flight f = std::move(flights.front());
            flights.pop_front();
            deliver(f);
        }
        if (stepIndex % 6 == 0) {
            a.Process();
            b.Process();
        }
    }
};

TEST_F(TvmEngineTest, TwoEnginesRecoverLossesByNack)
{
    FakeLink link(clock, 50, 10);
    std::set<uint16_t> sent;
    uint8_t payload[800] = {};
    int k = 0;
    // One packet per two steps, so every 10 ms for 15 s. The 400 steps after it give 2 s for the
    // last losses to be requested and resent.
    for (int i = 0; i < 1500; ++i) {
        link.a.BuildTVMheaderAndSend(1, 0, plon::kTvmVideo, 0, payload, sizeof(payload), 0, true);
        link.step(k++);
        link.step(k++);
    }
    for (int i = 0; i < 400; ++i)
        link.step(k++);
    plon::tvm_stats st{};
    link.a.tvmSender().DataCounters(&st);
    ASSERT_EQ(st.mediaPackets, 1500u);
    size_t twice = 0;
    for (const auto &[s, n] : link.deliveredB)
        twice += n > 1;
    EXPECT_EQ(twice, 0u);
    // At least 1492 of the 1500 must arrive. With 10 % loss about 150 are dropped at first
    // sending, so this cannot be met without retransmission.
    EXPECT_GE(link.deliveredB.size(), 1500u * 995 / 1000);
    EXPECT_GT(st.retransmittedPackets, 100u);
    uint16_t rtt = 0;
    link.a.RTT(&rtt, nullptr, nullptr, nullptr);
    // 50 ms each way makes 100; the margin leaves room for the 5 ms steps.
    EXPECT_NEAR(rtt, 100, 15);
    uint32_t loss10 = 0;
    link.b.GetReceivedTvcpStatistics(nullptr, nullptr, &loss10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(loss10, 10, 3);
}

TEST_F(TvmEngineTest, HundredWadsOverLossArriveOnceInOrder)
{
    FakeLink link(clock, 50, 10);
    int k = 0, next = 0;
    uint8_t data[2];
    // All WADs use id 3, so sending the next one replaces any still waiting. That is why the loop
    // below sends again only after an acknowledgement.
    auto sendNext = [&] {
        data[0] = static_cast<uint8_t>(next);
        data[1] = 0x5A;
        link.a.SendWAD(3, data, 2);
        ++next;
    };
    sendNext();
    // The step limit, 1000 s of test time, only keeps a stalled exchange from looping forever.
    // When an AWAD is lost, a resends a WAD that b already has; b must acknowledge it again
    // without reporting it twice.
    for (int i = 0; i < 200000 && link.listenerB.wads.size() < 100; ++i) {
        link.step(k++);
        if (link.a.WADAcknowledged(3) && next < 100)
            sendNext();
    }
    ASSERT_EQ(link.listenerB.wads.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(link.listenerB.wads[i], (Bytes{uint8_t(i), 0x5A})) << i;
}

// Real time: two engines on the process's pacing threads, each sending
// through a threaded emulator stage with 10 % loss and 20 ms delay, media
// and ticks on threads of their own; then the engines are deleted with
// packets still queued in their pacers, after the stages are cleared.
// WEXO_TVM_THREAD_SECONDS sets the length (2 s; the thread sanitizer's run: 10 s).
TEST(TvmEngineThreads, LossyLinkThenDeleteWithPacketsQueued)
{
    const char *env = std::getenv("WEXO_TVM_THREAD_SECONDS");
    // Anything that does not parse as a number becomes 0 and is then raised to 1 second.
    const int seconds = env ? std::max(1, std::atoi(env)) : 2;
    // One end of the link: its engine sends into its own stage, and the stage's thread calls
    // arrive, which feeds the other end's engine. target holds this object's address, so a Side
    // must not move.
    struct Side : plon::TVMTransport {
        std::unique_ptr<plon::TvmTvcpImpl> engine;
        tvm::UDPSender stage;
        tvm::UDPSendTarget target{this, &Side::arrive};
        Side *peer = nullptr;
        // Closed before teardown so that packets leaving the pacers no longer enter the stage.
        // Atomic, as are delivered and stop, because several threads use them.
        std::atomic<bool> open{true};
        std::atomic<int> delivered{0};
        int SendPacket(const char *name, const uint8_t *data, int length, uint8_t kind) override
        {
            return open ? stage.send(&target, name, nullptr, data, uint32_t(length), kind, nullptr) : 0;
        }
        // On the stage's thread: into the peer's engine.
        static int arrive(void *self, const char *, const uint8_t *data, uint32_t length, uint8_t, void *)
        {
            Side *to = static_cast<Side *>(self)->peer;
            plon::TVMHeaderParser parser(data, length);
            if (parser.TVCP()) {
                plon::TVCPHeader h{};
                parser.ParseTVCP(h);
                to->engine->IncomingPacket(h, data, length);
            } else if (parser.TVM()) {
                plon::TVMHeader h{};
                if (parser.ParseTVM(h) && to->engine->IncomingPacket(h, data, length) == 0 && h.type == plon::kTvmVideo)
                    ++to->delivered;
            }
            return 0;
        }
    };
    Side a, b;
    a.peer = &b;
    b.peer = &a;
    a.engine = std::make_unique<plon::TvmTvcpImpl>("a", "b");
    b.engine = std::make_unique<plon::TvmTvcpImpl>("b", "a");
    for (Side *s : {&a, &b}) {
        // Different seeds keep the two directions from losing packets in the same pattern.
        s->stage.seed(s == &a ? 1 : 2);
        s->stage.setLimit(20, 0, 10, 0, 0, 1000);
        plon::TvmTvcpImpl &e = *s->engine;
        e.RegisterSendTransport(s);
        e.SetIndex(1);
        e.SetSendStorePacketsStatus(true, true, 512);
        e.SetNackStatus(true);
        e.SetNackBitrate(2000000);
        e.EnableNetwUpdate(true);
        e.UpdateTargetRate(2000, 0);
        e.SetSendingStatus(true);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread media([&] {
        uint8_t payload[1000] = {};
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            a.engine->BuildTVMheaderAndSend(1, 0, plon::kTvmVideo, 0, payload, sizeof(payload), 0, true);
            b.engine->BuildTVMheaderAndSend(1, 0, plon::kTvmVideo, 0, payload, sizeof(payload), 0, true);
            ++sent;
            // The next time is computed from the previous one, not from now, so a late wake-up
            // does not lower the average rate.
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    });
    std::thread ticks([&] {
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            a.engine->Process();
            b.engine->Process();
            uint8_t levels[4] = {1, 2, 3, 4}, flag = 1;
            uint16_t id = 7;
            a.engine->SendSvcLevelRequest(2, &id, levels, &flag, 1);
            next += std::chrono::milliseconds(30);
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
    // Statistics read beside the traffic.
    uint32_t loss10 = 0;
    // The value is not checked; the call is there to read statistics while the other threads are
    // still changing them.
    b.engine->GetReceivedTvcpStatistics(nullptr, nullptr, &loss10, nullptr, nullptr, nullptr, nullptr);
    stop = true;
    media.join();
    ticks.join();
    // A burst left in the pacers as the engines go.
    uint8_t payload[1000] = {};
    // The rate falls from 2000 to 10 before 50 packets of 1000 bytes are queued, so most of the
    // burst cannot leave before the check below.
    a.engine->UpdateTargetRate(10, 0);
    for (int i = 0; i < 50; ++i)
        a.engine->BuildTVMheaderAndSend(1, 0, plon::kTvmVideo, 0, payload, sizeof(payload), 0, true);
    EXPECT_GT(a.engine->tvmSender().Pacer().QueuedPackets(), 0u);
    // Each stage delivers into the opposite engine, so both sides are closed and both stages
    // cleared before either engine is deleted. Resetting an engine earlier would leave arrive with
    // a null peer engine.
    a.open = false;
    b.open = false;
    a.stage.clear(nullptr);
    b.stage.clear(nullptr);
    a.engine.reset();
    b.engine.reset();
    // sent counts rounds, with one packet per side in each; the final burst is not included. The
    // 80 % bound leaves room for packets still on their way when traffic stopped.
    EXPECT_GT(b.delivered.load(), sent.load() * 8 / 10);
    EXPECT_GT(a.delivered.load(), sent.load() * 8 / 10);
}

} // namespace plon_tvm_engine_test
