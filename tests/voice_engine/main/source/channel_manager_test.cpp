// The channel table: ids lowest first, scoped access against deletion,
// refusals, and a stress run of readers against a creating and deleting
// thread (run under TSan by scripts/test-tsan mediaengine).
#include "voice_engine/main/source/channel_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"

namespace channel_manager_test {

namespace {

using ruvedor::voe::Channel;
using ruvedor::voe::ChannelManager;
using ruvedor::voe::ScopedChannel;
using wexo::test::waitFor;

// Stands in for a voice channel: the table only stores and deletes it.
struct FakeChannel {
    explicit FakeChannel(int32_t i) : id(i) {}
    std::atomic<int> magic{0x5eed};
    int32_t id;
};

class TestTable : public ChannelManager {
public:
    TestTable() : ChannelManager(7) {}
    ~TestTable() override
    {
        int32_t ids[32];
        int32_t n = 32;
        GetChannelIds(ids, n);
        for (int32_t i = 0; i < n; ++i)
            DestroyChannel(ids[i]);
    }
    std::atomic<int> failNext{0};
    std::atomic<int> live{0};

protected:
    void* NewItem(int32_t id) override
    {
        if (failNext.exchange(0))
            return nullptr;
        ++live;
        return new FakeChannel(id);
    }
    void DeleteItem(void* item) override
    {
        auto* c = static_cast<FakeChannel*>(item);
        c->magic = 0;
        --live;
        delete c;
    }
};

FakeChannel* fake(Channel* c) { return reinterpret_cast<FakeChannel*>(c); }

int32_t create(TestTable& t)
{
    int32_t id = 0;
    return t.CreateChannel(id) ? id : -1;
}

TEST(ChannelManager, IdsAreHandedOutLowestFirst)
{
    TestTable t;
    EXPECT_EQ(32, t.MaxNumOfChannels());
    for (int32_t i = 1; i <= 32; ++i)
        ASSERT_EQ(i, create(t));
    int32_t id = 5;
    EXPECT_FALSE(t.CreateChannel(id));
    EXPECT_EQ(-1, id);
    EXPECT_EQ(32, t.NumOfChannels());

    ASSERT_EQ(0, t.DestroyChannel(2));
    ASSERT_EQ(0, t.DestroyChannel(30));
    EXPECT_EQ(-1, t.DestroyChannel(2));
    EXPECT_EQ(-1, t.DestroyChannel(99));
    EXPECT_EQ(2, create(t));
    EXPECT_EQ(30, create(t));

    for (int32_t i = 4; i <= 32; ++i)
        ASSERT_EQ(0, t.DestroyChannel(i));
    int32_t ids[32] = {};
    int32_t n = 10;
    t.GetChannelIds(ids, n);
    ASSERT_EQ(3, n);
    EXPECT_EQ(1, ids[0]);
    EXPECT_EQ(2, ids[1]);
    EXPECT_EQ(3, ids[2]);

    // A failed creation gives its id back.
    t.failNext = 1;
    EXPECT_FALSE(t.CreateChannel(id));
    EXPECT_EQ(4, create(t));

    ScopedChannel all(t);
    void* it = nullptr;
    std::vector<int32_t> walked;
    for (Channel* c = all.GetFirstChannel(it); c; c = all.GetNextChannel(it))
        walked.push_back(fake(c)->id);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), walked);
}

// A lookup by id finds exactly the live channels: never a deleted one (its
// memory is gone), nor a failed creation's, nor an id outside 1-32.
TEST(ChannelManager, LookupByIdFindsOnlyLiveChannels)
{
    TestTable t;
    for (int32_t i = 1; i <= 32; ++i)
        ASSERT_EQ(i, create(t));
    for (int32_t id : {1, 7, 32})
        ASSERT_EQ(0, t.DestroyChannel(id));
    t.failNext = 1;
    int32_t failed = 0;
    ASSERT_FALSE(t.CreateChannel(failed)); // tried id 1 and gave it back
    ASSERT_EQ(1, create(t));
    auto check = [&t](const std::vector<int32_t>& gone) {
        for (int32_t id = -1; id <= 34; ++id) {
            ScopedChannel sc(t, id);
            const bool live = id >= 1 && id <= 32 && std::find(gone.begin(), gone.end(), id) == gone.end();
            ASSERT_EQ(live, sc.ChannelPtr() != nullptr) << "id " << id;
            if (live) {
                EXPECT_EQ(id, fake(sc.ChannelPtr())->id);
                EXPECT_EQ(0x5eed, fake(sc.ChannelPtr())->magic.load());
            }
        }
    };
    check({7, 32});
    ASSERT_EQ(7, create(t));
    ASSERT_EQ(32, create(t));
    check({});
}

TEST(ChannelManager, DeletionWaitsForOpenScopes)
{
    TestTable t;
    ASSERT_EQ(1, create(t));
    ASSERT_EQ(2, create(t));
    auto held = std::make_unique<ScopedChannel>(t, 1);
    ASSERT_NE(nullptr, held->ChannelPtr());
    auto snapshot = std::make_unique<ScopedChannel>(t);  // holds 1 and 2

    std::atomic<bool> done{false};
    std::thread deleter([&] {
        EXPECT_EQ(0, t.DestroyChannel(1));
        done = true;
    });
    // Closing: no new scope finds channel 1, and its id is not handed out again.
    ASSERT_TRUE(waitFor([&] { return ScopedChannel(t, 1).ChannelPtr() == nullptr; }));
    EXPECT_EQ(3, create(t));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(0x5eed, fake(held->ChannelPtr())->magic.load());

    // Deleting another channel does not wait for the scopes on channel 1.
    snapshot.reset();
    EXPECT_EQ(0, t.DestroyChannel(2));
    EXPECT_FALSE(done.load());

    held.reset();
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    deleter.join();
    EXPECT_EQ(1, create(t));
}

TEST(ChannelManager, NestedScopesDuringARemovalFinish)
{
    TestTable t;
    ASSERT_EQ(1, create(t));
    ASSERT_EQ(2, create(t));
    std::promise<void> outerHeld, removalPending, innerDone, releaseOuter;
    auto reader = std::async(std::launch::async, [&] {
        ScopedChannel outer(t, 1);
        EXPECT_NE(nullptr, outer.ChannelPtr());
        outerHeld.set_value();
        removalPending.get_future().wait();
        // Inner scopes while channel 1 is being removed: none of them blocks.
        {
            ScopedChannel again(t, 1);
            EXPECT_EQ(nullptr, again.ChannelPtr());
            ScopedChannel other(t, 2);
            EXPECT_NE(nullptr, other.ChannelPtr());
            ScopedChannel all(t);
            void* it = nullptr;
            EXPECT_EQ(2, fake(all.GetFirstChannel(it))->id);
        }
        innerDone.set_value();
        releaseOuter.get_future().wait();
    });
    outerHeld.get_future().wait();
    auto removal = std::async(std::launch::async, [&] { return t.DestroyChannel(1); });
    ASSERT_TRUE(waitFor([&] { return ScopedChannel(t, 1).ChannelPtr() == nullptr; }));
    removalPending.set_value();
    ASSERT_EQ(std::future_status::ready, innerDone.get_future().wait_for(std::chrono::seconds(20)));
    // The removal still waits for the outer scope.
    EXPECT_NE(std::future_status::ready, removal.wait_for(std::chrono::seconds(0)));
    releaseOuter.set_value();
    ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(20)));
    ASSERT_EQ(std::future_status::ready, removal.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(0, removal.get());
}

TEST(ChannelManager, AThreadCannotDeleteAChannelItHolds)
{
    wexo::test::apm::TraceLines lines;
    TestTable t;
    ASSERT_EQ(1, create(t));
    ASSERT_EQ(2, create(t));
    {
        ScopedChannel sc(t, 1);
        EXPECT_EQ(-1, t.DestroyChannel(1));
        EXPECT_EQ(0, t.DestroyChannel(2));  // not held: fine
    }
    {
        ScopedChannel all(t);
        EXPECT_EQ(-1, t.DestroyChannel(1));
    }
    EXPECT_EQ(0, t.DestroyChannel(1));
    EXPECT_EQ(0, t.live.load());
    const auto got = lines.drain();
    EXPECT_EQ(2u, lines.count(got, "RemoveItem(itemId=1) refused"));
}

TEST(ChannelManager, ReadersAgainstCreateAndDelete)
{
    TestTable t;
    std::atomic<bool> stop{false};
    std::atomic<long> found{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r)
        readers.emplace_back([&, r] {
            std::mt19937 rng(static_cast<unsigned>(r));
            while (!stop) {
                const int32_t id = static_cast<int32_t>(rng() % 32) + 1;
                ScopedChannel sc(t, id);
                if (FakeChannel* c = fake(sc.ChannelPtr())) {
                    ASSERT_EQ(0x5eed, c->magic.load());
                    ASSERT_EQ(id, c->id);
                    ++found;
                    if (rng() % 4 == 0) {
                        ScopedChannel nested(t, static_cast<int32_t>(rng() % 32) + 1);
                        if (FakeChannel* n = fake(nested.ChannelPtr())) {
                            ASSERT_EQ(0x5eed, n->magic.load());
                        }
                    }
                }
                if (rng() % 16 == 0) {
                    ScopedChannel all(t);
                    void* it = nullptr;
                    int32_t last = 0;
                    for (Channel* c = all.GetFirstChannel(it); c; c = all.GetNextChannel(it)) {
                        ASSERT_EQ(0x5eed, fake(c)->magic.load());
                        ASSERT_GT(fake(c)->id, last);
                        last = fake(c)->id;
                    }
                }
            }
        });

    std::mt19937 rng(99);
    // At least 20 rounds, and on until the readers found channels often.
    for (int round = 0; round < 20 || (found.load() < 1000 && round < 100000); ++round) {
        for (int32_t i = 1; i <= 32; ++i) {
            int32_t id = 0;
            ASSERT_TRUE(t.CreateChannel(id));
            ASSERT_EQ(i, id);
        }
        int32_t id = 0;
        ASSERT_FALSE(t.CreateChannel(id));
        // Delete a few and recreate: the lowest free id comes back first.
        for (int k = 0; k < 5; ++k) {
            const int32_t a = static_cast<int32_t>(rng() % 32) + 1;
            ASSERT_EQ(0, t.DestroyChannel(a));
            ASSERT_TRUE(t.CreateChannel(id));
            ASSERT_EQ(a, id);
        }
        std::vector<int32_t> order(32);
        for (int32_t i = 0; i < 32; ++i)
            order[static_cast<size_t>(i)] = i + 1;
        std::shuffle(order.begin(), order.end(), rng);
        for (int32_t i : order)
            ASSERT_EQ(0, t.DestroyChannel(i));
        ASSERT_EQ(0, t.NumOfChannels());
    }
    EXPECT_GE(found.load(), 1000);
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(0, t.live.load());
}

} // namespace

}  // namespace channel_manager_test
