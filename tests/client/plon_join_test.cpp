// The room client through its C functions alone, over an in-process bridge to
// the room service's engine on a FakeClock: joins, creations and leaves with
// their refusals, the heartbeat, the call log and the per-thread last error,
// hostile texts reaching another member unaltered, and threads joining,
// leaving, locking, receiving and terminating at once. wexo:sanitize
#include "client/plon.h"
#include "client/plon_app.h"
#include "client/plon_utf8.h"

#include "tests/support/clock_drive.h"
#include "tests/support/cloud/room/room_engine.h"
#include "tests/support/fake_plon_tasks.h"
#include "tests/support/jq_read.h"
#include "tests/support/test_support.h"
#include "tests/support/tvm_double/tvm_double.h"
#include "tests/zos/zos_test_env.h"
#include "utils/plon/plon_log.h"
#include "zos/zos_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace plon_join_test {

using plon::PlonApp;
using wexo::test::jq;

// One event callback's arguments. The JSON is copied by its given length, so a test can read it
// after the callback has returned.
struct Note {
    int32_t reply, event;
    std::string json;
};

// One member's signalling: requests go to the engine, its replies queue
// until pumped into the member's application object.
struct Bridge {
    // Guards sent, queue and notes, which the callbacks fill and the tests read. engineOn is set
    // by a test before its first request.
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> sent;
    // Replies wait here instead of being delivered inside the send callback, so a test decides
    // when an answer arrives and can look at the state between request and reply.
    std::deque<wexo::test::RoomEngine::Reply> queue;
    std::vector<Note> notes;
    bool engineOn = true;
};

// Encodes the expected text for comparison with jq's @base64 output, which keeps quotes, line ends
// and control characters out of the comparison. For example, the three bytes of a"b give YSJi.
std::string base64(const std::string &in)
{
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for an empty or one-byte input.
    // The loop leaves i at the first of the zero, one or two bytes left over.
    for (; i + 2 < in.size(); i += 3) {
        // The uint8_t casts matter where char is signed: a byte of 0x80 or more would otherwise
        // set bits above the 24 in use, and k[v >> 18], which has no mask, would index outside the
        // table.
        const uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    // One byte left fills two digits and takes two pads, so "a" gives YQ==. Two bytes left fill
    // three digits and take one pad, so "ab" gives YWI=.
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8;
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

// Alice is the process-wide application behind the C functions, and bob is a separate PlonApp
// driven through its methods. A request goes through onTcp to send(), which asks the engine and
// queues the answers. pump() hands those to the client, whose notifications come back through
// onEvent into notes. Both members share one engine, so what one does shows in the other's
// replies.
class PlonApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The C callbacks carry no user pointer and reach the fixture through self_, so it is set
        // before anything can call them.
        self_ = this;
        // The application object outlives a single test, so what an earlier one left is ended
        // first. The fake tasks go in before Plon_Initialize, so timers run on the test's clock
        // from the start.
        Plon_Terminate();
        app().setTasks(&tasks_);
        ASSERT_EQ(Plon_Initialize(nullptr, onEvent, "sdk-9"), 0);
    }
    void TearDown() override
    {
        // The applications end while self_ is still set, since the callbacks use it without a null
        // check. Alice's fake tasks are taken away only after her application has terminated.
        Plon_Terminate();
        app().setTasks(nullptr);
        bob_.Terminate();
        self_ = nullptr;
    }
    static PlonApp &app() { return *static_cast<PlonApp *>(Plon_GetContext()); }
    // Kept out of SetUp so that a test can see the offline state first. A failed ASSERT here
    // returns from this helper only, not from the test that called it.
    void online() { ASSERT_EQ(Plon_Config(kAlice, nullptr, onTcp, onUdp), 0); }

    static int32_t send(Bridge &b, const char *roomId, const void *data, int32_t length)
    {
        // Held across the engine call as well, so one member's threads enter the engine one at a
        // time and sent keeps the order in which the engine saw the requests.
        std::lock_guard<std::mutex> l(b.mu);
        const std::string text(static_cast<const char *>(data), static_cast<size_t>(length));
        // A creation has no room id yet and passes null, from which a std::string must not be
        // built. The record says "(null)", while the engine gets the pointer as it is.
        b.sent.push_back({roomId ? roomId : "(null)", text});
        if (b.engineOn) {
            // The requester's replies only; what the engine fans out to other members stays there.
            const auto replies = self_->engine_.handle(roomId, text);
            // The first reply's addressee is taken to be the requester. front() is read only
            // inside the loop, so an empty list of replies does no harm.
            for (auto &r : replies)
                if (r.to.empty() || r.to == replies.front().to)
                    b.queue.push_back(r);
        }
        // Returns 0 with the engine off too: the client sees a request that was sent and then
        // waits for an answer that does not come.
        return 0;
    }
    static void note(Bridge &b, int32_t reply, int32_t event, const char *json, int32_t length)
    {
        // Holds only if the text is terminated at its length and has no NUL byte inside it.
        EXPECT_EQ(std::strlen(json), static_cast<size_t>(length));
        std::lock_guard<std::mutex> l(b.mu);
        b.notes.push_back({reply, event, std::string(json, static_cast<size_t>(length))});
    }
    static int32_t onTcp(const char *roomId, const void *data, int32_t length)
    {
        return send(self_->alice_, roomId, data, length);
    }
    static int32_t onTcpBob(const char *roomId, const void *data, int32_t length)
    {
        return send(self_->bobBridge_, roomId, data, length);
    }
    static int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }
    static void onEvent(int32_t reply, int32_t event, const char *json, int32_t length)
    {
        PlonApiTest *t = self_;
        // In this mode the callback returns before note(), so nothing is recorded and tests must
        // judge by the state of the application instead.
        if (t->reenter_) {
            // A callback may call back into the room client.
            plon::json_o v;
            v.from(std::string(json, static_cast<size_t>(length)));
            // str() gives a pointer that may be null, so an empty id stands in for a missing one
            // in the calls below.
            const std::string *id = v["PlonRoomId"].str();
            tvm_t media = nullptr;
            if (void *room = Plon_LockRoom(id ? id->c_str() : "", &media))
                Plon_UnlockRoom(room);
            if (event == 1)
                Plon_Leave(id ? id->c_str() : "", -1);   // whose event 3 re-enters once more
            return;
        }
        note(t->alice_, reply, event, json, length);
    }
    static void onEventBob(int32_t reply, int32_t event, const char *json, int32_t length)
    {
        note(self_->bobBridge_, reply, event, json, length);
    }
    // Delivers the queued replies through Plon_OnReceived (or to bob's object).
    void pump(Bridge &b, PlonApp *to = nullptr)
    {
        // Runs until the queue is empty, so replies queued by the deliveries themselves are
        // delivered in the same call.
        for (;;) {
            wexo::test::RoomEngine::Reply r;
            {
                // The lock covers only the taking of one reply. Delivery can call send() and
                // note(), which lock the same mutex, and std::mutex is not recursive, so holding
                // it there would deadlock.
                std::lock_guard<std::mutex> l(b.mu);
                if (b.queue.empty())
                    return;
                r = b.queue.front();
                b.queue.pop_front();
            }
            if (to)
                to->OnReceived(1, r.roomId.c_str(), r.text.data(), static_cast<int32_t>(r.text.size()));
            else
                Plon_OnReceived(1, r.roomId.c_str(), r.text.data(), static_cast<int32_t>(r.text.size()));
        }
    }
    void pump() { pump(alice_); }
    Note last(Bridge &b)
    {
        std::lock_guard<std::mutex> l(b.mu);
        // With no notification yet, the -1 values make a test's comparison fail plainly, where
        // back() on an empty vector would be undefined.
        return b.notes.empty() ? Note{-1, -1, ""} : b.notes.back();
    }
    Note last() { return last(alice_); }
    size_t noteCount()
    {
        std::lock_guard<std::mutex> l(alice_.mu);
        return alice_.notes.size();
    }
    // Returns a copy taken under the lock, so a caller can index it while other threads go on
    // sending.
    std::vector<std::pair<std::string, std::string>> sent()
    {
        std::lock_guard<std::mutex> l(alice_.mu);
        return alice_.sent;
    }
    // "PlonError,PlonErrorNumber,PlonReason,PlonRoomId" of an error notification.
    static std::string error(const Note &n)
    {
        // Checks the parts that error notifications share, then joins the four that differ. An
        // empty room id leaves a trailing comma, as in "-1,30002,invalid room id,".
        EXPECT_EQ(n.event, 1) << n.json;
        EXPECT_EQ(n.reply, 1) << n.json;
        EXPECT_EQ(jq(n.json, ".PlonErrorEvt"), "2") << n.json;
        return jq(n.json, "[.PlonError,.PlonErrorNumber,.PlonReason,.PlonRoomId]|join(\",\")");
    }

    static constexpr const char *kAlice = "sip:alice@example.org";
    static PlonApiTest *self_;
    // Members are built in this order and destroyed in reverse. The clock comes first because the
    // drive and both task objects are made from it.
    wexo::test::FakeClock clock_;
    wexo::test::ClockDrive drive_ = clock_.driveAll();
    wexo::test::FakePlonTasks tasks_{clock_};
    wexo::test::FakePlonTasks bobTasks_{clock_};
    wexo::test::TvmDouble tvm_;
    wexo::test::RoomEngine engine_;
    Bridge alice_, bobBridge_;
    // Declared after bobTasks_, so it is destroyed before the tasks object it may still point to.
    PlonApp bob_;
    // Atomic because callbacks read it on whichever thread delivers a reply.
    std::atomic<bool> reenter_{false};
};

PlonApiTest *PlonApiTest::self_ = nullptr;

// Takes one joined room and one created room through their whole life, checking both the request
// that leaves the client and the notification that comes back.
TEST_F(PlonApiTest, JoinsCreatesAndLeavesThroughTheCFunctions)
{
    online();
    engine_.addActor("r1", "zed", "Zed", 6, 12);
    Plon_Join3("r1", "", "Alice", 4, 12, "");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].first, "r1");
    EXPECT_EQ(jq(sent()[0].second, ".actor|keys|join(\",\")"), kAlice);   // the user defaults to the URI
    EXPECT_EQ(jq(sent()[0].second, ".actor[\"sip:alice@example.org\"].sdkver"), "sdk-9");
    pump();
    Note n = last();
    EXPECT_EQ(n.reply, 1);
    ASSERT_EQ(n.event, 2) << n.json;
    // jq's keys sorts the names, so the order is fixed: the sip URI comes before zed.
    EXPECT_EQ(jq(n.json, ".PlonActor|keys|join(\",\")"), std::string(kAlice) + ",zed");

    tvm_t media = nullptr;
    // A non-null result must be paired with Plon_UnlockRoom. An id that was not joined, such as r2
    // below, gives null and needs no unlock.
    void *room = Plon_LockRoom("r1", &media);
    ASSERT_NE(room, nullptr);
    EXPECT_NE(media, nullptr);
    Plon_UnlockRoom(room);
    EXPECT_EQ(Plon_LockRoom("r2", &media), nullptr);

    Plon_Tell("r1", "hi \"you\"", "zed");
    // Reading the text back through jq shows that the quotes were escaped in the JSON and not
    // merely copied into it.
    EXPECT_EQ(jq(sent().back().second, "[.req,.text,.inverse,.actorId[0]]|join(\",\")"), "chat,hi \"you\",f,zed");

    // Creation has no C function: the object's.
    app().CreateJoin("Tea", "pw", "Al", 4, 12, 4, "", "carol");
    // The request goes out without a room id. The id comes with the engine's reply, so it is read
    // from the notification further down.
    EXPECT_EQ(sent().back().first, "(null)");
    EXPECT_EQ(jq(sent().back().second, "[.room.title,.room.mode,(.actor|keys[0])]|join(\",\")"), "Tea,4,carol");
    pump();
    n = last();
    ASSERT_EQ(n.event, 2) << n.json;
    const std::string created = jq(n.json, ".PlonRoomId");
    // rfind with position 0 tests for a prefix without searching the rest of the string.
    EXPECT_EQ(created.rfind("room", 0), 0u);
    EXPECT_TRUE(engine_.hasRoom(created));

    Plon_Leave("r1", 5000);
    // The wait of 5000 steers the client only and is not part of the request.
    EXPECT_EQ(sent().back().second, R"({"req":"leave"})");
    pump();
    EXPECT_EQ(last().json, R"({"PlonEvent":3,"PlonRoomId":"r1"})");
    // Shows that the engine acted on the leave: alice is gone and zed is still there.
    EXPECT_EQ(engine_.actors("r1"), std::vector<std::string>{"zed"});
    Plon_Leave(created.c_str(), 0);
    EXPECT_EQ(sent().back().second, R"({"req":"leave"})");
    EXPECT_EQ(app().roomCount(), 0u);
}

TEST_F(PlonApiTest, RefusalsOfJoinAndCreateJoin)
{
    online();
    using Call = std::function<void()>;
    // The byte strings sit on the edges of UTF-8: ED A0 80 would be the surrogate U+D800, EF B7 90
    // is the noncharacter U+FDD0, C0 80 is an overlong zero, and F4 90 80 80 would be U+110000,
    // just past the last code point. A bad nick is reported with an empty room id even when
    // Plon_Join3 was given "r"; a bad password or user is reported with it.
    const struct {
        const char *what;
        Call call;
        const char *expected;   // PlonError,PlonErrorNumber,PlonReason,PlonRoomId
    } cases[] = {
        {"empty room id", [] { Plon_Join3("", "", "N", 0, 0, ""); }, "-1,30002,invalid room id,"},
        {"null room id", [] { Plon_Join3(nullptr, "", "N", 0, 0, ""); }, "-1,30002,invalid room id,"},
        {"room id with a slash", [] { Plon_Join3("a/b", "", "N", 0, 0, ""); }, "-1,30002,invalid room id,a/b"},
        {"password with a space", [] { Plon_Join3("r", "p w", "N", 0, 0, ""); }, "-1,30002,invalid password,r"},
        {"surrogate in the nick", [] { Plon_Join3("r", "", "a\xED\xA0\x80", 0, 0, ""); },
         "-1,30002,invalid nick,"},
        {"noncharacter in the nick", [] { Plon_Join3("r", "", "\xEF\xB7\x90", 0, 0, ""); },
         "-1,30002,invalid nick,"},
        {"user with a quote", [] { Plon_Join3("r", "", "N", 0, 0, "u\"x"); }, "-1,30002,invalid user,r"},
        {"title not UTF-8", [] { app().CreateJoin("\xC0\x80", "", "N", 0, 0, 0, "", ""); },
         "-1,30002,invalid utf8,"},
        {"create with a bad password", [] { app().CreateJoin("T", "p\\w", "N", 0, 0, 0, "", ""); },
         "-1,30002,invalid password,"},
        {"create with a bad nick", [] { app().CreateJoin("T", "", "\xF4\x90\x80\x80", 0, 0, 0, "", ""); },
         "-1,30002,invalid nick,"},
        {"create with a bad user", [] { app().CreateJoin("T", "", "N", 0, 0, 0, "", "a b"); },
         "-1,30002,invalid user,"},
    };
    for (const auto &c : cases) {
        const size_t before = noteCount();
        c.call();
        // The count is checked before last() is read, so an earlier case's notification cannot
        // pass for this one's.
        ASSERT_EQ(noteCount(), before + 1) << c.what;
        EXPECT_EQ(error(last()), c.expected) << c.what;
    }
    // The refusals come before anything is sent, and no room stays in the table.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(app().roomCount(), 0u);

    // A Join refused for an id also ends a room of that id.
    engine_.addActor("r", "bob", "Bob", 6, 12);
    Plon_Join3("r", "", "N", 0, 0, "");
    pump();
    ASSERT_EQ(last().event, 2);
    Plon_Join3("r", "bad pass", "N", 0, 0, "");
    EXPECT_EQ(app().roomCount(), 0u);
    // Still only the first join. The old room is ended locally, with no leave request to the
    // service.
    EXPECT_EQ(sent().size(), 1u);
}

// Offline has its own codes, -2 and 30119, unlike the -1 of a refused argument. A creation reports
// it with an empty room id.
TEST_F(PlonApiTest, OfflineBeforeConfigAndAfterTerminate)
{
    Plon_Join3("r", "", "N", 0, 0, "");
    EXPECT_EQ(error(last()), "-2,30119,offline,r");
    app().CreateJoin("T", "", "N", 0, 0, 0, "", "");
    EXPECT_EQ(error(last()), "-2,30119,offline,");
    online();
    // Terminating drops the configuration too, so a new Plon_Initialize without Plon_Config is
    // offline again.
    Plon_Terminate();
    ASSERT_EQ(Plon_Initialize(nullptr, onEvent, nullptr), 0);
    Plon_Join3("r", "", "N", 0, 0, "");
    EXPECT_EQ(error(last()), "-2,30119,offline,r");
    EXPECT_TRUE(sent().empty());
}

TEST_F(PlonApiTest, OneCreationAtATime)
{
    online();
    // Without an answer the first creation stays pending, which is the state that refuses the
    // second.
    alice_.engineOn = false;
    app().CreateJoin("One", "", "N", 4, 12, 0, "", "");
    app().CreateJoin("Two", "", "N", 4, 12, 0, "", "");
    EXPECT_EQ(error(last()), "-1,30120,multi creating,");
    EXPECT_EQ(sent().size(), 1u);
    // The reply names the room; the next creation may start.
    const std::string reply = R"({"rep":"join","ret":"t","room":{},"actor":{},"srtp":{}})";
    // Delivered by hand since the engine is off. The id argument gives the pending room its name,
    // room9, and frees the place for another creation.
    Plon_OnReceived(1, "room9", reply.data(), static_cast<int32_t>(reply.size()));
    EXPECT_EQ(jq(last().json, ".PlonRoomId"), "room9");
    app().CreateJoin("Three", "", "N", 4, 12, 0, "", "");
    EXPECT_EQ(sent().size(), 2u);
    // Counts room9 and the still unanswered "Three"; the refused "Two" left nothing behind.
    EXPECT_EQ(app().roomCount(), 2u);
}

TEST_F(PlonApiTest, LeaveOfAnUnknownIdStillReportsAndWaitMinusOneSendsNothing)
{
    online();
    wexo::test::LogCapture log;
    Plon_Leave("ghost", 0);
    // Read without a pump: for an unknown id the notification comes from within Plon_Leave itself.
    const Note n = last();
    EXPECT_EQ(n.reply, 1);
    EXPECT_EQ(n.event, 3);
    EXPECT_EQ(n.json, R"({"PlonEvent":3,"PlonRoomId":"ghost"})");
    EXPECT_TRUE(log.has("Plon_Leave(ghost,0)", ZOS_LOG_LEVEL_INFO));
    EXPECT_TRUE(log.has(R"(REP: {"PlonEvent":3,"PlonRoomId":"ghost"})", ZOS_LOG_LEVEL_INFO));
    Plon_Leave(nullptr, 0);
    EXPECT_EQ(last().json, R"({"PlonEvent":3,"PlonRoomId":""})");

    engine_.addActor("r", "bob", "Bob", 6, 12);
    Plon_Join3("r", "", "N", 0, 0, "");
    pump();
    const size_t notes = noteCount();
    // A wait of -1 ends the room on this side alone: it leaves the table, no request goes out and
    // the application gets no event 3.
    Plon_Leave("r", -1);
    EXPECT_EQ(sent().size(), 1u);   // the join only
    EXPECT_EQ(app().roomCount(), 0u);
    EXPECT_EQ(noteCount(), notes);
}

// starts(1) goes from 0 to 1 with the first join, stays at 1 through the next two, and reaches 2
// when a join follows a time with no rooms.
TEST_F(PlonApiTest, TheHeartbeatStartsWithTheFirstJoinOnly)
{
    online();
    EXPECT_FALSE(app().heartbeatRunning());
    EXPECT_EQ(tasks_.starts(1), 0);
    engine_.addActor("a", "bob", "Bob", 6, 12);
    engine_.addActor("b", "bob", "Bob", 6, 12);
    Plon_Join3("a", "", "N", 0, 0, "");
    EXPECT_TRUE(app().heartbeatRunning());
    Plon_Join3("b", "", "N", 0, 0, "");
    Plon_Join3("a", "", "N", 0, 0, "");   // a second join of a: the first is logged out
    pump();
    EXPECT_EQ(tasks_.starts(1), 1);
    // Three joins but two ids, so the second join of a took the place of the first in the table.
    EXPECT_EQ(app().roomCount(), 2u);
    EXPECT_EQ(sent().size(), 3u);         // joins only, no leave
    Plon_Leave("a", -1);
    Plon_Leave("b", -1);
    // Leaving empties the table at once, but the references are let go later. Once this time has
    // passed nothing is pending and the heartbeat has stopped by itself.
    tasks_.advance(10000);
    EXPECT_FALSE(app().heartbeatRunning());
    EXPECT_EQ(app().pendingReleases(), 0u);
    Plon_Join3("a", "", "N", 0, 0, "");
    EXPECT_EQ(tasks_.starts(1), 2);
}

// Two Joins of one id at once: the room the later one replaces in the table
// is logged out too, so its request and timer do not keep it alive.
TEST_F(PlonApiTest, AReplacedRoomIsLoggedOut)
{
    online();
    alice_.engineOn = false;
    // Calling replaceRoom directly puts the two joins in a fixed order on one thread, so no real
    // race is needed.
    plon::RoomRef first = app().replaceRoom("r");
    first->join("", "alice", "A", 4, 12, nullptr);
    ASSERT_TRUE(first->waiting());
    EXPECT_EQ(first->refs(), 3);   // ours, the table's, the request timer's
    plon::RoomRef second = app().replaceRoom("r");
    // Closing the gate and ending the wait happen inside the second replaceRoom. The references
    // follow later, with the clock.
    EXPECT_TRUE(first->gate().closed());
    EXPECT_FALSE(first->waiting());
    EXPECT_EQ(app().getRoom("r").get(), second.get());
    tasks_.advance(10000);
    // Down from 3: the table's and the request timer's references are gone, so the room lives only
    // as long as this test holds it.
    EXPECT_EQ(first->refs(), 1);   // ours alone
    EXPECT_EQ(app().pendingReleases(), 0u);
    tasks_.advance(60000);         // the old request's time-out never comes
    // Neither the replacement nor the cancelled request told the application anything.
    EXPECT_EQ(noteCount(), 0u);
    EXPECT_EQ(app().getRoom("r").get(), second.get());
}

TEST_F(PlonApiTest, ALockedRoomKeepsItsMediaClientPastItsLogout)
{
    online();
    engine_.addActor("r", "bob", "Bob", 6, 12);
    Plon_Join3("r", "", "N", 0, 0, "");
    pump();
    tvm_t media = nullptr;
    // The lock holds a reference to the room, and the media client lives as long as the room does.
    // The checks below follow that reference after the others are gone.
    void *room = Plon_LockRoom("r", &media);
    ASSERT_NE(room, nullptr);
    ASSERT_NE(media, nullptr);
    Plon_Leave("r", -1);
    tasks_.advance(10000);   // the heartbeat drops the table's reference
    EXPECT_EQ(app().pendingReleases(), 0u);
    EXPECT_EQ(tvm_.live(), 1);
    EXPECT_TRUE(tvm_.calls("destroy ").empty());
    // The last reference goes here, so this call, not the leave or the heartbeat, destroys the
    // media client.
    Plon_UnlockRoom(room);
    EXPECT_EQ(tvm_.live(), 0);
}

// Stands for a room whose media engine failed: the media client recorded
// the engine's error itself.
class MediaFailingApp : public PlonApp {
public:
    int32_t SubscribeVideos(const char *, const char *const *, const int32_t *, const int32_t *) override
    {
        // Set before returning, as the C function must find this error in place and keep it. It
        // reads back as E77B06, with the same suffix as the client's own codes.
        plon::setLastError("E77", "the engine's own error");
        return plon::kPlonMediaFailed;
    }
};

TEST_F(PlonApiTest, CallLogAndLastError)
{
    wexo::test::LogCapture log;
    std::string code, message;
    // A checked function: its line after the call, the last error beside it.
    EXPECT_EQ(Plon_SubscribeVideo("nowhere", "bob", 9, -2), plon::kPlonNoRoom);
    EXPECT_TRUE(log.has("-30003=Plon_SubscribeVideos(nowhere,bob=3:0&)", ZOS_LOG_LEVEL_FATAL));
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(code + " " + message, "30003B06. Plon_SubscribeVideos(nowhere,bob=3:0&)");
    EXPECT_EQ(Plon_SubscribeVideo("nowhere", "bob", -1, 15), plon::kPlonNoRoom);
    EXPECT_TRUE(log.has("-30003=Plon_SubscribeVideos(nowhere,bob=0:14&)", ZOS_LOG_LEVEL_FATAL));
    // An empty room id is refused as a bad argument, not reported as a room that was not found.
    EXPECT_EQ(Plon_SubscribeVideo("", "bob", 1, 1), plon::kPlonBadArgument);
    EXPECT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(code, "30002B06.");

    // -30004: logged as a failure, the media client's error left in place.
    MediaFailingApp failing;
    // The C functions find their application through this pointer. The fixture's must be put back
    // before failing, a local, goes out of scope and before online() is called.
    PlonApp *mine = plon::_contex.exchange(&failing);
    // The list of ids ends with a null pointer. sizes and rates have no end mark and need one
    // entry for each id.
    const char *ids[] = {"a", nullptr};
    const int32_t sizes[] = {1}, rates[] = {2};
    EXPECT_EQ(Plon_SubscribeVideos("r", ids, sizes, rates), plon::kPlonMediaFailed);
    plon::_contex = mine;
    EXPECT_TRUE(log.has("-30004=Plon_SubscribeVideos(r,a=1:2&)", ZOS_LOG_LEVEL_FATAL));
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(code + " " + message, "E77B06 the engine's own error");

    // A failing Config; a passing one logs at info and leaves the error.
    EXPECT_EQ(Plon_Config("a b", nullptr, onTcp, onUdp), plon::kPlonBadArgument);
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(code, "30002B06.");
    // Only the start is compared, since the callbacks' addresses follow and differ between runs.
    EXPECT_EQ(message.rfind("Plon_Config(a b,(null),0x", 0), 0u) << message;
    online();
    // A success does not clear the last error, so callers should read it only after a call that
    // failed.
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(code, "30002B06.");
    bool configured = false;
    for (const auto &l : log.lines())
        configured |= l.text.rfind("0=Plon_Config(sip:alice@example.org,(null),0x", 0) == 0 &&
                      l.level == ZOS_LOG_LEVEL_INFO;
    EXPECT_TRUE(configured);

    // Plon_Join3 logs under Plon_Join4 with seven values, the password hidden.
    Plon_Join3("r", "secret", "Nick", 4, 12, "u1");
    Plon_Join4("s", "", "Nick", 4, 12, "u1", "{}");
    // The missing last argument is logged as empty. A password that is set shows as ***, while an
    // empty one stays empty, as in the line for s.
    EXPECT_TRUE(log.has("Plon_Join4(r,***,Nick,4,12,u1,)", ZOS_LOG_LEVEL_INFO));
    EXPECT_TRUE(log.has("Plon_Join4(s,,Nick,4,12,u1,{})", ZOS_LOG_LEVEL_INFO));
    for (const auto &l : log.lines())
        EXPECT_EQ(l.text.find("secret"), std::string::npos) << l.text;
    EXPECT_TRUE(log.has(R"(>r: {"req":"join","ver":2,"room":{"psswrd":"***"},"actor":{"u1":{"nick":"Nick","role":4,)"
                        R"("state":12,"sdkver":"sdk-9"}},"media":{"mdver":"2.0"}})"));

    // Another thread's failure is its own.
    std::string other;
    // join() comes before other is read, so the string needs no lock.
    std::thread([&] {
        Plon_SubscribeVideo("elsewhere", "x", 0, 0);
        std::string c, m;
        plon::getLastError(c, m);
        other = c + " " + m;
    }).join();
    EXPECT_EQ(other, "30003B06. Plon_SubscribeVideos(elsewhere,x=0:0&)");
    ASSERT_TRUE(plon::getLastError(code, message));
    EXPECT_EQ(code, "30002B06.");
    EXPECT_EQ(message.rfind("Plon_Config(a b", 0), 0u);
}

TEST_F(PlonApiTest, PasswordsAndKeysStayOutOfTheLog)
{
    online();
    wexo::test::LogCapture log;
    const std::string key(92, 'K');
    app().CreateJoin("T", "hunter2", "N", 4, 12, 0, ("{\"PlonSrtpKey\":\"" + key + "\"}").c_str(), "");
    pump();
    ASSERT_EQ(last().event, 2) << last().json;
    EXPECT_EQ(jq(last().json, ".PlonRoom.PlonRoomPassword"), "hunter2");   // the application gets it
    const auto keys = tvm_.calls("config TvmSrtpKeys:");
    // Shows that the keys did reach the media client, so their absence from the log is not due to
    // their never being used.
    ASSERT_EQ(keys.size(), 1u);
    Plon_Join4("x", "hunter2", "N", 4, 12, "", ("{\"PlonSrtpKey\":\"" + key + "\"}").c_str());
    const std::string serviceKey = jq(sent()[0].second, ".room.psswrd");
    // The request itself carries the password in clear; the hiding applies to the logged copy.
    EXPECT_EQ(serviceKey, "hunter2");
    size_t lines = 0;
    for (const auto &l : log.lines()) {
        if (l.module != "PLON")
            continue;
        ++lines;
        EXPECT_EQ(l.text.find("hunter2"), std::string::npos) << l.text;
        // Looks for the first 30 characters only, so a shortened key in the log would be found as
        // well.
        EXPECT_EQ(l.text.find(key.substr(0, 30)), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("\"aud\":\"" ), std::string::npos) << l.text;   // the service's keys
    }
    // Without this, the loop would pass if nothing had been logged under PLON.
    EXPECT_GE(lines, 5u);
    // The brace inside "x}y" must not end the srtp object, and the escaped quote in p\"q must not
    // end the password. An empty password is left as it is.
    EXPECT_EQ(protocol::hideSecrets(R"({"a":1,"srtp":{"aud":"x}y","vid":"v"},"psswrd":"","PlonRoomPassword":"p\"q"})"),
              R"({"a":1,"srtp":{***},"psswrd":"","PlonRoomPassword":"***"})");
}

// Our check against Python's strict decoder plus the noncharacter rule.
TEST(PlonUtf8, AgreesWithPythonsDecoderAndTheNoncharacterRule)
{
    // Mostly pairs on either side of a limit: ED 9F BF is U+D7FF, the last before the surrogates,
    // and ED A0 80 the first of them; EF B7 8F and EF B7 B0 enclose the noncharacters U+FDD0 to
    // U+FDEF. Others are cut short or have a wrong following byte.
    std::vector<std::string> texts = {
        "", "plain", "\xC2\x80", "\xDF\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xE0\xA0\x80",
        "\xED\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xEE\x80\x80", "\xEF\xB7\x8F", "\xEF\xB7\x90",
        "\xEF\xB7\xAF", "\xEF\xB7\xB0", "\xEF\xBF\xBD", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xF0\x8F\xBF\xBF",
        "\xF0\x90\x80\x80", "\xF0\x9F\xBF\xBE", "\xF1\x80\x80\x80", "\xF4\x8F\xBF\xBD", "\xF4\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF7\xBF\xBF\xBF", "\xF8\x88\x80\x80\x80", "\xFF", "\x80",
        "a\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xE2\x82\xAC", "\xC3\xA9t\xC3\xA9", "\xC3\x28", "\xE2\x28\xA1",
    };
    // A fixed seed, and plain remainders instead of a library distribution, give the same texts on
    // each run and with each standard library.
    std::mt19937 rng(134);
    // Lead bytes and following bytes from the edges of their ranges, so short random strings are
    // often valid or nearly so. Evenly drawn bytes would mostly fail at once.
    const unsigned char pool[] = {0x41, 0x7F, 0x80, 0xA0, 0xBF, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
                                  0xF0, 0xF4, 0xF7, 0xB7, 0x90, 0x8F, 0xBE, 0x9F, 0xFE, 0xAF};
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        const int n = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < n; ++k)
            s += static_cast<char>(pool[rng() % sizeof pool]);
        texts.push_back(s);
    }
    std::string input, ours;
    // Each text becomes a line of hex, since a raw text could hold a line end. The empty text
    // becomes an empty line, and the script drops only the piece after the last line end, so the
    // answers stay in step.
    for (const auto &s : texts) {
        static const char hex[] = "0123456789abcdef";
        for (unsigned char c : s)
            input += {hex[c >> 4], hex[c & 15]};
        input += '\n';
        ours += plon::utf8Valid(s.data(), s.size()) ? '1' : '0';
    }
    const auto r = wexo::test::runPython(
        "import sys\n"
        "def ok(b):\n"
        "  try: t = b.decode('utf-8')\n"
        "  except UnicodeDecodeError: return '0'\n"
        "  return '0' if any(0xFDD0 <= ord(c) <= 0xFDEF or (ord(c) & 0xFFFE) == 0xFFFE for c in t) else '1'\n"
        "print(''.join(ok(bytes.fromhex(l.strip())) for l in sys.stdin.read().split('\\n')[:-1]), end='')\n",
        {}, input);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Must hold before the loop below, which indexes both strings by the same number.
    ASSERT_EQ(r.out.size(), ours.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(ours[i], r.out[i]) << "text " << i << " of " << texts[i].size() << " bytes";
}

TEST_F(PlonApiTest, HostileNicksAndTitlesReachAnotherMemberUnaltered)
{
    online();
    bob_.setTasks(&bobTasks_);
    ASSERT_EQ(bob_.Initialize(nullptr, onEventBob, nullptr), 0);
    ASSERT_EQ(bob_.Config("sip:bob@example.org", nullptr, onTcpBob, onUdp, nullptr), 0);
    // Quotes, backslashes, control characters, a written-out escape, markup, a four-byte
    // character, text that looks like an event, format signs, and 1048576 letters for length.
    const std::string texts[] = {
        "a\"b", "back\\slash\\", "tab\tnl\ncr\r.", "\x01\x1f\x7f ctl", "\\u0041 \\\"", "</script>",
        "\xF0\x9F\x98\x80 smile", "{\"PlonEvent\":1}", "%s%n%d", std::string(1 << 20, 'n'),
    };
    int room = 0;
    for (const std::string &t : texts) {
        // A room for each text, so bob's reply holds just the nick under test and none from an
        // earlier round.
        const std::string id = "h" + std::to_string(room++);
        engine_.addActor(id, "carol", "C", 6, 12);
        Plon_Join3(id.c_str(), "", t.c_str(), 4, 12, "");
        // Alice's join is finished before bob's starts, so bob learns her nick from the list in
        // his own join reply.
        pump();
        // Cut to 200 characters so that a failure with the longest text does not flood the output.
        ASSERT_EQ(last().event, 2) << last().json.substr(0, 200);
        bob_.Join(id.c_str(), "", "Bob", 4, 12, "", "");
        pump(bobBridge_, &bob_);
        const Note n = last(bobBridge_);
        ASSERT_EQ(n.event, 2) << n.json.substr(0, 200);
        EXPECT_EQ(jq(n.json, ".PlonActor[\"sip:alice@example.org\"].PlonActorNick|@base64"), base64(t))
            << t.substr(0, 40);
    }
    // A title, through a creation.
    for (const std::string &t : texts) {
        app().CreateJoin(t.c_str(), "", "A", 4, 12, 0, "", "");
        pump();
        const Note mine = last();
        ASSERT_EQ(mine.event, 2) << mine.json.substr(0, 200);
        const std::string id = jq(mine.json, ".PlonRoomId");
        bob_.Join(id.c_str(), "", "Bob", 4, 12, "", "");
        pump(bobBridge_, &bob_);
        EXPECT_EQ(jq(last(bobBridge_).json, ".PlonRoom.PlonRoomTitle|@base64"), base64(t)) << t.substr(0, 40);
        Plon_Leave(id.c_str(), -1);
    }
}

// The threads check nothing themselves. What is tested is that they all finish and that nothing is
// left once the application has terminated.
TEST_F(PlonApiTest, ThreadsJoinLeaveLockReceiveAndTerminate)
{
    online();
    for (int i = 0; i < 8; ++i)
        engine_.addActor("c" + std::to_string(i), "bob", "Bob", 6, 12);
    reenter_ = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // The sum t + i picks both the room and the action. With t = 3 and i = 4 it is 7,
                // so the room is c7 and the action is 1, a leave with a wait of 4 % 3 - 1 = 0.
                const std::string id = "c" + std::to_string((t + i) % 8);
                switch ((t + i) % 6) {
                case 0:
                    Plon_Join3(id.c_str(), "", "N", 4, 12, ("u" + std::to_string(t)).c_str());
                    break;
                case 1:
                    // The wait runs through -1, 0 and 1, which covers the leave that sends nothing
                    // as well as those that send a request.
                    Plon_Leave(id.c_str(), (i % 3) - 1);
                    break;
                case 2: {
                    tvm_t media = nullptr;
                    if (void *room = Plon_LockRoom(id.c_str(), &media))
                        Plon_UnlockRoom(room);
                    break;
                }
                case 3: {
                    const char msg[] = R"({"pub":"chat","chat":{}})";
                    // sizeof counts the terminating NUL of the array, which is not part of the
                    // message.
                    Plon_OnReceived(1, id.c_str(), msg, sizeof msg - 1);
                    // A refusal can produce an error event, on which the callback leaves the room
                    // from inside this delivery.
                    const char full[] = R"({"rep":"join","ret":"f","reason":"full"})";
                    Plon_OnReceived(1, id.c_str(), full, sizeof full - 1);
                    break;
                }
                case 4:
                    if (t == 5 && i % 8 == 4) {
                        Plon_Terminate();
                        Plon_Initialize(nullptr, onEvent, nullptr);
                        Plon_Config(kAlice, nullptr, onTcp, onUdp);
                    }
                    Plon_Tell(id.c_str(), "x", "bob");
                    break;
                default:
                    break;
                }
                // The queue is shared, so a thread may deliver the reply to another thread's
                // request.
                pump();
            }
        });
    for (auto &th : threads)
        th.join();
    pump();
    Plon_Terminate();
    // No room, no pending reference and no media client may outlast the termination, whatever
    // order the threads ran in.
    EXPECT_EQ(app().roomCount(), 0u);
    EXPECT_EQ(app().pendingReleases(), 0u);
    EXPECT_EQ(tvm_.live(), 0);
}

} // namespace plon_join_test
