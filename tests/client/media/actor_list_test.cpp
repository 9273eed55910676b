// The actor list: lookups, removal, the visitors' change reports, the
// network-state adjustment, the quality-event fan-out and the
// receive-quality report's size, entries and passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/media/actor_list.h"
#include "tests/client/media/stream_manager_fixture.h"
#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"

namespace actor_list_test {
namespace {

using tvmc::ActorList;
using tvmc::ActorPtr;
using Seen = std::vector<std::pair<std::string, int>>;

// Checks an ActorList through its public calls: which actor a lookup returns, what the visitors
// report, and how the receive-quality buffer is sized and filled. collect is the visitor handed to
// the list; its cookie is a Seen vector, to which it appends ids and values in the order they
// arrive. The visitors report a value once, so tests clear the vector and ask again to see that
// nothing repeats. The audio test moves the fake clock itself to let a level expire.
void collect(void *cookie, const char *id, int value)
{
    static_cast<Seen *>(cookie)->emplace_back(id, value);
}

class ActorListTest : public stream_manager_test::StreamManagerTest {
protected:
    void TearDown() override
    {
        // The list drops its actors before the base fixture takes down what they may still use.
        list.Clear();
        StreamManagerTest::TearDown();
    }
    wexo::test::FakeClock clock{800000};
    wexo::test::ClockDrive drive = clock.driveAll();
    ActorList list;
};

TEST_F(ActorListTest, LookupsAndRemoval)
{
    auto local = fenra::_SharedPtr<tvmc::LocalActor>::adopt(new tvmc::LocalActor("me"));
    list.AddActor("me", ActorPtr(local.get()));
    tvmc::RemoteActorPtr b = list.AddActor("bob"), c = list.AddActor("carol");
    EXPECT_EQ(list.AddActor("bob").get(), b.get()) << "the held actor";
    EXPECT_EQ(list.GetActor("bob").get(), b.get());
    // The one-argument form returns a remote actor, so it yields nothing for an id held by the
    // local one.
    EXPECT_FALSE(list.AddActor("me"));
    // An id already in the list keeps its actor: the one passed in is ignored and the size stays
    // 3.
    EXPECT_EQ(list.AddActor("me", ActorPtr(b.get())).get(), local.get());
    EXPECT_EQ(list.Size(), 3u);
    local->update("room", 1, false, false);
    // bob and carol share index 2, which gives the lookup by index two candidates.
    b->update("room", 2, false, false);
    c->update("room", 2, false, false);
    EXPECT_EQ(list.GetActor(2).get(), b.get()) << "the first in id order";
    EXPECT_EQ(list.GetActor(1).get(), local.get());
    EXPECT_FALSE(list.GetActor(9));
    EXPECT_FALSE(list.GetActor("dave"));
    EXPECT_FALSE(list.FindActorByStreamId(0));

    // No subscribed video: an unknown id or an unsubscribed remote counts one more.
    EXPECT_EQ(list.VideoSubCount("dave"), 1);
    EXPECT_EQ(list.VideoSubCount("me"), 0);
    b->Subscribe(2, 0, 3, false);
    EXPECT_EQ(list.VideoSubCount("bob"), 1);
    // The count is what it would be with the named actor included: bob is already subscribed and
    // stays at 1, while carol would come on top of him and gives 2.
    EXPECT_EQ(list.VideoSubCount("carol"), 2);

    b->SetScreen(true);
    list.SetSharer("room", ActorPtr(b.get()));
    ActorPtr sharer;
    ASSERT_TRUE(list.GetSharer("room", sharer));
    EXPECT_EQ(sharer.get(), b.get());
    EXPECT_EQ(list.RemoveActor("bob").get(), b.get());
    // Removing the actor that shares also ends the share, so no sharer is left behind for the
    // room.
    EXPECT_FALSE(list.GetSharer("room", sharer));
    EXPECT_FALSE(list.RemoveActor("bob"));
    EXPECT_EQ(list.Size(), 2u);
}

TEST_F(ActorListTest, AudioLevelVisitorReportsChangesOnly)
{
    tvmc::RemoteActorPtr b = list.AddActor("bob"), a = list.AddActor("alice");
    Seen seen;
    list.GetAudioLevel(&seen, collect);
    EXPECT_TRUE(seen.empty());
    // A lower byte is louder: 0 is reported as 100 and 64 as 50. alice comes first although bob
    // was added first, because the visit goes by id.
    b->SetAudioLevelByte(0);
    a->SetAudioLevelByte(64);
    list.GetAudioLevel(&seen, collect);
    EXPECT_EQ(seen, (Seen{{"alice", 50}, {"bob", 100}}));
    seen.clear();
    list.GetAudioLevel(&seen, collect);
    EXPECT_TRUE(seen.empty());
    // No new level arrives for 501 ms, so both fall back to 0, and that drop is itself reported as
    // a change.
    clock.advanceMs(501);
    list.GetAudioLevel(&seen, collect);
    EXPECT_EQ(seen, (Seen{{"alice", 0}, {"bob", 0}}));
}

TEST_F(ActorListTest, NetworkStateAdjustment)
{
    struct Case {
        int state;
        float quality;
        int shown;
    };
    // Quality pulls the state towards itself: 4.2 lifts 2 to 3, while 2.0 lowers 5 to 3 and 3 to
    // 2. Qualities of 0.0, 0.5 and 5.5 leave the state as given, but 1.0 still counts and lowers 3
    // to 2.
    const Case cases[] = {
        {2, 4.2f, 3}, {5, 2.0f, 3}, {3, 2.0f, 2}, {3, 0.5f, 3}, {0, 3.5f, 3}, {4, 3.5f, 4},
        {1, 3.0f, 1}, {4, 0.0f, 4}, {3, 1.0f, 2}, {5, 5.5f, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ActorList::AdjustNetState(c.state, c.quality), c.shown) << c.state << " at " << c.quality;
    EXPECT_STREQ(ActorList::NetStateName(3), "Normal");
    EXPECT_STREQ(ActorList::NetStateName(6), "Unknown");

    // Without readable media quality the states are shown as given, once.
    tvmc::StreamManager &sm = make();
    auto local = fenra::_SharedPtr<tvmc::LocalActor>::adopt(new tvmc::LocalActor("me"));
    list.AddActor("me", ActorPtr(local.get()));
    local->SetNetworkStatus(2, 0, 0);
    Seen seen;
    list.GetNetWorkStatus(&seen, collect);
    EXPECT_EQ(seen, (Seen{{"me", 2}}));
    tvmc::RemoteActorPtr b = list.AddActor("bob");
    b->SetStreamManager(&sm);
    b->SetNetworkStatus(4, 30, 1);
    seen.clear();
    list.GetNetWorkStatus(&seen, collect);
    // "me" is missing because its state has not changed since the previous visit.
    EXPECT_EQ(seen, (Seen{{"bob", 4}}));
    seen.clear();
    list.GetNetWorkStatus(&seen, collect);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ActorListTest, KelvraFanOutStopsAtTheFirstFailure)
{
    tvmc::RemoteActorPtr a = list.AddActor("a"), b = list.AddActor("b"), c = list.AddActor("c");
    EXPECT_EQ(ActorList().KelvraUnsubscribeEvent(this, 210), 0) << "an empty list";
    int calls = 0;
    auto cb = [](void *cookie, int32_t, const char *, int32_t) { ++*static_cast<int *>(cookie); };
    EXPECT_EQ(list.KelvraSetCallback(&calls, cb, false, false), 0);
    EXPECT_EQ(list.KelvraSubscribeEvent(&calls, 111), 0);
    // b no longer knows the cookie: the fan-out stops there and c keeps its subscription.
    b->Kelvra().KelvraSetCallback(&calls, nullptr, false, false);
    // The fan-out goes by id, so a is already unsubscribed when b fails.
    EXPECT_EQ(list.KelvraUnsubscribeEvent(&calls, 111), ActorList::kErrSubscribe);
    c->Subscribe(1, 0, 0, false);
    a->Subscribe(1, 0, 0, false);
    // Both subscribe after the failed fan-out, but only c still listens to 111, so there is one
    // call.
    EXPECT_EQ(calls, 1);
}

TEST_F(ActorListTest, ReceiveQualityReport)
{
    EXPECT_EQ(ActorList::ReportBufferSize(1), 0u);
    // Seven bytes for each actor but one: 4 actors need 3 * 7 = 21, a single one needs nothing.
    // 200 actors would need 1393 and are held to 1000.
    EXPECT_EQ(ActorList::ReportBufferSize(4), 21u);
    EXPECT_EQ(ActorList::ReportBufferSize(200), 1000u);
    // The passes that report are 1, 3, 5 and 7 times 1980. Even multiples such as 3960 do not, nor
    // does 9 times 1980 = 17820.
    for (uint32_t pass : {1980u, 5940u, 9900u, 13860u})
        EXPECT_TRUE(ActorList::ReportPass(pass));
    for (uint32_t pass : {0u, 33u, 3960u, 1979u, 17820u})
        EXPECT_FALSE(ActorList::ReportPass(pass));

    tvmc::StreamManager &sm = make();
    tvmc::ChannelManager channels{nullptr};
    channels.SetMediaProfile(&profile_);
    tvmc::ChannelPtr channel = channels.AddChannel("room", "x");
    std::vector<ActorPtr> actors;
    for (int i = 0; i < 200; ++i) {
        tvmc::RemoteActorPtr r = list.AddActor("r" + std::to_string(1000 + i));
        r->SetStreamManager(&sm);
        r->SetMediaProfile(&profile_);
        r->SetChannel(channel);
        r->update("room", 300 + i, false, true);
        r->Subscribe(2, 0, 5, false);
        actors.push_back(ActorPtr(r.get()));
    }
    std::vector<uint8_t> buffer(ActorList::ReportBufferSize(actors.size()));
    // More actors are passed than fit, so the result is the entry limit and not 200.
    EXPECT_EQ(list.BuildReport(actors, &profile_, buffer.data(), buffer.size()), ActorList::kReportEntries);
    // Entries: index big-endian first; the engine double's reports read as zeros.
    EXPECT_EQ(buffer[0], 300 >> 8);
    EXPECT_EQ(buffer[1], 300 & 0xFF);
    // Entry 141 starts at byte 987 and ends at 993, so it is the last whole one in 1000 bytes. Its
    // index 441 is stored as 1 and 185.
    EXPECT_EQ(buffer[141 * 7], (300 + 141) >> 8);
    EXPECT_EQ(buffer[141 * 7 + 1], (300 + 141) & 0xFF);
    EXPECT_EQ(buffer[3], 10) << "res MOS: 0 / area * 4 + 1";
    // The actors leave the list and the channel reference is dropped before the channel manager is
    // cleared, as the manager is local to this test.
    list.Clear();
    channel = tvmc::ChannelPtr();
    channels.Clear();
}

} // namespace
} // namespace actor_list_test
