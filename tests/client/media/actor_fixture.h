// The actors' test fixture: a local and a remote actor over the engine
// double, a server channel and the test clock, with their quality events
// and the local actor's packets collected.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/media/actor.h"
#include "client/media/channel_manager.h"
#include "tests/client/media/stream_manager_fixture.h"
#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"

namespace actor_test {

using stream_manager_test::dbl;
using tvmc::Actor;
using tvmc::StreamManager;
using tvmc::LocalActor;
using tvmc::RemoteActor;
using Levels = std::vector<uint8_t>;

// Puts a local and a remote actor on one stream manager, channel and profile, and records what
// they emit. Quality events reach Events through a static callback whose cookie is the Events
// object itself, and the local actor's packets reach Outlet, which keeps their sizes and flags but
// not their bytes. SetUp ends by discarding the engine calls made so far, so a test sees only its
// own. TearDown clears both actors before it lets go of the channel and empties the channel
// manager.
struct Events {
    std::mutex lock;
    std::vector<std::string> seen;
    // Renders an event as one string: code 337 with the text "type:15" becomes "337:type:15", and
    // a null text leaves the bare code, as in "338". The text is read by its length and needs no
    // terminator.
    static void cb(void *cookie, int32_t code, const char *text, int32_t len)
    {
        auto *self = static_cast<Events *>(cookie);
        std::lock_guard<std::mutex> hold(self->lock);
        self->seen.push_back(std::to_string(code) + (text ? ":" + std::string(text, len) : ""));
    }
    void watch(Actor &actor)
    {
        // The callback is registered before the subscriptions, which refer to it by the same
        // cookie.
        actor.Kelvra().KelvraSetCallback(this, cb, false, false);
        for (int code : {108, 109, 110, 111, 207, 208, 209, 210, 216, 218, 219, 337, 338, 341})
            actor.Kelvra().KelvraSubscribeEvent(this, code);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Swaps in an empty list under the lock, so an event is neither lost nor returned by two
        // calls.
        return std::exchange(seen, {});
    }
};

struct Outlet : tvmc::TranportMediaData {
    struct Packet {
        int kind, index, length;
        uint16_t flags;
        uint8_t flag;
    };
    std::vector<Packet> packets;
    int SendData(uint8_t kind, int index, const uint8_t *, int length, uint16_t flags, uint8_t extra) override
    {
        packets.push_back({kind, index, length, flags, extra});
        return 0;
    }
};

inline bool called(const std::vector<std::string> &calls, const std::string &call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

inline int countOf(const std::vector<std::string> &calls, const std::string &prefix)
{
    // rfind from position 0 can match only at the start, so a name in the middle of a call does
    // not count.
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string &c) { return c.rfind(prefix, 0) == 0; }));
}

class ActorTest : public stream_manager_test::StreamManagerTest {
protected:
    void SetUp() override
    {
        StreamManagerTest::SetUp();
        sm = &make();
        channels.SetMediaProfile(&profile);
        channel = channels.AddChannel("room", "A");
        local->SetStreamManager(sm);
        local->SetMediaProfile(&profile);
        local->SetChannel(channel);
        local->SetMediaDataCallback(&outlet);
        remote->SetStreamManager(sm);
        remote->SetMediaProfile(&profile);
        remote->SetChannel(channel);
        events.watch(*local);
        events.watch(*remote);
        dbl().take();
    }
    void TearDown() override
    {
        local->Clear();
        remote->Clear();
        local.reset();
        remote.reset();
        channel = tvmc::ChannelPtr();
        channels.Clear();
        StreamManagerTest::TearDown();
    }
    Levels request(uint16_t index, uint8_t type)
    {
        uint8_t l[4];
        channel->GetSvcLevelRequest(index, type, l);
        return Levels(l, l + 4);
    }

    wexo::test::FakeClock clock{500000};
    wexo::test::ClockDrive drive = clock.driveAll();
    plon::MediaProfile &profile = profile_;
    StreamManager *sm = nullptr;
    tvmc::ChannelManager channels{nullptr};
    tvmc::ChannelPtr channel;
    Outlet outlet;
    // Declared before the actors and so destroyed after them, as they are given its address as
    // cookie.
    Events events;
    fenra::_SharedPtr<LocalActor> local = fenra::_SharedPtr<LocalActor>::adopt(new LocalActor("alice"));
    fenra::_SharedPtr<RemoteActor> remote = fenra::_SharedPtr<RemoteActor>::adopt(new RemoteActor("bob"));
};

} // namespace actor_test
