// The engine's class methods for apps on an engine made over the client
// runtime's double, its media device on the platform's default cameras and
// a conference bridge whose C calls are recorded: the join's checks in order,
// a channel id not in the table for every channel method, what each method
// hands the joined channel (the C calls it leads to), the codes the channel
// and the device pass back, the device methods with and without an engine,
// and the local camera's canvas started and stopped.
#include "platform/mainqueue/main_queue.h"
#include "public_api/wexo_channel.h"
#include "public_api/wexo_engine.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_screen_sharing.h"
#include "public_api/wexo_video_canvas.h"
#include "public_api/ziz_engine.h"
#include "public_api/ziz_media_channel_engine.h"
#include "tests/public_api/conf_calls_recorder.h"
#include "tests/public_api/engine_test_env.h"
#include "tests/support/test_support.h"
#include "tests/support/ziz_cli_double/ziz_cli_double.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wexo_engine_facade_test {

using namespace wexo::api;
using wexo::platform::MainQueue;
using wexo::test::ZizCliDouble;

constexpr unsigned kConfId = 0x2000005;

using public_api_test::ConfCalls;

ConfCalls &calls()
{
    return ConfCalls::instance();
}

std::string n(long long v)
{
    return std::to_string(v);
}

std::string t(const WexoText &text)
{
    return text ? "'" + *text + "'" : "nil";
}

class Facade : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine_test_env::EngineDevices::setUpSuite(); }
    void SetUp() override
    {
        devices.setUp(tmp.path());
        cli().reset();
        cli().install();
        calls().reset();
        calls().joinAnswer = kConfId;
        calls().memberStatistics = "{\"rtt\":9}";
        ZizMediaChannelEngine::shared().setCalls(public_api_test::recordingConfCalls());
        handler = std::make_shared<engine_test_env::Handler>();
        engine = WexoEngine::createEngine(std::string("app-1"), handler, nullptr);
        ASSERT_TRUE(engine);
        device = engine->mediaDevice;
        ASSERT_TRUE(device);
        MainQueue::instance().drain();
        cli().take();
    }
    void TearDown() override
    {
        device.reset();
        engine.reset();
        WexoEngine::destroy();
        WexoChannel::destroy();
        MainQueue::instance().drain();
        ZizMediaChannelEngine::shared().setCalls(ZizConfCalls::real());
        calls().reset();
        ZizEngine::shared().hasMediaChannel = false;
        ZizEngine::shared().stopLoginTimer();
        ZizEngine::shared().stopLogoutTimer();
        cli().uninstall();
        WexoLog::setBridge(nullptr);
        devices.tearDown();
        MainQueue::instance().drain();
    }
    static ZizCliDouble &cli() { return ZizCliDouble::instance(); }
    // The "WexoSDK" lines since the last look that hold `part`.
    std::vector<std::string> lines(const std::string &part)
    {
        for (const auto &c : cli().take())
            if (c.rfind("Ziz_AnyLog", 0) == 0)
                logs.push_back(c);
        std::vector<std::string> out;
        for (const auto &l : logs)
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }
    size_t logged(const std::string &part) { return lines(part).size(); }
    void forget()
    {
        cli().take();
        logs.clear();
        calls().take();
    }
    // A conference notification of the channel's conference through the engine's routing.
    void route(const std::string &name, const std::string &fields)
    {
        engine->onNotify(name, 0, "{\"ZizConfIdKey\":" + n(kConfId) + fields + "}");
        MainQueue::instance().drain();
    }
    // A joined channel "r1" of alice with bob in room number 7, from its join-ok report (the
    // client runtime's double forms no user ids: a member's id is its URI).
    std::shared_ptr<WexoChannel> joined()
    {
        EXPECT_EQ(WexoEngine::joinChannel(std::string("r1"), std::string("alice"), std::string("tok"), nullptr), 0);
        route("ZizConfJoinOkNotification",
              R"(,"ZizConfNumberKey":7,"ZizConfPartpLstKey":[)"
              R"({"ZizConfUserUriKey":"alice","ZizConfDisplayNameKey":"A","ZizConfStateKey":15,"ZizConfRoleKey":7},)"
              R"({"ZizConfUserUriKey":"bob","ZizConfDisplayNameKey":"Bob","ZizConfStateKey":12,"ZizConfRoleKey":7}])");
        auto channel = engine->rtcChannels["r1"];
        const bool ok = channel && channel->state == WexoChannel::kJoined && channel->getParticipant("bob");
        EXPECT_TRUE(ok);
        forget();
        return ok ? channel : nullptr;
    }

    wexo::test::TempDir tmp;
    engine_test_env::EngineDevices devices;
    std::shared_ptr<engine_test_env::Handler> handler;
    std::shared_ptr<WexoEngine> engine;
    std::shared_ptr<WexoMediaDevice> device;
    std::vector<std::string> logs;
};

TEST_F(Facade, JoinChecksInOrder)
{
    const WexoText nil;
    struct Row {
        WexoText channelId, uid;
        int64_t code;
        std::string line;
    };
    const std::vector<Row> rows = {
        {std::string(""), std::string(""), 2, "WexoLogError-4.0.3:WexoEngine WexoEngine channelId cannot be null!"},
        {nil, std::string("alice"), 2, "WexoEngine WexoEngine channelId cannot be null!"},
        {std::string(" \n\t"), nil, 2, "WexoEngine WexoEngine channelId cannot be null!"},
        {std::string("r1"), nil, 2, "WexoLogError-4.0.3:WexoEngine WexoEngine uid is empty!"},
        {std::string("r1"), std::string("  "), 2, "WexoEngine WexoEngine uid is empty!"},
    };
    for (const Row &r : rows) {
        forget();
        EXPECT_EQ(WexoEngine::joinChannel(r.channelId, r.uid, std::string("tok"), nullptr), r.code)
            << t(r.channelId) << " " << t(r.uid);
        EXPECT_EQ(logged(r.line), 1u) << t(r.channelId) << " " << t(r.uid);
        // Refused before any channel object is made.
        EXPECT_FALSE(WexoChannel::shared());
        EXPECT_EQ(logged("WexoChannel init"), 0u);
        EXPECT_TRUE(engine->rtcChannels.empty());
        EXPECT_TRUE(calls().take().empty());
    }

    // The token may be empty; the channel is in the table while it joins.
    forget();
    EXPECT_EQ(WexoEngine::joinChannel(std::string("r1"), std::string("alice"), std::string(""), nullptr), 0);
    EXPECT_EQ(calls().take(), std::vector<std::string>{"joinRoom 0 r1 alice 1"});
    EXPECT_EQ(logged("WexoLogInfo-4.0.3:WexoEngine WexoEngine joinChannel success! channelId ：r1"), 1u);
    ASSERT_EQ(engine->rtcChannels.size(), 1u);
    auto channel = engine->rtcChannels["r1"];
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel, WexoChannel::shared());
    EXPECT_EQ(channel->state, WexoChannel::kJoining);
    EXPECT_EQ(channel->confId, kConfId);

    // A known id answers 101 with the id, before the user id is looked at, joining or joined.
    for (const WexoText &uid : {WexoText("alice"), WexoText(""), nil}) {
        forget();
        EXPECT_EQ(WexoEngine::joinChannel(std::string("r1"), uid, std::string("tok"), nullptr), 101) << t(uid);
        EXPECT_EQ(logged("WexoLogError-4.0.3:WexoEngine WexoEngine channel already join! r1"), 1u) << t(uid);
        EXPECT_TRUE(calls().take().empty());
    }
    // The channel's own codes pass through while it joins.
    EXPECT_EQ(WexoEngine::publishLocalVideoStream(std::string("r1"), true), 3);
    EXPECT_EQ(WexoEngine::sendMessage(std::string("r1"), std::string("hi"), nil), 3);
    EXPECT_EQ(WexoEngine::enableAudioOutput(std::string("r1"), false), 7);
    EXPECT_EQ(WexoEngine::getStatistics(std::string("r1")), std::string(""));
    // Another room while one is joining: the process's channel is the first room's, the table stays.
    forget();
    EXPECT_EQ(WexoEngine::joinChannel(std::string("r2"), std::string("bob"), std::string("tok"), nullptr), 7);
    EXPECT_EQ(logged("WexoLogError-4.0.3:WexoEngine WexoEngine joinChannel failed!"), 1u);
    EXPECT_EQ(engine->rtcChannels.size(), 1u);
    EXPECT_EQ(WexoChannel::shared(), channel);

    route("ZizConfJoinOkNotification", R"(,"ZizConfNumberKey":7,"ZizConfPartpLstKey":[{"ZizConfUserUriKey":"alice"}])");
    ASSERT_EQ(channel->state, WexoChannel::kJoined);
    forget();
    EXPECT_EQ(WexoEngine::joinChannel(std::string("r1"), std::string("alice"), std::string("tok"), nullptr), 101);
    EXPECT_EQ(logged("WexoEngine channel already join! r1"), 1u);
}

TEST_F(Facade, RefusedJoinLeavesTheTableAndTheNextJoinTakesItsOwnIds)
{
    calls().joinAnswer = 0xFFFFFFFF;
    EXPECT_EQ(WexoEngine::joinChannel(std::string("r1"), std::string("alice"), std::string("tok"), nullptr), 7);
    EXPECT_EQ(logged("WexoLogError-4.0.3:WexoEngine WexoEngine joinChannel failed!"), 1u);
    EXPECT_EQ(logged("joinChannel success"), 0u);
    EXPECT_TRUE(engine->rtcChannels.empty());
    EXPECT_FALSE(WexoChannel::shared());
    calls().joinAnswer = kConfId;
    forget();
    EXPECT_EQ(WexoEngine::joinChannel(std::string("r2"), std::string("bob"), std::string("tok"), nullptr), 0);
    EXPECT_EQ(calls().take(), std::vector<std::string>{"joinRoom 0 r2 bob 1"});
    ASSERT_TRUE(engine->rtcChannels["r2"]);
    EXPECT_EQ(engine->rtcChannels["r2"]->uid, "bob");
}

// A process's channel the app made itself for another room or user is not joined under this id.
TEST_F(Facade, ChannelOfAnotherRoomIsNotJoinedUnderThisId)
{
    auto other =
        WexoChannel::initWithToken(std::string("tok"), std::string("alice"), std::string("r9"), engine, device);
    ASSERT_TRUE(other);
    forget();
    for (const char *room : {"r1", "r9"}) {
        const std::string user = room[1] == '1' ? "alice" : "bob";
        EXPECT_EQ(WexoEngine::joinChannel(std::string(room), user, std::string("tok"), nullptr), 7) << room;
        EXPECT_EQ(logged("WexoEngine WexoEngine channel of another room r9 alice"), 1u) << room;
        EXPECT_EQ(logged("WexoEngine WexoEngine joinChannel failed!"), 1u) << room;
        EXPECT_TRUE(calls().take().empty()) << room;
        EXPECT_TRUE(engine->rtcChannels.empty()) << room;
        EXPECT_EQ(other->state, WexoChannel::kIdle) << room;
        forget();
    }
    // Its own ids join it.
    EXPECT_EQ(WexoEngine::joinChannel(std::string("r9"), std::string("alice"), std::string("tok"), nullptr), 0);
    EXPECT_EQ(calls().take(), std::vector<std::string>{"joinRoom 0 r9 alice 1"});
    EXPECT_EQ(engine->rtcChannels["r9"], other);
}

// The table keeps a channel from its join to its failed-join or leave report; then the id is free.
TEST_F(Facade, TableFollowsTheJoinAndLeaveReports)
{
    const WexoText r1("r1");
    EXPECT_EQ(WexoEngine::joinChannel(r1, std::string("alice"), std::string("tok"), nullptr), 0);
    route("ZizConfJoinDidFailNotification", R"(,"ZizConfReasonKey":1001)");
    EXPECT_TRUE(engine->rtcChannels.empty());
    EXPECT_FALSE(WexoChannel::shared());
    forget();
    EXPECT_EQ(WexoEngine::leaveChannel(r1), 7);
    EXPECT_EQ(logged("WexoEngine channel not find!"), 1u);

    auto channel = joined();
    ASSERT_TRUE(channel);
    EXPECT_EQ(WexoEngine::leaveChannel(r1), 0);
    EXPECT_EQ(calls().take(), std::vector<std::string>{"leave " + n(kConfId)});
    // Sent, not yet left: the channel still answers.
    EXPECT_EQ(WexoEngine::muteLocalAudioStream(r1, true), 0);
    route("ZizConfDidLeaveNotification", R"(,"ZizConfNumberKey":7,"ZizConfEventKey":9)");
    EXPECT_TRUE(engine->rtcChannels.empty());
    EXPECT_EQ(channel->state, WexoChannel::kIdle);
    forget();
    EXPECT_EQ(WexoEngine::muteLocalAudioStream(r1, false), 7);
    EXPECT_EQ(logged("WexoEngine channel not find!"), 1u);
    EXPECT_TRUE(calls().take().empty());
    // The id joins again, with a channel of its own.
    EXPECT_EQ(WexoEngine::joinChannel(r1, std::string("alice"), std::string("tok"), nullptr), 0);
    ASSERT_TRUE(engine->rtcChannels["r1"]);
    EXPECT_NE(engine->rtcChannels["r1"], channel);
    EXPECT_EQ(engine->rtcChannels["r1"]->state, WexoChannel::kJoining);
}

// Forwards the lines to the engine bridge; on the join's success line, written before the channel
// goes into the table, another thread tries the engine's channel mutex, as the routing would.
class JoinProbe : public WexoLogBridge {
public:
    explicit JoinProbe(std::recursive_mutex &mutex) : mutex_(mutex) {}
    void log(const WexoLogParam &p) override
    {
        ZizEngine::shared().log(p);
        if (p.log.find("WexoEngine joinChannel success!") == std::string::npos)
            return;
        std::thread([this] {
            if (mutex_.try_lock()) {
                free = true;
                mutex_.unlock();
            }
        }).join();
        ++seen;
    }
    WexoResult uploadLog(const std::string &) override { return WexoResult::init(false); }

    std::atomic<bool> free{false};
    std::atomic<int> seen{0};

private:
    std::recursive_mutex &mutex_;
};

// A join-ok the client's thread routes while the join call runs waits for the channel's entry in
// the table (the mutex is held from the look-up to the entry), so it finds the channel joining.
TEST_F(Facade, JoinOkDuringTheJoinCallFindsTheChannel)
{
    auto probe = std::make_shared<JoinProbe>(engine->mutex());
    WexoLog::setBridge(probe);
    const std::string joinOk = "{\"ZizConfIdKey\":" + n(kConfId) +
                               R"(,"ZizConfNumberKey":7,"ZizConfPartpLstKey":[{"ZizConfUserUriKey":"alice"}]})";
    std::thread router;
    calls().onJoin = [&] {
        router = std::thread([&] { engine->onNotify("ZizConfJoinOkNotification", 0, joinOk); });
    };
    EXPECT_EQ(WexoEngine::joinChannel(std::string("r1"), std::string("alice"), std::string("tok"), nullptr), 0);
    calls().onJoin = nullptr;
    ASSERT_TRUE(router.joinable());
    router.join();
    WexoLog::setBridge(nullptr);
    EXPECT_EQ(probe->seen, 1);
    EXPECT_FALSE(probe->free);
    MainQueue::instance().drain();
    auto channel = engine->rtcChannels["r1"];
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->state, WexoChannel::kJoined);
    EXPECT_EQ(logged("does not match"), 0u);
}

// Every channel method with an id the table does not hold, and with nil: 7 or nil, one line, no call.
TEST_F(Facade, ChannelNotInTheTable)
{
    auto channel = joined();
    ASSERT_TRUE(channel);
    const WexoText nil;
    auto code = [](int64_t c) { return std::to_string(c); };
    auto canvas = [](const WexoCanvas &c) { return std::string(c ? "canvas" : "nil"); };
    struct Row {
        const char *name;
        std::function<std::string(const WexoText &)> call;
        const char *answer;
    };
    const std::vector<Row> rows = {
        {"leaveChannel", [&](const WexoText &id) { return code(WexoEngine::leaveChannel(id)); }, "7"},
        {"publishAudioStream", [&](const WexoText &id) { return code(WexoEngine::publishAudioStream(id, true)); }, "7"},
        {"publishLocalVideoStream",
         [&](const WexoText &id) { return code(WexoEngine::publishLocalVideoStream(id, true)); }, "7"},
        {"muteLocalAudioStream", [&](const WexoText &id) { return code(WexoEngine::muteLocalAudioStream(id, true)); },
         "7"},
        {"muteLocalVideoStream", [&](const WexoText &id) { return code(WexoEngine::muteLocalVideoStream(id, true)); },
         "7"},
        {"playRemoteAudioStream",
         [&](const WexoText &id) { return code(WexoEngine::playRemoteAudioStream(id, std::string("bob"), true)); },
         "7"},
        {"playRemoteVideoStream",
         [&](const WexoText &id) {
             return canvas(WexoEngine::playRemoteVideoStream(id, std::string("bob"), true, 2, 0));
         },
         "nil"},
        {"enableAudioOutput", [&](const WexoText &id) { return code(WexoEngine::enableAudioOutput(id, true)); }, "7"},
        {"sendMessage",
         [&](const WexoText &id) { return code(WexoEngine::sendMessage(id, std::string("hi"), std::string("bob"))); },
         "7"},
        {"startScreenShareVideo",
         [&](const WexoText &id) { return canvas(WexoEngine::startScreenShareVideo(id, 0, 1, true)); }, "nil"},
        {"enableScreenShare param",
         [&](const WexoText &id) {
             return code(WexoEngine::enableScreenShare(id, true, std::make_shared<ScreenShareParam>()));
         },
         "7"},
        {"enableScreenShare broadcast",
         [&](const WexoText &id) {
             return code(WexoEngine::enableScreenShare(id, true, std::string("group.x"), std::string("ext.x")));
         },
         "7"},
        {"getStatistics", [&](const WexoText &id) { return t(WexoEngine::getStatistics(id)); }, "nil"},
    };
    for (const Row &r : rows) {
        for (const WexoText &id : {WexoText("nope"), WexoText("R1"), nil}) {
            forget();
            EXPECT_EQ(r.call(id), r.answer) << r.name << " " << t(id);
            EXPECT_EQ(logged("WexoLogError-4.0.3:WexoEngine channel not find!"), 1u) << r.name << " " << t(id);
            EXPECT_TRUE(calls().take().empty()) << r.name << " " << t(id);
        }
    }
    // Nothing of the joined channel moved.
    EXPECT_EQ(channel->state, WexoChannel::kJoined);
    EXPECT_FALSE(channel->channelInfo->muteLocalAudioStream);
    EXPECT_FALSE(channel->channelInfo->muteLocalVideoStream);
    EXPECT_TRUE(channel->channelInfo->audioOutput);
    EXPECT_FALSE(channel->getParticipant("bob")->audioSubscribe);
}

// What each method hands the joined channel, shown by the C calls it leads to, in order.
TEST_F(Facade, ForwardsToTheJoinedChannel)
{
    auto channel = joined();
    ASSERT_TRUE(channel);
    const std::string id = n(kConfId);
    const WexoText r1("r1"), nil;
    struct Row {
        const char *name;
        std::function<int64_t()> call;
        int64_t code;
        std::vector<std::string> calls;
        const char *line; // the facade's own line ("" none)
    };
    const std::vector<Row> rows = {
        {"publishAudioStream NO", [&] { return WexoEngine::publishAudioStream(r1, false); }, 0,
         {"stopSend " + id + " 8"},
         "WexoEngine publishAudioStream channelId ：r1 publish ：0"},
        {"publishLocalVideoStream NO", [&] { return WexoEngine::publishLocalVideoStream(r1, false); }, 0,
         {"stopSend " + id + " 4"}, "WexoEngine publishLocalVideoStream channelId ：r1 publish ：0"},
        // Muting the video publishes NO, unmuting YES.
        {"muteLocalVideoStream YES", [&] { return WexoEngine::muteLocalVideoStream(r1, true); }, 0,
         {"stopSend " + id + " 4"}, ""},
        {"muteLocalVideoStream NO", [&] { return WexoEngine::muteLocalVideoStream(r1, false); }, 0,
         {"startSend " + id + " 4"}, ""},
        {"muteLocalAudioStream YES", [&] { return WexoEngine::muteLocalAudioStream(r1, true); }, 0,
         {"setMicMute " + id + " 1"}, "WexoEngine muteLocalAudioStream channelId ：r1 mute : 1"},
        {"enableAudioOutput NO", [&] { return WexoEngine::enableAudioOutput(r1, false); }, 0,
         {"subscribeAudio " + id + " 0"}, ""},
        {"playRemoteAudioStream bob", [&] { return WexoEngine::playRemoteAudioStream(r1, std::string("bob"), true); },
         0, {"subscribeUserAudio " + id + " bob 1"},
         "WexoEngine playRemoteAudioStream channelId ：r1 uid : bob play ：1"},
        // A user id not in the channel: the channel refuses its nil participant.
        {"playRemoteAudioStream carol",
         [&] { return WexoEngine::playRemoteAudioStream(r1, std::string("carol"), false); },
         7, {}, "WexoEngine playRemoteAudioStream channelId ：r1 uid : carol play ：0"},
        {"playRemoteAudioStream nil", [&] { return WexoEngine::playRemoteAudioStream(r1, nil, true); }, 7, {},
         "WexoEngine playRemoteAudioStream channelId ：r1 uid : (null) play ：1"},
        {"sendMessage", [&] { return WexoEngine::sendMessage(r1, std::string("hi"), std::string("bob")); }, 0,
         {"sendText " + id + " bob hi"}, ""},
        {"sendMessage empty", [&] { return WexoEngine::sendMessage(r1, std::string(""), nil); }, 2, {}, ""},
        {"enableScreenShare param NO",
         [&] { return WexoEngine::enableScreenShare(r1, false, std::make_shared<ScreenShareParam>()); }, 0,
         {"setScreenUser " + id + " NULL NULL"}, ""},
        {"leaveChannel", [&] { return WexoEngine::leaveChannel(r1); }, 0, {"leave " + id},
         "WexoLogInfo-4.0.3:WexoEngine leaveChannel channelId ：r1"},
    };
    for (const Row &r : rows) {
        forget();
        EXPECT_EQ(r.call(), r.code) << r.name;
        EXPECT_EQ(calls().take(), r.calls) << r.name;
        if (*r.line) {
            EXPECT_EQ(logged(r.line), 1u) << r.name;
        }
        EXPECT_EQ(logged("channel not find!"), 0u) << r.name;
    }
    EXPECT_TRUE(channel->channelInfo->muteLocalAudioStream);
    EXPECT_FALSE(channel->channelInfo->muteLocalVideoStream);
    EXPECT_FALSE(channel->channelInfo->audioOutput);
    EXPECT_TRUE(channel->getParticipant("bob")->audioSubscribe);
    // The joined channel started the audio: the speaker follows.
    EXPECT_EQ(WexoEngine::enableSpeaker(true), 0);
    EXPECT_TRUE(device->speakerOn());
    // The leave is sent; the channel stays in the table until the leave report.
    EXPECT_EQ(engine->rtcChannels.count("r1"), 1u);

    // Statistics: the channel's JSON of the conference and its two members.
    forget();
    const WexoText stats = WexoEngine::getStatistics(r1);
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats, R"({"Participants":[{"alice":"{\"rtt\":9}"},{"bob":"{\"rtt\":9}"}]})");
    EXPECT_EQ(calls().take().size(), 5u);

    // Another member's video at a size, then stopped.
    forget();
    auto canvas = WexoEngine::playRemoteVideoStream(r1, std::string("bob"), true, 2, 1);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->videoSource(), "bob");
    EXPECT_EQ(canvas->renderType(), 1);
    EXPECT_EQ(channel->getParticipant("bob")->videoCanvas(), canvas);
    EXPECT_EQ(logged("WexoEngine playRemoteVideoStream channelId ：r1 uid : bob play ：1 "
                     "pictureSize ：2 renderType ：1"),
              1u);
    const std::string request = "command " + id +
                                " ZizConfCmdRequestVideoX {\"ZizConfUserUriKey\":\"bob\","
                                "\"ZizConfPictureHeightKey\":";
    EXPECT_EQ(calls().take(), std::vector<std::string>{request + "288,\"ZizConfPictureWidthKey\":512}"});
    EXPECT_FALSE(WexoEngine::playRemoteVideoStream(r1, std::string("bob"), false, 2, 1));
    EXPECT_FALSE(channel->getParticipant("bob")->videoCanvas());
    EXPECT_FALSE(device->getCanvasByRenderId(std::string("bob")));
    EXPECT_EQ(calls().take(), std::vector<std::string>{request + "0,\"ZizConfPictureWidthKey\":0}"});
    // A member not in the channel has no canvas to give.
    EXPECT_FALSE(WexoEngine::playRemoteVideoStream(r1, std::string("carol"), true, 2, 1));
    EXPECT_TRUE(calls().take().empty());

    // The screen share's canvas: no one shares, so none; stopping without one only logs.
    forget();
    EXPECT_FALSE(WexoEngine::startScreenShareVideo(r1, 0, 1, true));
    EXPECT_FALSE(WexoEngine::startScreenShareVideo(r1, 0, 1, false));
    EXPECT_EQ(logged("WexoChannel stopScreenShareVideo"), 1u);
    EXPECT_TRUE(calls().take().empty());
}

TEST_F(Facade, DeviceMethods)
{
    auto before = engine->mediaConfig;
    EXPECT_EQ(WexoEngine::setMediaConfig(nullptr), 7);
    EXPECT_EQ(logged("WexoLogError-4.0.3:WexoEngine setMediaConfig mediaConfig cannot be null"), 1u);
    EXPECT_EQ(engine->mediaConfig, before);
    auto config = std::make_shared<WexoMediaConfig>();
    config->captureWidth = 320;
    EXPECT_EQ(WexoEngine::setMediaConfig(config), 0);
    EXPECT_EQ(engine->mediaConfig, config);
    EXPECT_EQ(device->mediaConfig(), config);

    ASSERT_EQ(WexoEngine::getAllCameras().size(), 2u);
    EXPECT_EQ(WexoEngine::getAllCameras(), device->cameras());
    ASSERT_TRUE(WexoEngine::getCamera());
    EXPECT_EQ(WexoEngine::getCamera(), device->camera());
    // The device's own codes: no camera open to switch.
    EXPECT_EQ(WexoEngine::switchCamera(WexoEngine::getAllCameras()[0]), 201);
    EXPECT_EQ(WexoEngine::getAudioRoute(), device->getAudioOutputType());
    // The device's own refusal: audio starts with a joined channel.
    EXPECT_EQ(WexoEngine::enableSpeaker(true), 7);
    EXPECT_EQ(logged("WexoMediaDevice audio not start"), 1u);
    EXPECT_FALSE(device->speakerOn());
    EXPECT_EQ(WexoEngine::getMinExposureCompensation(), device->getMinExposureCompensation());
    EXPECT_EQ(WexoEngine::getMaxExposureCompensation(), device->getMaxExposureCompensation());
    EXPECT_LT(WexoEngine::getMinExposureCompensation(), WexoEngine::getMaxExposureCompensation());
    EXPECT_EQ(WexoEngine::setCameraExposureLevel(WexoEngine::getMaxExposureCompensation() + 1), 7);
    EXPECT_EQ(WexoEngine::getCameraMaxZoom(), device->getCameraMaxZoom());
    EXPECT_EQ(WexoEngine::getCameraMinZoom(), device->getCameraMinZoom());
    EXPECT_EQ(WexoEngine::isCameraTorchSupported(), device->isCameraFlashSupported());
    // No canvas of the current camera to focus.
    EXPECT_EQ(WexoEngine::setCameraFocus(0.5f, 0.5f), 7);

    // Without an engine: no device and no table.
    device.reset();
    engine.reset();
    WexoEngine::destroy();
    forget();
    EXPECT_EQ(WexoEngine::setMediaConfig(config), 7);
    EXPECT_FALSE(WexoEngine::getCamera());
    EXPECT_TRUE(WexoEngine::getAllCameras().empty());
    EXPECT_EQ(WexoEngine::switchCamera(nullptr), 7);
    EXPECT_FALSE(WexoEngine::startLocalVideoDevice(nullptr, 0, true));
    EXPECT_EQ(WexoEngine::enableSpeaker(true), 7);
    EXPECT_FALSE(WexoEngine::getAudioRoute());
    EXPECT_EQ(WexoEngine::setCameraFocus(0.5f, 0.5f), 7);
    EXPECT_EQ(WexoEngine::setCameraZoom(1.0f), 7);
    EXPECT_EQ(WexoEngine::getCameraMaxZoom(), -1.0f);
    EXPECT_EQ(WexoEngine::getCameraMinZoom(), -1.0f);
    EXPECT_FALSE(WexoEngine::isCameraTorchSupported());
    EXPECT_EQ(WexoEngine::setCameraTorchOn(true), 7);
    EXPECT_EQ(WexoEngine::setCameraExposureLevel(0), 7);
    EXPECT_EQ(WexoEngine::getMinExposureCompensation(), 0);
    EXPECT_EQ(WexoEngine::getMaxExposureCompensation(), 0);
    // A join has no channel to make, the others no table to look in.
    EXPECT_EQ(WexoEngine::joinChannel(std::string("r1"), std::string("alice"), std::string("tok"), nullptr), 7);
    EXPECT_FALSE(WexoChannel::shared());
    EXPECT_EQ(WexoEngine::leaveChannel(std::string("r1")), 7);
    EXPECT_FALSE(WexoEngine::getStatistics(std::string("r1")));
    EXPECT_TRUE(calls().take().empty());
}

// The local camera runs in real time: under the measured calls' lock.
class FacadeCameras : public Facade {};

TEST_F(FacadeCameras, LocalVideoDeviceStopReturnsTheStoppedCanvas)
{
    auto camera = WexoEngine::getCamera();
    ASSERT_TRUE(camera);
    // The camera argument plays no part in the start.
    auto canvas = WexoEngine::startLocalVideoDevice(nullptr, 1, true);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(logged("WexoLogInfo-4.0.3:WexoEngine startLocalVideoDevice 1"), 1u);
    EXPECT_TRUE(canvas->camera);
    EXPECT_EQ(canvas->videoSource(), camera->cameraId);
    EXPECT_EQ(canvas->renderType(), 1);
    EXPECT_TRUE(device->cameraOpen());
    EXPECT_EQ(WexoEngine::setCameraFocus(0.5f, 0.5f), canvas->focus(0.5f, 0.5f));

    // A joined channel binds the open camera when it publishes its video.
    auto channel = joined();
    ASSERT_TRUE(channel);
    EXPECT_EQ(WexoEngine::muteLocalVideoStream(std::string("r1"), false), 0);
    const std::string id = n(kConfId);
    EXPECT_EQ(calls().take(),
              (std::vector<std::string>{"startSend " + id + " 4", "setVideoCapture " + id + " " + *camera->cameraId}));

    forget();
    EXPECT_EQ(WexoEngine::startLocalVideoDevice(camera, 1, false), canvas);
    EXPECT_EQ(logged("WexoEngine startLocalVideoDevice 0"), 1u);
    EXPECT_FALSE(device->cameraOpen());
    EXPECT_FALSE(device->getCanvasByRenderId(camera->cameraId));
    EXPECT_EQ(WexoEngine::setCameraFocus(0.5f, 0.5f), 7);
    // Stopped already: no canvas to give.
    EXPECT_FALSE(WexoEngine::startLocalVideoDevice(camera, 1, false));
    EXPECT_FALSE(device->cameraOpen());
}

} // namespace wexo_engine_facade_test
