// The stream manager's locks under concurrent use (run under ThreadSanitizer
// by scripts/test-tsan): two receive threads, mute, the statistics and
// playout readers and the quality-event fan-out at once on four threads and
// more; two managers opening and releasing one actor's channel at once.
#include <atomic>
#include <set>
#include <thread>

#include "tests/client/media/stream_manager_fixture.h"

namespace stream_manager_threads_test {
namespace {

using stream_manager_test::dbl;
using stream_manager_test::sendCb;
using stream_manager_test::StreamManagerTest;
using tvmc::StreamManager;

// Runs StreamManager from several threads at once and checks afterwards that the double's open
// channels match what the managers hold. Threads are first gathered at an atomic flag or counter,
// so that their calls overlap, and joined before the counts are compared. One test mixes
// receiving, muting, reading and event handling on one manager; the other has two managers race
// for one actor's channel.
void heard(void *cookie, int, const char *, int)
{
    static_cast<std::atomic<int> *>(cookie)->fetch_add(1);
}

// Counts playouts that arrive with an actor's name. A slot whose filter has lost its name adds
// nothing, and the final comparison then fails.
void played(void *cookie, const char *actor, uint8_t *, int, int, int)
{
    if (actor && actor[0] != '\0')
        static_cast<std::atomic<int> *>(cookie)->fetch_add(1);
}

class StreamManagerThreads : public StreamManagerTest {};

TEST_F(StreamManagerThreads, ReceiveMuteStatisticsAndFanOutAtOnce)
{
    StreamManager &m = make();
    std::atomic<int> events{0}, plays{0};
    m.SetPlayoutFilter(&plays, played);
    constexpr int kRounds = 2000;
    std::atomic<bool> go{false};
    // An actor keeps talking for seven packets before the next takes over. With offsets 0 and 3
    // the receivers start on ann and dan, and at packet 14 they are on cid and fay.
    auto receiver = [&](int offset) {
        while (!go.load())
            std::this_thread::yield();
        uint8_t rtp[20] = {0x80, 111};
        const char *actors[] = {"ann", "bob", "cid", "dan", "eve", "fay"};
        for (int i = 0; i < kRounds; ++i)
            m.onAudioReceived(actors[(i / 7 + offset) % 6], rtp, sizeof(rtp));
    };
    std::thread r1(receiver, 0), r2(receiver, 3);
    std::thread muter([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kRounds / 4; ++i) {
            m.setSpkMute(i % 2 == 0);
            m.setRxAnr(i % 3 != 0, 2);
        }
        // Leaves the speaker on, so that the playouts after the joins are not affected by the last
        // mute.
        m.setSpkMute(false);
    });
    std::thread reader([&] {
        while (!go.load())
            std::this_thread::yield();
        // 160 samples of two bytes are the 320 bytes passed on, 10 ms at 16000 Hz.
        int16_t samples[160] = {};
        for (int i = 0; i < kRounds; ++i) {
            m.AudioGetRecvStats("ann");
            m.GetAudioKelvraData("bob", 1, 2, 3);
            ST_MVC_SESSION_REPORT report{};
            m.AudioGetSesstionRecvStats("cid", &report);
            for (auto &s : m.slots())
                if (s.channel != 0)
                    dbl().playout(s.channel, samples, 320, 16000, 0);
        }
    });
    std::thread subscriber([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kRounds / 4; ++i) {
            m.KelvraSetCallback(&events, heard, false, false);
            m.KelvraSubscribeEvent(&events, 100 + i % 5);
            // In round 3 event 103 is added and removed again. In round 10 the removal uses -1 in
            // place of the event number 100.
            m.KelvraUnsubscribeEvent(&events, i % 10 == 0 ? -1 : 100 + i % 5);
            for (auto &s : m.slots())
                if (s.channel != 0)
                    dbl().raiseEvent(false, s.channel, 100 + i % 5);
        }
    });
    // Set once the threads have all been created, so none gets a head start while the others are
    // still being built.
    go = true;
    r1.join();
    r2.join();
    muter.join();
    reader.join();
    subscriber.join();
    // Every slot channel was opened once and is open: a racing opener closed its own.
    std::set<uint32_t> slotChannels;
    for (auto &s : m.slots()) {
        if (s.channel != 0) {
            EXPECT_TRUE(slotChannels.insert(s.channel).second) << "one channel in two slots";
        }
    }
    // Equal counts rule out a leak: a channel opened by the losing receiver and forgotten would
    // make the double's number larger.
    EXPECT_EQ(dbl().openVoiceChannels(), static_cast<int>(slotChannels.size()));
    // Each slot's filter still names its actor of now.
    const int before = plays.load();
    int16_t samples[160] = {};
    for (uint32_t c : slotChannels)
        EXPECT_TRUE(dbl().playout(c, samples, 320, 16000, 0));
    EXPECT_EQ(plays.load(), before + static_cast<int>(slotChannels.size()));
}

// Each round both managers miss the shared table at nearly the same time, and both may open a
// channel for bob. One must win, and both must end up with its id.
TEST_F(StreamManagerThreads, TwoManagersOpenOneActorsChannelAtOnce)
{
    // H264-SVC: both openings decide the codec kind too.
    stream_manager_test::applyProfile(profile_, "{\"vid\":{\"cdc\":\"H264-SVC\"}}");
    StreamManager &a = make();
    StreamManager &b = make();
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> ready{0};
        int64_t ca = 0, cb = 0;
        auto open = [&](StreamManager &m, int64_t &out) {
            ready.fetch_add(1);
            // Each thread counts itself in and waits for the other, so neither opening can finish
            // before the second thread has arrived.
            while (ready.load() < 2)
                std::this_thread::yield();
            out = m.getVideoChannel("bob", false, sendCb, 0, false);
        };
        std::thread ta(open, std::ref(a), std::ref(ca)), tb(open, std::ref(b), std::ref(cb));
        ta.join();
        tb.join();
        ASSERT_GT(ca, 0);
        ASSERT_EQ(ca, cb) << "round " << round << ": the insert that won serves both";
        // A manager that finds the channel ready opens no sender, so one or both may have one,
        // depending on how the race went. The expected total is built from this.
        const int senders = (a.videoSenderId() != 0) + (b.videoSenderId() != 0);
        EXPECT_EQ(dbl().openVideoChannels(), senders + 1) << "the loser closed its own";
        std::thread ra([&] { a.releaseVideoChannel("bob"); }), rb([&] { b.releaseVideoChannel("bob"); });
        ra.join();
        rb.join();
        EXPECT_FALSE(dbl().videoOpen(static_cast<uint32_t>(ca))) << "closed by the last holder";
        // The senders stay open from round to round; bob's channel must be gone, or the next round
        // would find it instead of opening it.
        EXPECT_EQ(dbl().openVideoChannels(), senders);
    }
}

} // namespace
} // namespace stream_manager_threads_test
