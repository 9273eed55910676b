// The application object and its rooms over an in-process bridge to the room
// service's engine (TCP callback in, OnReceived out), on a FakeClock that
// drives the task "Plon"'s timers: joins of both forms, the media client's
// settings, failures, time-outs, leaves and re-keying. wexo:sanitize
#include "client/plon_app.h"

#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "tests/support/actor_server/actor_server.h"
#include "tests/support/clock_drive.h"
#include "tests/support/fake_plon_tasks.h"
#include "tests/support/cloud/room/room_engine.h"
#include "tests/support/jq_read.h"
#include "tests/support/test_support.h"
#include "tests/support/tvm_double/tvm_double.h"
#include "utils/plon/plon_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <thread>
#include <map>
#include <mutex>

namespace plon_room_test {

using plon::PlonApp;
using plon::RoomRef;
using wexo::test::FakeClock;

using FakeTasks = wexo::test::FakePlonTasks;

// One call of the event callback, copied out of its arguments. In these tests reply is 1 for the
// outcome of an answered join and 0 when a join is refused at once.
struct Note {
    int32_t reply, event;
    std::string json;
};

// Joins the application object to the engine in a loop: a request leaves through onTcp, the
// engine's answers wait in queue_, and pump() hands them to OnReceived, which leads to onEvent and
// notes_. Because delivery is a separate step, a test can act between request and reply. mu_
// guards sent_, queue_ and notes_, and also covers the engine's handling of requests.
class PlonRoomTest : public ::testing::Test {
protected:
    // The tasks must be set before Initialize, which fails if it cannot get its task. self_ comes
    // first because the callbacks reach the fixture only through it.
    void SetUp() override
    {
        self_ = this;
        app_.setTasks(&tasks_);
        ASSERT_EQ(app_.Initialize(nullptr, onEvent, "sdk-7"), 0);
        ASSERT_EQ(app_.Config("sip:alice@example.org", nullptr, onTcp, onUdp, nullptr), 0);
    }
    // Terminate runs while self_ is still set, since a callback made during shutdown would read
    // it.
    void TearDown() override
    {
        app_.Terminate();
        self_ = nullptr;
    }

    // Stands in for the service connection. The request is logged before the result is chosen, so
    // a failed send also shows up in sent(). Replies are only queued here: delivering them at once
    // would re-enter the client in the middle of its own send, with mu_ held.
    static int32_t onTcp(const char *roomId, const void *data, int32_t length)
    {
        PlonRoomTest *t = self_;
        std::lock_guard<std::mutex> l(t->mu_);
        t->sent_.push_back({roomId ? roomId : "(null)", std::string(static_cast<const char *>(data), length)});
        if (t->tcpResult_ < 0)
            return t->tcpResult_;
        // With the engine off the send still succeeds and no answer ever comes, which is how the
        // tests produce a silent service.
        if (t->engineOn_) {
            // The requester's replies only; what the engine fans out to other members stays there.
            const auto replies = t->engine_.handle(roomId, std::string(static_cast<const char *>(data), length));
            // The first reply's addressee counts as the requester. If the replies go to alice,
            // alice and bob, the two for alice and any without an addressee are queued and bob's
            // is dropped.
            for (auto &r : replies)
                if (r.to.empty() || r.to == replies.front().to)
                    t->queue_.push_back(r);
        }
        return 0;
    }
    static int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }
    static void onEvent(int32_t reply, int32_t event, const char *json, int32_t length)
    {
        PlonRoomTest *t = self_;
        // Runs before mu_ is taken, so the client's locks are never requested while this thread
        // holds the fixture's mutex.
        if (t->reenter_) {
            // A callback may call back into the room client.
            plon::json_o v;
            v.from(std::string(json, length));
            const std::string *s = v["PlonRoomId"].str();
            const std::string id = s ? *s : "";
            plon::tvm_t media = nullptr;
            // A successful LockRoom must be paired with UnlockRoom, or the room would keep a
            // reference and its request gate.
            if (plon::Room *r = t->app_.LockRoom(id.c_str(), &media))
                t->app_.UnlockRoom(r);
            t->app_.getRoom(id);
        }
        std::lock_guard<std::mutex> l(t->mu_);
        t->notes_.push_back({reply, event, std::string(json, length)});
        // Holds only if the text is terminated and has no zero byte inside, so a receiver may use
        // either the pointer alone or the length.
        EXPECT_EQ(std::strlen(json), static_cast<size_t>(length));
    }
    // Delivers the engine's queued replies.
    void pump()
    {
        // Takes one reply per turn and releases mu_ before delivering it. OnReceived can call
        // onEvent, which takes the same non-recursive mutex, so holding it here would deadlock.
        // Several threads may pump at once; each reply is popped by one of them.
        for (;;) {
            wexo::test::RoomEngine::Reply r;
            {
                std::lock_guard<std::mutex> l(mu_);
                if (queue_.empty())
                    return;
                r = queue_.front();
                queue_.pop_front();
            }
            app_.OnReceived(1, r.roomId.c_str(), r.text.data(), static_cast<int32_t>(r.text.size()));
        }
    }
    std::vector<Note> notes()
    {
        std::lock_guard<std::mutex> l(mu_);
        return notes_;
    }
    // With no notes the result has event -1, which none of the checks expects, so a missing
    // notification fails the comparison instead of reading an empty vector.
    Note last()
    {
        std::lock_guard<std::mutex> l(mu_);
        return notes_.empty() ? Note{-1, -1, ""} : notes_.back();
    }
    std::vector<std::pair<std::string, std::string>> sent()
    {
        std::lock_guard<std::mutex> l(mu_);
        return sent_;
    }
    // Needs an id that is not in use, since addRoom gives no room for one that is. The replies are
    // pumped on the calling thread, so with the engine on the join has succeeded or failed by the
    // time this returns.
    RoomRef joinRoom(const std::string &id, const char *profile = nullptr, const std::string &password = "")
    {
        RoomRef room = app_.addRoom(id);
        EXPECT_TRUE(room);
        room->join(password, "alice", "Alice", 4, 12, profile);
        pump();
        return room;
    }
    // Bypasses the engine and its queue, for replies the engine would not give: malformed, late or
    // of the wrong kind.
    void deliver(const std::string &roomId, const std::string &text)
    {
        app_.OnReceived(1, roomId.c_str(), text.data(), static_cast<int32_t>(text.size()));
    }

    static PlonRoomTest *self_;
    FakeClock clock_;
    // Built from clock_, as tasks_ is, so both must stay declared after it. app_ follows the
    // clock, tasks and media double and is therefore destroyed before them.
    wexo::test::ClockDrive drive_ = clock_.driveAll();
    FakeTasks tasks_{clock_};
    wexo::test::TvmDouble tvm_;
    wexo::test::RoomEngine engine_;
    PlonApp app_;
    std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> sent_;
    std::deque<wexo::test::RoomEngine::Reply> queue_;
    std::vector<Note> notes_;
    // A negative value makes each send fail with that code, and the engine does not see the
    // request.
    int32_t tcpResult_ = 0;
    bool engineOn_ = true;
    // Atomic because onEvent reads it outside mu_, possibly on several threads.
    std::atomic<bool> reenter_{false};
};

PlonRoomTest *PlonRoomTest::self_ = nullptr;

TEST_F(PlonRoomTest, CreateJoinIsRekeyedAndReportsTheJoin)
{
    // The room is held under a placeholder key until the service names it; the join reply then
    // moves it to the new id.
    RoomRef room = app_.addRoom(plon::_CreatingRoomId);
    ASSERT_TRUE(room);
    EXPECT_TRUE(app_.heartbeatRunning());
    // The quotes in the title and the backslash in the nick must survive the trip out in the
    // request and back in the notification.
    room->createJoin("Tea \"time\"", "pw", "alice", "Al\\ice", 4, 12, 4, R"({"PlonVideoBitrate":500})");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].first, "(null)");   // no id while the room is created
    EXPECT_EQ(wexo::test::jq(sent()[0].second, ".room.title"), "Tea \"time\"");
    EXPECT_EQ(wexo::test::jq(sent()[0].second, ".media.vidbr"), "500");
    EXPECT_EQ(wexo::test::jq(sent()[0].second, ".actor.alice.sdkver"), "sdk-7");
    pump();
    EXPECT_EQ(room->id(), "room1");
    EXPECT_FALSE(app_.getRoom(plon::_CreatingRoomId));
    // The same object must be found under the new id, so references taken before the reply stay
    // good.
    EXPECT_EQ(app_.getRoom("room1").get(), room.get());
    const Note n = last();
    EXPECT_EQ(n.reply, 1);
    EXPECT_EQ(n.event, 2);
    EXPECT_EQ(wexo::test::jq(n.json, ".PlonRoomId"), "room1");
    EXPECT_EQ(wexo::test::jq(n.json, ".PlonRoom.PlonRoomTitle"), "Tea \"time\"");
    EXPECT_EQ(wexo::test::jq(n.json, ".PlonActor.alice.PlonActorNick"), "Al\\ice");
    EXPECT_TRUE(room->active());
    EXPECT_FALSE(room->waiting());
    // A message for the new id reaches the room.
    deliver("room1", R"({"pub":"chat","chat":{}})");
    EXPECT_EQ(app_.roomCount(), 1u);
}

TEST_F(PlonRoomTest, JoinedNotificationListsSelfAndSendersAndTheSettingsGoInOrder)
{
    // The engine numbers actors as they come: s1 is 1, p1 is 2, the actor named like the room is 3
    // and alice, who joins last, is 4. The sender calls and selfIndex() below show these numbers.
    engine_.addActor("r", "s1", "Sender", 6, 12);
    engine_.addActor("r", "p1", "Player", 2, 0);
    engine_.addActor("r", "r", "the room itself", 6, 0);
    tvm_.answer("TvmProfileType", "3");
    tvm_.answer("TvmVideoSizes", "640x360");
    // Must precede the join, because the media settings are sent when the join reply is handled.
    app_.setMtu(1200);
    RoomRef room = joinRoom("r");
    const Note n = last();
    ASSERT_EQ(n.event, 2) << n.json;
    // p1 has role 2 and does not send, so the notification leaves it out, as it does the actor
    // whose name equals the room id.
    EXPECT_EQ(wexo::test::jq(n.json, ".PlonActor | keys | join(\",\")"), "alice,s1");
    EXPECT_EQ(wexo::test::jq(n.json, ".PlonVideoQualityGrade"), "3");
    EXPECT_EQ(wexo::test::jq(n.json, ".PlonVideoSizeDetail"), "640x360");
    const auto settings = tvm_.calls("config ");
    // Neither a maximum bandwidth nor a FEC level was set, so neither appears among the seven. The
    // next test sets both.
    ASSERT_EQ(settings.size(), 7u);
    EXPECT_EQ(settings[0], "TvmNetwMtu:1200");
    EXPECT_EQ(settings[1], "TvmMinSndRecvBWE:0 0");
    EXPECT_EQ(settings[2], "TvmP2PMode:0");
    EXPECT_EQ(settings[3], "TvmDisableRender:0");
    // Only the start is compared, since the service supplies the keys here.
    EXPECT_EQ(settings[4].rfind("TvmSrtpKeys:{\"aud\":", 0), 0u) << settings[4];
    EXPECT_EQ(settings[5], "TvmMediaProfile:{\"mdver\":\"2.0\"}");
    EXPECT_EQ(settings[6], "TvmVideoAsScreen:0");
    EXPECT_EQ(tvm_.calls("create "), std::vector<std::string>{"alice"});
    // Calls come in name order, not index order. p1 is announced too, but with a last value of 0,
    // and the room's own actor gets no call.
    EXPECT_EQ(tvm_.calls("sender "),
              (std::vector<std::string>{"r alice 4 1 1", "r p1 2 1 0", "r s1 1 1 1"}));
    EXPECT_EQ(tvm_.calls("subscribe "), std::vector<std::string>{"r 1 alice"});
    EXPECT_EQ(room->selfIndex(), 4);
}

TEST_F(PlonRoomTest, SettingsFollowTheTransportValues)
{
    app_.setMinBwe(100, 200);
    app_.setMaxBwe(900, 1000);
    app_.setFecRed(-1, 2);
    engine_.addActor("r", "x", "X", 6, 0);
    joinRoom("r");
    const auto settings = tvm_.calls("config ");
    ASSERT_GE(settings.size(), 4u);
    EXPECT_EQ(settings[0], "TvmMinSndRecvBWE:100 200");   // no MTU: none set
    EXPECT_EQ(settings[1], "TvmMaxSndRecvBWE:900 1000");
    // The -1 is passed on as given; it does not count as unset here.
    EXPECT_EQ(settings[2], "TvmFecRedLevel:-1 2");
}

TEST_F(PlonRoomTest, SrtpKeysAreCutFromALongKeyTextElseTheServicesGo)
{
    // The text is three parts of 30 with a dash after the first two: 30+1+30+1+30 = 92, with
    // dashes at 30 and 61. The parts begin with A, F and K, so swapped or shifted cuts fail the
    // comparison.
    std::string key;
    for (int i = 0; i < 92; ++i)
        key += static_cast<char>(i % 31 == 30 ? '-' : 'A' + i % 26);
    // One character short, the third part would have only 29, and the whole text is passed over in
    // favour of the service's keys.
    for (const int length : {92, 91}) {
        // Forgets the calls of the previous turn, whose room is still joined; each turn therefore
        // uses its own room id as well.
        tvm_.clear();
        const std::string id = "r" + std::to_string(length);
        engine_.addActor(id, "x", "X", 6, 0);
        RoomRef room = joinRoom(id, ("{\"PlonSrtpKey\":\"" + key.substr(0, length) + "\"}").c_str());
        std::string keys;
        for (const auto &c : tvm_.calls("config TvmSrtpKeys:"))
            keys = c;
        if (length == 92)
            EXPECT_EQ(keys, "{\"aud\":\"" + key.substr(0, 30) + "\",\"vid\":\"" + key.substr(31, 30) +
                                "\",\"scr\":\"" + key.substr(62, 30) + "\"}");
        else
            EXPECT_EQ(wexo::test::jq(keys, ".aud | length"), "30") << keys;   // the service's own
        // The first 30 characters of the given text may appear in the setting only when its length
        // is 92.
        EXPECT_EQ(keys.find(key.substr(0, 30)) != std::string::npos, length == 92);
    }
}

TEST_F(PlonRoomTest, FailureReasonsMapToCodesAndRemoveTheRoom)
{
    // "weird" stands for a reason without a code of its own: it gives 0, but is still reported as
    // an error and still removes the room.
    const struct {
        const char *reason;
        int code;
    } cases[] = {{"password", -6}, {"kick", -7}, {"weird", 0}, {"full", -13}};
    for (const auto &c : cases) {
        engine_.addActor("r", "x", "X", 6, 0);
        engine_.failNext("r", c.reason);
        joinRoom("r");
        const Note n = last();
        EXPECT_EQ(n.event, 1);
        EXPECT_EQ(n.reply, 1);
        EXPECT_EQ(wexo::test::jq(n.json, ".PlonError"), std::to_string(c.code)) << c.reason;
        EXPECT_EQ(wexo::test::jq(n.json, ".PlonErrorNumber"), "30011");
        EXPECT_EQ(wexo::test::jq(n.json, ".PlonReason"), c.reason);
        // Names the event that failed: 2 for a join, as in the success notification, and 3 for a
        // leave.
        EXPECT_EQ(wexo::test::jq(n.json, ".PlonErrorEvt"), "2");
        // Also needed by the loop itself, since the next turn adds room "r" again.
        EXPECT_EQ(app_.roomCount(), 0u) << c.reason;
    }
    // A wrong password, from the engine's own check.
    engine_.addActor("p", "x", "X", 6, 0);
    joinRoom("p", nullptr, "guess");
    EXPECT_EQ(wexo::test::jq(last().json, ".PlonError"), "-6");
}

TEST_F(PlonRoomTest, EmptyAndMalformedRepliesAndNoSend)
{
    joinRoom("nowhere");   // the engine lacks it: the empty reply
    EXPECT_EQ(wexo::test::jq(last().json, "[.PlonError,.PlonErrorNumber,.PlonReason]|join(\",\")"),
              "-3,30003,room does not exist");
    EXPECT_FALSE(app_.getRoom("nowhere"));

    engineOn_ = false;
    RoomRef room = app_.addRoom("m");
    room->join("", "alice", "A", 0, 0, nullptr);
    // A ret of "true" is not the "t" of a successful reply, so it ends the join as a failure with
    // -1.
    deliver("m", R"({"rep":"join","ret":"true"})");
    EXPECT_EQ(wexo::test::jq(last().json, "[.PlonError,.PlonErrorNumber]|join(\",\")"), "-1,30011");
    EXPECT_EQ(app_.roomCount(), 0u);

    // The send fails inside join(), so the error is there at once, without a pump or a timer.
    tcpResult_ = -1;
    RoomRef other = app_.addRoom("n");
    other->join("", "alice", "A", 0, 0, nullptr);
    EXPECT_EQ(wexo::test::jq(last().json, "[.PlonError,.PlonErrorNumber,.PlonReason]|join(\",\")"),
              "-2,30121,no send");
    EXPECT_EQ(app_.roomCount(), 0u);
}

TEST_F(PlonRoomTest, SilenceOfSixtySecondsTimesTheJoinOut)
{
    engineOn_ = false;
    RoomRef room = app_.addRoom("t");
    room->join("", "alice", "A", 0, 0, nullptr);
    // Stops 10 ms short of the 60000 ms limit; the 20 ms that follow carry the timer past it.
    tasks_.advance(59990);
    EXPECT_TRUE(notes().empty());
    tasks_.advance(20);
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(wexo::test::jq(last().json, "[.PlonError,.PlonErrorNumber,.PlonErrorEvt]|join(\",\")"), "-2,30014,2");
    EXPECT_EQ(app_.roomCount(), 0u);
    // A reply after its time-out changes nothing.
    deliver("t", R"({"rep":"join","ret":"t","room":{},"actor":{},"srtp":{}})");
    // The reply finds no room under "t", so the time-out stays the only notification.
    EXPECT_EQ(notes().size(), 1u);
}

TEST_F(PlonRoomTest, LateReplyOfAnotherKindIsIgnored)
{
    engineOn_ = false;
    RoomRef room = app_.addRoom("k");
    room->join("", "alice", "A", 0, 0, nullptr);
    deliver("k", R"({"rep":"kick","ret":"t"})");
    // Even a failed reply with a reason must not end the join, because it answers another request.
    deliver("k", R"({"rep":"leave","ret":"f","reason":"over"})");
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(room->waiting());
    // The outstanding request is known by its event number, here 2 for the join.
    EXPECT_EQ(room->currentRequest(), 2u);
}

TEST_F(PlonRoomTest, LeaveLocallyAtOnceOrAfterTheReply)
{
    engine_.addActor("a", "x", "X", 6, 0);
    engine_.addActor("b", "x", "X", 6, 0);
    engine_.addActor("c", "x", "X", 6, 0);
    RoomRef a = joinRoom("a"), b = joinRoom("b"), c = joinRoom("c");
    const size_t before = sent().size();
    // The argument chooses the form: -1 logs out locally and sends nothing, 0 sends the request
    // and logs out without waiting, and a positive value keeps the room for up to that many
    // milliseconds until the reply.
    a->leave(-1);
    EXPECT_EQ(sent().size(), before);   // nothing sent
    EXPECT_FALSE(app_.getRoom("a"));
    b->leave(0);
    EXPECT_EQ(sent().back().second, R"({"req":"leave"})");
    EXPECT_FALSE(app_.getRoom("b"));
    c->leave(5000);
    EXPECT_TRUE(app_.getRoom("c"));
    // Delivers the replies to both b and c. The one for b finds no room any more and is dropped,
    // so the last event belongs to c.
    pump();
    EXPECT_EQ(last().event, 3);
    EXPECT_EQ(last().json, R"({"PlonEvent":3,"PlonRoomId":"c"})");
    EXPECT_FALSE(app_.getRoom("c"));
    // Logged-out rooms live until the next heartbeat, which then stops.
    EXPECT_EQ(app_.pendingReleases(), 3u);
    tasks_.advance(10000);
    EXPECT_EQ(app_.pendingReleases(), 0u);
    EXPECT_FALSE(app_.heartbeatRunning());
}

TEST_F(PlonRoomTest, LeaveTimesOutWithoutAReply)
{
    engine_.addActor("a", "x", "X", 6, 0);
    RoomRef a = joinRoom("a");
    engineOn_ = false;
    a->leave(5000);
    // Ten milliseconds past the 5000 given to leave(). The room is removed although the service
    // never confirmed.
    tasks_.advance(5010);
    EXPECT_EQ(wexo::test::jq(last().json, "[.PlonError,.PlonErrorNumber,.PlonErrorEvt]|join(\",\")"), "-2,30014,3");
    EXPECT_FALSE(app_.getRoom("a"));
}

TEST_F(PlonRoomTest, EngineRestartGivesTheNextRequestTheEmptyReply)
{
    engine_.addActor("a", "x", "X", 6, 0);
    RoomRef a = joinRoom("a");
    ASSERT_EQ(last().event, 2);
    // The engine forgets its rooms while the client still believes it is joined, so the leave is
    // answered as for an unknown room. The client reports that and drops the room as well.
    engine_.restart();
    a->leave(5000);
    pump();
    EXPECT_EQ(wexo::test::jq(last().json, "[.PlonError,.PlonErrorNumber]|join(\",\")"), "-3,30003");
    EXPECT_FALSE(app_.getRoom("a"));
}

TEST_F(PlonRoomTest, AnAttachedRelayGoesIntoTheMediaObject)
{
    engine_.addActor("a", "x", "X", 6, 0);
    engine_.addActor("b", "x", "X", 6, 0);
    engine_.attachRelay("a", "127.0.0.1:4000");
    joinRoom("a");
    // A second room without a relay shows that the address belongs to one room and does not carry
    // over.
    joinRoom("b");
    const auto profiles = tvm_.calls("config TvmMediaProfile:");
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(wexo::test::jq(profiles[0], ".relay"), "127.0.0.1:4000");
    EXPECT_EQ(wexo::test::jq(profiles[1], ".relay"), "null");
}

TEST_F(PlonRoomTest, ConfigAndInitializeRules)
{
    // A null version leaves the earlier "sdk-7" in place, as the next check shows.
    EXPECT_EQ(app_.Initialize(nullptr, onEvent, nullptr), 0);   // only swaps the callback
    EXPECT_EQ(app_.sdkVersion(), "sdk-7");
    EXPECT_EQ(app_.userName(), "alice");
    // Three refusals: an empty user, a user with a space and a missing TCP callback.
    EXPECT_EQ(app_.Config("", nullptr, onTcp, onUdp, nullptr), plon::kPlonBadArgument);
    EXPECT_EQ(app_.Config("sip:a b", nullptr, onTcp, onUdp, nullptr), plon::kPlonBadArgument);
    EXPECT_EQ(app_.Config("sip:a", nullptr, nullptr, onUdp, nullptr), plon::kPlonBadArgument);
    // An endpoint the actor layer refuses.
    EXPECT_EQ(app_.Config("sip:a", "udp://nowhere", onTcp, onUdp, nullptr), plon::kPlonNoActor);
    // With both callbacks given the built-in actor still comes, and says hello to the server.
    wexo::test::ActorServer server;
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    EXPECT_EQ(app_.Config("sip:bob@x", server.tcpEndpoint().c_str(), onTcp, onUdp, nullptr), 0);
    EXPECT_NE(plon::_plon_fenra.load(), nullptr);
    // The hello arrives over a real connection, so this waits in real time instead of moving the
    // test clock.
    ASSERT_TRUE(wexo::test::waitFor([&] { return !server.hellos().empty(); }));
    ASSERT_EQ(server.hellos().size(), 1u);
    EXPECT_EQ(server.hellos()[0].name, "sip:bob@x");
    EXPECT_EQ(server.hellos()[0].path, "/");
    // Configuring again without an endpoint takes the built-in actor down, and the global pointer
    // becomes null.
    EXPECT_EQ(app_.Config("sip:bob@x", nullptr, onTcp, onUdp, nullptr), 0);
    EXPECT_EQ(plon::_plon_fenra.load(), nullptr);
    // One room, even if never joined, is enough to block Config. The refused call must also leave
    // the user unchanged, hence "bob" below.
    RoomRef r = app_.addRoom("x");
    EXPECT_EQ(app_.Config("sip:c", nullptr, onTcp, onUdp, nullptr), plon::kPlonInMeeting);
    EXPECT_EQ(app_.userName(), "bob");
}

TEST_F(PlonRoomTest, RoutingDropsWhatHasNoRoom)
{
    // Data opening with four 0xFF bytes is dropped even though it is passed with 1, the value used
    // for signalling.
    const unsigned char marked[6] = {0xFF, 0xFF, 0xFF, 0xFF, '{', '}'};
    app_.OnReceived(1, "x", marked, 6);
    deliver("nobody", R"({"rep":"join","ret":"t"})");   // no room being created
    RoomRef creating = app_.addRoom(plon::_CreatingRoomId);
    deliver("nobody", R"({"rep":"leave","ret":"t"})");  // only a join re-keys
    EXPECT_TRUE(app_.getRoom(plon::_CreatingRoomId));
    EXPECT_TRUE(notes().empty());
    // Starts with a non-null value, so the checks prove that a failed LockRoom clears the output
    // and does not merely leave it alone.
    plon::tvm_t media = reinterpret_cast<plon::tvm_t>(1);
    EXPECT_EQ(app_.LockRoom("", &media), nullptr);
    EXPECT_EQ(media, nullptr);
    EXPECT_EQ(app_.LockRoom("nobody", &media), nullptr);
    plon::Room *held = app_.LockRoom(plon::_CreatingRoomId, &media);
    ASSERT_EQ(held, creating.get());
    // Three references: the application's table, the variable creating and the lock just taken.
    // UnlockRoom gives the last one back.
    EXPECT_EQ(held->refs(), 3);
    app_.UnlockRoom(held);
    EXPECT_EQ(creating->refs(), 2);
    EXPECT_NE(std::string(app_.GetVersion()).find(")-1.0.0_2_9.8.7\n"), std::string::npos) << app_.GetVersion();
    EXPECT_EQ(app_.GetVersion(), app_.GetVersion());
}

TEST_F(PlonRoomTest, WithoutAnEventCallbackNotificationsArePostedOnTheMainQueue)
{
    app_.Terminate();
    ASSERT_EQ(app_.Initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(app_.Config("sip:alice@x", nullptr, onTcp, onUdp, nullptr), 0);
    auto &center = wexo::platform::NotificationCenter::defaultCenter();
    std::vector<wexo::platform::Notification> got;
    // The empty name matches all notifications, so the prefix test keeps out those posted by other
    // parts of the process.
    const uint64_t id = center.addObserver("", [&](const wexo::platform::Notification &n) {
        if (n.name.rfind("Plon", 0) == 0)
            got.push_back(n);
    });
    engine_.addActor("q", "x", "X", 6, 0);
    RoomRef room = joinRoom("q");
    // Notifications are only posted to the main queue; the observer sees them once the queue is
    // drained.
    wexo::platform::MainQueue::instance().drain();
    app_.onEvent(0, 7, R"({"PlonEvent":7,"PlonRoomId":"q","PlonChat":{}})");
    app_.onEvent(0, 7, "not json");   // logged and dropped
    wexo::platform::MainQueue::instance().drain();
    // The centre is shared by the process and the observer refers to the local vector, so it must
    // be gone before the test returns.
    center.removeObserver(id);
    ASSERT_EQ(got.size(), 2u);
    // The join result came with reply 1 and is named a reply; the event sent with reply 0 is named
    // news.
    EXPECT_EQ(got[0].name, "PlonReplyNotification");
    EXPECT_EQ(wexo::test::jq(got[0].userInfo, ".PlonEvent"), "2");
    EXPECT_EQ(got[1].name, "PlonNewsNotification");
    EXPECT_TRUE(notes().empty());
}

TEST_F(PlonRoomTest, InitializeFailsWithoutTheTask)
{
    FakeTasks refusing(clock_);   // outlives the object that uses it
    PlonApp other;
    // Must be set before Initialize, which then reports the missing task through its return value.
    refusing.refuseTask = true;
    other.setTasks(&refusing);
    EXPECT_EQ(other.Initialize(nullptr, onEvent, nullptr), plon::kPlonInitFailed);
}

TEST_F(PlonRoomTest, AJoinReplyWithAHundredThousandActors)
{
    engineOn_ = false;
    RoomRef room = app_.addRoom("big");
    room->join("", "alice", "A", 4, 12, nullptr);
    std::string reply = R"({"rep":"join","ret":"t","room":{},"srtp":{},"actor":{"alice":{"role":6,"state":12,"idx":0})";
    // Even numbers get role 2 and odd ones role 6, so 50000 of the 100000 are senders. The text so
    // far leaves the actor object open, and the two braces after the loop close it and the reply.
    for (int i = 0; i < 100000; ++i)
        reply += ",\"a" + std::to_string(i) + "\":{\"nick\":\"n\",\"role\":" + (i % 2 ? "6" : "2") + ",\"idx\":" +
                 std::to_string(i + 1) + "}";
    reply += "}}";
    deliver("big", reply);
    const Note n = last();
    ASSERT_EQ(n.event, 2);
    EXPECT_EQ(wexo::test::jq(n.json, ".PlonActor | length"), "50001");   // self and the senders
    // Each actor is announced to the media client, senders or not: 100000 and alice.
    EXPECT_EQ(tvm_.calls("sender ").size(), 100001u);
}

TEST_F(PlonRoomTest, ALeaveJustAfterAJoinTookThePermitTakesItOver)
{
    // The leave comes from another thread at the moment the join holds the
    // permit but has not sent: it takes the permit over at once, and the join,
    // superseded, sends nothing.
    engine_.addActor("w", "x", "X", 6, 12);
    RoomRef room = app_.addRoom("w");
    std::future<void> left;
    std::atomic<bool> once{false};
    bool leftInTime = false;
    room->gate().afterTake([&] {
        // The hook must act once only, because a later take of the permit, such as the leave's
        // own, would start another leave.
        if (once.exchange(true))
            return;
        // Stored in the outer variable on purpose: the destructor of a future from std::async
        // waits for its thread, so a local one would block the join here until the leave had
        // finished.
        left = std::async(std::launch::async, [&] { room->leave(-1); });
        // The wait is bounded, so a leave stuck behind the join shows up as leftInTime being false
        // and the join can go on.
        leftInTime = left.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    room->join("", "alice", "A", 4, 12, nullptr);
    // The hook refers to locals of this test, so it is removed before they go and before the next
    // request takes the permit.
    room->gate().afterTake(nullptr);
    pump();   // frees a leave that waited for the join's reply
    left.get();
    EXPECT_TRUE(leftInTime);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(app_.getRoom("w"));
    EXPECT_FALSE(room->waiting());
    // The logged-out room refuses the next request at once.
    EXPECT_EQ(room->_lockRequest(), 0u);
    room->join("", "alice", "A", 4, 12, nullptr);
    EXPECT_EQ(wexo::test::jq(last().json, "[.PlonError,.PlonErrorNumber,.PlonErrorEvt]|join(\",\")"), "-1,30121,2");
    // Refused before anything was sent, so the error does not count as a reply.
    EXPECT_EQ(last().reply, 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PlonRoomTest, TerminateReleasesAThreadWaitingForTheRequestGate)
{
    engineOn_ = false;
    RoomRef room = app_.addRoom("g");
    room->join("", "alice", "A", 4, 12, nullptr);   // no reply comes, and Terminate stops its timer
    ASSERT_TRUE(room->waiting());
    auto waiter = std::async(std::launch::async, [&] {
        // The unanswered join holds the permit, so this call waits at the gate. The error text is
        // read on the same thread, right after the call that set it.
        const bool locked = static_cast<bool>(app_.lockRoom("g"));
        std::string code, message;
        plon::getLastError(code, message);
        return std::make_pair(locked, code + " " + message);
    });
    // Makes sure the thread is really waiting; otherwise Terminate could run first and the test
    // would cover only a take after termination.
    ASSERT_TRUE(wexo::test::waitFor([&] { return room->gate().waiters() == 1; }));
    auto terminated = std::async(std::launch::async, [&] { app_.Terminate(); });
    ASSERT_EQ(terminated.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [locked, error] = waiter.get();
    EXPECT_FALSE(locked);
    EXPECT_EQ(error, "30121B06. g: plon is terminated, can't lock request");
    EXPECT_FALSE(room->waiting());
    // After termination a take returns at once, for old rooms and new ones.
    EXPECT_EQ(room->_lockRequest(), 0u);
    // A room can still be added after termination, but its gate is closed from the start.
    RoomRef late = app_.addRoom("late");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->_lockRequest(), 0u);
    late->leave(-1);
    // Initialize opens the rooms made from then on.
    ASSERT_EQ(app_.Initialize(nullptr, onEvent, nullptr), 0);
    // A new room gets an open gate, so its first take succeeds.
    RoomRef fresh = app_.addRoom("fresh");
    EXPECT_NE(fresh->_lockRequest(), 0u);
}

TEST_F(PlonRoomTest, ThreadsJoinAndLeaveWhileRepliesArriveAndTerminateRuns)
{
    for (int i = 0; i < 8; ++i)
        engine_.addActor("c" + std::to_string(i), "x", "X", 6, 12);
    reenter_ = true;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Sixteen threads over eight ids put two threads on the same room at equal i, so
                // joins and leaves of different users collide there.
                const std::string id = "c" + std::to_string((t + i) % 8);
                RoomRef room = app_.addRoom(id);
                // The id may be taken already, and the room may be gone again before getRoom
                // looks, so both calls can come back empty and the turn is then skipped.
                if (!room)
                    room = app_.getRoom(id);
                if (room) {
                    room->join("", "u" + std::to_string(t), "N", 4, 12, nullptr);
                    pump();
                    // For i of 0, 1 and 2 this gives -1, 0 and 1, so all three forms of leave take
                    // turns.
                    room->leave((i % 3) - 1);   // -1, 0 or a reply within 1 ms of test time
                }
                pump();
            }
            ++finished;   // and pumps no more: no thread may depend on another's pumping
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for a quarter of the threads only, so that Terminate runs while others are still
    // joining and leaving. The pumping also frees threads that wait for a reply another one
    // queued.
    while (finished < 4 && std::chrono::steady_clock::now() < deadline)
        pump();
    app_.Terminate();
    while (finished < 16 && std::chrono::steady_clock::now() < deadline)
        pump();
    EXPECT_EQ(finished.load(), 16);
    for (auto &th : threads)
        th.join();
    pump();
    // Threads may have added rooms after the first Terminate; the second one clears these before
    // the counts are checked.
    app_.Terminate();
    EXPECT_EQ(app_.roomCount(), 0u);
    EXPECT_EQ(app_.pendingReleases(), 0u);
    // Each media object created in the run must have been destroyed, including those of rooms that
    // were terminated while joining.
    EXPECT_EQ(tvm_.live(), 0);
}

} // namespace plon_room_test
