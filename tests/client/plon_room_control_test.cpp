// Control requests through the C functions: set actors and set room from
// attribute texts, kick-outs, chats and video subscriptions, against the
// room service's engine; the request permit across two threads.
#include "client/plon.h"
#include "tests/client/plon_room_fixture.h"
#include "tests/support/jq_read.h"

#include <gtest/gtest.h>

#include <future>

namespace plon_room_control_test {

using plon_room_fixture::AliceTest;
using plon_room_fixture::Note;
using wexo::test::jq;

// Points the C functions' global at alice's object and puts her in room s with bob and carol. Each
// test starts with an active room and no pending notifications.
class PlonControlTest : public AliceTest {
protected:
    void SetUp() override
    {
        AliceTest::SetUp();
        before_ = plon::_contex.exchange(&app_);
        engine_.addActor("s", "bob", "Bob", 6, 12);
        engine_.addActor("s", "carol", "Carol", 6, 12);
        room_ = join("s");
        ASSERT_TRUE(room_ && room_->active());
        take();
    }
    void TearDown() override
    {
        room_.reset();
        AliceTest::TearDown();
        // app_ dies with the fixture, so a pointer to it left in _contex would dangle.
        plon::_contex = before_;
    }
    // take() does not clear the sent texts, so tests compare sizes to see whether a call sent
    // something.
    std::string lastSent()
    {
        const auto s = sent();
        return s.empty() ? std::string() : s.back();
    }
    // The last error notification's "<event> <code> <number> <reason>".
    std::string lastError()
    {
        // take() empties the list, so a second call gives (none) until another error arrives. The
        // first event 1 note in arrival order is returned, marked (news) when its reply is 0.
        for (const Note &n : take())
            if (n.event == 1)
                return jq(n.json, "[.PlonErrorEvt,.PlonError,.PlonErrorNumber,.PlonReason]|map(tostring)|join(\" \")") +
                       (n.reply ? "" : " (news)");
        return "(none)";
    }

    plon::PlonApp *before_ = nullptr;
    plon::RoomRef room_;
};

TEST_F(PlonControlTest, SetActorsAddressesSelfWithoutAListAndChecksTheAttributeText)
{
    Plon_StartVideo("s");
    EXPECT_EQ(jq(lastSent(), ".actorId|join(\",\")"), "alice");
    // Value 4 under mask 4 touches one bit, so alice, who joined with state 12, is still reported
    // as 12 below.
    EXPECT_EQ(jq(lastSent(), ".attr|[.state,.statmsk]|map(tostring)|join(\" \")"), "4 4");
    pump();
    // One request gives two notifications: reply 1 answers the caller, reply 0 is the news to the
    // room.
    bool reply = false, news = false;
    for (const Note &n : take()) {
        reply |= n.event == 6 && n.reply == 1;
        news |= n.event == 6 && n.reply == 0 && jq(n.json, ".PlonActor.alice.PlonActorStates") == "12";
    }
    EXPECT_TRUE(reply);
    EXPECT_TRUE(news);
    Plon_HideVideo("s", "bob");
    EXPECT_EQ(jq(lastSent(), "[.actorId[0],.attr.state,.attr.statmsk]|map(tostring)|join(\" \")"), "bob 1 1");
    pump();
    take();

    // The outer braces are optional. A text that is no JSON gives 30010; JSON with a value of the
    // wrong type gives 30011.
    struct Case {
        const char *format;
        const char *error;   // null: the request goes out
    } cases[] = {
        {"PlonActorRolesMask:\"x\"", nullptr},   // a mask without roles is not looked at
        {"PlonActorRoles:4,PlonActorRolesMask:4", nullptr},
        {"{\"PlonActorNick\":\"N\"}", nullptr},
        {"PlonActorRoles:[1]", "6 -1 30011 setActor json type is not correct, setActor failed"},
        {"PlonActorRoles:4,PlonActorRolesMask:{}", "6 -1 30011 setActor json type is not correct, setActor failed"},
        {"PlonActorStates:4,PlonActorStatesMask:[2]", "6 -1 30011 setActor json type is not correct, setActor failed"},
        {"[1]", "6 -1 30011 setActor json type is not correct, setActor failed"},
        {"", "6 -1 30010 invalid json format"},
    };
    for (const Case &c : cases) {
        const size_t before = sent().size();
        const char *ids[] = {"bob", nullptr};
        Plon_SetActors("s", 0, ids, "%s", c.format);
        if (c.error) {
            EXPECT_EQ(lastError(), c.error) << c.format;
            EXPECT_EQ(sent().size(), before) << c.format;
        } else {
            ASSERT_EQ(sent().size(), before + 1) << c.format;
            EXPECT_EQ(jq(lastSent(), ".req"), "actor");
            // The engine's reply releases the permit; without this pump the next accepted case
            // would wait for it.
            pump();
            take();
        }
        EXPECT_FALSE(room_->waiting()) << c.format;   // every outcome gave the permit back
    }
    Plon_SetActors("nowhere", 0, nullptr, "PlonActorStates:1");
    EXPECT_EQ(lastError(), "6 -3 30003 invalid room id");
}

TEST_F(PlonControlTest, SetRoomSendsLongTextsWholeAndReappliesTheCurrentScreen)
{
    const std::string data(5000, 'd');
    // The quotes are escaped in the request and jq undoes that. 5000 letters and three more
    // characters give the 5003 checked below.
    Plon_SetRoomData("s", (data + "\"q\"").c_str());
    EXPECT_EQ(jq(lastSent(), ".room.dat"), data + "\"q\"");
    pump();
    EXPECT_EQ(jq(notes().back().json, ".PlonRoom.PlonRoomData|length"), "5003");
    take();

    Plon_SetRoomScreen("s", "carol");   // the room message makes carol the owner
    pump();
    ASSERT_EQ(room_->roomInfo().screen, "carol");
    take();
    tvm_.clear();
    // With the engine off, requests are still recorded but get no reply, so the test decides when
    // each one is answered.
    engineOn_ = false;
    // carol already owns the screen, so the media client is called at once, parameters first,
    // before any room reply.
    Plon_SetRoomScreen2("s", "carol", R"({"w":640})");
    const auto calls = tvm_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], R"(config TvmScreenParam:{"w":640})");
    EXPECT_EQ(calls[1], "screen s carol");
    EXPECT_EQ(jq(lastSent(), ".room.scrprm.w"), "640");
    // Frees the permit by hand; the next set would otherwise block this thread.
    deliver("s", R"({"rep":"room","ret":"t"})");
    tvm_.clear();
    Plon_SetRoomScreen2("s", "bob", R"({"w":320})");   // not the owner: the message will switch it
    EXPECT_EQ(tvm_.calls("screen "), std::vector<std::string>{});
    deliver("s", R"({"rep":"room","ret":"t"})");
    Plon_SetRoom("s", "%s", "[1]");
    EXPECT_EQ(lastError(), "8 -1 30011 setRoom json type is not correct, setRoom failed");
    Plon_SetRoomTitle("nowhere", "t");
    EXPECT_EQ(lastError(), "8 -3 30003 invalid room id");
}

TEST_F(PlonControlTest, ASecondSetWaitsForTheFirstReplyNotForOneOfAnotherKind)
{
    engineOn_ = false;
    Plon_StartAudio("s");
    ASSERT_TRUE(room_->waiting());
    auto second = std::async(std::launch::async, [] { Plon_SetRoomTitle("s", "T2"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The second call must be parked before any reply is delivered, or the test would prove
    // nothing; the deadline bounds the wait.
    while (room_->gate().waiters() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(room_->gate().waiters(), 1u);
    const size_t before = sent().size();
    deliver("s", R"({"rep":"room","ret":"t"})");   // late, of another kind
    EXPECT_EQ(room_->gate().waiters(), 1u);
    // 6 is the event number of an actor request and 8 that of a room request. Only a reply of the
    // matching kind frees the permit.
    EXPECT_EQ(room_->currentRequest(), 6u);
    deliver("s", R"({"rep":"actor","ret":"t"})");
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sent().size(), before + 1);
    EXPECT_EQ(jq(lastSent(), ".room.title"), "T2");
    EXPECT_EQ(room_->currentRequest(), 8u);
}

TEST_F(PlonControlTest, KickoutsAndChats)
{
    const char *bob[] = {"bob", nullptr};
    Plon_Kickouts("s", 0, bob);
    EXPECT_EQ(jq(lastSent(), "[.req,.inverse,.actorId[0]]|join(\" \")"), "kick f bob");
    pump();
    bool done = false, left = false;
    for (const Note &n : take()) {
        done |= n.event == 5 && n.reply == 1;
        left |= n.event == 5 && n.reply == 0 && jq(n.json, ".PlonActor.bob") == "-7";
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(left);
    EXPECT_FALSE(room_->actors().contains("bob"));
    Plon_Kickouts("s", 1, nullptr);
    EXPECT_EQ(lastError(), "5 -1 30002 invalid actorIds");
    EXPECT_FALSE(room_->waiting());
    Plon_Kickouts("nowhere", 0, bob);
    EXPECT_EQ(lastError(), "5 -3 30003 invalid room id");

    // A list holding just the terminator is valid for a chat: the request has no actorId and the
    // engine logs no addressee. A null list, below, is refused instead.
    const char *none[] = {nullptr};
    Plon_Chats("s", "to \"all\"", 0, none);
    EXPECT_EQ(lastSent(), R"({"req":"chat","inverse":"f","text":"to \"all\""})");
    EXPECT_EQ(engine_.chats("s").back(), "alice>:to \"all\"");
    Plon_Chats("s", "x", 0, nullptr);
    EXPECT_EQ(lastError(), "7 -1 30002 invalid actorIds");
    Plon_Chats("nowhere", "x", 0, none);
    EXPECT_EQ(lastError(), "7 -3 30003 invalid room id");
    EXPECT_FALSE(room_->waiting());   // a chat takes no permit
}

TEST_F(PlonControlTest, ChatTextsFollowPythonsStrictDecoder)
{
    const std::vector<std::string> texts = {
        "plain",        "\xC3\xA9",         "\xC0\x80",         "\xC1\xBF",         "\xED\xA0\x80",
        "\xED\x9F\xBF", "\xEF\xBF\xBE",     "\xEF\xBF\xBF",     "\xEF\xB7\x90",     "\xEF\xB7\xB0",
        "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF0\x8F\xBF\xBF", "\xE0\x9F\xBF",
        "\x80",         "\xF8\x88\x80\x80\x80", "\xC3",          "\xE2\x82",         "a\xFF",
    };
    std::string input;
    for (const std::string &t : texts) {
        // Hex keeps broken byte sequences intact on their way through a text stream. The bytes are
        // unsigned, so the shift gives 0 to 15: 0xC3 becomes c and 3.
        for (unsigned char c : t)
            input += "0123456789abcdef"[c >> 4], input += "0123456789abcdef"[c & 15];
        input += '\n';
    }
    // The expected answers, one digit per text: 0 when strict decoding fails or the text holds a
    // noncharacter, such as 0x10FFFF, whose low 16 bits masked with 0xFFFE equal 0xFFFE.
    const auto py = wexo::test::runPython(
        "import sys\n"
        "def ok(b):\n"
        "  try: t = b.decode('utf-8')\n"
        "  except UnicodeDecodeError: return '0'\n"
        "  return '0' if any(0xFDD0 <= ord(c) <= 0xFDEF or (ord(c) & 0xFFFE) == 0xFFFE for c in t) else '1'\n"
        "print(''.join(ok(bytes.fromhex(l)) for l in sys.stdin.read().split('\\n')[:-1]), end='')\n",
        {}, input);
    ASSERT_EQ(py.exitCode, 0);
    ASSERT_EQ(py.out.size(), texts.size());
    const char *none[] = {nullptr};
    for (size_t i = 0; i < texts.size(); ++i) {
        const size_t before = sent().size();
        Plon_Chats("s", texts[i].c_str(), 0, none);
        const bool went = sent().size() == before + 1;
        EXPECT_EQ(went ? '1' : '0', py.out[i]) << "text " << i;
        // lastError also empties the notifications, so one text's error cannot count for the next.
        EXPECT_EQ(lastError(), went ? "(none)" : "7 -1 30002 invalid utf8") << "text " << i;
    }
}

TEST_F(PlonControlTest, SubscriptionBytesSkipSelfAndUnsubscribeIncludesIt)
{
    // The size picks one of four bytes and the rate, cut to eight bits, fills it: size 3 with rate
    // 300 gives 300 - 256 = 44 in the last byte. Sizes -1 and 4 leave all four at 0.
    struct Case {
        const char *id;
        int32_t size, rate;
        const char *line;   // null: skipped
    } cases[] = {
        {"bob", 0, 5, "bob 5,0,0,0 alice"},   {"alice", 1, 6, nullptr},
        {"carol", 3, 300, "carol 0,0,0,44 alice"}, {"dave", 4, 7, "dave 0,0,0,0 alice"},
        {"erin", -1, 7, "erin 0,0,0,0 alice"}, {"fay", 2, 14, "fay 0,0,14,0 alice"},
    };
    std::vector<const char *> ids;
    std::vector<int32_t> sizes, rates;
    std::vector<std::string> want;
    for (const Case &c : cases) {
        ids.push_back(c.id);
        sizes.push_back(c.size);
        rates.push_back(c.rate);
        if (c.line)
            want.push_back(c.line);
    }
    // The null id ends all three arrays, as no length is passed.
    ids.push_back(nullptr);
    EXPECT_EQ(Plon_SubscribeVideos("s", ids.data(), sizes.data(), rates.data()), 0);
    EXPECT_EQ(tvm_.calls("video "), want);
    tvm_.clear();
    // The double now fails each video call; the error code comes back to the caller unchanged.
    tvm_.result = -30005;
    EXPECT_EQ(Plon_SubscribeVideos("s", ids.data(), sizes.data(), rates.data()), -30005);
    EXPECT_EQ(tvm_.calls("video ").size(), 1u);   // stops at the first failure
    tvm_.result = 0;
    EXPECT_EQ(Plon_SubscribeVideos("nowhere", ids.data(), sizes.data(), rates.data()), -30003);
    EXPECT_EQ(Plon_SubscribeVideos("s", nullptr, sizes.data(), rates.data()), -30002);
    tvm_.clear();
    const char *two[] = {"bob", "alice", nullptr};
    Plon_UnsubscribeVideos("s", two);
    EXPECT_EQ(tvm_.calls("video "), (std::vector<std::string>{"bob off alice", "alice off alice"}));
    // Subscribe returns its errors, while unsubscribe reports them as an event 1 notification.
    Plon_UnsubscribeVideos("s", nullptr);
    EXPECT_EQ(lastError(), "1 -1 30002 invalid param");
    Plon_UnsubscribeVideo("nowhere", "bob");
    EXPECT_EQ(lastError(), "1 -1 30003 invalid room id");
}

} // namespace plon_room_control_test

namespace plon_room_control_test {

// Two members of the engine's room, each an application object: what one
// does reaches the other's notifications.
class PlonTwoMembersTest : public AliceTest {
protected:
    void SetUp() override
    {
        AliceTest::SetUp();
        // Bob's static callbacks find the test through two_, so it is set before Config and
        // cleared only after Terminate.
        two_ = this;
        bob_.setTasks(&bobTasks_);
        ASSERT_EQ(bob_.Initialize(nullptr, onBobEvent, "sdk-b"), 0);
        ASSERT_EQ(bob_.Config("sip:bob@example.org", nullptr, onBobTcp, onUdp, nullptr), 0);
    }
    void TearDown() override
    {
        bob_.Terminate();
        AliceTest::TearDown();
        two_ = nullptr;
    }
    static int32_t onBobTcp(const char *roomId, const void *data, int32_t length)
    {
        const std::string text(static_cast<const char *>(data), static_cast<size_t>(length));
        auto replies = two_->engine_.handle(roomId, text, "bob");
        std::lock_guard<std::mutex> l(two_->mu_);
        // An empty addressee means the sender of the request. Both members share one queue and
        // route() gives unmarked texts to alice, so bob's own replies are marked here.
        for (auto &r : replies) {
            if (r.to.empty())
                r.to = "bob";
            two_->queue_.push_back(r);
        }
        return 0;
    }
    static void onBobEvent(int32_t, int32_t event, const char *json, int32_t length)
    {
        std::lock_guard<std::mutex> l(two_->mu_);
        // Stored as the event number, a space and the JSON; for a one-digit event substr(2) gives
        // the JSON alone.
        two_->bobNotes_.push_back(std::to_string(event) + " " + std::string(json, static_cast<size_t>(length)));
    }
    void route(const wexo::test::RoomEngine::Reply &r) override
    {
        plon::PlonApp &to = r.to == "bob" ? bob_ : app_;
        to.OnReceived(1, r.roomId.c_str(), r.text.data(), static_cast<int32_t>(r.text.size()));
    }
    std::vector<std::string> bobNotes()
    {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<std::string> out;
        out.swap(bobNotes_);
        return out;
    }

    // Static because the callbacks are plain functions with no argument to carry the test object.
    static PlonTwoMembersTest *two_;
    wexo::test::FakePlonTasks bobTasks_{clock_};
    // Declared after its tasks, so it is destroyed before them.
    plon::PlonApp bob_;
    std::vector<std::string> bobNotes_;
};

PlonTwoMembersTest *PlonTwoMembersTest::two_ = nullptr;

TEST_F(PlonTwoMembersTest, JoinChatStateAndLeaveReachTheOtherMember)
{
    engine_.addActor("r1", "zz", "a player", 2, 0);
    app_.Join("r1", "", "Alice", 4, 12, "alice", "");
    pump();
    bob_.Join("r1", "", "Bob", 4, 12, "bob", "");
    pump();
    auto hasEvent = [](const std::vector<Note> &notes, int32_t event, const char *filter, const char *want) {
        for (const Note &n : notes)
            if (n.event == event && jq(n.json, filter) == want)
                return true;
        return false;
    };
    const auto bobJoined = bobNotes();
    ASSERT_FALSE(bobJoined.empty());
    // rfind from position 0 is a prefix test: bob's last notification is event 2.
    EXPECT_EQ(bobJoined.back().rfind("2 ", 0), 0u) << bobJoined.back();
    std::vector<Note> a = take();
    EXPECT_TRUE(hasEvent(a, 4, ".PlonActor.bob.PlonActorNick", "Bob"));

    const char *toBob[] = {"bob", nullptr};
    app_.Chats("r1", "hello \"bob\"", 0, toBob);
    pump();
    auto b = bobNotes();
    // bobNotes() above emptied the list, so the chat is the one notification here.
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(jq(b[0].substr(2), ".PlonChat.alice[0]"), "hello \"bob\"");

    // Makes bob the caller of the next C function. This class's TearDown does not restore _contex,
    // so the old pointer goes back right after the call.
    plon::PlonApp *before = plon::_contex.exchange(&bob_);
    Plon_MuteAudio("r1", "bob");
    plon::_contex = before;
    pump();
    a = take();
    // Bob joined with state 12 and muting adds 2, which makes 14.
    EXPECT_TRUE(hasEvent(a, 6, ".PlonActor.bob.PlonActorStates", "14"));

    bob_.Leave("r1", 1000);
    pump();
    a = take();
    // 0 is the number for a voluntary leave, where a kick gives -7.
    EXPECT_TRUE(hasEvent(a, 5, ".PlonActor.bob", "0"));
    EXPECT_FALSE(bob_.getRoom("r1"));
    plon::RoomRef room = app_.getRoom("r1");
    ASSERT_TRUE(room);
    EXPECT_FALSE(room->actors().contains("bob"));
}

} // namespace plon_room_control_test
