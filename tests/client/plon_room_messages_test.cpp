// Messages pushed to a room: a script of the room service's engine and raw
// member messages against a golden list of notifications, each read by jq;
// the actor list and the media client's sender announcements on the way;
// messages that must change nothing. wexo:sanitize
#include "client/plon_actors.h"
#include "tests/client/plon_room_fixture.h"
#include "tests/support/jq_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace plon_room_messages_test {

using plon_room_fixture::AliceTest;
using plon_room_fixture::Note;

// Every text through jq -e at once: jq's compact form, one line each.
std::vector<std::string> jqAll(const std::vector<Note> &notes)
{
    // One JSON text per line lets a single jq process read them all, which is much cheaper than
    // one process each.
    std::string input;
    for (const Note &n : notes)
        input += n.json + "\n";
    // jq fails on text it cannot parse, and its exit code is passed on, so one malformed
    // notification fails the check below. With -e a last value of null or false fails too.
    auto r = wexo::test::runPython(
        "import subprocess,sys;r=subprocess.run(['jq','-e','-c','.'],input=sys.stdin.buffer.read(),"
        "capture_output=True);sys.stdout.buffer.write(r.stdout);sys.exit(r.returncode)",
        {}, input);
    EXPECT_EQ(r.exitCode, 0) << input;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < r.out.size()) {
        // The last line may lack its newline: nl then becomes the size, and at moves past the end
        // and stops the loop.
        size_t nl = r.out.find('\n', at);
        if (nl == std::string::npos)
            nl = r.out.size();
        lines.push_back(r.out.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

class PlonMessagesTest : public AliceTest {};

// Each step is delivered alone and its notifications taken at once, so the list is in script
// order. Three steps give nothing (unknown ids, chats of empty arrays, an unknown pub) and the
// first gives two, so 15 steps make 13 notifications.
TEST_F(PlonMessagesTest, ScriptGivesTheGoldenNotifications)
{
    engine_.addActor("g1", "bob", "Bob", 6, 12);
    engine_.addActor("g1", "pete", "Pete", 2, 0);
    plon::RoomRef room = join("g1");
    ASSERT_TRUE(room && room->active());
    take();
    tvm_.clear();
    struct Step {
        const char *what;
        std::string text;
    };
    // Role bit 4 marks a sender, bit 2 a player. Only senders are reported as joined, so dave with
    // role 2 and erin with role 1 do not show up in the first notification, and pete shows up when
    // his role goes from 2 to 6.
    const std::vector<Step> script = {
        {"self, a new sender, a player, an actor of neither kind, the room itself",
         R"({"pub":"join","actor":{"alice":{"role":6,"state":12},"aaron":{"nick":"A\"a","role":4,"state":8,"idx":7},)"
         R"("carol":{"nick":"Carol","role":6,"state":12,"idx":3},"dave":{"role":2,"idx":4},"erin":{"role":1},"g1":{"role":6}}})"},
        {"a known player gains the sender bit", R"({"pub":"join","actor":{"pete":{"role":6,"state":4}}})"},
        {"state of a sender", R"({"pub":"actor","actor":{"bob":{"state":4},"dave":{"state":8},"erin":{"state":1}}})"},
        {"unknown ids leave", R"({"pub":"leave","actor":{"zed":"kick","yan":"over"}})"},
        {"hide", R"({"pub":"leave","actor":{"carol":"hide"}})"},
        {"a leave", R"({"pub":"leave","actor":{"bob":"leave","dave":"kick"}})"},
        {"chat", R"({"pub":"chat","chat":{"bob":"hi \"x\" \u00e9","carol":["a",1,{},"b"],"dave":[],"erin":{},"f":[{}]}})"},
        {"chat of empty arrays", R"({"pub":"chat","chat":{"bob":[],"carol":{}}})"},
        {"room with a mode", R"({"pub":"room","room":{"title":"T\\2","screen":"carol","mode":9,"dat":"d"}})"},
        {"room not an object", R"({"pub":"room","room":5})"},
        {"focus", R"({"pub":"focus","render":{"main":"carol","side":5,"x":{}}})"},
        {"an array", R"([{"pub":"chat"}])"},
        {"no pub", R"({"chat":{"bob":"x"}})"},
        {"an unknown pub", R"({"pub":"weird","actor":{"bob":{}}})"},
        {"self put out after another id", R"({"pub":"leave","actor":{"aaron":"leave","alice":"over"}})"},
    };
    // Both lists grow together, so marks[i] names the step behind got[i] when a comparison fails.
    std::vector<Note> got;
    std::vector<std::string> marks;
    for (const Step &s : script) {
        deliver("g1", s.text);
        for (Note &n : take()) {
            marks.push_back(s.what);
            got.push_back(std::move(n));
        }
    }
    // Chat values become lists of strings: in carol's list the number 1 turns into a string and
    // the object is dropped. An empty list or object leaves its sender out, yet f, whose list held
    // one object, stays with an empty list.
    const std::vector<std::string> golden = {
        R"({"PlonEvent":4,"PlonRoomId":"g1","PlonActor":{"aaron":{"PlonActorNick":"A\"a","PlonActorRoles":4,"PlonActorStates":8},"carol":{"PlonActorNick":"Carol","PlonActorRoles":6,"PlonActorStates":12}}})",
        R"({"PlonEvent":6,"PlonRoomId":"g1","PlonActor":{"alice":{"PlonActorNick":"Alice","PlonActorRoles":6,"PlonActorStates":12}}})",
        R"({"PlonEvent":4,"PlonRoomId":"g1","PlonActor":{"pete":{"PlonActorNick":"Pete","PlonActorRoles":6,"PlonActorStates":4}}})",
        R"({"PlonEvent":6,"PlonRoomId":"g1","PlonActor":{"bob":{"PlonActorNick":"Bob","PlonActorRoles":6,"PlonActorStates":4}}})",
        R"({"PlonEvent":5,"PlonRoomId":"g1","PlonActor":{"carol":-15}})",
        R"({"PlonEvent":5,"PlonRoomId":"g1","PlonActor":{"bob":0,"dave":-7}})",
        R"({"PlonEvent":7,"PlonRoomId":"g1","PlonChat":{"bob":["hi \"x\" \u00e9"],"carol":["a","1","b"],"f":[]}})",
        R"({"PlonEvent":8,"PlonRoomId":"g1","PlonRoom":{"PlonRoomMode":0,"PlonRoomTitle":"T\\2","PlonRoomPassword":"","PlonRoomScreen":"carol","PlonRoomData":"d"}})",
        R"({"PlonEvent":1,"PlonRoomId":"g1","PlonErrorEvt":8,"PlonError":-1,"PlonErrorNumber":30011,"PlonErrorCode":"30011B06.","PlonReason":"onMessage room info update failed"})",
        R"({"PlonEvent":11,"PlonRoomId":"g1","PlonRenderTag":{"main":"carol","side":"5","x":""}})",
        R"({"PlonEvent":1,"PlonRoomId":"g1","PlonErrorEvt":0,"PlonError":-1,"PlonErrorNumber":30011,"PlonErrorCode":"30011B06.","PlonReason":"onMessage json type is not correct, parse message failed"})",
        R"({"PlonEvent":1,"PlonRoomId":"g1","PlonErrorEvt":0,"PlonError":-1,"PlonErrorNumber":30011,"PlonErrorCode":"30011B06.","PlonReason":"onMessage json type is not correct, parse message failed"})",
        R"({"PlonEvent":1,"PlonRoomId":"g1","PlonErrorEvt":3,"PlonError":-14,"PlonErrorNumber":30133,"PlonErrorCode":"30133B06.","PlonReason":"over"})",
    };
    const std::vector<std::string> read = jqAll(got);
    // Each notification must be one JSON value; the exact text is compared in the loop below.
    ASSERT_EQ(read.size(), got.size());
    // Running to the longer list shows a missing or an extra notification as (none).
    for (size_t i = 0; i < std::max(golden.size(), got.size()); ++i) {
        const std::string want = i < golden.size() ? golden[i] : "(none)";
        const std::string have = i < got.size() ? got[i].json : "(none)";
        EXPECT_EQ(have, want) << "notification " << i << (i < marks.size() ? " of: " + marks[i] : "");
    }
    for (const Note &n : got)
        EXPECT_EQ(n.reply, 0) << n.json;
    // The self actor's leave logged the room out.
    EXPECT_FALSE(app_.getRoom("g1"));

    // Join form: an actor without the sender bit is announced with audio; the
    // index counts with the player bit only. Actor form: audio as its state says.
    const auto senders = tvm_.calls("sender ");
    // The fields are room, id, index and two flags, which for senders follow state bits 8 and 4.
    // Pete's state 4 gives 0 1; aaron's state 8 gives 1 0 and, without the player bit, his idx 7
    // becomes -1. The id g1, the room itself, is not announced.
    const std::vector<std::string> wantSenders = {
        "g1 aaron -1 1 0", "g1 alice 3 1 1", "g1 carol 3 1 1", "g1 dave 4 1 0", "g1 erin -1 1 0",
        "g1 pete 2 0 1",   "g1 bob 1 0 1",   "g1 dave 4 1 0",
    };
    EXPECT_EQ(senders, wantSenders);
    // The ids before the self actor's went their way; only the report is withheld.
    EXPECT_EQ(tvm_.calls("leave "), (std::vector<std::string>{"bob", "dave", "aaron"}));
    // calls() cuts the given prefix from its results. The room step is the one that switches the
    // screen.
    EXPECT_EQ(tvm_.calls("screen "), std::vector<std::string>{"g1 carol"});
}

TEST_F(PlonMessagesTest, SelfLeaveReasonsAndHideKeepTheActor)
{
    // Only over has its own pair of numbers; silent and the empty reason get the same as kick.
    struct Case {
        const char *reason;
        int32_t code, number;
    } cases[] = {{"kick", -7, 30134}, {"over", -14, 30133}, {"silent", -7, 30134}, {"", -7, 30134}};
    for (const Case &c : cases) {
        engine_.addActor("s", "bob", "Bob", 6, 12);
        plon::RoomRef room = join("s");
        ASSERT_TRUE(room);
        deliver("s", R"({"pub":"leave","actor":{"bob":"hide"}})");
        EXPECT_TRUE(room->actors().contains("bob"));
        take();
        // Bob's kick stands in the same message, but alice's own leave withholds the actor report,
        // so one notification is left.
        deliver("s", std::string(R"({"pub":"leave","actor":{"alice":")") + c.reason + R"(","bob":"kick"}})");
        const auto got = take();
        ASSERT_EQ(got.size(), 1u) << c.reason;
        EXPECT_EQ(wexo::test::jq(got[0].json, "[.PlonError,.PlonErrorNumber,.PlonErrorEvt]|map(tostring)|join(\" \")"),
                  std::to_string(c.code) + " " + std::to_string(c.number) + " 3")
            << c.reason;
        EXPECT_FALSE(app_.getRoom("s"));
        // The leave was delivered by hand and did not come from the engine, which is restarted
        // before the next round joins the same room id.
        engine_.restart();
    }
}

TEST_F(PlonMessagesTest, MessagesWhileJoiningOrLeavingChangeNothing)
{
    engine_.addActor("w", "bob", "Bob", 6, 12);
    // The join request gets no answer, so the room stays in its joining state.
    engineOn_ = false;
    app_.Join("w", "", "Alice", 4, 12, "alice", "");
    plon::RoomRef room = app_.getRoom("w");
    ASSERT_TRUE(room);
    const std::string carol = R"({"pub":"join","actor":{"carol":{"role":6,"state":12}}})";
    deliver("w", carol);   // joining: no actor list yet
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(tvm_.calls("sender ").empty());
    engineOn_ = true;
    room.reset();
    room = join("w");
    ASSERT_TRUE(room && room->active());
    take();
    engineOn_ = false;
    app_.Leave("w", 1000);   // the leave is outstanding
    deliver("w", carol);
    // In an active room this text raises an error, as the golden list shows; while leaving it is
    // ignored too.
    deliver("w", "[1]");
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(room->actors().contains("carol"));
}

TEST(PlonActorList, OneEntryPerIdUnderConcurrentUpdatesAndTheSenderBitCounts)
{
    // Entries change under the room's message lock (here updates); the map
    // alone is read without it (here lookups and removals).
    plon::ActorList list;
    std::mutex messages;
    std::atomic<int> inserted{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // 4 threads times 400 updates hit just 50 ids, so changed must come out true 50 times,
            // once for each id's first insertion.
            for (int i = 0; i < 400; ++i) {
                protocol::ActorInfo info;
                info.role = 2;
                bool changed = false;
                std::lock_guard<std::mutex> l(messages);
                list.updateActorInfo("a" + std::to_string(i % 50), info, changed);
                inserted += changed ? 1 : 0;
            }
        });
    // Runs against the writers without their lock. The id gone is never inserted, so remove()
    // touches the map without changing the final count.
    std::thread reader([&] {
        while (!done)
            for (int i = 0; i < 50; ++i)
                (void)list.contains("a" + std::to_string(i)), (void)list.size(), list.remove("gone");
    });
    for (auto &t : threads)
        t.join();
    // Set once the writers have ended, so the reader runs until then.
    done = true;
    reader.join();
    EXPECT_EQ(inserted.load(), 50);
    EXPECT_EQ(list.size(), 50u);
    // Starts as true, so the check shows that an update without news resets it.
    bool changed = true;
    list.updateActorInfo("a1", plon::json_o(R"({"role":2})"), changed);
    EXPECT_FALSE(changed);
    list.updateActorInfo("a1", plon::json_o(R"({"role":6})"), changed);
    EXPECT_TRUE(changed);   // gained the sender bit
    // Role 6 to 4 loses the player bit and keeps the sender bit, which is no change to report.
    list.updateActorInfo("a1", plon::json_o(R"({"role":4})"), changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(list.notifyActor("nobody"), "{}");
    plon::ActorRef kept = list.find("a1");
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(kept->role, 4u);   // a reader's reference outlives the list's
}

} // namespace plon_room_messages_test

namespace plon_room_messages_test {

TEST_F(PlonMessagesTest, TheEnginesScriptedMembersAndFocusReachTheMember)
{
    engine_.addActor("e", "bob", "Bob", 6, 12);
    plon::RoomRef room = join("e");
    ASSERT_TRUE(room && room->active());
    take();
    // Each scripted message goes through pump() rather than deliver(), so route() decides by
    // addressee whether alice gets it.
    pump(engine_.scriptJoin("e", "carol", "Carol", 6, 12));
    pump(engine_.scriptFocus("e", {{"main", "carol"}}));
    pump(engine_.scriptLeave("e", "bob", "hide"));
    pump(engine_.scriptLeave("e", "carol", "kick"));
    std::vector<std::string> got;
    // jq's alternative operator falls back to the render tags when a notification has no actor
    // part.
    for (const Note &n : take())
        got.push_back(std::to_string(n.event) + " " + wexo::test::jq(n.json, ".PlonActor // .PlonRenderTag|tojson"));
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"(4 {"carol":{"PlonActorNick":"Carol","PlonActorRoles":6,"PlonActorStates":12}})",
                       R"(11 {"main":"carol"})", R"(5 {"bob":-15})", R"(5 {"carol":-7})"}));
    // Hiding reports -15 but keeps bob in the list; a kick removes carol.
    EXPECT_TRUE(room->actors().contains("bob"));
    EXPECT_FALSE(room->actors().contains("carol"));
}

} // namespace plon_room_messages_test
