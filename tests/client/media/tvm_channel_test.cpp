// The TVM channel on the test clock: its transport set-up from the profile
// and the settings file (recorded configuration calls), the send path's
// layer filter, copies and NACK storage as a table, packets for another
// destination, the server reports (plain, compressed at and over the
// limit, empty), the network-state score and its decay without packets.
// wexo:sanitize
#include "client/media/tvm_channel.h"

#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"
#include "utils/plon/plon_config.h"
#include "utils/plon/transport/udp_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tvm_channel_test {
namespace {

using Bytes = std::vector<uint8_t>;

// One packet as the channel handed it to its host. The bytes are copied, so a test can read them
// after the channel's buffer is gone.
struct Sent {
    std::string to;
    Bytes bytes;
    uint8_t kind;
    void *context;
};

// Stands in for the channel's owner: it supplies the profile and the self index and keeps what the
// channel reports. `lock` covers `sent`, which pacing threads may fill while a test is taking it.
class FakeHost : public tvmc::ChannelHost {
public:
    plon::MediaProfile *ChannelProfile() override { return &profile; }
    int SelfIndex() override { return self; }
    bool SendPacket(const std::string &channelId, const uint8_t *data, int length, uint8_t kind,
                    void *context) override
    {
        std::lock_guard<std::mutex> hold(lock);
        sent.push_back({channelId, Bytes(data, data + length), kind, context});
        return true;
    }
    void OnUploadNetworkUpdate(const uint8_t *, uint32_t length) override { uploads.push_back(length); }
    // Packs both values into one number: index 3 with type 2 is stored as 32.
    void OnReceivedIntraFrameRequest(int index, uint8_t type) override { intra.push_back(index * 10 + type); }
    void KelvraDataRecord(const int *keys, const int64_t *values, int count, bool) override
    {
        for (int i = 0; i < count; ++i)
            metrics.emplace_back(keys[i], values[i]);
    }
    std::vector<Sent> take()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Moves the packets out and leaves an empty list in one step under the lock, so each
        // packet is returned once.
        return std::exchange(sent, {});
    }

    plon::MediaProfile profile;
    int self = 1;
    std::mutex lock;
    std::vector<Sent> sent;
    std::vector<uint32_t> uploads;
    std::vector<int> intra;
    std::vector<std::pair<int, int64_t>> metrics;
};

// The process's settings put back as they were when the test ends.
class SettingsGuard {
public:
    // Copies the settings as they are now; restore() can then be called any number of times, in
    // the middle of a test as well.
    SettingsGuard() : saved_(plon::_plonConfig.Values()) {}
    ~SettingsGuard() { restore(); }
    // Removes everything before writing the saved values, so keys that a test added disappear too,
    // not just the changed ones.
    void restore()
    {
        for (const auto &[key, value] : plon::_plonConfig.Values())
            plon::_plonConfig.RemoveConfigValue(key.c_str());
        for (const auto &[key, value] : saved_)
            plon::_plonConfig.SetConfigValue(key.c_str(), value);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

class TvmChannelTest : public ::testing::Test {
protected:

    // Builds a channel and runs its set-up. With a log, recording is on for InitTvmTvcp alone: it
    // starts before the call so nothing is missed, and it is ended with null so the channel keeps
    // no pointer to the caller's log.
    std::unique_ptr<tvmc::TvmChannel> make(std::vector<std::string> *log = nullptr)
    {
        // The last argument is null here and the tests pump the pacer themselves through flush();
        // the threads test further down leaves this argument out and relies on pacing threads.
        auto c = std::make_unique<tvmc::TvmChannel>(&host, "room-1", "room-1", nullptr);
        if (log)
            c->Transport().RecordConfiguration(log);
        c->InitTvmTvcp();
        if (log)
            c->Transport().RecordConfiguration(nullptr);
        return c;
    }
    // Lets the pacer put out what is queued.
    std::vector<Sent> flush(tvmc::TvmChannel &c)
    {
        // Twenty rounds of 5 ms give the pacer 100 ms of test time. Packets only queued by
        // SendData or a NACK reach the host here, so a test must flush before it counts them.
        for (int i = 0; i < 20; ++i) {
            clock.advanceMs(5);
            c.Transport().tvmSender().Pacer().ProcessPackets();
        }
        return host.take();
    }

    // Members are destroyed in reverse order, so the clock outlives the drive taken from it.
    // Channels are locals of the tests and are gone before the host they point to.
    wexo::test::FakeClock clock{100000};
    wexo::test::ClockDrive drive = clock.driveAll();
    SettingsGuard settings;
    FakeHost host;
};

// Compares the whole text, arguments included: "SetNackHistoryTime(600)" is not found if the call
// was made with another value. An absence check therefore speaks about that value only.
bool has(const std::vector<std::string> &log, const std::string &call)
{
    return std::find(log.begin(), log.end(), call) != log.end();
}

TEST_F(TvmChannelTest, DefaultSettingsAndTheJuniorTable)
{
    std::vector<std::string> log;
    auto c = make(&log);
    EXPECT_TRUE(has(log, "SetAsufficentTmmbr(280000)"));
    EXPECT_TRUE(has(log, "SetStartTmmbr(500)"));
    EXPECT_TRUE(has(log, "UpdateTargetRate(500,0)"));
    EXPECT_TRUE(has(log, "SetRangeTmmbrRecv(127,2700)"));
    EXPECT_TRUE(has(log, "SetRangeTmmbrSend(127,2700)"));
    // The 1236 recorded as metric 17 below, less 28, gives this 1208.
    EXPECT_TRUE(has(log, "SetMtu(1208)"));
    EXPECT_TRUE(has(log, "SetNackHighRttThreshold(600)"));
    EXPECT_TRUE(has(log, "SetUpBandWidthDetectParam(30000,30000,90,30000,30000,1200000)"));
    const std::vector<std::pair<int, int64_t>> metrics = {{13, 2700}, {14, 127}, {15, 2700}, {16, 127}, {17, 1236}};
    // Compares order as well as values, so the five metrics must be reported once each and in this
    // sequence.
    EXPECT_EQ(host.metrics, metrics);
}

// Each row takes keys out of the settings and checks one call that must still be made and, where
// named, one that must not. Rows that remove nothing show that a call listed as absent elsewhere
// is really made with the full settings, so its absence is due to the missing key.
TEST_F(TvmChannelTest, SettingsKeysPresentOrMissing)
{
    struct Case {
        std::vector<std::string> without;
        std::string call;   // expected present
        std::string absent; // expected absent (empty: none)
    };
    // The two fixed bitrate keys act crosswise: without the upload key the Recv call is missing
    // and the Send call stays, and without the download key it is the other way round. In the last
    // row the minimum is still 127 with both of its keys gone.
    const Case cases[] = {
        {{}, "SetNackStatus(1)", ""},
        {{"nack.history.enable"}, "SetSendStorePacketsStatus(1,1,512)", ""},
        {{"nack.history.time"}, "SetNackStatus(1)", "SetNackHistoryTime(600)"},
        {{}, "SetNackHistoryTime(600)", ""},
        {{"nack.high.rtt.threshold"}, "SetNackStatus(1)", "SetNackHighRttThreshold(600)"},
        {{"bitrate.client.fixed.upload"}, "SetFixedTmmbrSend(-1)", "SetFixedTmmbrRecv(-1)"},
        {{"bitrate.client.fixed.download"}, "SetFixedTmmbrRecv(-1)", "SetFixedTmmbrSend(-1)"},
        {{"upbandwidth.detect.enable"}, "SetNackStatus(1)", "SetUpBandWidthDetection(1)"},
        {{}, "SetUpBandWidthDetection(1)", ""},
        {{"upbandwidth.first.detect.max.bitrate"}, "SetNackStatus(1)",
         "SetUpBandWidthDetectParam(30000,30000,90,30000,30000,1200000)"},
        {{"upbandwidth.small.detect.interval"}, "SetNackStatus(1)",
         "SetUpBandWidthDetectParam(30000,30000,90,30000,30000,1200000)"},
        {{"bitrate.min.send.bwe", "bitrate.min.recv.bwe"}, "SetRangeTmmbrRecv(127,2700)", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.call + " / " + k.absent);
        // Undoes the previous row's removals, which would otherwise add up from row to row.
        // Removing a key must succeed, so a misspelt key fails the row instead of testing nothing.
        settings.restore();
        for (const std::string &key : k.without)
            ASSERT_TRUE(plon::_plonConfig.RemoveConfigValue(key.c_str()));
        std::vector<std::string> log;
        auto c = make(&log);
        EXPECT_TRUE(has(log, k.call));
        if (!k.absent.empty()) {
            EXPECT_FALSE(has(log, k.absent));
        }
    }
}

TEST_F(TvmChannelTest, ProfileLimitsReplaceTheDerivedOnes)
{
    plon::json_o server;
    ASSERT_TRUE(server.from("{\"vid\":{\"stmmbr\":900}}"));
    // Must come before make(), because the limits are applied during the channel's set-up. The 900
    // then takes the place of the default start of 500, and the lower end of the range goes from
    // 127 to 100 while the upper stays at 2700.
    host.profile.setProfile(&server);
    std::vector<std::string> log;
    auto c = make(&log);
    EXPECT_TRUE(has(log, "SetStartTmmbr(900)"));
    EXPECT_TRUE(has(log, "SetRangeTmmbrRecv(100,2700)"));   // no derived minimum with a given start
}

struct SendCase {
    const char *name;
    uint8_t kind;
    // The rows put the packet's layer at bit 2 and a layer it names at bit 4: layer 2 naming layer
    // 2 is 8 + 32 = 40. Bit 6 (0x40) asks for one more copy.
    uint16_t flags;
    uint8_t videoLevels[4];
    // Bounds the layers from above without including the bound: layer 2 passes with 3 and is
    // dropped with 2. With -1 layer 1 passes on its level alone.
    int top;
    bool audioWanted;
    int videoResend;
    bool redFec;          // an RTP packet carrying FEC (payload 123) as RED
    size_t packets;       // on the wire: the packet and its copies
    bool resentOnNack;
};

TEST_F(TvmChannelTest, SendDataFiltersCopiesAndStores)
{
    // The packet count is the original plus its copies: a resend of 2 gives 1 + 2 = 3, and bit 6
    // raises that to 4. A layer whose level is 0 goes out only if the packet names a layer, as the
    // first two rows show. Audio and other kinds are sent but not kept for a NACK.
    const SendCase cases[] = {
        {"layer 2 without a level", 2, 2 << 2, {5, 5, 0, 0}, 2, true, 0, false, 0, false},
        {"layer 2 named, top 3", 2, (2 << 2) | (2 << 4), {5, 5, 0, 0}, 3, true, 0, false, 1, true},
        {"layer 2 named, top 2", 2, (2 << 2) | (2 << 4), {5, 5, 0, 0}, 2, true, 0, false, 0, false},
        {"layer 1 with a level", 2, 1 << 2, {5, 5, 0, 0}, -1, true, 0, false, 1, true},
        {"bit 6, resend 2", 2, 0x40, {5, 0, 0, 0}, 1, true, 2, false, 4, true},
        {"resend 2", 2, 0, {5, 0, 0, 0}, 1, true, 2, false, 3, true},
        {"RED FEC not stored", 2, 0, {5, 0, 0, 0}, 1, true, 0, true, 1, false},
        {"audio not wanted", 1, 0, {}, -1, false, 0, false, 0, false},
        {"audio", 1, 0, {}, -1, true, 0, false, 1, false},
        {"other kinds", 7, 0, {}, -1, true, 0, false, 1, false},
    };
    for (const SendCase &k : cases) {
        SCOPED_TRACE(k.name);
        auto c = make();
        c->SetAudioWanted(k.audioWanted);
        c->SetVideoSendLevels(k.videoLevels, k.top);
        c->SetResend(0, k.videoResend, 0);
        Bytes payload(1000, 0x11);   // within the MTU (1236 - 28) with its header
        payload[0] = 0x80;   // RTP version 2, no CSRC, no extension
        payload[1] = k.redFec ? 124 : 125;
        // The first byte after the fixed 12-byte RTP header. In a RED packet it holds the payload
        // type of the block inside, which is how 123 is found behind the outer 124.
        payload[12] = k.redFec ? 123 : 0x55;
        const int r = c->SendData(k.kind, 1, payload.data(), int(payload.size()), k.flags, 0);
        // A packet that the filter drops is not an error: the call answers 0, unlike the -1 for
        // bad arguments.
        if (k.packets == 0) {
            EXPECT_EQ(r, 0);
        }
        const std::vector<Sent> out = flush(*c);
        ASSERT_EQ(out.size(), k.packets);
        if (out.empty())
            continue;
        EXPECT_EQ(out[0].to, "room-1");
        plon::TVMHeader h{};
        ASSERT_TRUE(plon::TVMHeaderParser(out[0].bytes.data(), uint32_t(out[0].bytes.size())).ParseTVM(h));
        EXPECT_EQ(h.type, k.kind);
        // The sequence number is given by the channel, so it has to be read back from the packet
        // on the wire. One NACK for it brings one packet, even in the row where four copies went
        // out.
        const uint16_t nack[1] = {h.sequence};
        c->Transport().OnReceivedNACK(1, nack);
        EXPECT_EQ(flush(*c).size(), k.resentOnNack ? 1u : 0u);
    }
}

// Bad input is refused with -1 before anything reaches the host. SendPacket accepts only the id
// the channel was made with and answers the number of bytes sent.
TEST_F(TvmChannelTest, BadLengthsAndForeignDestinations)
{
    auto c = make();
    const uint8_t b[4] = {};
    EXPECT_EQ(c->SendData(2, 1, b, 0, 0, 0), -1);
    EXPECT_EQ(c->SendData(2, 1, b, -5, 0, 0), -1);
    EXPECT_EQ(c->SendData(2, 1, nullptr, 4, 0, 0), -1);
    EXPECT_EQ(c->SendPacket("someone-else", b, 4, 2), -1);
    EXPECT_EQ(c->SendPacket(nullptr, b, 4, 2), -1);
    EXPECT_TRUE(host.take().empty());
    EXPECT_EQ(c->SendPacket("room-1", b, 4, 2), 4);
    EXPECT_EQ(host.take().size(), 1u);
}

TEST_F(TvmChannelTest, ServerReportsPlainAndCompressed)
{
    auto c = make();
    // The first byte of a report tells its form: 0 is plain text, 1 is compressed text, and other
    // values are ignored.
    const auto plain = [&](const std::string &text) {
        Bytes d{0};
        d.insert(d.end(), text.begin(), text.end());
        c->OnServerReportUpdate(d.data(), uint32_t(d.size()));
    };
    // Compressed runs of one character (a repeat the model does not pack: one byte each).
    const auto packed = [&](size_t n) {
        Bytes d{1};
        d.insert(d.end(), n, 'a');
        c->OnServerReportUpdate(d.data(), uint32_t(d.size()));
    };
    plain("relay ok");
    EXPECT_EQ(c->ServerReport(), "relay ok");
    // An empty report and one with the unknown first byte 7 both leave the last good text in
    // place.
    c->OnServerReportUpdate(nullptr, 0);
    const uint8_t other[3] = {7, 'x', 'y'};
    c->OnServerReportUpdate(other, 3);
    EXPECT_EQ(c->ServerReport(), "relay ok");
    packed(10230);
    EXPECT_EQ(c->ServerReport(), std::string(10230, 'a'));
    // Replaces the long text first, so that a refused report can be told from one that was taken.
    // The limit is on the unpacked size: 10230 characters are accepted, 10231 are refused whole
    // and not cut.
    plain("again");
    packed(10231);
    EXPECT_EQ(c->ServerReport(), "again");
    packed(20000);
    EXPECT_EQ(c->ServerReport(), "again");
    const uint8_t bad[2] = {1, 0xF5};   // no compressor makes it
    c->OnServerReportUpdate(bad, 2);
    EXPECT_EQ(c->ServerReport(), "again");
    EXPECT_NE(c->GetStatistics().find("again\r\n"), std::string::npos);
    // The report belongs to the index it came in under, so a new index clears it.
    c->SetSelfIndex(2);
    EXPECT_EQ(c->ServerReport(), "");
}

// The last argument is a ceiling: with no delay, loss or jitter the score equals it, 5 or 2. Bad
// values pull the score down to 1 in these rows, and the 0 comes from a ceiling of 0.
TEST(EvalNetwStatusTest, Scores)
{
    EXPECT_EQ(tvmc::evalNetwStatus(0, 0, 0, 5), 5);
    EXPECT_EQ(tvmc::evalNetwStatus(0, 0, 0, 2), 2);
    EXPECT_EQ(tvmc::evalNetwStatus(0, 70, 0, 5), 1);
    EXPECT_EQ(tvmc::evalNetwStatus(900, 50, 300, 0), 0);
    EXPECT_EQ(tvmc::evalNetwStatus(5000, 100, 1000, 5), 1);
}

} // namespace
} // namespace tvm_channel_test

namespace tvm_channel_link_test {
namespace {

// Two channels joined through the transport's emulator on the test clock:
// 10 % loss and 40 ms delay on each direction.
struct Side : tvmc::ChannelHost {
    plon::MediaProfile profile;
    std::unique_ptr<tvmc::TvmChannel> channel;
    tvm::UDPSender stage{false};
    // Holds the address of this object, so a Side must stay where it was built and may not be
    // copied or moved.
    tvm::UDPSendTarget target{this, &Side::arrive};
    // Has to be set before the first packet is sent, since arrive() follows it without a check.
    Side *peer = nullptr;
    // Counts the video packets handed to the emulator, before it drops any of them.
    uint64_t put = 0;
    // A set, so a packet that arrives twice counts once. The test sends about 3000 packets, far
    // below the 65536 values of a sequence number, so none is mistaken for an earlier one.
    std::set<uint16_t> delivered;

    plon::MediaProfile *ChannelProfile() override { return &profile; }
    int SelfIndex() override { return 1; }
    bool SendPacket(const std::string &to, const uint8_t *data, int length, uint8_t kind, void *) override
    {
        plon::TVMHeaderParser parser(data, uint32_t(length));
        plon::TVMHeader h{};
        if (parser.TVM() && parser.ParseTVM(h) && h.type == plon::kTvmVideo)
            ++put;
        return stage.send(&target, to.c_str(), nullptr, data, uint32_t(length), kind, nullptr) >= 0;
    }
    void OnUploadNetworkUpdate(const uint8_t *, uint32_t) override {}
    void OnReceivedIntraFrameRequest(int, uint8_t) override {}
    void KelvraDataRecord(const int *, const int64_t *, int, bool) override {}
    int GetSpatioLayerNum(int) override { return 1; }

    // The emulator's delivery callback. `self` is the sending Side, so the packet goes to its
    // peer's channel, with control packets and media parsed by their own headers. Video counts as
    // delivered only when the channel accepts it with 0, whether it is the first sending or a
    // repair.
    static int arrive(void *self, const char *, const uint8_t *data, uint32_t length, uint8_t, void *)
    {
        Side *to = static_cast<Side *>(self)->peer;
        plon::TVMHeaderParser parser(data, length);
        if (parser.TVCP()) {
            plon::TVCPHeader h{};
            parser.ParseTVCP(h);
            to->channel->IncomingPacket(h, data, length);
        } else if (parser.TVM()) {
            plon::TVMHeader h{};
            if (parser.ParseTVM(h) && to->channel->IncomingPacket(h, data, length) == 0 && h.type == plon::kTvmVideo)
                to->delivered.insert(h.sequence);
        }
        return 0;
    }
};

// Looks for the label after the section's title, because labels such as "Lost:" occur in both the
// send and the receive section. stoul skips the spaces before the number and stops at the first
// character after it. A missing section or label gives UINT32_MAX, which no real figure would
// equal.
uint32_t rowValue(const std::string &text, const std::string &section, const std::string &label)
{
    const size_t at = text.find(section);
    if (at == std::string::npos)
        return UINT32_MAX;
    const size_t row = text.find(label, at);
    return row == std::string::npos ? UINT32_MAX : uint32_t(std::stoul(text.substr(row + label.size())));
}

TEST(TvmChannelLinkTest, NackRepairsAndTheStatisticsAgreeWithTheEmulator)
{
    wexo::test::FakeClock clock{200000};
    wexo::test::ClockDrive drive = clock.driveAll();
    Side a, b;
    // Both links are in place before the channels exist, so no packet can find its peer missing.
    a.peer = &b;
    b.peer = &a;
    a.channel = std::make_unique<tvmc::TvmChannel>(&a, "b", "room", nullptr);
    b.channel = std::make_unique<tvmc::TvmChannel>(&b, "a", "room", nullptr);
    for (Side *s : {&a, &b}) {
        // Fixed seeds make the losses the same on every run, and different ones keep the two
        // directions from losing packets in the same pattern.
        s->stage.seed(s == &a ? 11 : 12);
        s->stage.setLimit(40, 0, 10, 0, 0, 1000);
        s->channel->InitTvmTvcp();
        s->channel->Transport().SetNackBitrate(2000000);
        // Each side publishes one video layer, which the other asks for:
        // the send estimates then keep layer 0 on.
        uint8_t levels[4] = {5, 0, 0, 0};
        s->channel->SetVideoSendLevels(levels, 1);
        s->channel->UpdatePubStateChanged(false, true, false);
        s->channel->_OnReceivedSvcLevelRequset(1, tvmc::kStreamTypeVideo, levels, false);
    }
    // One round is 5 ms. Media goes in every second round, one packet per 10 ms. The pacer runs
    // before the emulator's waiting list, so what it releases is in the list when due packets are
    // delivered. Process() runs every sixth round, which is every 30 ms.
    const auto step = [&](int i, bool media) {
        clock.advanceMs(5);
        if (media && i % 2 == 0) {
            uint8_t payload[800] = {};
            a.channel->SendData(2, 1, payload, sizeof payload, 0, 0);
        }
        for (Side *s : {&a, &b}) {
            s->channel->Transport().tvmSender().Pacer().ProcessPackets();
            s->stage.waitingListProcess();
        }
        if (i % 6 == 0) {
            a.channel->Transport().Process();
            b.channel->Transport().Process();
        }
    };
    // Shared by the three loops below, so the rhythm of media and Process() does not restart
    // between the phases.
    int i = 0;
    // The send level comes with the first bandwidth estimate: video pushed before it is not sent.
    for (; i < 20; ++i)
        step(i, false);
    for (int k = 0; k < 6000; ++k, ++i)   // 30 s of media at 100 packets/s
        step(i, true);
    for (int k = 0; k < 400; ++k, ++i)   // 2 s for the last repairs
        step(i, false);
    // Half of the 6000 media rounds send a packet, which makes 3000. At 10 % loss about 2700 would
    // arrive without repairs, so the 2970 asked for here can only be reached through NACKs.
    const size_t sent = 3000;
    EXPECT_GE(b.delivered.size(), sent * 99 / 100);
    EXPECT_GT(a.stage.lost(), 0u);

    // The emulator's share of lost packets against what the channels report.
    const double emulated = 100.0 * double(a.stage.lost()) / double(a.put);
    const std::string recv = b.channel->GetStatistics();
    const std::string send = a.channel->GetStatistics();
    uint32_t recvLoss = 0, sendLoss = 0;
    // Null is passed for each figure that is not wanted; the receive loss is the eighth output and
    // the send loss the seventh.
    b.channel->GetStats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &recvLoss, nullptr, nullptr);
    a.channel->GetStats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &sendLoss, nullptr, nullptr, nullptr);
    uint32_t loss10 = 0;
    b.channel->Transport().GetReceivedTvcpStatistics(nullptr, nullptr, &loss10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(double(loss10), emulated, 2.0) << recv;
    EXPECT_EQ(rowValue(recv, "Recv Statistic:", "  Lost Ratio:    "), recvLoss) << recv;
    EXPECT_EQ(rowValue(send, "Send Statistic:", "  LostRate:      "), sendLoss) << send;
    // Cumulative losses over the media sent, on both ends' texts.
    const uint32_t lostAtB = rowValue(recv, "Recv Statistic:", "  Lost:          ");
    // The tolerance is in percentage points: 300 lost of 3000 gives 10.0, which may differ from
    // the emulator's share by 2.
    EXPECT_NEAR(100.0 * lostAtB / sent, emulated, 2.0) << recv;
    // The sender knows the losses of the last report only.
    EXPECT_NEAR(100.0 * rowValue(send, "Send Statistic:", "  Lost:          ") / sent, emulated, 2.0) << send;
    // The media count holds the video sent and the engine's few keep-alives.
    const uint32_t media = rowValue(send, "Send Statistic:", "  Packets:       ");
    EXPECT_GE(media, sent) << send;
    // Repairs are not part of this count: with a tenth of 3000 packets lost, some 300 resends
    // would go far past the margin of 10.
    EXPECT_LE(media, sent + 10) << send;

    // Without packets the state drops one step per whole 1200 ms since the last one, down to 0.
    uint32_t jitter = 0, lastReceive = 0;
    b.channel->Transport().GetReceivedTvcpStatistics(nullptr, nullptr, &loss10, nullptr, &lastReceive, &jitter,
                                                     nullptr);
    int last = b.channel->GetNetWorkState();
    EXPECT_GT(last, 0);
    for (int k = 1; k <= 6; ++k) {
        clock.advanceMs(1200);
        // Counted from the last received packet and not from the loop's counter, because some time
        // had already passed before the loop began.
        const int steps = int((plon::GetTimeInMs() - lastReceive) / 1200);
        const int now = b.channel->GetNetWorkState();
        // Loss and jitter were read once before the loop and stay valid, as no packet is processed
        // in it. Three steps give a ceiling of 5 - 3 = 2. The max comes before the cast, since a
        // negative number would turn into a huge unsigned ceiling.
        EXPECT_EQ(now, tvmc::evalNetwStatus(0, loss10, jitter, unsigned(std::max(0, 5 - steps)))) << k;
        EXPECT_LE(now, last);
        EXPECT_GE(now, last - 1);
        last = now;
    }
    EXPECT_EQ(last, 0);
    // Drops the packets still waiting in the emulators while both sides and their channels exist.
    a.stage.clear(nullptr);
    b.stage.clear(nullptr);
}

} // namespace
} // namespace tvm_channel_link_test

namespace tvm_channel_threads_test {
namespace {

// Real threads (for ThreadSanitizer): four encoder threads in SendData on the
// process's pacing threads, the transport's feedback (estimates, network
// changes, WAD data, reports) and the control path (levels, copies,
// decisions, statistics) at once, until a deadline.
TEST(TvmChannelThreads, SendDataBesideFeedbackAndControl)
{
    // Declared before the channel that keeps its address, so it is destroyed after it.
    tvm_channel_test::FakeHost host;
    auto c = std::make_unique<tvmc::TvmChannel>(&host, "room-1", "room-1");
    c->InitTvmTvcp();
    c->LevelController().UpdatePubState(true, true, false);
    const uint8_t sub[4] = {15, 15, 0, 0};
    c->LevelController().UpdateSubscribeState(sub, plon::kVideoProfile);
    std::atomic<bool> stop{false};
    std::atomic<long> sends{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            uint8_t payload[600] = {};
            while (!stop) {
                // The four threads send kinds 1, 2, 3 and 1. The shift binds tighter than the or,
                // so the flags are 0x40 for even threads and 0x44 for odd ones, which puts layers
                // 0 and 1 in play, each with the extra copy asked for.
                c->SendData(uint8_t(t % 3 + 1), 1, payload, sizeof payload, uint16_t((t & 1) << 2 | 0x40), 0);
                ++sends;
                std::this_thread::yield();
            }
        });
    }
    threads.emplace_back([&] {
        uint32_t e = 300000;
        while (!stop) {
            c->OnBandwidthEstimateUpdate(true, e);
            c->OnBandwidthEstimateUpdate(false, e / 2);
            c->OnNetworkChanged(uint8_t(e % 30), uint16_t(e % 400));
            const uint8_t wad[4] = {1, 2, 3, 4};
            c->OnReceivedWADData(1, 9, sizeof wad, wad, false);
            const uint8_t report[6] = {0, 'r', 'e', 'p', 'o', 'r'};
            c->OnServerReportUpdate(report, sizeof report);
            // Moves the estimate about without random numbers: 300000 becomes 2100000 + 100000 =
            // 2200000. The value stays below 3100000, so the product with 7 fits in 32 bits.
            e = e * 7 % 3000000 + 100000;
        }
    });
    threads.emplace_back([&] {
        int k = 0;
        while (!stop) {
            // Levels run through 0 to 5 and 0 to 3 and the top through 0 to 2, so layers are
            // switched on and off while the senders are using them.
            const uint8_t levels[4] = {uint8_t(k % 6), uint8_t(k % 4), 0, 0};
            c->SetVideoSendLevels(levels, k % 3);
            c->SetScreenSendLevels(levels);
            c->SetResend(k % 2, k % 3, k % 2);
            c->SetAudioWanted(k % 5 != 0);
            c->LevelController().CheckUpdate(k % 2 == 0);
            (void)c->GetStatistics();
            (void)c->GetNetWorkState();
            (void)c->GetRtt();
            ++k;
        }
    });
    // Real time, not the test clock, because the threads here run on their own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The flag is set before the joins, or they would wait forever. Nothing between starting the
    // threads and this point may return early: destroying a thread that was not joined ends the
    // process.
    stop = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_GT(sends.load(), 0);
    // The channel goes only after every thread that uses it has been joined, and while the host is
    // still alive.
    c.reset();
}

} // namespace
} // namespace tvm_channel_threads_test
