// The road of a notification with the real client runtime at the local cloud
// service: the device account signed in, its channel joined to room r1, bob
// scripted at the room engine and the media client's double reporting
// volumes and network states. The app's handler writes what it hears as a
// transcript, each line marked with the notification whose routing made the
// call ("sync <name>") or "main" for a report run from the main queue.
#include "platform/mainqueue/main_queue.h"
#include "public_api/wexo_channel.h"
#include "public_api/wexo_engine.h"
#include "public_api/ziz_engine.h"
#include "tests/public_api/device_sign_in.h"
#include "tests/public_api/engine_test_env.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/conf/conf_objects.h"
#include "tests/support/tvm_double/tvm_double.h"
#include "tests/ziz/ziz_conf_fixture.h"
#include "tests/ziz/ziz_test_env.h"
#include "client/plon.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ziz.h"
#include "ziz/ziz_cli_svc.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_conf_media.h"
#include "ziz/ziz_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine_routing_test {

using namespace wexo::api;
using wexo::platform::MainQueue;

// The notification being routed on this thread ("" outside the routing).
thread_local std::string tRouting;

// Listed before and after the engine with ZizEngine: they bracket the engine's routing.
class Bracket : public ZizEngineCallback {
public:
    explicit Bracket(bool opens) : opens_(opens) {}
    void onNotify(const std::string &name, int, const std::string &) override
    {
        tRouting = opens_ ? name : "";
        std::lock_guard<std::mutex> l(mu_);
        ++seen_[name];
    }
    // How many notifications of the name went by.
    int seen(const std::string &name)
    {
        std::lock_guard<std::mutex> l(mu_);
        return seen_[name];
    }

private:
    const bool opens_;
    std::mutex mu_;
    std::map<std::string, int> seen_;
};

std::string user(const UserInfo &u)
{
    return "{" + u.uid.value_or("nil") + " a" + std::to_string(u.publishLocalAudio) + " v" +
           std::to_string(u.publishLocalVideo) + " p" + std::to_string(u.pictureSize) + " n" +
           std::to_string(u.netStatus) + "}";
}

class Recorder : public WexoEventHandler {
public:
    Recorder()
        : WexoEventHandler(kOnClientInitResult | kOnSelfJoined | kOnSelfLeft | kOnSelfJoinStateChange |
                           kOnChannelUpdate | kOnOtherJoined | kOnOtherLeft | kOnUserUpdate | kOnMessageReceived |
                           kOnVolumeChange)
    {
    }
    void onClientInitResult(bool result) override { add("onClientInitResult " + std::to_string(result)); }
    void onSelfJoined(const WexoText &id, bool result, int64_t reason, const UserInfo &u) override
    {
        add("onSelfJoined " + id.value_or("nil") + " " + std::to_string(result) + " " + std::to_string(reason) + " " +
            user(u));
    }
    void onSelfLeft(const WexoText &id, int64_t reason) override
    {
        add("onSelfLeft " + id.value_or("nil") + " " + std::to_string(reason));
    }
    void onSelfJoinStateChange(const WexoText &id, int64_t state, int64_t oldState) override
    {
        add("onSelfJoinStateChange " + id.value_or("nil") + " " + std::to_string(state) + " " +
            std::to_string(oldState));
    }
    void onChannelUpdate(const WexoText &id, const ChannelInfo &c) override
    {
        add("onChannelUpdate " + id.value_or("nil") + " {ma" + std::to_string(c.muteLocalAudioStream) + " mv" +
            std::to_string(c.muteLocalVideoStream) + " out" + std::to_string(c.audioOutput) +
            " screen=" + c.screenUserId.value_or("nil") + "}");
    }
    void onOtherJoined(const WexoText &id, const UserInfo &u) override
    {
        add("onOtherJoined " + id.value_or("nil") + " " + user(u));
    }
    void onOtherLeft(const WexoText &id, const UserInfo &u) override
    {
        add("onOtherLeft " + id.value_or("nil") + " " + user(u));
    }
    void onUserUpdate(const WexoText &id, const UserInfo &u) override
    {
        add("onUserUpdate " + id.value_or("nil") + " " + user(u));
    }
    void onMessageReceived(const WexoText &id, const WexoText &from, const WexoText &content) override
    {
        add("onMessageReceived " + id.value_or("nil") + " " + from.value_or("nil") + " " + content.value_or("nil"));
    }
    void onVolumeChange(const WexoText &id, const WexoText &uid, int64_t volume) override
    {
        add("onVolumeChange " + id.value_or("nil") + " " + uid.value_or("nil") + " " + std::to_string(volume));
    }

    // The lines so far, the own uid as $SELF; taken lines are forgotten.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> l(mu_);
        return lines_.size();
    }
    std::string self;

private:
    void add(std::string line)
    {
        for (size_t at; !self.empty() && (at = line.find(self)) != std::string::npos;)
            line.replace(at, self.size(), "$SELF");
        std::lock_guard<std::mutex> l(mu_);
        lines_.push_back((tRouting.empty() ? "main " : "sync " + tRouting + " ") + line);
    }
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// The media client's side of the conference: video requests and the rest taken, nothing done.
const Pirol::ZizConfMediaOps kMedia = {
    [](tvm_handle *, const void *, int, const char *) { return 0; },
    [](tvm_handle *, void *, Pirol::ZizConfShareDataCb) { return 0; },
    [](tvm_handle *, const char *) { return 0; },
    [](tvm_handle *, const char *, int, int) { return 0; },
    [](Pirol::ZizConfPlayoutFilter) {},
};

class RoutingLive : public wexo::test::ZizTest {
protected:
    RoutingLive() : svc(ziz_conf_fixture::zizConfAccounts({"alice"}), true), objects(&svc.rooms().engine()) {}
    static void SetUpTestSuite() { engine_test_env::EngineDevices::setUpSuite(); }
    void SetUp() override
    {
        ZizTest::SetUp();
        std::string why;
        ASSERT_TRUE(svc.start(&why)) << why;
        objects.serveOn(svc);
        Pirol::Ziz_ConfSetMediaOps(&kMedia);
        devices.setUp(dir_.path());
        Ziz_CliSysRegMods();
        Zos_CfgSetLogLevel(0x3FFFF);
        ZizEngine::shared().addCallback(&opens);
        handler = std::make_shared<Recorder>();
        auto config = std::make_shared<WexoEngineConfig>();
        config->sdkInfoDir = dir_.file("sdk");
        config->serverAddress = svc.routerId();
        config->sdkLogLevel = 4;
        engine = WexoEngine::createEngine(svc.config().appKey, handler, config);
        ASSERT_TRUE(engine);
        ZizEngine::shared().addCallback(&closes);
        signIn();
        self = engine->serverUid().value_or("");
        ASSERT_FALSE(self.empty());
        handler->self = self;
        ASSERT_EQ(Ziz_ConfDbSetChannelEntry("#Channel"), 0);
        handler->take();
    }
    void TearDown() override
    {
        ZizEngine::shared().removeCallback(&opens);
        ZizEngine::shared().removeCallback(&closes);
        channel.reset();
        engine.reset();
        WexoEngine::destroy();
        MainQueue::instance().drain();
        if (HasFailure() && getenv("ZIZ_TEST_LOG")) {
            for (const auto &l : log_.lines())
                fprintf(stderr, "  [%s %x] %s\n", l.module.c_str(), l.level, l.text.c_str());
            for (const auto &l : handler->take())
                fprintf(stderr, "  heard: %s\n", l.c_str());
        }
        devices.tearDown();
        ZizTest::TearDown();
        svc.stop();
        Pirol::Ziz_ConfSetMediaOps(nullptr);
    }
    void signIn()
    {
        device_sign_in::signInNewDevice(
            [&](auto done) { return runUntil(done); },
            [&] { return log_.has("WexoLogInfo-4.0.3:ZizEngine automatically create an account"); },
            [&] { return Ziz_CliGetState() == 3; });
    }
    // The channel of r1 joined as the facade does it (in the table once the join call is made).
    void join(bool volumeChangeNotify = true)
    {
        svc.rooms().engine().open("r1", "", "123456");
        channel = WexoChannel::initWithToken(std::string("tk-1"), self, std::string("r1"), engine, engine->mediaDevice);
        ASSERT_TRUE(channel);
        auto config = std::make_shared<WexoChannelConfig>();
        config->volumeChangeNotify = volumeChangeNotify;
        config->publishLocalVideo = false;
        {
            std::lock_guard<std::recursive_mutex> l(engine->mutex());
            ASSERT_EQ(channel->joinChannel(config), 0);
            engine->rtcChannels["r1"] = channel;
        }
        ASSERT_TRUE(runUntil([&] { return channel->state == WexoChannel::kJoined; }));
    }
    // A member without a session joins r1 (role 4, state 0).
    void member(const std::string &who)
    {
        svc.rooms().run("r1",
                        "{\"req\":\"join\",\"room\":{\"psswrd\":\"123456\"},\"actor\":{\"" + who + "\":{\"nick\":\"" +
                            who + "\",\"role\":4,\"state\":0}}}",
                        who);
    }
    void as(const std::string &who, const std::string &request) { svc.rooms().run("r1", request, who); }
    // The transcript once it has n lines (what it has after the deadline otherwise).
    std::vector<std::string> lines(size_t n, int ms = 20000)
    {
        runUntil([&] { return handler->size() >= n; }, ms);
        return handler->take();
    }
    template <typename P> bool runUntil(P done, int ms = 30000)
    {
        return wexo::test::waitFor([&] {
            MainQueue::instance().drain();
            return done();
        }, ms);
    }
    // Runs the main queue for a while (for what must not come).
    void settle(int ms)
    {
        runUntil([] { return false; }, ms);
    }
    // A notification as the client runtime hands it over.
    void deliver(const std::string &name, const std::string &info) { ZizEngine::shared().dealNotify(name, 0, info); }
    std::string numberText() const { return std::to_string(channel->channelNumber); }
    std::string idText() const { return std::to_string(channel->confId); }

    wexo::test::TvmDouble tvm;
    cloudtest::CloudService svc;
    cloudtest::conf::ConfObjects objects;
    engine_test_env::EngineDevices devices;
    Bracket opens{true}, closes{false};
    std::shared_ptr<Recorder> handler;
    std::shared_ptr<WexoEngine> engine;
    std::shared_ptr<WexoChannel> channel;
    std::string self;
};

TEST_F(RoutingLive, JoinMembersVolumesMessagesNetworkAndLeave)
{
    join();
    // The join's own reports: the state changes, and the audio output the join applies, posted;
    // the own member's announcement reports nothing, its audio turned on a user update.
    const std::string ok = "sync ZizConfJoinOkNotification ";
    EXPECT_EQ(lines(6), (std::vector<std::string>{
                            "main onSelfJoinStateChange r1 1 0",
                            ok + "onSelfJoined r1 1 0 {$SELF a1 v0 p0 n3}",
                            ok + "onChannelUpdate r1 {ma0 mv0 out1 screen=}",
                            "main onChannelUpdate r1 {ma0 mv0 out1 screen=}",
                            "main onSelfJoinStateChange r1 2 1",
                            "sync ZizConfParticipantChangedNotification onUserUpdate r1 {$SELF a1 v0 p0 n3}",
                        }));

    member("bob");
    EXPECT_EQ(lines(1), std::vector<std::string>{"sync ZizConfJoinedNotification onOtherJoined r1 {bob a0 v0 p0 n0}"});
    as("bob", R"({"req":"actor","attr":{"state":12,"statmsk":12,"nick":"Bobby"},"actorId":["bob"]})");
    EXPECT_EQ(lines(1), std::vector<std::string>{
                            "sync ZizConfParticipantChangedNotification onUserUpdate r1 {bob a1 v1 p0 n0}"});
    EXPECT_EQ(*channel->getParticipant(std::string("bob"))->displayName, "Bobby");

    // 45 is level 3; the same level again is silent.
    const char *volumes = "ZizConfVolumeChangedNotification";
    tvm.setVolumes({{"bob", 45}});
    EXPECT_EQ(lines(1), std::vector<std::string>{"sync ZizConfVolumeChangedNotification onVolumeChange r1 bob 3"});
    tvm.setVolumes({{"bob", 50}});
    const int before = closes.seen(volumes);
    ASSERT_TRUE(runUntil([&] { return closes.seen(volumes) >= before + 2; }));
    EXPECT_EQ(handler->take(), std::vector<std::string>{});
    tvm.setVolumes({{"bob", 1}});
    EXPECT_EQ(lines(1), std::vector<std::string>{"sync ZizConfVolumeChangedNotification onVolumeChange r1 bob 1"});
    // With the channel's flag off the level is kept and nobody hears of it.
    {
        std::lock_guard<std::recursive_mutex> l(engine->mutex());
        channel->volumeChangeNotify = false;
    }
    tvm.setVolumes({{"bob", 100}});
    ASSERT_TRUE(runUntil([&] { return channel->getParticipant(std::string("bob"))->volumeStatus == 4; }));
    EXPECT_EQ(handler->take(), std::vector<std::string>{});

    as("bob", R"({"req":"chat","text":"hello alice","inverse":"t","actorId":[]})");
    EXPECT_EQ(lines(1), std::vector<std::string>{
                            "sync ZizConfTextReceivedNotification onMessageReceived r1 bob hello alice"});
    as("bob", R"({"req":"chat","text":"{\"type\":\"{\\\"MESSAGE_SENDER\\\":\\\"bob\\\"}\",\"content\":\"c1\"}",)"
              R"("inverse":"t","actorId":[]})");
    EXPECT_EQ(lines(1), std::vector<std::string>{"sync ZizConfDataReceivedNotification onMessageReceived r1 bob c1"});
    // Bob naming the own user as the sender: dropped and logged; a plain data type is bob's.
    as("bob", "{\"req\":\"chat\",\"text\":\"{\\\"type\\\":\\\"{\\\\\\\"MESSAGE_SENDER\\\\\\\":\\\\\\\"" + self +
                  "\\\\\\\"}\\\",\\\"content\\\":\\\"forged\\\"}\",\"inverse\":\"t\",\"actorId\":[]}");
    as("bob", R"({"req":"chat","text":"{\"type\":\"t1\",\"content\":\"c2\"}","inverse":"t","actorId":[]})");
    EXPECT_EQ(lines(1), std::vector<std::string>{"sync ZizConfDataReceivedNotification onMessageReceived r1 bob c2"});
    EXPECT_TRUE(log_.has("WexoLogError-4.0.3:WexoEngine message dropped: MESSAGE_SENDER " + self +
                         " is not the sender bob"));
    // Message texts stay out of the info lines.
    for (const auto &l : log_.lines())
        if (l.text.find("hello alice") != std::string::npos || l.text.find("forged") != std::string::npos) {
            EXPECT_EQ(l.text.find("WexoLogInfo"), std::string::npos) << l.text;
        }

    // Bob's network state, at every statistics round while reported (the silent volumes mark
    // the rounds: two more and every round that read it has been routed).
    const char *network = "ZizConfNetworkStatusChangedNotification";
    const int earlier = closes.seen(network);
    tvm.setNetwork({{"bob", 2}});
    ASSERT_TRUE(runUntil([&] { return handler->size() >= 1; }));
    tvm.setNetwork({});
    const int vol = closes.seen(volumes);
    ASSERT_TRUE(runUntil([&] { return closes.seen(volumes) >= vol + 2; }));
    tvm.setVolumes({});
    EXPECT_EQ(handler->size(), static_cast<size_t>(closes.seen(network) - earlier));
    for (const auto &l : handler->take())
        EXPECT_EQ(l, "sync ZizConfNetworkStatusChangedNotification onUserUpdate r1 {bob a1 v1 p0 n2}");

    as("bob", R"({"req":"leave"})");
    EXPECT_EQ(lines(1), std::vector<std::string>{"sync ZizConfLeavedNotification onOtherLeft r1 {bob a1 v1 p0 n2}"});
    EXPECT_FALSE(channel->getParticipant(std::string("bob")));

    EXPECT_EQ(channel->leaveChannel(), 0);
    EXPECT_EQ(lines(2), (std::vector<std::string>{
                            "sync ZizConfDidLeaveNotification onSelfLeft r1 0",
                            "main onSelfJoinStateChange r1 0 2",
                        }));
    EXPECT_EQ(channel->state, WexoChannel::kIdle);
    EXPECT_EQ(engine->rtcChannels.size(), 0u);
    EXPECT_FALSE(WexoChannel::shared());
}

TEST(RoutingTranslations, ReasonsLevelsSizesAndRoles)
{
    const std::pair<int32_t, int64_t> reasons[] = {{0, 0},     {2001, 0},  {2005, 104}, {2106, 104}, {2103, 102},
                                                   {2108, 2},  {2601, 11}, {2602, 14},  {2606, 14},  {2607, 13},
                                                   {2608, 15}, {2609, 100}, {1234, 100}, {-1, 100},  {1, 100}};
    for (auto [in, out] : reasons)
        EXPECT_EQ(WexoEngine::translateFromZizReason(in), out) << in;
    const std::pair<int32_t, int64_t> levels[] = {{0, 0},  {1, 1},  {2, 2},  {30, 2},  {31, 3},
                                                  {45, 3}, {60, 3}, {61, 4}, {-3, 4}, {1000, 4}};
    for (auto [in, out] : levels)
        EXPECT_EQ(WexoEngine::translateFromZizVolumeStatus(in), out) << in;
    const std::pair<int64_t, int> sizes[] = {{1, 256}, {4, 1024}, {0, 0}, {5, 0}, {-1, 0}};
    for (auto [in, out] : sizes)
        EXPECT_EQ(WexoEngine::translateToZizPictureSize(in), out) << in;
    for (auto [in, out] : {std::pair<int64_t, int>{0, 0}, {2, 2}, {5, 2}, {-1, 2}})
        EXPECT_EQ(WexoEngine::translateToZizMax(in), out) << in;
    for (auto [in, out] : {std::pair<int32_t, int64_t>{0x700, 1}, {0x300, 2}, {0x100, 3}, {0x7, 0}})
        EXPECT_EQ(WexoEngine::translaterFromZizRole(in), out) << in;
    EXPECT_TRUE(WexoEngine::hasAudioFromZizRoleState(0x8));
    EXPECT_FALSE(WexoEngine::hasAudioFromZizRoleState(0x4));
    EXPECT_TRUE(WexoEngine::hasVideoFromZizRoleState(0x4));
    EXPECT_FALSE(WexoEngine::hasVideoFromZizRoleState(0x8));
}

// The index of the first log line from `from` on that holds `part` (-1: none).
long lineAt(const std::vector<wexo::test::LogLine> &lines, size_t from, const std::string &part)
{
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].text.find(part) != std::string::npos)
            return static_cast<long>(i);
    return -1;
}

TEST_F(RoutingLive, ScreenShareTakenOverForeignNumbersAndIdsAndTheConferenceError)
{
    join();
    lines(6);
    member("bob");
    lines(1);

    // The room's sharer: the own user, then bob with the same render id (the own capture stops
    // before the app hears), then nobody.
    auto share = [&](const std::string &who) { as("bob", R"({"req":"room","room":{"screen":")" + who + R"("}})"); };
    share(self);
    const std::string prop = "sync ZizConfPropertyChangedNotfication ";
    EXPECT_EQ(lines(1), std::vector<std::string>{prop + "onChannelUpdate r1 {ma0 mv0 out1 screen=$SELF}"});
    EXPECT_EQ(channel->screenUserId, self);
    EXPECT_EQ(channel->screenRenderId, std::string("r1"));
    const size_t mark = log_.lines().size();
    share("bob");
    EXPECT_EQ(lines(1), std::vector<std::string>{prop + "onChannelUpdate r1 {ma0 mv0 out1 screen=bob}"});
    const auto all = log_.lines();
    const long stop = lineAt(all, mark, "WexoMediaDevice enableScreenCapture");
    const long told = lineAt(all, mark, "WexoEngine Attribute change");
    EXPECT_GE(stop, 0);
    EXPECT_LT(stop, told);
    share("");
    EXPECT_EQ(lines(1), std::vector<std::string>{prop + "onChannelUpdate r1 {ma0 mv0 out1 screen=nil}"});
    EXPECT_FALSE(channel->screenRenderId);

    // A leave of another room number is ignored without a line; a join result of a conference
    // id no channel has changes nothing.
    const size_t before = log_.lines().size();
    deliver("ZizConfDidLeaveNotification", "{\"ZizConfIdKey\":" + idText() + ",\"ZizConfNumberKey\":" +
                                              std::to_string(channel->channelNumber + 1) + ",\"ZizConfEventKey\":0}");
    for (size_t i = before; i < log_.lines().size(); ++i)
        EXPECT_EQ(log_.lines()[i].text.find("WexoLogError"), std::string::npos) << log_.lines()[i].text;
    deliver("ZizConfJoinOkNotification", "{\"ZizConfIdKey\":5,\"ZizConfNumberKey\":" + numberText() +
                                            ",\"ZizConfPartpLstKey\":[{\"ZizConfUserUriKey\":\"eve\"}]}");
    EXPECT_TRUE(log_.has("WexoLogError-4.0.3:WexoEngine Join meeting id does not match WexoConfNotifyTypeJoinOk"));
    settle(200);
    EXPECT_EQ(handler->take(), std::vector<std::string>{});
    EXPECT_EQ(channel->state, WexoChannel::kJoined);
    EXPECT_EQ(channel->getParticipants().size(), 2u);

    // The room forgotten by a restarted service: the next request gives the conference error,
    // which leaves the channel; the leave after it finds the channel idle.
    svc.rooms().restart();
    EXPECT_EQ(Plon_SetRoomTitle("r1", "again"), 0);
    const std::vector<std::string> error = lines(2);
    ASSERT_EQ(error.size(), 2u);
    EXPECT_EQ(error[0].rfind("sync ZizConfErrorNotification onSelfLeft r1 ", 0), 0u) << error[0];
    EXPECT_EQ(error[1], "main onSelfJoinStateChange r1 0 2");
    EXPECT_TRUE(log_.has("WexoLogInfo-4.0.3:WexoChannel leave not in the meeting"));
    EXPECT_EQ(channel->state, WexoChannel::kIdle);
    EXPECT_TRUE(engine->rtcChannels.empty());
    EXPECT_FALSE(WexoChannel::shared());
}

// The routing on the main queue's thread while an app thread works the channel: every call
// takes the engine's mutex, which the routing holds (run under ThreadSanitizer too).
TEST_F(RoutingLive, NotificationsWhileAnotherThreadCallsTheChannel)
{
    join();
    lines(6);
    member("bob");
    lines(1);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    // One message a round: the service ends a conference whose member floods it with signals.
    std::atomic<int> messages{0};
    // A few calls each time the main queue is run: calls without end would flood the queue with
    // their posted reports and keep the routing from the mutex.
    std::atomic<int> budget{0};
    auto pump = [&](auto done) {
        return runUntil([&] {
            budget = 4;
            return done();
        });
    };
    std::thread app;
    // Joined on every way out, a failed assertion's too.
    struct Joiner {
        std::atomic<bool> &stop;
        std::thread &t;
        ~Joiner()
        {
            stop = true;
            if (t.joinable())
                t.join();
        }
    } joiner{stop, app};
    app = std::thread([&] {
        while (!stop.load()) {
            if (budget.load() <= 0 || budget-- <= 0) {
                std::this_thread::yield();
                continue;
            }
            channel->muteLocalAudioStream(calls % 2 == 0);
            if (messages.load() > 0 && messages-- > 0)
                channel->sendMessage(std::string("hi"), std::string("bob"));
            if (auto bob = channel->getParticipant(std::string("bob")))
                channel->requestVideo(bob, 2);
            {
                std::lock_guard<std::recursive_mutex> l(engine->mutex());
                for (const auto &p : channel->getParticipants())
                    (void)p->volumeStatus;
            }
            channel->getStatistics();
            ++calls;
        }
    });
    for (int i = 0; i < 6; ++i) {
        ++messages;
        tvm.setVolumes({{"bob", i % 2 ? 45 : 5}});
        tvm.setNetwork({{"bob", i % 3}});
        as("bob", R"({"req":"actor","attr":{"state":)" + std::to_string(i % 2 ? 12 : 0) +
                      R"(,"statmsk":12},"actorId":["bob"]})");
        as("bob", R"({"req":"chat","text":"m","inverse":"t","actorId":[]})");
        const int volumes = closes.seen("ZizConfVolumeChangedNotification");
        ASSERT_TRUE(pump([&] { return closes.seen("ZizConfVolumeChangedNotification") > volumes; }));
    }
    const int joined = closes.seen("ZizConfJoinedNotification");
    member("carol");
    ASSERT_TRUE(pump([&] { return closes.seen("ZizConfJoinedNotification") > joined; }))
        << joined << " " << closes.seen("ZizConfVolumeChangedNotification");
    as("carol", R"({"req":"leave"})");
    ASSERT_TRUE(pump([&] { return closes.seen("ZizConfLeavedNotification") >= 1; }));
    stop = true;
    app.join();
    EXPECT_GT(calls.load(), 0);
    tvm.setVolumes({});
    tvm.setNetwork({});
    EXPECT_EQ(channel->leaveChannel(), 0);
    ASSERT_TRUE(runUntil([&] { return channel->state == WexoChannel::kIdle; }));
    bool heard = false;
    for (const auto &l : handler->take())
        heard = heard || l == "sync ZizConfTextReceivedNotification onMessageReceived r1 bob m";
    EXPECT_TRUE(heard);
}

} // namespace engine_routing_test
