// The channel over the media device and a bridge whose conference calls are
// recorded: creation and release, the join's parameters and the token kept
// out of the log, a failed join call, the method results by state, entering
// joined and idle, the camera binding, and the screen share on the broadcast
// and in-app paths with its announcement and the shared screen's canvas.
#include "public_api/wexo_channel.h"

#include "platform/datadir/data_dir.h"
#include "public_api/wexo_engine.h"
#include "public_api/wexo_json.h"
#include "public_api/wexo_video_canvas.h"
#include "public_api/ziz_engine.h"
#include "public_api/ziz_media_channel_engine.h"
#include "tests/public_api/conf_calls_recorder.h"
#include "tests/public_api/media_device_fixture.h"
#include "tests/support/test_support.h"
#include "zez/ios/zez_facade.h"
#include "util/zjson.h"
#include "zos/zos_osdep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace wexo_channel_test {

using namespace wexo::api;
using wexo::platform::MainQueue;

// Lines taken down under one lock.
struct Heard {
    // Takes the line by value and moves it in, so the caller's text is built before the lock is
    // held and the lock covers the append alone.
    void add(std::string line)
    {
        std::lock_guard<std::mutex> l(mu);
        lines.push_back(std::move(line));
    }
    // Swaps the list out under the lock, so each take answers the lines added since the last one,
    // in order of arrival. A check therefore also clears the ground for the next.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> l(mu);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::mutex mu;
    std::vector<std::string> lines;
};

// The conference calls made, one text each (the channel's and the facade's tests share the table).
using Calls = public_api_test::ConfCalls;

// The recorder is one object for the whole process, so lines left by an earlier test would show up
// here; SetUp resets it for that reason.
Calls &calls()
{
    return Calls::instance();
}

// A std::string made from a null pointer is undefined behaviour, so a null text is turned into a
// visible word the expected lines can name.
std::string s(const char *t)
{
    return t ? t : "NULL";
}

// Takes long long so that flags, enums and 64-bit results share one helper; a bool comes out as 1
// or 0.
std::string n(long long v)
{
    return std::to_string(v);
}

// The overload for optional texts: an absent one reads "NULL", which keeps it apart from an empty
// one.
std::string s(const WexoText &t)
{
    return t ? *t : "NULL";
}

// What the app's handler hears of the channel's own reports.
class Handler : public WexoEventHandler, public Heard {
public:
    // The mask names the same four events that are overridden below; an event added to one has to
    // be added to the other. Leaving has no override here, so it adds no line of its own.
    Handler() : WexoEventHandler(kOnSelfJoined | kOnSelfJoinStateChange | kOnChannelUpdate | kOnUserUpdate) {}
    void onSelfJoined(const WexoText &channelId, bool result, int64_t reason, const UserInfo &user) override
    {
        // Read "onSelfJoined r1 0 7 alice" as channel, failed, reason 7, own uid.
        add("onSelfJoined " + s(channelId) + " " + n(result) + " " + n(reason) + " " + s(user.uid));
    }
    void onSelfJoinStateChange(const WexoText &channelId, int64_t state, int64_t oldState) override
    {
        add("onSelfJoinStateChange " + s(channelId) + " " + n(state) + " " + n(oldState));
    }
    void onChannelUpdate(const WexoText &channelId, const ChannelInfo &info) override
    {
        // The three flags run together without spaces: "100" means local audio muted, local video
        // not muted, audio output off.
        add("onChannelUpdate " + s(channelId) + " " + n(info.muteLocalAudioStream) + n(info.muteLocalVideoStream) +
            n(info.audioOutput));
    }
    void onUserUpdate(const WexoText &channelId, const UserInfo &user) override
    {
        // The two publish flags run together, then the picture size: "11 2" is audio and video
        // both published at size 2.
        add("onUserUpdate " + s(channelId) + " " + s(user.uid) + " " + n(user.publishLocalAudio) +
            n(user.publishLocalVideo) + " " + n(user.pictureSize));
    }
};

// Each test gets the process channel, made for alice in room r1 over the base fixture's device,
// with its bridge replaced by one that records conference calls instead of making them. Tests
// drive the channel directly or through the engine's onNotify, then compare calls().take() for
// what went to the conference and handler->take() for what the app heard.
class Channel : public media_device_test::DeviceFixture {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Pdata_SetDir(dataDir.path().c_str()), 0);
        // Taken before the base set-up and put back after the base teardown, so the restored
        // factories are those from before the fixture touched anything.
        saved = zez::ios::Zez::factories();
        DeviceFixture::SetUp();
        calls().reset();
        rtc = std::make_shared<WexoEngine>();
        rtc->addCallback(handler);
        channel = WexoChannel::initWithToken(std::string("tok-secret-5"), std::string("alice"), std::string("r1"),
                                             rtc, device);
        ASSERT_TRUE(channel);
        // The channel is handed the address of a fixture member, so the bridge has to outlive it.
        // A channel created later in a test has its own bridge setting and needs this call again.
        channel->setBridge(&bridge);
    }
    // The order matters. The process channel is released first, then the test's reference; the
    // drain then delivers the reports still queued, so none reaches the next test. The media flag
    // is process-wide and entering joined sets it, so it is lowered by hand.
    void TearDown() override
    {
        WexoChannel::destroy();
        channel.reset();
        MainQueue::instance().drain();
        ZizEngine::shared().hasMediaChannel = false;
        DeviceFixture::TearDown();
        zez::ios::Zez::setFactories(saved);
        Pdata_SetDir(nullptr);
    }
    // Joined as the conference's member 77 with the own participant's audio and video.
    std::shared_ptr<WexoChannelParticipant> joinedAs(int32_t state)
    {
        // The fields are assigned directly instead of through setState, so no report is queued and
        // no media call is recorded. The state bits are 4 for video and 8 for audio: 12 publishes
        // both, 4 video alone, 0 nothing. The user id equals the channel's uid, which is what
        // makes this member selfParticipant.
        channel->confId = 77;
        channel->state = WexoChannel::kJoined;
        return channel->addJoinedMember(std::string("alice"), std::string("[username:alice@r]"), std::string("A"),
                                        state, 7);
    }
    // The broadcast start and stop of the framework's host side, recorded.
    void recordBroadcasts()
    {
        // Starts from a copy of the saved factories, so everything but the two screen share
        // entries stays as it was. TearDown undoes the change.
        auto f = saved;
        // Captures nothing and writes through the static recorder, so it can outlive this
        // function. The group goes through s() because it can be null.
        f.screenShareStart = [](const char *id, int, const char *group, const char *, bool) {
            return Calls::add(std::string("broadcastStart ") + id + " " + s(group));
        };
        f.screenShareStop = [] { return Calls::add("broadcastStop"); };
        zez::ios::Zez::setFactories(f);
    }

    wexo::test::TempDir dataDir;
    zez::ios::ZezFactories saved;
    // Declared before the channel and so destroyed after it, since the channel is given this
    // object's address.
    ZizMediaChannelEngine bridge{public_api_test::recordingConfCalls()};
    std::shared_ptr<WexoEngine> rtc;
    std::shared_ptr<Handler> handler = std::make_shared<Handler>();
    std::shared_ptr<WexoChannel> channel;
};

// The cases that run a camera (the measured calls' lock).
class ChannelCameras : public Channel {};

using Lines = std::vector<std::string>;

// Creation, reuse and release of the process channel. The fixture's own reference keeps the object
// alive past destroy(), which is how its fields can still be examined afterwards.
TEST_F(Channel, OneProcessChannelUntilDestroyed)
{
    EXPECT_EQ(WexoChannel::shared(), channel);
    EXPECT_EQ(channel->token, "tok-secret-5");
    EXPECT_TRUE(channel->channelInfo->audioOutput);
    EXPECT_EQ(channel->rtcEngine(), rtc);
    // Registered for the broadcast's begin and end.
    auto manager = device->screenSharingManager();
    ASSERT_TRUE(manager);
    // One copy is searched: begin() and end() taken from two separate callbacks() calls could
    // belong to different containers.
    const auto listed = manager->callbacks();
    EXPECT_NE(std::find(listed.begin(), listed.end(), channel), listed.end());
    // A second creation answers the same object with its ids.
    auto again = WexoChannel::initWithToken(std::string("t2"), std::string("bob"), std::string("r2"), rtc, device);
    // The arguments of the second call, bob and r2, are not taken over while a channel exists. The
    // "inited" line is logged at a real creation, hence once for two calls.
    EXPECT_EQ(again, channel);
    EXPECT_EQ(channel->uid, "alice");
    EXPECT_EQ(channel->channelId, "r1");
    EXPECT_EQ(log->count("WexoChannel inited"), 1u);

    // Releasing lets go of the media device and takes the channel off the screen sharing manager's
    // callbacks. The manager was fetched beforehand because the channel's device is gone after
    // this.
    WexoChannel::destroy();
    EXPECT_FALSE(WexoChannel::shared());
    EXPECT_FALSE(channel->mediaDevice);
    const auto after = manager->callbacks();
    EXPECT_EQ(std::find(after.begin(), after.end(), channel), after.end());
    // A second release with nothing left is harmless. Creation then starts from none, and without
    // an engine it answers null and logs, even though a device was given.
    WexoChannel::destroy();
    EXPECT_FALSE(WexoChannel::initWithToken(std::string("t"), std::string("u"), std::string("c"), nullptr, device));
    EXPECT_EQ(log->count("WexoChannel please pass in the WexoEngine object"), 1u);
}

TEST_F(Channel, JoinSendsTheConfigurationAndKeepsTheTokenOutOfTheLog)
{
    struct Case {
        // 0, 1 and 2 are sent as they are; anything outside that range, such as 5 or -1, is sent
        // as 2.
        int64_t maxResolution;
        int64_t sent;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 2}, {-1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxResolution);
        // Assigned directly because joinChannel answers 7 while a join is under way, and because
        // setState(kIdle) would also empty the token that is checked further down.
        channel->state = WexoChannel::kIdle;
        auto cfg = std::make_shared<WexoChannelConfig>();
        cfg->maxResolution = c.maxResolution;
        cfg->publishLocalVideo = false;
        cfg->volumeChangeNotify = true;
        ASSERT_EQ(channel->joinChannel(cfg), 0);
        EXPECT_EQ(calls().take(), Lines{"joinRoom 0 r1 alice 1"});
        // The parameters are kept apart from the recorded lines, so they can still be read after
        // take() has emptied those.
        JsonObj json = WexoJson::jsonToObj(calls().joinJson);
        ASSERT_TRUE(json) << calls().joinJson;
        EXPECT_EQ(Zjson_ObjectGetNumber(json.get(), "ZizConfQualityGradeKey"), c.sent);
        // The configuration switches video off, so bit 4 is missing: 3 | 8 = 11. With the defaults
        // both media bits are present and the same key holds 3 | 4 | 8 = 15.
        EXPECT_EQ(Zjson_ObjectGetNumber(json.get(), "ZizConfStateKey"), 3 | 8);
        EXPECT_EQ(channel->state, WexoChannel::kJoining);
        // This id is how notifications find their way to the channel: the tests that go through
        // onNotify send it as ZizConfIdKey.
        EXPECT_EQ(channel->confId, 0x2000005);
        EXPECT_TRUE(channel->volumeChangeNotify);
    }
    // The defaults of a nil configuration.
    channel->state = WexoChannel::kIdle;
    ASSERT_EQ(channel->joinChannel(nullptr), 0);
    // Drops the join line, which the loop has covered already, so that the refused join below can
    // be shown to record nothing.
    calls().take();
    JsonObj json = WexoJson::jsonToObj(calls().joinJson);
    ASSERT_TRUE(json);
    EXPECT_EQ(Zjson_ObjectGetNumber(json.get(), "ZizConfCapacityKey"), 16);
    EXPECT_EQ(Zjson_ObjectGetNumber(json.get(), "ZizConfQualityGradeKey"), 0);
    EXPECT_EQ(Zjson_ObjectGetNumber(json.get(), "ZizConfHbTimeKey"), 20);
    EXPECT_EQ(Zjson_ObjectGetNumber(json.get(), "ZizConfHbTimeoutKey"), 60);
    EXPECT_EQ(Zjson_ObjectGetNumber(json.get(), "ZizConfRoleKey"), 7);
    EXPECT_EQ(Zjson_ObjectGetNumber(json.get(), "ZizConfFpsKey"), 24);
    EXPECT_EQ(Zjson_ObjectGetNumber(json.get(), "ZizConfStateKey"), 15);
    EXPECT_STREQ(Zjson_ObjectGetString(json.get(), "ZizConfImageRatioKey"), "1.78");
    EXPECT_STREQ(Zjson_ObjectGetString(json.get(), "ZizConfPasswordKey"), "123456");
    EXPECT_STREQ(Zjson_ObjectGetString(json.get(), "ZizConfChannelTokenKey"), "tok-secret-5");
    // The last case had this switched on; a join without a configuration puts it back to off
    // instead of keeping the previous value.
    EXPECT_FALSE(channel->volumeChangeNotify);
    // Not again while joining.
    EXPECT_EQ(channel->joinChannel(nullptr), 7);
    EXPECT_TRUE(calls().take().empty());
    // Without a token none is sent.
    channel->state = WexoChannel::kIdle;
    channel->token = "";
    ASSERT_EQ(channel->joinChannel(nullptr), 0);
    json = WexoJson::jsonToObj(calls().joinJson);
    ASSERT_TRUE(json);
    EXPECT_FALSE(Zjson_ObjectGet(json.get(), "ZizConfChannelTokenKey"));

    // Eight joinChannel calls were made: five cases, the one without configuration, the refused
    // one and the last. Seven of them leave this line.
    EXPECT_EQ(log->count("WexoChannel joinChannel _channelId:r1 _uid:alice _token: ***"), 7u);
    // Searches every captured line, not just the join's. The join parameters carry the token, so
    // logging that JSON anywhere would be caught here.
    EXPECT_EQ(log->count("tok-secret-5"), 0u);
}

// The join call itself fails here, before any answer from the room. The app gets result 7 from
// joinChannel and one onSelfJoined with reason 7, but no state change, as it is never told of a
// joining state.
TEST_F(Channel, AFailedJoinCallIsReportedAndReleasesTheChannel)
{
    for (unsigned answer : {ZizMediaChannelEngine::kJoinFailed, ZizMediaChannelEngine::kJoinJoining}) {
        SCOPED_TRACE(answer);
        // In the first round this answers the channel SetUp made; in the second it makes a new
        // one, because the failed join released the first. That is why the bridge is set again.
        channel = WexoChannel::initWithToken(std::string("tk"), std::string("alice"), std::string("r1"), rtc, device);
        channel->setBridge(&bridge);
        calls().joinAnswer = answer;
        EXPECT_EQ(channel->joinChannel(nullptr), 7);
        EXPECT_EQ(channel->state, WexoChannel::kIdle);
        EXPECT_FALSE(WexoChannel::shared());
        // Heard through the main queue.
        EXPECT_TRUE(handler->take().empty());
        MainQueue::instance().drain();
        EXPECT_EQ(handler->take(), Lines{"onSelfJoined r1 0 7 alice"});
    }
    EXPECT_EQ(log->count("WexoLogError-(null):WexoChannel join function call failed"), 2u);
    // The next creation is a new channel with the new ids.
    auto next = WexoChannel::initWithToken(std::string("t3"), std::string("carol"), std::string("r3"), rtc, device);
    // The fixture still holds the old channel, so its address cannot be reused and comparing the
    // pointers does prove a new object.
    EXPECT_NE(next, channel);
    EXPECT_EQ(next->uid, "carol");
}

// The join call succeeds and the room refuses later by a notification. Reason 2602 reaches the app
// as 14; 1234 has no translation of its own and becomes 100.
TEST_F(Channel, JoinFailureReasonsReachTheAppAndReleaseTheChannel)
{
    struct Case {
        int reason;
        const char *heard;
    } cases[] = {{2602, "onSelfJoined r1 0 14 alice"}, {1234, "onSelfJoined r1 0 100 alice"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        channel = WexoChannel::initWithToken(std::string("tk"), std::string("alice"), std::string("r1"), rtc, device);
        channel->setBridge(&bridge);
        ASSERT_EQ(channel->joinChannel(nullptr), 0);
        // The channel is listed by hand, since joinChannel was called directly and not through the
        // engine. The refusal must take it off this list again.
        rtc->rtcChannels["r1"] = channel;
        // Delivers the joining report now, so the take after the notification holds the join's
        // outcome alone.
        MainQueue::instance().drain();
        EXPECT_EQ(handler->take(), Lines{"onSelfJoinStateChange r1 1 0"});
        rtc->onNotify("ZizConfJoinDidFailNotification", 0,
                      "{\"ZizConfIdKey\":" + n(0x2000005) + ",\"ZizConfReasonKey\":" + n(c.reason) + "}");
        // The join's outcome at once, the state report through the main queue.
        EXPECT_EQ(handler->take(), Lines{c.heard});
        EXPECT_EQ(channel->state, WexoChannel::kIdle);
        EXPECT_TRUE(rtc->rtcChannels.empty());
        EXPECT_FALSE(WexoChannel::shared());
        MainQueue::instance().drain();
        // The state report is from 1 to 0, joining to idle: a refused join does not pass through
        // joined.
        EXPECT_EQ(handler->take(), Lines{"onSelfJoinStateChange r1 0 1"});
    }
}

// Reports are queued by the calls and read the channel when they are delivered. Alice joins with
// audio alone (state 8) and Bob with both (12), so a change made after a report was queued can be
// told from the text.
TEST_F(Channel, ReportsReachTheAppThroughTheMainQueue)
{
    channel->state = WexoChannel::kJoining;
    channel->confId = 77;
    channel->addJoinedMember(std::string("alice"), std::string("alice"), std::string("A"), 8, 7);
    auto bob = channel->addJoinedMember(std::string("bob"), std::string("bob"), std::string("B"), 12, 0);
    // Goes through setState, unlike the assignment above, because entering joined is what applies
    // the audio output and queues the state report.
    channel->setState(WexoChannel::kJoined, true);
    EXPECT_EQ(channel->publishVideoStream(true), 0);
    EXPECT_EQ(channel->muteLocalAudioStream(true), 0);
    EXPECT_EQ(channel->enableAudioOutput(false), 0);
    EXPECT_EQ(channel->requestVideo(bob, 2), 0);
    EXPECT_EQ(channel->subscribeParticipantAudio(bob, true), 0);
    // Nothing is heard while the app's calls are still running; all of it waits for the drain.
    EXPECT_TRUE(handler->take().empty());
    MainQueue::instance().drain();
    // Trace the first line: when it was queued nothing was muted and the output was on, yet it
    // reads 100 because the mute and the output switch came before delivery. Alice reads 11 in the
    // same way, her video having been published after the join, and a muted microphone still
    // counts as published audio.
    EXPECT_EQ(handler->take(), (Lines{
                                   // The summary as it is when the report is delivered.
                                   "onChannelUpdate r1 100", // the output applied at the join
                                   "onSelfJoinStateChange r1 2 1",
                                   "onUserUpdate r1 alice 11 0",
                                   "onChannelUpdate r1 100",
                                   "onUserUpdate r1 alice 11 0",
                                   "onChannelUpdate r1 100",
                                   "onUserUpdate r1 bob 11 2",
                                   "onUserUpdate r1 bob 11 2",
                               }));
    // Once idle, the state report only: the others are dropped as out of state.
    channel->setState(WexoChannel::kIdle, true);
    // The result is not looked at; the point is that this call adds no report to the queue's
    // output once the channel is idle.
    channel->publishVideoStream(false);
    MainQueue::instance().drain();
    EXPECT_EQ(handler->take(), Lines{"onSelfJoinStateChange r1 0 2"});
}

// The app's calls on another thread while the routing adds and removes members: the
// engine's mutex keeps the list and the channel's fields whole.
TEST_F(Channel, CallsFromAnotherThreadBesideTheRouting)
{
    auto self = joinedAs(12);
    // Replaces the 77 set by joinedAs. The id and the number 9 must match the head of the
    // notifications below, or the engine would not route them to this channel.
    channel->confId = 0x2000005;
    channel->channelNumber = 9;
    rtc->rtcChannels["r1"] = channel;
    auto bob = channel->addJoinedMember(std::string("bob"), std::string("bob"), std::string("B"), 12, 0);
    const std::string head = "{\"ZizConfIdKey\":" + n(0x2000005) + ",\"ZizConfNumberKey\":9,";
    // Atomic because both are shared between the threads: this one raises the stop flag, the app
    // thread counts the failures.
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    // The OS layer's environment is made on one thread before another uses it, as the client's
    // start does: made by both threads' first JSON at once, one could get no memory or crash.
    ASSERT_TRUE(Zos_OsenvLocateNew());
    // The app's loop is bounded: spinning on the engine's mutex it can starve the routing
    // (a mutex is not fair) while every call it makes is recorded.
    std::thread app([&] {
        // Stops at the flag or after 20000 rounds, whichever comes first, so the test ends even if
        // this thread keeps winning the mutex.
        for (int i = 0; !done && i < 20000; ++i) {
            // The sizes cycle through 0 to 4, and audio is switched on in even rounds and off in
            // odd ones. Bob sends video and the channel stays joined, so every call is expected to
            // answer 0. When the first fails the second is skipped, and the round counts once.
            if (channel->requestVideo(bob, i % 5) != 0 || channel->publishAudioStream(i % 2 == 0) != 0)
                refused++;
            channel->getSelfUser();
            // Held for the whole walk: the routing adds and removes carol meanwhile, and a list
            // changed in the middle of the loop would leave its iterator invalid. It is released
            // at the end of each round, which gives the routing its turn.
            auto l = channel->lock();
            for (const auto &p : channel->getParticipants())
                if (!p || !p->userId)
                    refused++;
        }
    });
    // Each round adds carol and removes her again, so the list grows and shrinks 300 times under
    // the app's calls and ends as it began.
    for (int i = 0; i < 300; ++i) {
        rtc->onNotify("ZizConfJoinedNotification", 0,
                      head + "\"ZizConfUserUriKey\":\"carol\",\"ZizConfStateKey\":12,\"ZizConfRoleKey\":0}");
        rtc->onNotify("ZizConfLeavedNotification", 0, head + "\"ZizConfUserUriKey\":\"carol\"}");
        // Delivers what both threads have queued, on this thread, while the app thread goes on
        // calling.
        MainQueue::instance().drain();
    }
    // The flag goes up before the join, otherwise this would wait for the loop's full bound. The
    // thread uses this function's locals by reference, so it must have ended before they go.
    done = true;
    app.join();
    // Reports queued after the last round's drain are delivered before the checks.
    MainQueue::instance().drain();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(log->count("WexoEngine User joins carol"), 300u);
    EXPECT_EQ(log->count("WexoEngine user carol leave"), 300u);
    EXPECT_FALSE(channel->getParticipant("carol"));
    // Alice and Bob remain, and the own participant is still the same object.
    EXPECT_EQ(channel->getParticipants().size(), 2u);
    EXPECT_EQ(channel->selfParticipant, self);
    // Drops the engine's reference to the channel, so the teardown is not left with one held by
    // the list.
    rtc->rtcChannels.clear();
}

// One table of results over five situations, followed by what a failed request does to the flags,
// the statistics, and the exact request behind each method.
TEST_F(Channel, ResultsByState)
{
    struct Row {
        const char *what;
        int64_t idle, joining, joinedNoSelf, joined, joinedFailing;
    };
    // Bob is looked up at each call because every column rebuilds the list. An unknown name
    // answers -1, which no row expects, so a misspelt row fails.
    auto run = [&](const std::string &what) -> int64_t {
        auto bob = channel->getParticipant("bob");
        if (what == "publishAudio")
            return channel->publishAudioStream(true);
        if (what == "publishVideo")
            return channel->publishVideoStream(true);
        if (what == "muteAudio")
            return channel->muteLocalAudioStream(true);
        if (what == "audioOutput")
            return channel->enableAudioOutput(false);
        if (what == "send")
            return channel->sendMessage(std::string("hi"), std::nullopt);
        if (what == "sendEmpty")
            return channel->sendMessage(std::string(""), std::string("bob"));
        if (what == "subscribe")
            return channel->subscribeParticipantAudio(bob, false);
        if (what == "subscribeNil")
            return channel->subscribeParticipantAudio(nullptr, false);
        if (what == "requestVideo")
            return channel->requestVideo(bob, 4);
        if (what == "leave")
            return channel->leaveChannel();
        if (what == "screenShare")
            return channel->screenShare(false);
        return -1;
    };
    // Some rows need a second look. Publishing audio and muting answer 0 before the join although
    // nothing is sent. The audio output answers 3 where the other media calls answer 7.
    // sendMessage checks the state before the text, so an empty one gives 3 when idle and 2 when
    // joined. A subscription answers 0 even if the conference refuses it. Leaving does not change
    // the state at once, which is why screenShare after it still finds the channel joined.
    const Row rows[] = {
        {"publishAudio", 0, 0, 7, 0, 7}, {"publishVideo", 3, 3, 7, 0, 7},   {"muteAudio", 0, 0, 7, 0, 7},
        {"audioOutput", 7, 7, 3, 0, 3},  {"send", 3, 3, 0, 0, 7},           {"sendEmpty", 3, 3, 2, 2, 2},
        {"subscribe", 3, 3, 0, 0, 0},    {"subscribeNil", 3, 3, 7, 7, 7},   {"requestVideo", 3, 3, 0, 0, 7},
        {"leave", 7, 0, 0, 0, 7},        {"screenShare", 3, 3, 0, 0, 7},
    };
    // The order is used twice: as the index into want[] and by the test for columns that have an
    // own participant. It has to match the fields of Row.
    enum { kIdleCol, kJoiningCol, kNoSelfCol, kJoinedCol, kFailingCol };
    for (int col = kIdleCol; col <= kFailingCol; ++col) {
        // List and own participant are cleared separately, as emptying the list alone would leave
        // the previous column's selfParticipant in place.
        channel->participants.clear();
        channel->selfParticipant = nullptr;
        channel->confId = 77;
        channel->addJoinedMember(std::string("bob"), std::string("bob"), std::string("B"), 12, 0);
        channel->state = col == kIdleCol ? WexoChannel::kIdle : col == kJoiningCol ? WexoChannel::kJoining
                                                                                    : WexoChannel::kJoined;
        // The columns before this one go without an own participant; that is the difference
        // between joinedNoSelf and joined.
        if (col >= kJoinedCol)
            joinedAs(12);
        // An answer of 1 makes the recorded calls report failure, while the channel's own checks
        // still pass.
        calls().answer = col == kFailingCol ? 1 : 0;
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + " in column " + n(col));
            const int64_t want[] = {r.idle, r.joining, r.joinedNoSelf, r.joined, r.joinedFailing};
            EXPECT_EQ(run(r.what), want[col]);
        }
        const Lines made = calls().take();
        // Calls only where the state lets them through.
        if (col == kIdleCol) {
            // Covers the rows that answered 0 while idle as well: they succeeded without a
            // request.
            EXPECT_EQ(made, Lines{});
        }
        if (col == kJoiningCol) {
            // Of all the rows, leaving is the one that reaches the conference while the join is
            // pending.
            EXPECT_EQ(made, Lines{"leave 77"});
        }
    }
    // A failed media request leaves the flags as they were; a failed subscription still sets its flag.
    auto bob = channel->getParticipant("bob");
    *channel->channelInfo = ChannelInfo{};
    channel->selfParticipant->audio = channel->selfParticipant->video = false;
    bob->audioSubscribe = false;
    EXPECT_EQ(channel->publishAudioStream(true), 7);
    // Asks for false on purpose: a success would set muteLocalVideoStream, so that flag staying
    // down shows the refusal was respected.
    EXPECT_EQ(channel->publishVideoStream(false), 7);
    EXPECT_EQ(channel->muteLocalAudioStream(true), 7);
    EXPECT_EQ(channel->enableAudioOutput(false), 3);
    EXPECT_EQ(channel->subscribeParticipantAudio(bob, true), 0);
    EXPECT_FALSE(channel->channelInfo->muteLocalAudioStream || channel->channelInfo->muteLocalVideoStream);
    EXPECT_TRUE(channel->channelInfo->audioOutput);
    EXPECT_FALSE(channel->selfParticipant->audio || channel->selfParticipant->video);
    EXPECT_TRUE(bob->audioSubscribe);
    // Statistics: the conference's for every participant, nothing while not joined.
    calls().take();
    EXPECT_EQ(channel->getStatistics(), "{\"Participants\":[]}");
    // Compares the last recorded call alone.
    EXPECT_EQ(calls().take().back(), "getStatistics 77 ZizConfStsParticipant alice");
    channel->state = WexoChannel::kJoining;
    // An empty text and no call at all, where the joined channel gave an object even with no
    // participants in it.
    EXPECT_EQ(channel->getStatistics(), "");
    EXPECT_TRUE(calls().take().empty());

    // The joined column's requests, in order.
    channel->state = WexoChannel::kJoined;
    calls().answer = 0;
    EXPECT_EQ(channel->publishAudioStream(false), 0);
    EXPECT_EQ(channel->publishVideoStream(false), 0);
    EXPECT_EQ(channel->muteLocalAudioStream(true), 0);
    EXPECT_EQ(channel->enableAudioOutput(false), 0);
    EXPECT_EQ(channel->sendMessage(std::string("hi all"), std::string("")), 0);
    EXPECT_EQ(channel->subscribeParticipantAudio(bob, true), 0);
    EXPECT_EQ(channel->requestVideo(bob, 4), 0);
    EXPECT_EQ(channel->requestVideo(bob, 5), 0);
    EXPECT_TRUE(channel->requestScreenVideo(std::string("scr"), 0));
    channel->enableSelfVideoRatio(true, 0.5f);
    // Each line belongs to one call above, in the same order. Switching off audio and video sends
    // the bits 8 and 4. Size 4 becomes 576 by 1024; size 5 lies outside the range and is asked for
    // as 0 by 0, the same request as size 0 for the screen.
    EXPECT_EQ(calls().take(), (Lines{
                                  "stopSend 77 8",
                                  "stopSend 77 4",
                                  "setMicMute 77 1",
                                  "subscribeAudio 77 0",
                                  "sendText 77 NULL hi all",
                                  "subscribeUserAudio 77 bob 1",
                                  "command 77 ZizConfCmdRequestVideoX "
                                  "{\"ZizConfUserUriKey\":\"bob\",\"ZizConfPictureHeightKey\":576,"
                                  "\"ZizConfPictureWidthKey\":1024}",
                                  "command 77 ZizConfCmdRequestVideoX "
                                  "{\"ZizConfUserUriKey\":\"bob\",\"ZizConfPictureHeightKey\":0,"
                                  "\"ZizConfPictureWidthKey\":0}",
                                  "command 77 ZizConfCmdRequestVideoX "
                                  "{\"ZizConfUserUriKey\":\"scr\",\"ZizConfPictureHeightKey\":0,"
                                  "\"ZizConfPictureWidthKey\":0}",
                                  "setAdaptiveAspect 77 1 0.500000",
                              }));
    EXPECT_FALSE(channel->selfParticipant->audio);
    EXPECT_FALSE(channel->selfParticipant->video);
    EXPECT_TRUE(channel->channelInfo->muteLocalVideoStream);
    EXPECT_TRUE(channel->channelInfo->muteLocalAudioStream);
    EXPECT_FALSE(channel->channelInfo->audioOutput);
    EXPECT_TRUE(bob->audioSubscribe);
    // The size is stored as the app gave it, 5, although the request sent for it was 0 by 0.
    EXPECT_EQ(bob->pictureSize, 5);
    // Message texts stay out of the info lines.
    EXPECT_EQ(log->count("WexoLogDebug-(null):WexoChannel sendMessage success confId:77 touserId: content:hi all"), 1u);
    EXPECT_EQ(log->count("WexoLogInfo-(null):WexoChannel sendMessage success"), 0u);
}

// What setState(kJoined) starts, by the own member's media bits: sending if there are any, then
// the audio output, then the camera if bit 4 is set. State 0 still subscribes to the others' audio
// and starts the audio device.
TEST_F(ChannelCameras, EnteringJoinedStartsWhatTheOwnMemberPublishes)
{
    struct Case {
        int32_t state;
        const char *send; // nullptr: none
        bool camera;
    } cases[] = {
        {12, "startSend 77 12", true}, {4, "startSend 77 4", true}, {8, "startSend 77 8", false}, {0, nullptr, false}};
    // The camera has to be open beforehand, since the join binds an open camera and a closed one
    // would give no setVideoCapture line. Its id is copied for the comparison.
    ASSERT_TRUE(device->startCamera());
    const std::string cameraId = *device->camera()->cameraId;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        channel->participants.clear();
        joinedAs(c.state);
        // joinedAs has put the state at joined; it is moved back so that setState sees a real
        // change.
        channel->state = WexoChannel::kJoining;
        channel->setState(WexoChannel::kJoined, true);
        Lines want;
        if (c.send)
            want.push_back(c.send);
        want.push_back("subscribeAudio 77 1");
        if (c.camera)
            want.push_back("setVideoCapture 77 " + cameraId);
        EXPECT_EQ(calls().take(), want);
        EXPECT_TRUE(device->audioStart());
        EXPECT_TRUE(ZizEngine::shared().hasMediaChannel.load());
        // Entering a state the channel is already in does nothing, so sending and capture are not
        // started twice.
        channel->setState(WexoChannel::kJoined, true);
        EXPECT_TRUE(calls().take().empty());
    }
    // An output switched off before the join takes effect at it.
    channel->state = WexoChannel::kJoining;
    // Answers 7 and leaves the summary alone, yet the wish is remembered until the join. The own
    // member is the last case's, with state 0, which is why the join below records just the
    // subscription.
    EXPECT_EQ(channel->enableAudioOutput(false), 7);
    EXPECT_TRUE(channel->channelInfo->audioOutput);
    channel->setState(WexoChannel::kJoined, true);
    EXPECT_EQ(calls().take(), Lines{"subscribeAudio 77 0"});
    EXPECT_FALSE(channel->channelInfo->audioOutput);
    // Later joins follow the channel's summary again.
    channel->state = WexoChannel::kJoining;
    channel->setState(WexoChannel::kJoined, true);
    EXPECT_EQ(calls().take(), Lines{"subscribeAudio 77 0"});
}

// The three conditions for binding are left out one at a time: an open camera, own video, and the
// joined state. One check after all three shows that none of them reached the conference.
TEST_F(ChannelCameras, CameraBinding)
{
    auto self = joinedAs(4);
    channel->bindCameraIfNeed(); // nothing open
    self->video = false;
    ASSERT_TRUE(device->startCamera());
    channel->bindCameraIfNeed(); // no own video
    self->video = true;
    channel->state = WexoChannel::kJoining;
    channel->bindCameraIfNeed(); // not joined
    EXPECT_TRUE(calls().take().empty());
    channel->state = WexoChannel::kJoined;
    channel->bindCameraIfNeed();
    EXPECT_EQ(calls().take(), Lines{"setVideoCapture 77 " + *device->camera()->cameraId});
    // The app's video file comes before the camera.
    ASSERT_EQ(device->startVideoFile(), 0);
    EXPECT_EQ(channel->publishVideoStream(true), 0);
    // The camera is still open here, and the file's id is bound all the same.
    EXPECT_EQ(calls().take(), (Lines{"startSend 77 4", std::string("setVideoCapture 77 ") + WexoMediaDevice::kVideoFileId}));
    device->stopVideoFile();
    device->stopCamera();
}

// Entering idle clears this channel's data in both rounds, while the shared device is stopped in
// the second alone, when no other channel is listed that may still need it.
TEST_F(ChannelCameras, EnteringIdleStopsTheChannelsMediaUnlessAnotherChannelIsListed)
{
    // With the other channel first, the media is seen to keep running; the second round then sees
    // it stop.
    for (bool other : {true, false}) {
        SCOPED_TRACE(other);
        // Uses make() because initWithToken would answer the process channel again instead of a
        // second one.
        if (other)
            rtc->rtcChannels["r2"] = WexoChannel::make(std::string(""), std::string("u"), std::string("r2"), device);
        else
            rtc->rtcChannels.clear();
        auto self = joinedAs(12);
        auto bob = channel->addJoinedMember(std::string("bob"), std::string("bob"), std::string("B"), 12, 0);
        ASSERT_TRUE(bob->startVideo(0, 1));
        ASSERT_TRUE(self->startVideo(0, 1));
        ASSERT_EQ(device->startVideoFile(), 0);
        ASSERT_TRUE(device->startAudio());
        // Every field is given a value first, so that the checks below can tell the cleared ones
        // from those left alone.
        channel->channelNumber = 9;
        channel->deliveryUri = "cdn";
        channel->sessionId = "sid";
        channel->channelUri = "uri";
        channel->title = "T";
        channel->screenUserId = "bob";
        channel->screenRenderId = "scr";
        ZizEngine::shared().hasMediaChannel = true;
        // Drops the video request made when Bob's canvas was started.
        calls().take();
        channel->setState(WexoChannel::kIdle, true);
        EXPECT_EQ(channel->token, "");
        EXPECT_EQ(channel->channelNumber, -1);
        EXPECT_EQ(channel->deliveryUri, "");
        EXPECT_EQ(channel->sessionId, "");
        EXPECT_EQ(channel->channelUri, "");
        EXPECT_EQ(channel->screenUserId, "");
        EXPECT_EQ(channel->screenRenderId, "");
        // The title, the conference id and the own participant outlive the leave; the other
        // identifiers, the number and the member list do not.
        EXPECT_EQ(channel->title, "T");
        EXPECT_EQ(channel->confId, 77);
        EXPECT_TRUE(channel->participants.empty());
        EXPECT_EQ(channel->selfParticipant, self);
        // The others' canvases stop; the own preview stays.
        EXPECT_FALSE(bob->videoCanvas());
        EXPECT_TRUE(self->videoCanvas());
        // Audio, video file and the process-wide flag all follow the same rule: still on if
        // another channel is listed, off if not.
        EXPECT_EQ(device->audioStart(), other);
        EXPECT_EQ(device->videoFileOpen(), other);
        EXPECT_EQ(ZizEngine::shared().hasMediaChannel.load(), other);
        // The own preview survives idle, and in the first round so do the file and the audio, so
        // they are stopped here and the next round starts from nothing. The token is given back
        // because idle emptied it and the next round checks that again.
        self->stopVideo();
        device->stopVideoFile();
        device->stopAudio();
        channel->token = "tok";
    }
    rtc->rtcChannels.clear();
}

// On the broadcast path, switching the share on merely starts the system's broadcast. The room is
// told when onBroadcastBegin arrives and told again when the broadcast closes.
TEST_F(Channel, BroadcastShareWaitsForTheBroadcastToBegin)
{
    recordBroadcasts();
    auto self = joinedAs(12);
    // This version selects the broadcast path; the 13.0, 13.0.1 and 11.4 of the next test take the
    // in-app one.
    Papp_SetOsVersion("16.4");
    // Both ids missing: logged, and the capture still tried (the framework refuses it).
    EXPECT_EQ(channel->enableScreenShare(true, std::nullopt, std::nullopt), 7);
    EXPECT_EQ(log->count("WexoChannel enableScreenShare outside app without appGroupId"), 1u);
    EXPECT_EQ(log->count("WexoChannel enableScreenShare outside app without preferredExtension"), 1u);
    EXPECT_EQ(log->count("WexoMediaDevice enableScreenCapture systemVersion=16.4"), 1u);
    EXPECT_EQ(log->count("WexoLogError-(null):WexoChannel enableScreenShare true enableScreenCapture fail"), 1u);
    EXPECT_EQ(channel->enableScreenShare(true, std::string("group.x"), std::string("ext")), 0);
    const std::string capture = WexoMediaDevice::kScreenCaptureVideoFileId;
    // One line and no announcement yet, although the call has already answered 0.
    EXPECT_EQ(calls().take(), Lines{"broadcastStart " + capture + " group.x"});
    // The announcement comes with the broadcast.
    channel->onBroadcastBegin();
    // The capture is set before the sharing user is named, so a refused capture leaves no one
    // announced.
    EXPECT_EQ(calls().take(), (Lines{"setScreenCapture 77 " + capture, "setScreenUser 77 alice NULL"}));
    // Set by hand, as no room notification arrives in this test; closing then withdraws the sharer
    // by sending NULL.
    channel->screenUserId = "alice";
    channel->onBroadcastClosed();
    EXPECT_EQ(calls().take(), Lines{"setScreenUser 77 NULL NULL"});

    // A refused announcement stops the capture again.
    calls().captureAnswer = 1;
    EXPECT_EQ(channel->enableScreenShare(true, std::string("group.x"), std::string("ext")), 0);
    calls().take();
    channel->onBroadcastBegin();
    // The first call is refused, so setScreenUser is not made, and the broadcast that is already
    // running is stopped.
    EXPECT_EQ(calls().take(), (Lines{"setScreenCapture 77 " + capture, "broadcastStop"}));
    EXPECT_EQ(log->count("WexoLogError-(null):WexoChannel turn on screen sharing failed"), 1u);
    EXPECT_FALSE(device->currentScreenCaptureId());
    calls().captureAnswer = 0;

    // Under the app's own control: no capture call, the share announced at once, the signals ignored.
    channel->setUseExternalScreenCaptureControl(true);
    EXPECT_EQ(channel->enableScreenShare(true, std::string("group.x"), std::string("ext")), 0);
    EXPECT_EQ(calls().take().size(), 2u);
    channel->onBroadcastBegin();
    channel->onBroadcastClosed();
    EXPECT_TRUE(calls().take().empty());
}

// Here the app's window is captured inside the process, so there is no broadcast to wait for and
// the announcement follows within the same call.
TEST_F(Channel, InAppShareOnThirteenZero)
{
    auto self = joinedAs(12);
    for (const char *os : {"13.0", "13.0.1", "11.4"}) {
        SCOPED_TRACE(os);
        Papp_SetOsVersion(os);
        EXPECT_EQ(channel->enableScreenShare(true, std::string("group.x"), std::string("ext")), 0);
        // The id is read while the capture runs, because it is gone once the share is switched
        // off.
        const auto window = device->currentScreenshareWindowId();
        ASSERT_TRUE(window);
        // Announced at once with the window being captured.
        EXPECT_EQ(calls().take(), (Lines{"setScreenCapture 77 " + *window, "setScreenUser 77 alice NULL"}));
        EXPECT_EQ(channel->enableScreenShare(false, std::nullopt, std::nullopt), 0);
        EXPECT_FALSE(device->currentScreenshareWindowId());
        EXPECT_EQ(calls().take(), Lines{"setScreenUser 77 NULL NULL"});
    }
    // The window share with its parameters; a refused announcement stops the capture.
    auto param = std::make_shared<ScreenShareParam>();
    param->bitrate = 800;
    param->frameRate = 15;
    // The overload with parameters; the version is still 11.4 from the loop. The two values travel
    // as JSON in the last argument, and the user is NULL here where the other overload names
    // alice.
    EXPECT_EQ(channel->enableScreenShare(true, param), 0);
    const auto window = device->currentScreenshareWindowId();
    ASSERT_TRUE(window);
    EXPECT_EQ(calls().take(), (Lines{"setScreenCapture 77 " + *window,
                                     "setScreenUser 77 NULL {\"ZizConfScreenVideoBitrateKey\":800,"
                                     "\"ZizConfScreenVideoFramerateKey\":15}"}));
    calls().answer = 1;
    // The capture starts before the conference is asked, so the refusal has to undo it: no window
    // may stay captured without the room knowing.
    EXPECT_EQ(channel->enableScreenShare(true, param), 7);
    EXPECT_FALSE(device->currentScreenshareWindowId());
    channel->state = WexoChannel::kJoining;
    // Both overloads check the state first and answer 3 while the join is pending.
    EXPECT_EQ(channel->enableScreenShare(true, param), 3);
    EXPECT_EQ(channel->enableScreenShare(true, std::nullopt, std::nullopt), 3);
}

// The canvas for the shared screen in three situations: no sharer, someone else, and the own user.
// screenUserId decides which applies.
TEST_F(Channel, SharedScreenCanvasOwnOrRemote)
{
    auto self = joinedAs(12);
    // Nobody shares: no canvas.
    EXPECT_FALSE(channel->startScreenShareVideo(0, 2));
    EXPECT_EQ(log->count("WexoLogError-(null):WexoChannel screenUserId is nulld"), 1u);
    // Stopping with nothing started is allowed and asks nothing of the room.
    channel->stopScreenShareVideo();
    EXPECT_TRUE(calls().take().empty());

    // Bob shares: his screen's video asked for at the size, again when it changes.
    channel->screenUserId = "bob";
    channel->screenRenderId = "[screen:bob]";
    auto canvas = channel->startScreenShareVideo(0, 2);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->videoSource(), "[screen:bob]");
    // The same size again gives the same canvas without a request; size 3 keeps the canvas and
    // sends one. The heights and widths are 144 and 256 times the size: 288 by 512 for 2, 432 by
    // 768 for 3.
    EXPECT_EQ(channel->startScreenShareVideo(0, 2), canvas);
    EXPECT_EQ(channel->startScreenShareVideo(0, 3), canvas);
    const std::string head = "command 77 ZizConfCmdRequestVideoX {\"ZizConfUserUriKey\":\"[screen:bob]\",";
    EXPECT_EQ(calls().take(), (Lines{head + "\"ZizConfPictureHeightKey\":288,\"ZizConfPictureWidthKey\":512}",
                                     head + "\"ZizConfPictureHeightKey\":432,\"ZizConfPictureWidthKey\":768}"}));
    channel->stopScreenShareVideo();
    // Stopping asks for 0 by 0 before the canvas is gone, so the screen's video is no longer sent
    // for nobody.
    EXPECT_EQ(calls().take(), Lines{head + "\"ZizConfPictureHeightKey\":0,\"ZizConfPictureWidthKey\":0}"});
    EXPECT_FALSE(device->getCanvasByRenderId(std::string("[screen:bob]")));

    // The own share: the local capture shown, nothing asked of the room.
    channel->screenUserId = "alice";
    channel->screenRenderId = "[screen:alice]";
    auto own = channel->startScreenShareVideo(1, 2);
    ASSERT_TRUE(own);
    // The source is the local capture's id and not screenRenderId, which is why no video request
    // is needed.
    EXPECT_EQ(own->videoSource(), WexoMediaDevice::kScreenCaptureVideoFileId);
    EXPECT_TRUE(calls().take().empty());
    channel->stopScreenShareVideo();
}

} // namespace wexo_channel_test
