// The channel against the local cloud service: alice's client in process, its
// notifications routed through the engine, bob scripted at the room engine and
// the media client's video requests recorded. Join (joining, then joined at the
// join-ok with the own member sending audio and video at the service), bob's
// video at sizes 4, 0 and 5 as the relay is asked for it, the leave (idle, the
// channel released), and a join the room refuses.
#include "public_api/wexo_channel.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/mainqueue/main_queue.h"
#include "public_api/wexo_engine.h"
#include "tests/ziz/ziz_conf_room_fixture.h"
#include "ziz/ziz_conf_media.h"

namespace wexo_channel_live_test {

using namespace wexo::api;
using wexo::platform::MainQueue;
using ziz_conf_fixture::Notes;
using Lines = std::vector<std::string>;

// Lines under one lock: the relay's video requests and the app's callbacks.
struct Seen {
    void add(std::string line)
    {
        std::lock_guard<std::mutex> l(mu);
        lines.push_back(std::move(line));
    }
    size_t size()
    {
        std::lock_guard<std::mutex> l(mu);
        return lines.size();
    }
    Lines take()
    {
        std::lock_guard<std::mutex> l(mu);
        Lines out;
        out.swap(lines);
        return out;
    }
    std::mutex mu;
    Lines lines;
};

Seen &relay()
{
    static Seen *s = new Seen;
    return *s;
}

int videoRequest(tvm_handle *, const char *id, int w, int h)
{
    relay().add(std::string(id) + " " + std::to_string(w) + "x" + std::to_string(h));
    return 0;
}

const Pirol::ZizConfMediaOps kMedia = {
    [](tvm_handle *, const void *, int, const char *) { return 0; },
    [](tvm_handle *, void *, Pirol::ZizConfShareDataCb) { return 0; },
    [](tvm_handle *, const char *) { return 0; },
    &videoRequest,
    [](Pirol::ZizConfPlayoutFilter) {},
};

std::string t(const WexoText &s)
{
    return s ? *s : "NULL";
}

// The app's handler: each callback with the own id as $SELF and whether it came through
// the main queue ("posted") or at once on the routing thread.
class Handler : public WexoEventHandler {
public:
    Handler()
        : WexoEventHandler(kOnSelfJoined | kOnSelfLeft | kOnSelfJoinStateChange | kOnChannelUpdate)
    {
    }
    void onSelfJoined(const WexoText &id, bool result, int64_t reason, const UserInfo &user) override
    {
        add("onSelfJoined " + t(id) + " " + std::to_string(result) + " " + std::to_string(reason) + " " + t(user.uid));
    }
    void onSelfLeft(const WexoText &id, int64_t reason) override
    {
        add("onSelfLeft " + t(id) + " " + std::to_string(reason));
    }
    void onSelfJoinStateChange(const WexoText &id, int64_t state, int64_t old) override
    {
        add("onSelfJoinStateChange " + t(id) + " " + std::to_string(state) + " " + std::to_string(old));
    }
    void onChannelUpdate(const WexoText &id, const ChannelInfo &info) override
    {
        add("onChannelUpdate " + t(id) + " " + t(info.screenUserId));
    }
    void add(std::string line)
    {
        for (size_t at; !self.empty() && (at = line.find(self)) != std::string::npos;)
            line.replace(at, self.size(), "$SELF");
        seen.add((draining ? "posted " : "") + line);
    }
    std::string self;
    bool draining = false;
    Seen seen;
};

std::shared_ptr<WexoEngine> g_engine; // the notifications' receiver

int routeNotify(const char *name, unsigned long cookie, const char *info)
{
    Notes::take(name, cookie, info);
    if (g_engine)
        g_engine->onNotify(name, static_cast<int>(cookie), info ? info : "");
    return 0;
}

class ChannelLive : public ziz_conf_room_fixture::ZizConfRoom {
protected:
    void beforeClient() override { Pirol::Ziz_ConfSetMediaOps(&kMedia); }
    void SetUp() override
    {
        ZizConfRoom::SetUp();
        relay().take();
        g_engine = rtc;
        rtc->addCallback(handler);
        handler->self = self;
        Ziz_CliCbSetNotify(&routeNotify);
    }
    void TearDown() override
    {
        Ziz_CliCbSetNotify(&Notes::take);
        WexoChannel::destroy();
        drain();
        g_engine = nullptr;
        ZizConfRoom::TearDown();
        Pirol::Ziz_ConfSetMediaOps(nullptr);
    }
    void drain()
    {
        handler->draining = true;
        MainQueue::instance().drain();
        handler->draining = false;
    }
    // Client notifications and main-queue reports until `done`.
    template <typename P> bool until(P done)
    {
        return pumpUntil([&] {
            drain();
            return done();
        });
    }
    // A channel made and listed as the engine's join does it.
    std::shared_ptr<WexoChannel> joined(const std::string &room, int64_t *result)
    {
        auto c = WexoChannel::initWithToken(std::string("tok-live-3"), self, room, rtc, nullptr);
        *result = c ? c->joinChannel(nullptr) : -1;
        if (*result == 0)
            rtc->rtcChannels[room] = c;
        return c;
    }

    std::shared_ptr<WexoEngine> rtc = std::make_shared<WexoEngine>();
    std::shared_ptr<Handler> handler = std::make_shared<Handler>();
};

TEST_F(ChannelLive, JoinVideoRequestsAndLeave)
{
    engine().open("r1", "", "123456");
    int64_t result = -1;
    auto channel = joined("r1", &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(channel->state, WexoChannel::kJoining);
    ASSERT_TRUE(until([&] { return channel->state == WexoChannel::kJoined; }));
    ASSERT_TRUE(channel->selfParticipant);
    EXPECT_EQ(channel->getParticipants().size(), 1u);
    EXPECT_GT(channel->channelNumber, 0);
    // The own member sends audio and video at the service.
    Pirol::ZizConfPtr conf = Pirol::ZizConfMgr::Locate().FindConf(static_cast<ZizConfId>(channel->confId));
    ASSERT_TRUE(conf);
    EXPECT_TRUE(pumpUntil([&] { return (conf->members()[self].states & 12u) == 12u; }));
    ASSERT_TRUE(until([&] { return handler->seen.size() >= 5; }));
    EXPECT_EQ(handler->seen.take(), (Lines{
                                        "posted onSelfJoinStateChange r1 1 0",
                                        "onSelfJoined r1 1 0 $SELF",
                                        "onChannelUpdate r1 ",
                                        "posted onChannelUpdate r1 ", // the audio output applied at the join
                                        "posted onSelfJoinStateChange r1 2 1",
                                    }));

    // Bob, sending video, joins; his video at picture sizes 4, 0 and 5.
    svc.rooms().run("r1",
                    R"({"req":"join","room":{"psswrd":"123456"},"actor":{"bob":{"nick":"bob","role":4,"state":12}}})",
                    "bob");
    ASSERT_TRUE(until([&] { return channel->getParticipant("bob") != nullptr; }));
    auto bob = channel->getParticipant("bob");
    EXPECT_TRUE(bob->video);
    for (int64_t size : {4, 0, 5})
        EXPECT_EQ(channel->requestVideo(bob, size), 0) << size;
    ASSERT_TRUE(pumpUntil([&] { return relay().size() >= 3; }));
    EXPECT_EQ(relay().take(), (Lines{"bob 1024x576", "bob 0x0", "bob 0x0"}));
    EXPECT_EQ(channel->sendMessage(std::string("hi bob"), std::string("bob")), 0);
    EXPECT_TRUE(toldCount("r1", "bob", 1));

    // The leave: the state follows the room's report, and the channel goes.
    EXPECT_EQ(channel->leaveChannel(), 0);
    EXPECT_EQ(channel->state, WexoChannel::kJoined);
    ASSERT_TRUE(until([&] { return channel->state == WexoChannel::kIdle; }));
    EXPECT_FALSE(WexoChannel::shared());
    EXPECT_TRUE(rtc->rtcChannels.empty());
    EXPECT_EQ(channel->channelNumber, -1);
    EXPECT_TRUE(channel->participants.empty());
    EXPECT_EQ(channel->leaveChannel(), 7);
    drain();
    EXPECT_EQ(handler->seen.take(), (Lines{
                                        "onSelfLeft r1 0",
                                        "posted onSelfJoinStateChange r1 0 2",
                                    }));
}

// The join asks for the own member hidden and muted (state 15); the service forwards it in the
// join reply, so the own media starts with the join, with no request of the client's on itself.
TEST_F(ChannelLive, TheServiceForwardsTheOwnMemberAtTheJoin)
{
    engine().open("r1", "", "123456");
    int64_t result = -1;
    auto channel = joined("r1", &result);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(until([&] { return channel->state == WexoChannel::kJoined; }));
    Pirol::ZizConfPtr conf = Pirol::ZizConfMgr::Locate().FindConf(static_cast<ZizConfId>(channel->confId));
    ASSERT_TRUE(conf);
    // The table's states have bits 0 and 1 inverted: set, the video is shown and the audio heard.
    EXPECT_TRUE(pumpUntil([&] { return (conf->members()[self].states & 15u) == 15u; }));
    // The room client's first announcement of the own member, at the join reply, sends both.
    const Lines senders = tvm.calls("sender r1 " + self + " ");
    ASSERT_FALSE(senders.empty());
    EXPECT_EQ(senders.front().substr(senders.front().find(' ')), " 1 1");

    // Bob joins asking to be hidden and muted too: alice's table has him forwarded.
    svc.rooms().run("r1",
                    R"({"req":"join","room":{"psswrd":"123456"},"actor":{"bob":{"nick":"bob","role":4,"state":15}}})",
                    "bob");
    ASSERT_TRUE(until([&] { return channel->getParticipant("bob") != nullptr; }));
    EXPECT_TRUE(pumpUntil([&] { return (conf->members()["bob"].states & 15u) == 15u; }));
    EXPECT_EQ(channel->leaveChannel(), 0);
    ASSERT_TRUE(until([&] { return channel->state == WexoChannel::kIdle; }));
}

TEST_F(ChannelLive, ARefusedJoinReleasesTheChannel)
{
    int64_t result = -1;
    auto channel = joined("nowhere", &result);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(until([&] { return !WexoChannel::shared(); }));
    EXPECT_EQ(channel->state, WexoChannel::kIdle);
    EXPECT_TRUE(rtc->rtcChannels.empty());
    drain();
    // The room's reason (1999) is none the app knows: 100.
    EXPECT_EQ(handler->seen.take(), (Lines{
                                        "posted onSelfJoinStateChange nowhere 1 0",
                                        "onSelfJoined nowhere 0 100 $SELF",
                                        "posted onSelfJoinStateChange nowhere 0 1",
                                    }));
}

} // namespace wexo_channel_live_test
