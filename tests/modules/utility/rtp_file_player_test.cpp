// wexo:sanitize
#include "modules/utility/interface/rtp_file_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "modules/utility/source/pcap_reader.h"
#include "modules/utility/source/rtp_file_reader.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"

namespace rtp_file_player_test {

using namespace ruvedor;
using wexo::test::apm::TraceLines;

namespace {

// High byte first. Bits above the low 16 are dropped by the casts to char.
std::string be16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// A 12-byte header with no extras, then the payload. The payload counts up from the low byte of
// the sequence number, so neighbouring packets differ in content as well as in the header.
std::string rtpPacket(uint16_t seq, uint32_t ts, uint32_t ssrc, size_t payload, int pt = 96)
{
    std::string p = std::string{char(0x80), char(pt)} + be16(seq) + be32(ts) + be32(ssrc);
    for (size_t i = 0; i < payload; ++i)
        p.push_back(char(seq + i));
    return p;
}

// The offset is in milliseconds from the start of the recording. The rtcp flag makes rtpdump write
// 0 as the RTP length.
struct Record {
    uint32_t offsetMs;
    std::string packet;
    bool rtcp = false;
};

// An rtpdump file as the RTP tools write it.
std::string rtpdump(const std::vector<Record>& records, const std::string& firstLine = "#!rtpplay1.0 127.0.0.1/5004\n",
                    uint32_t startSec = 1700000000, uint32_t startUsec = 250000)
{
    // After the first line come 16 bytes of header: start seconds, microseconds, address, port and
    // two bytes of padding (4 + 4 + 4 + 2 + 2).
    std::string f = firstLine + be32(startSec) + be32(startUsec) + be32(0x7F000001) + be16(5000) + be16(0);
    // The first field counts the 8 header bytes too: a 172-byte packet is written as 180, then
    // 172, or 0 if it is RTCP.
    for (const auto& r : records)
        f += be16(unsigned(r.packet.size() + 8)) + be16(r.rtcp ? 0 : unsigned(r.packet.size())) + be32(r.offsetMs) +
             r.packet;
    return f;
}

// One 42-byte packet per offset, with sequence numbers from 10 and timestamps of 90 units per
// millisecond, so offset 20 gives 1800. Equal offsets are allowed and give packets due at the same
// moment.
std::vector<Record> paced(std::initializer_list<uint32_t> offsets)
{
    std::vector<Record> r;
    uint16_t seq = 10;
    for (uint32_t o : offsets)
        r.push_back({o, rtpPacket(seq++, o * 90, 0x5EED, 30)});
    return r;
}

// A clock that stands still until the test moves it; Wait blocks until the
// clock reaches the deadline or Wake.
class SteppedClock : public RtpFilePlayerClock {
public:
    int64_t NowMs() override
    {
        std::lock_guard<std::mutex> lock(m_);
        return now_;
    }
    EventWaitResult Wait(unsigned long ms) override
    {
        std::unique_lock<std::mutex> lock(m_);
        // The deadline is fixed on entry, so small advances add up: a wait of 20 begun at 1000
        // ends at 1020, whether the clock moves by 20 or by 19 and then 1.
        const int64_t deadline = now_ + static_cast<int64_t>(ms);
        waits_.push_back(ms);
        // Changed under the same lock as the list above, so awaitWait cannot see the new entry
        // without also seeing that playback is waiting.
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return woken_ || now_ >= deadline; });
        --waiting_;
        // A wake-up wins even if the deadline has been reached too, and is used up here. One that
        // came before the wait is remembered and ends it at once.
        if (woken_) {
            woken_ = false;
            return kEventSignaled;
        }
        return kEventTimeout;
    }
    void Wake() override
    {
        std::lock_guard<std::mutex> lock(m_);
        woken_ = true;
        cv_.notify_all();
    }
    // Drops a wake-up nobody waited for, which would otherwise cut the next wait short.
    void Reset() override
    {
        std::lock_guard<std::mutex> lock(m_);
        woken_ = false;
    }
    // Waits (real time, with a deadline) until playback waits for the n-th time.
    bool awaitWait(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_);
        // Both conditions are needed. Just after an advance, the old wait may still count as
        // waiting, so the caller asks for the next number to be sure that playback has moved on.
        // When this returns true, the deliveries made before that wait are finished.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ > 0 && waits_.size() >= n; });
    }
    // Tests call awaitWait first: moving the clock before playback has begun its wait would put
    // the deadline later than intended.
    void advance(int64_t ms)
    {
        std::lock_guard<std::mutex> lock(m_);
        now_ += ms;
        cv_.notify_all();
    }
    std::vector<unsigned long> waits()
    {
        std::lock_guard<std::mutex> lock(m_);
        return waits_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // Arrival times in the tests are counted from here, so a first packet delivered at once has
    // time 1000.
    int64_t now_ = 1000;
    bool woken_ = false;
    int waiting_ = 0;
    std::vector<unsigned long> waits_;
};

// Keeps each packet with the time it arrived at.
class Sink : public RtpFilePlayerObserver {
public:
    // With a clock the times are its milliseconds; without one they are microseconds of the steady
    // clock.
    explicit Sink(RtpFilePlayerClock* clock = nullptr) : clock_(clock) {}
    void Deliver(const int8_t* data, int length) override
    {
        // The time is read before the sink's own lock is taken, so the clock's lock and this one
        // are not held together.
        const int64_t t = clock_ ? clock_->NowMs()
                                 : std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
        std::lock_guard<std::mutex> lock(m_);
        // Copies the bytes, so that the packet can be compared after the player has gone on to use
        // its buffer for something else.
        packets_.emplace_back(reinterpret_cast<const char*>(data), length);
        times_.push_back(t);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_);
        return packets_.size();
    }
    // Returns a copy taken under the lock, since playback may still be adding entries.
    std::vector<int64_t> times()
    {
        std::lock_guard<std::mutex> lock(m_);
        return times_;
    }
    std::vector<std::string> packets()
    {
        std::lock_guard<std::mutex> lock(m_);
        return packets_;
    }

private:
    RtpFilePlayerClock* clock_;
    std::mutex m_;
    std::vector<std::string> packets_;
    std::vector<int64_t> times_;
};

// The order of the members matters: the player is destroyed first and stops playback, while the
// sink and the clock it uses still exist.
struct PlayerTest : ::testing::Test {
    wexo::test::TempDir dir;
    SteppedClock clock;
    Sink sink{&clock};
    RtpFilePlayer player{&sink, &clock};

    std::string file(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.file(name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a path.
        EXPECT_TRUE(wexo::test::writeFile(path, bytes));
        return path;
    }
};

} // namespace

TEST(RtpDumpReader, FirstLinesAndRecords)
{
    wexo::test::TempDir dir;
    // The second record is RTCP of 28 bytes, matching its length word: (6 + 1) * 4. The third is
    // exactly 1500 bytes with its header, the largest size that must still be read.
    const std::vector<Record> recs = {{0, rtpPacket(1, 0, 7, 160)},
                                      {20, std::string{char(0x80), char(200)} + be16(6) + std::string(24, 'r'), true},
                                      {40, rtpPacket(2, 160, 7, 1500 - 12)}};
    struct {
        const char* name;
        std::string bytes;
        // How many packets come before reading ends. A bad record ends it for good: in the case
        // over 1500 a valid record follows, yet the count stays at 1. A cut last packet is left
        // out, not delivered short.
        int packets;   // -1: Init fails
    } cases[] = {
        {"address and port", rtpdump(recs), 3},
        {"RTPencode", rtpdump(recs, "#!RTPencode1.0\n"), 3},
        {"long first line", rtpdump(recs, "#!rtpplay1.0 2001:db8:1234:5678:9abc:def0:1234:5678/65535\n"), 3},
        {"version 2.0", rtpdump(recs, "#!rtpplay2.0 127.0.0.1/5004\n"), -1},
        {"no line end", "#!rtpplay1.0 " + std::string(300, 'x'), -1},
        {"short header", std::string("#!rtpplay1.0\n") + std::string(15, '\0'), -1},
        {"no records", rtpdump({}), 0},
        {"record over 1500", rtpdump({recs[0], {60, rtpPacket(3, 0, 7, 1501 - 12)}, recs[0]}), 1},
        {"record under 8", rtpdump({recs[0]}) + be16(7) + be16(0) + be32(0), 1},
        {"cut packet", rtpdump(recs).substr(0, rtpdump(recs).size() - 1), 2},
        {"cut record header", rtpdump({recs[0]}) + be16(20), 1},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("f.rtpdump");
        ASSERT_TRUE(wexo::test::writeFile(path, c.bytes));
        // A new reader for each case, so no state or open file carries over to the next one.
        RtpDumpReader reader;
        if (c.packets < 0) {
            EXPECT_FALSE(reader.Init(path.c_str())) << c.name;
            continue;
        }
        ASSERT_TRUE(reader.Init(path.c_str())) << c.name;
        RtpFileReader::Packet p;
        int n = 0;
        while (reader.NextPacket(&p)) {
            // Guards the index into recs below, which has three entries, should the reader return
            // more than was written.
            ASSERT_LT(n, 3) << c.name;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(p.data), p.length), recs[n].packet) << c.name;
            EXPECT_EQ(p.time_ms, recs[n].offsetMs) << c.name;
            ++n;
        }
        EXPECT_EQ(n, c.packets) << c.name;
    }
    RtpDumpReader missing;
    EXPECT_FALSE(missing.Init(dir.file("none").c_str()));
    EXPECT_FALSE(missing.Init(nullptr));
}

// An rtpdump file read by our reader, and as a pcap (converted by the shared
// Python tool) by tshark and by our pcap reader: the same packets.
TEST(RtpDumpReader, AgreesWithTsharkThroughPcap)
{
    wexo::test::TempDir dir;
    std::vector<Record> recs;
    // The sequence number wraps from 65535 to 0 at i = 6. After i = 10 a second is added to the
    // offsets, so they jump from 200 to 1220 ms and a long gap is covered too.
    for (int i = 0; i < 20; ++i)
        recs.push_back({uint32_t(i * 20 + (i > 10 ? 1000 : 0)), rtpPacket(uint16_t(65530 + i), 160u * i, 0xCAFE, 160, 0)});
    // Goes between the packets at 80 and 100 ms, so the offsets stay in order. Its 8 bytes match
    // the length word: (1 + 1) * 4.
    recs.insert(recs.begin() + 5, {90, std::string{char(0x80), char(201)} + be16(1) + be32(0xCAFE), true});
    const std::string dump = dir.file("in.rtpdump");
    ASSERT_TRUE(wexo::test::writeFile(dump, rtpdump(recs)));
    const std::string pcap = dir.file("out.pcap");
    const auto conv = wexo::test::runOracle("/usr/bin/python3 " +
                                            wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/support/rtpdump2pcap.py") +
                                            " " + wexo::test::shellQuote(dump) + " " + wexo::test::shellQuote(pcap));
    ASSERT_EQ(conv.exitCode, 0);
    // Asks for six columns per packet: time, sequence number, timestamp, source, RTCP type and
    // payload. Both ports are mapped explicitly so that tshark decodes RTP and RTCP.
    const auto shark = wexo::test::runOracle("tshark -r " + wexo::test::shellQuote(pcap) +
                                             " -d udp.port==5004,rtp -d udp.port==5005,rtcp -T fields -e frame.time_relative"
                                             " -e rtp.seq -e rtp.timestamp -e rtp.ssrc -e rtcp.pt -e udp.payload 2>/dev/null");
    ASSERT_EQ(shark.exitCode, 0);
    std::vector<std::string> lines;
    {
        std::istringstream in(shark.out);
        std::string l;
        while (std::getline(in, l))
            lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), recs.size());
    RtpDumpReader reader;
    ASSERT_TRUE(reader.Init(dump.c_str()));
    RtpFileReader::Packet p;
    for (size_t i = 0; i < recs.size(); ++i) {
        ASSERT_TRUE(reader.NextPacket(&p));
        const std::string bytes(reinterpret_cast<char*>(p.data), p.length);
        EXPECT_EQ(bytes, recs[i].packet);
        std::vector<std::string> f;
        std::istringstream cols(lines[i]);
        std::string c;
        while (std::getline(cols, c, '\t'))
            f.push_back(c);
        // getline gives no piece for an empty last column, so the row is filled up to six to keep
        // the indexes below in range.
        f.resize(6);
        // tshark gives seconds since the first frame, which is at offset 0 here. Rounding is
        // needed because a value such as 1.22 times 1000 may come out slightly below 1220.
        EXPECT_EQ(std::llround(std::stod(f[0]) * 1000), int64_t(p.time_ms)) << lines[i];
        if (recs[i].rtcp) {
            EXPECT_EQ(f[4], "201") << lines[i];
        } else {
            // The expected number is taken from bytes 2 and 3 of the packet. The casts keep a
            // signed char from spoiling the upper bits.
            EXPECT_EQ(std::stoul(f[1]), unsigned(uint8_t(bytes[2]) << 8 | uint8_t(bytes[3]))) << lines[i];
            EXPECT_EQ(f[3], "0x0000cafe") << lines[i];
        }
        EXPECT_EQ(f[5], wexo::test::toHex(bytes)) << lines[i];
    }
    EXPECT_FALSE(reader.NextPacket(&p));

    // Our pcap reader finds the RTP packets (not the RTCP one) at the same offsets.
    PcapReader pr;
    ASSERT_TRUE(pr.Init(pcap.c_str()));
    // 20 of the 21 records: the RTCP packet gets no marker.
    ASSERT_EQ(pr.Markers().size(), recs.size() - 1);
    // Here i runs over all records and j over the markers, which skip the RTCP one.
    for (size_t i = 0, j = 0; i < recs.size(); ++i) {
        if (recs[i].rtcp)
            continue;
        EXPECT_EQ(pr.Markers()[j].time_offset_ms, recs[i].offsetMs);
        ++j;
    }
}

TEST_F(PlayerTest, PacesByRecordedOffsets)
{
    const std::string path = file("a.rtpdump", rtpdump(paced({0, 20, 40})));
    ASSERT_EQ(player.StartPlayRtpFile(path.c_str()), 0);
    ASSERT_TRUE(clock.awaitWait(1));
    EXPECT_EQ(sink.count(), 1u);   // the first at once
    clock.advance(19);
    // At 1019 the packet due at 1020 must not have come. This wait is meant to run out, so it has
    // a short limit.
    ASSERT_FALSE(wexo::test::waitFor([&] { return sink.count() > 1; }, 50));
    clock.advance(1);
    ASSERT_TRUE(clock.awaitWait(2));
    clock.advance(20);
    ASSERT_TRUE(wexo::test::waitFor([&] { return sink.count() == 3; }));
    EXPECT_EQ(sink.times(), (std::vector<int64_t>{1000, 1020, 1040}));
    // One wait per gap: none before the first packet and none after the last.
    EXPECT_EQ(clock.waits(), (std::vector<unsigned long>{20, 20}));
    EXPECT_EQ(player.DeliveredPackets(), 3u);
    EXPECT_EQ(sink.packets()[2], paced({0, 20, 40})[2].packet);
    // Ended by itself; a new start is refused until the stop.
    TraceLines trace;
    EXPECT_EQ(player.StartPlayRtpFile(path.c_str()), -1);
    EXPECT_EQ(TraceLines::count(trace.drain(), "failed to play rtp file while still playing previous file."), 1u);
    EXPECT_EQ(player.StopPlayRtpFile(), 0);
    ASSERT_EQ(player.StartPlayRtpFile(path.c_str()), 0);
    // The clock's list goes on across both playbacks, so the first wait of the second one is
    // number three.
    ASSERT_TRUE(clock.awaitWait(3));
    // The player's count starts over with a new playback, while the sink keeps its earlier
    // packets.
    EXPECT_EQ(player.DeliveredPackets(), 1u);
}

TEST_F(PlayerTest, LateDeliveryDoesNotAddUp)
{
    const std::string path = file("a.rtpdump", rtpdump(paced({0, 20, 40, 60})));
    ASSERT_EQ(player.StartPlayRtpFile(path.c_str()), 0);
    ASSERT_TRUE(clock.awaitWait(1));
    clock.advance(35);   // the thread wakes 15 ms late for the second packet
    ASSERT_TRUE(clock.awaitWait(2));
    // The third packet is due at 1000 + 40 = 1040. The clock stands at 1035, so the wait is 5 and
    // not 20: due times are counted from the start of playback, not from the last delivery.
    clock.advance(5);
    ASSERT_TRUE(clock.awaitWait(3));
    clock.advance(20);
    ASSERT_TRUE(wexo::test::waitFor([&] { return sink.count() == 4; }));
    EXPECT_EQ(clock.waits(), (std::vector<unsigned long>{20, 5, 20}));
    EXPECT_EQ(sink.times(), (std::vector<int64_t>{1000, 1035, 1040, 1060}));
}

TEST_F(PlayerTest, PauseRestartsTheSchedule)
{
    const std::string path = file("a.rtpdump", rtpdump(paced({0, 20, 40, 60})));
    ASSERT_EQ(player.StartPlayRtpFile(path.c_str()), 0);
    ASSERT_TRUE(clock.awaitWait(1));
    // Set while playback is already waiting for the second packet, so the pause takes effect after
    // that packet.
    player.PausePlayRtpFile(true);
    clock.advance(20);   // the pending packet still comes, then playback pauses
    ASSERT_TRUE(clock.awaitWait(2));
    EXPECT_EQ(sink.count(), 2u);
    for (int i = 0; i < 50; ++i) {   // 5 s paused, waking every 100 ms
        clock.advance(100);
        // Wait 1 was for the second packet and wait 2 the first paused one, so round i ends in
        // wait 3 + i. The last round, i = 49, ends in wait 52.
        ASSERT_TRUE(clock.awaitWait(3 + i));
    }
    EXPECT_EQ(sink.count(), 2u);
    player.PausePlayRtpFile(false);
    // The pause is noticed at the end of the current 100 ms wait. The clock was at 1020 + 5000 =
    // 6020, so the third packet comes at 6120.
    clock.advance(100);
    ASSERT_TRUE(clock.awaitWait(53));
    EXPECT_EQ(sink.count(), 3u);   // at once after the pause
    clock.advance(20);
    ASSERT_TRUE(wexo::test::waitFor([&] { return sink.count() == 4; }));
    // The gap of 20 between the last two packets is kept, counted anew from 6120. Without the
    // restart the fourth would be long overdue and come at once.
    EXPECT_EQ(sink.times(), (std::vector<int64_t>{1000, 1020, 6120, 6140}));
    const auto waits = clock.waits();
    EXPECT_EQ(waits.front(), 20u);
    EXPECT_EQ(waits[1], 100u);
    EXPECT_EQ(waits.back(), 20u);
}

TEST_F(PlayerTest, StopDuringALongGap)
{
    const std::string path = file("a.rtpdump", rtpdump(paced({0, 3600000})));
    ASSERT_EQ(player.StartPlayRtpFile(path.c_str()), 0);
    ASSERT_TRUE(clock.awaitWait(1));
    // Stop has to end the wait by itself, since the stepped clock has not moved.
    EXPECT_EQ(player.StopPlayRtpFile(), 0);
    // Moves past the hour after the stop: the second packet must not come any more.
    clock.advance(3600000);
    EXPECT_EQ(sink.count(), 1u);
    // Stop twice, and a fresh start after a stop, both fine.
    EXPECT_EQ(player.StopPlayRtpFile(), 0);
    ASSERT_EQ(player.StartPlayRtpFile(path.c_str()), 0);
    // The sink still holds the packet of the first playback, so a count of 2 means that the new
    // one has delivered its first.
    ASSERT_TRUE(wexo::test::waitFor([&] { return sink.count() == 2; }));
}

TEST_F(PlayerTest, RefusesOtherFiles)
{
    // Created before the refused starts so that it collects their trace lines; all three give the
    // same message.
    TraceLines trace;
    EXPECT_EQ(player.StartPlayRtpFile(file("t.txt", "hello, not a capture\n").c_str()), -1);
    EXPECT_EQ(player.StartPlayRtpFile(dir.file("missing").c_str()), -1);
    EXPECT_EQ(player.StartPlayRtpFile(nullptr), -1);
    EXPECT_EQ(TraceLines::count(trace.drain(), "StartPlayRtpFile wrong file format"), 3u);
    EXPECT_EQ(sink.count(), 0u);
}

// A pcap capture plays at its capture times (0, 1235, 2000 ms).
TEST_F(PlayerTest, PlaysPcap)
{
    // The script writes its captures into the test's directory, among them the three.pcap played
    // below.
    const auto made = wexo::test::runOracle(
        "/usr/bin/python3 " + wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/modules/utility/pcap_cases.py") +
        " " + wexo::test::shellQuote(dir.path()));
    ASSERT_EQ(made.exitCode, 0);
    ASSERT_EQ(player.StartPlayRtpFile(dir.file("three.pcap").c_str()), 0);
    ASSERT_TRUE(clock.awaitWait(1));
    clock.advance(1235);
    ASSERT_TRUE(clock.awaitWait(2));
    // 1235 + 765 = 2000, the capture time of the third packet. With the clock starting at 1000 the
    // arrivals are 1000, 2235 and 3000.
    clock.advance(765);
    ASSERT_TRUE(wexo::test::waitFor([&] { return sink.count() == 3; }));
    EXPECT_EQ(sink.times(), (std::vector<int64_t>{1000, 2235, 3000}));
    EXPECT_EQ(clock.waits(), (std::vector<unsigned long>{1235, 765}));
}

// The monotonic clock: each packet comes no earlier than its offset after the
// first (no upper bound is judged: the machine may be loaded).
TEST(RtpFilePlayer, RealClockNeverEarly)
{
    wexo::test::TempDir dir;
    const std::string path = dir.file("a.rtpdump");
    // Holds uneven gaps and two packets at 60 ms, so that a gap of zero is played as well.
    const auto recs = paced({0, 10, 20, 30, 45, 60, 60, 90});
    ASSERT_TRUE(wexo::test::writeFile(path, rtpdump(recs)));
    // Given no clock, so the times are in microseconds and the limits below are multiplied by
    // 1000.
    Sink sink;
    RtpFilePlayer player(&sink);
    ASSERT_EQ(player.StartPlayRtpFile(path.c_str()), 0);
    ASSERT_TRUE(wexo::test::waitFor([&] { return sink.count() == recs.size(); }));
    const auto times = sink.times();
    const auto packets = sink.packets();
    for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(packets[i], recs[i].packet);
        // 2 ms: the player's clock counts whole milliseconds.
        EXPECT_GE(times[i] - times[0], (int64_t(recs[i].offsetMs) - 2) * 1000) << i;
    }
    EXPECT_EQ(player.StopPlayRtpFile(), 0);
}

// Stop wakes a real wait at once: an hour's gap does not hold it.
TEST(RtpFilePlayer, RealClockStopDuringGap)
{
    wexo::test::TempDir dir;
    const std::string path = dir.file("a.rtpdump");
    ASSERT_TRUE(wexo::test::writeFile(path, rtpdump(paced({0, 3600000}))));
    Sink sink;
    // Held by pointer so that the test can destroy the player in the middle of the gap while the
    // sink is still there to be checked.
    auto player = std::make_unique<RtpFilePlayer>(&sink);
    ASSERT_EQ(player->StartPlayRtpFile(path.c_str()), 0);
    // The first packet has arrived, so what is left for playback is the hour's gap.
    ASSERT_TRUE(wexo::test::waitFor([&] { return sink.count() == 1; }));
    player.reset();   // the destructor stops as StopPlayRtpFile does
    // Ending early must not push out the packet that was still pending.
    EXPECT_EQ(sink.count(), 1u);
}

}  // namespace rtp_file_player_test
