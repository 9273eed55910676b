// A room's network thread on the FakeClock (the thread paces itself in real
// time and reads the test clock): heartbeats only on an idle signalling
// path, a silent service given up once, the half-second events; and the
// room's side of the media path: the senders, received media and RTP, DTMF.
#include "tests/client/plon_room_fixture.h"
#include "tests/support/jq_read.h"

#include <gtest/gtest.h>

namespace plon_room_net_test {

using plon_room_fixture::AliceTest;
using plon_room_fixture::Note;

// Passed as the join profile. The first test reads the 1 back as roomInfo().heartTimeout, so a
// heartbeat or a time-out needs only one second of test time.
const char *const kFast = R"({"PlonHeartTimeout":1,"PlonHeartNotify":1})";

class PlonNetTest : public AliceTest {
protected:
    // Compares the whole text, so a heartbeat with one more field or a space would not be counted.
    int hearts()
    {
        int n = 0;
        for (const std::string &s : sent())
            n += s == R"({"req":"heart"})";
        return n;
    }
    // Returns copies in order of arrival. The list does not grow afterwards, so call it again
    // after each cycle.
    std::vector<Note> events(int32_t event)
    {
        std::vector<Note> out;
        for (const Note &n : notes())
            if (n.event == event)
                out.push_back(n);
        return out;
    }
};

TEST_F(PlonNetTest, HeartbeatsGoOnlyOnAnIdlePath)
{
    engine_.addActor("n", "bob", "Bob", 6, 12);
    plon::RoomRef room = join("n", kFast);
    ASSERT_TRUE(room && room->active());
    EXPECT_EQ(room->roomInfo().heartTimeout, 1);
    const char *bob[] = {"bob", nullptr};
    // A chat each half second, and something received: no heartbeat.
    for (int i = 0; i < 6; ++i) {
        // Half a second is below the one-second limit, so each chat goes out before a heartbeat
        // falls due. Over six turns, 3000 ms pass.
        clock_.advanceMs(500);
        app_.Chats("n", "hi", 0, bob);
        // Keeps the receiving side fresh. Without it the one-second timeout would give the room
        // up, as the next test shows.
        deliver("n", R"({"pub":"none"})");
        cycle(*room.get());
    }
    EXPECT_EQ(hearts(), 0);
    // Nothing sent: one heartbeat a second.
    for (int i = 0; i < 6; ++i) {
        clock_.advanceMs(500);
        deliver("n", R"({"pub":"none"})");
        cycle(*room.get());
    }
    // Six steps of 500 ms make 3000 ms, and one heartbeat per 1000 ms gives 3.
    EXPECT_EQ(hearts(), 3);
    EXPECT_TRUE(room->active());
    EXPECT_GT(tvm_.heartTicks(), 0);
}

TEST_F(PlonNetTest, ASilentServiceIsGivenUpOnceAndTheEventsStop)
{
    // With a volume set, event 9 goes out while the room lives, which gives the later check
    // something that can stop.
    tvm_.setVolumes({{"bob", 5}});
    engine_.addActor("q", "bob", "Bob", 6, 12);
    plon::RoomRef room = join("q", kFast);
    ASSERT_TRUE(room && room->active());
    cycle(*room.get());
    ASSERT_FALSE(events(9).empty());
    clock_.advanceMs(1000);
    // The deadline uses the real clock because the network thread runs in real time, while the
    // FakeClock stands still unless the test moves it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The error goes out after the room is logged out.
    while (events(1).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(room->active());
    EXPECT_FALSE(app_.getRoom("q"));   // logged out by the -2
    const size_t volumes = events(9).size();
    // Ten half-second periods pass, so an event still being produced would raise the count taken
    // above.
    clock_.advanceMs(5000);
    room->_networkProcess();   // a cycle after the death reports nothing
    const auto errors = events(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(wexo::test::jq(errors[0].json, "[.PlonError,.PlonErrorNumber,.PlonReason]|map(tostring)|join(\" \")"),
              "-2 30014 timeout");
    EXPECT_EQ(events(9).size(), volumes);
}

TEST_F(PlonNetTest, EventsEveryHalfSecondAndNoneWithoutActors)
{
    engine_.addActor("p", "bob", "Bob", 6, 12);
    plon::RoomRef room = join("p");
    ASSERT_TRUE(room && room->active());
    // The media double has no volumes, network values or statistics yet, so a cycle must stay
    // silent instead of sending empty events.
    cycle(*room.get());
    EXPECT_TRUE(events(9).empty());
    EXPECT_TRUE(events(12).empty());
    EXPECT_TRUE(events(13).empty());
    tvm_.setVolumes({{"bob", 5}, {"alice", 3}});
    // The quote in the name checks that event 12 escapes its keys; the jq path below finds the
    // entry only if the JSON is valid.
    tvm_.setNetwork({{"bob\"", 1}});
    tvm_.setStats(R"({"rtt":12})");
    clock_.advanceMs(500);
    cycle(*room.get());
    ASSERT_EQ(events(9).size(), 1u);
    EXPECT_EQ(events(9)[0].json, R"({"PlonEvent":9,"PlonRoomId":"p","PlonActor":{"alice":3,"bob":5}})");
    ASSERT_EQ(events(12).size(), 1u);
    EXPECT_EQ(wexo::test::jq(events(12)[0].json, ".PlonActor[\"bob\\\"\"]"), "1");
    ASSERT_EQ(events(13).size(), 1u);
    // Event 13 carries the statistics text unchanged, without the PlonEvent and PlonRoomId wrapper
    // that event 9 has.
    EXPECT_EQ(events(13)[0].json, R"({"rtt":12})");
    EXPECT_EQ(events(13)[0].reply, 0);
    // Tests the edge of the period: 499 ms after the last events nothing new may come, and the one
    // further millisecond completes the 500.
    clock_.advanceMs(499);
    cycle(*room.get());
    EXPECT_EQ(events(9).size(), 1u);
    clock_.advanceMs(1);
    cycle(*room.get());
    EXPECT_EQ(events(9).size(), 2u);
    EXPECT_EQ(events(13).size(), 2u);
}

TEST_F(PlonNetTest, MediaPathBeforeAndAfterTheJoinReplyAndWhileLeaving)
{
    engine_.addActor("m", "bob", "Bob", 6, 12);
    // With the engine off the join gets no reply, so the room exists but has no working media
    // path: RTP and DTMF return -1, while _onRecvData still returns 0.
    engineOn_ = false;
    app_.Join("m", "", "Alice", 4, 12, "alice", "");
    plon::RoomRef room = app_.getRoom("m");
    ASSERT_TRUE(room);
    const char rtp[20] = {0};
    EXPECT_EQ(room->recvRtp(true, rtp, sizeof rtp), -1);
    EXPECT_EQ(app_.RecvRtp("m", true, rtp, sizeof rtp), -1);
    EXPECT_EQ(room->DtmfSend(3, 100, 0), -1);
    EXPECT_EQ(room->_onRecvData("1.2.3.4:5", rtp, sizeof rtp), 0);
    engineOn_ = true;
    room.reset();
    room = join("m");
    ASSERT_TRUE(room && room->active());

    // The packets sent in this test have lengths 20, 21 and 22, so the list at the end tells which
    // of them reached the UDP callback.
    EXPECT_EQ(tvm_.sendPacket("1.2.3.4:5", rtp, 20), 0);
    udpResult_ = -5;
    EXPECT_EQ(tvm_.sendPacket("1.2.3.4:5", rtp, 21), -5);
    udpResult_ = 0;
    // A null room is accepted and the data dropped: no entry of length 1 appears in the packets
    // below.
    EXPECT_EQ(plon::sendUdpData(nullptr, "x", rtp, 1), 0);
    tvm_.result = 7;
    EXPECT_EQ(app_.RecvRtp("m", false, rtp, sizeof rtp), 7);
    EXPECT_EQ(room->DtmfSend(3, 100, 1), 7);
    // A first argument of 0 routes the bytes to the media client; deliver in the room tests passes
    // 1 for signalling text.
    app_.OnReceived(0, "m", rtp, sizeof rtp);
    EXPECT_EQ(tvm_.calls("rtp "), std::vector<std::string>{"0 20"});
    EXPECT_EQ(tvm_.calls("dtmf "), std::vector<std::string>{"3 100 1"});
    EXPECT_EQ(tvm_.calls("recv "), std::vector<std::string>{"m 20"});

    tvm_.dtmf("bo\"b\n", 5, 1, 0);
    const Note d = notes().back();
    EXPECT_EQ(d.event, 14);
    EXPECT_EQ(d.json, R"({"PlonEvent":14,"PlonRoomId":"m","PlonActor":"bo\"b\n","event":5,"end":1,"inband":0})");
    EXPECT_EQ(wexo::test::jq(d.json, ".PlonActor|@json"), R"("bo\"b\n")");

    engineOn_ = false;
    app_.Leave("m", 1000);   // outstanding
    // While the leave waits for its reply, a send reports 0 but is dropped, so 22 is missing from
    // the packets.
    EXPECT_EQ(tvm_.sendPacket("1.2.3.4:5", rtp, 22), 0);
    EXPECT_EQ(packets(), (std::vector<std::string>{"1.2.3.4:5 20", "1.2.3.4:5 21"}));
}

TEST_F(PlonNetTest, RtpSenderCarriesTheRoomIdAndMediaFlag)
{
    engine_.addActor("r", "bob", "Bob", 6, 12);
    plon::RoomRef room = join("r");
    ASSERT_TRUE(room && room->active());
    const char rtp[30] = {0};
    // The flag arrives as 1 or 0 after the room id, and the two lengths keep the entries apart.
    EXPECT_EQ(tvm_.sendRtp(true, rtp, 30), 0);
    EXPECT_EQ(tvm_.sendRtp(false, rtp, 12), 0);
    EXPECT_EQ(packets(), (std::vector<std::string>{"rtp r 1 30", "rtp r 0 12"}));
}

} // namespace plon_room_net_test
