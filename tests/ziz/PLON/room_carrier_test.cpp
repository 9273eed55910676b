// The room carrier end to end: the room client's signalling as signals of the login client's
// session to the local cloud service's room instances, and the service's pushes back, in real
// time on loopback. With 20 % of the service's datagrams lost on "sudp" (CTest runs that one alone,
// under the measured_call lock) a join, 100 chats each way and a leave complete in order within
// 60 s; a restarted service has forgotten the room (30003); without a logged-in client a join
// fails at once (30121).
#include "ziz/PLON/RoomCarrier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "client/plon.h"
#include "client/plon_app.h"
#include "ziz/PLON/ploniAgent.h"
#include "tests/arc/Client/Client/client_util.h"
#include "tests/support/still_tasks.h"

namespace room_carrier_test {

using clienttest::RecordingListener;
using Common::Handle;
using Common::Stream;
using wexo::test::waitFor;

struct Event {
    int reply, event;
    std::string json;
};

std::mutex g_mu;
std::vector<Event> g_events;

void onEvent(int32_t reply, int32_t event, const char *json, int32_t length)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_events.push_back({reply, event, std::string(json, static_cast<size_t>(length))});
}
int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }

std::vector<Event> events()
{
    std::lock_guard<std::mutex> l(g_mu);
    return g_events;
}
bool has(int event, const std::string &part)
{
    for (const Event &e : events())
        if (e.event == event && e.json.find(part) != std::string::npos)
            return true;
    return false;
}

// The room client of the test (the process's object for the C functions), configured to send
// through the carrier as the user uid.
class Rooms {
public:
    explicit Rooms(const std::string &uid)
    {
        {
            std::lock_guard<std::mutex> l(g_mu);
            g_events.clear();
        }
        before_ = plon::_contex.exchange(&app_);
        app_.setTasks(&tasks_);
        EXPECT_EQ(Plon_Initialize(nullptr, onEvent, "carrier"), 0);
        EXPECT_EQ(Plon_Config(("sip:" + uid + "@wexo.test").c_str(), nullptr, PLON::RoomCarrier::send, onUdp), 0);
    }
    ~Rooms()
    {
        Plon_Terminate();
        PLON::RoomCarrier::detach();
        plon::_contex = before_;
    }

private:
    wexo::test::StillTasks tasks_;
    plon::PlonApp app_;
    plon::PlonApp *before_ = nullptr;
};

// The service on a loopback block of its own, its entries direct on one transport.
cloudtest::CloudConfig serviceConfig(const std::string &transport, const std::string &rateLimits)
{
    const uint16_t port = wexo::test::freeLoopbackPort(true);
    const std::string block = wexo::test::freeLoopbackBlock(port);
    cloudtest::CloudConfig c = svctest::config();
    c.host = block.empty() ? std::string() : block + ".2";
    c.listen = {transport};
    c.rateLimitRules = rateLimits;
    return c;
}

// The service behind its router, its entries direct on the transport, with the room "r1".
struct Service {
    explicit Service(const std::string &transport, const std::string &rateLimits = "")
        : svc(serviceConfig(transport, rateLimits), true)
    {
        svc.setEntriesByRouter(false);
        started = !svc.config().host.empty() && svc.start(&why);
        svc.rooms().engine().open("r1", "One");
    }
    cloudtest::CloudService svc;
    std::string why = "no loopback block";
    bool started = false;
};

// alice's login client, logged in (keep-alive off: the exchange alone carries the rooms).
struct Alice {
    Alice(cloudtest::CloudService &svc, const std::string &transport)
    {
        client = Client::create(svc.routerId().c_str(), svc.entryId(transport).c_str(), svc.config().appKey.c_str(), {},
                                {}, Stream(), listener.get(), "");
        closer.c = client;
        if (!client)
            return;
        client->setAliveEnable(false, 0);
        client->startConnect("username:alice", "s1", svctest::passwordOf("alice").c_str());
        logined = waitFor([&] { return listener->lastStatus().first == Client::StatusLogined; }, 30000);
        uid = client->getUserId().c_str();
    }
    Handle<RecordingListener> listener = new RecordingListener;
    Handle<Client::Client> client;
    clienttest::Closer closer;
    bool logined = false;
    std::string uid;
};

std::string joinOf(const std::string &actor)
{
    return "{\"req\":\"join\",\"ver\":2,\"room\":{\"psswrd\":\"\"},\"actor\":{\"" + actor +
           "\":{\"nick\":\"Bob\",\"role\":4,\"state\":0}},\"media\":{\"mdver\":\"2.0\"}}";
}

TEST(RoomCarrier, WithoutALoggedInClientAJoinFailsWith30121)
{
    Rooms rooms("nobody");
    // No client at all, then a client that never logged in.
    Plon_Join3("r1", "", "Me", 4, 0, "nobody");
    ASSERT_TRUE(waitFor([] { return has(1, "\"PlonErrorEvt\":2,\"PlonError\":-2,\"PlonErrorNumber\":30121"); }, 5000));
    Handle<RecordingListener> listener = new RecordingListener;
    Handle<Client::Client> client =
        Client::create("Router:udp -h 127.0.0.1 -p 9;", "AccountEntry:tcp -h 127.0.0.1 -p 9;", "key", {}, {}, Stream(),
                       listener.get(), "");
    ASSERT_TRUE(client);
    clienttest::Closer closer{client};
    PLON::RoomCarrier::attach(client);
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_events.clear();
    }
    Plon_Join3("r2", "", "Me", 4, 0, "nobody");
    ASSERT_TRUE(waitFor([] { return has(1, "\"PlonErrorEvt\":2,\"PlonError\":-2,\"PlonErrorNumber\":30121"); }, 5000));
    EXPECT_NE(events().front().json.find("\"PlonRoomId\":\"r2\""), std::string::npos) << events().front().json;
}

TEST(RoomCarrier, ARestartedServiceHasForgottenTheRoom)
{
    // One call a minute to "#PlonRoom/r7": the second is refused before it leaves.
    Service service("tcp", "#PlonRoom/r7:60:1");
    ASSERT_TRUE(service.started) << service.why;
    cloudtest::CloudService &svc = service.svc;
    Alice alice(svc, "tcp");
    ASSERT_TRUE(alice.logined);
    Rooms rooms(alice.uid);
    PLON::RoomCarrier::attach(alice.client);
    Plon_Join3("r1", "", "Alice", 4, 0, alice.uid.c_str());
    ASSERT_TRUE(waitFor([] { return has(2, "\"PlonRoomId\":\"r1\""); }, 20000));
    EXPECT_FALSE(has(1, "")) << events().back().json;
    EXPECT_EQ(svc.rooms().engine().actors("r1"), std::vector<std::string>{alice.uid});
    // A join naming another actor acts as alice all the same; another room's instance refuses it.
    svc.rooms().engine().open("r9", "Nine");
    Handle<Common::ObjectAgent> agent = alice.client->createAgent("#PlonRoom/r9", true);
    for (const char *room : {"r8", "r9"}) {
        Handle<Common::AgentAsync> none;
        PLON::PLONIAgent(agent).signal_begin(none, room, joinOf("mallory").c_str());
    }
    EXPECT_TRUE(waitFor([&] { return svc.rooms().signals() == 2 && svc.rooms().refused() == 1; }, 20000))
        << svc.rooms().signals() << " " << svc.rooms().refused();
    EXPECT_EQ(svc.rooms().engine().actors("r9"), std::vector<std::string>{alice.uid});
    EXPECT_FALSE(svc.rooms().engine().hasRoom("r8"));

    // A room whose id an object id would split is reached all the same.
    svc.rooms().engine().open("a@b:c[d", "Odd");
    Plon_Join3("a@b:c[d", "", "Alice", 4, 0, alice.uid.c_str());
    EXPECT_TRUE(waitFor([] { return has(2, "\"PlonRoomId\":\"a@b:c[d\""); }, 20000))
        << svc.rooms().refused() << " " << PLON::RoomCarrier::failed() << " " << events().back().json;

    // A signal refused at once ends on the sending thread, which holds no lock of the carrier then.
    const int64_t failed = PLON::RoomCarrier::failed();
    EXPECT_EQ(PLON::RoomCarrier::send("r7", "{}", 2), 0);
    EXPECT_EQ(PLON::RoomCarrier::send("r7", "{}", 2), 0);
    EXPECT_EQ(PLON::RoomCarrier::failed(), failed + 1);
    // A request the room client waits for, refused at once, is send's -1 (it reports 30121 itself).
    const char kTitle[] = "{\"req\":\"room\",\"room\":{\"title\":\"x\"}}";
    EXPECT_EQ(PLON::RoomCarrier::send("r7", kTitle, static_cast<int32_t>(sizeof kTitle - 1)), -1);
    EXPECT_EQ(PLON::RoomCarrier::failed(), failed + 2);

    ASSERT_TRUE(svc.restart(true));
    Plon_SetRoomTitle("r1", "Two");
    EXPECT_TRUE(waitFor([] { return has(1, "\"PlonErrorEvt\":8,\"PlonError\":-3,\"PlonErrorNumber\":30003"); }, 30000))
        << events().back().json;
}

TEST(RoomCarrierLoss, AJoinAHundredChatsEachWayAndALeaveCompleteInOrderAtTwentyPercentLoss)
{
    Service service("sudp");
    ASSERT_TRUE(service.started) << service.why;
    cloudtest::CloudService &svc = service.svc;
    cloudtest::RoomObjects &objects = svc.rooms();
    objects.run("r1", joinOf("bob"), "bob");
    Alice alice(svc, "sudp");
    ASSERT_TRUE(alice.logined);
    Rooms rooms(alice.uid);
    PLON::RoomCarrier::attach(alice.client);
    svc.setLoss(200);

    const auto t0 = std::chrono::steady_clock::now();
    Plon_Join3("r1", "", "Alice", 4, 0, alice.uid.c_str());
    ASSERT_TRUE(waitFor([] { return has(2, "\"PlonRoomId\":\"r1\""); }, 30000));
    const int chats = 100;
    const char *everyone[] = {nullptr};
    for (int i = 0; i < chats; ++i) {
        Plon_Chats("r1", ("a" + std::to_string(i)).c_str(), 0, everyone);
        const std::string chat = "{\"req\":\"chat\",\"text\":\"b" + std::to_string(i) + "\"}";
        objects.run("r1", chat, "bob");
    }
    // Messages while the leave is outstanding are dropped: the leave waits for bob's chats.
    ASSERT_TRUE(waitFor([&] { return has(7, "[\"b" + std::to_string(chats - 1) + "\"]"); }, 60000));
    const char *leaveDone = "\"PlonEvent\":3";
    Plon_Leave("r1", 60000);
    ASSERT_TRUE(waitFor([&] { return has(3, leaveDone); }, 60000));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 60000);
    RecordProperty("room_ms", std::to_string(ms));

    // alice's chats reached the room in order, bob's reached her in order, before her leave.
    std::vector<std::string> taken = objects.engine().chats("r1");
    std::vector<std::string> fromAlice;
    for (const std::string &t : taken)
        if (t.rfind(alice.uid + ">", 0) == 0)
            fromAlice.push_back(t.substr(t.find(':') + 1));
    ASSERT_EQ(fromAlice.size(), static_cast<size_t>(chats));
    for (int i = 0; i < chats; ++i)
        EXPECT_EQ(fromAlice[i], "a" + std::to_string(i));
    int next = 0;
    bool left = false;
    for (const Event &e : events()) {
        if (e.event == 3)
            left = true;
        if (e.event != 7)
            continue;
        EXPECT_FALSE(left) << e.json;
        EXPECT_NE(e.json.find("[\"b" + std::to_string(next) + "\"]"), std::string::npos) << next << " " << e.json;
        ++next;
    }
    EXPECT_EQ(next, chats);
    if (next != chats)
        for (const Event &e : events())
            ADD_FAILURE() << e.event << " " << e.json.substr(0, 300);
    EXPECT_FALSE(has(1, "")) << "an error notification";
    EXPECT_TRUE(objects.engine().actors("r1") == std::vector<std::string>{"bob"});
}

} // namespace room_carrier_test
