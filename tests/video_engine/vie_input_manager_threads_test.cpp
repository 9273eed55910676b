// wexo:sanitize
// Sources are used through scoped lookups on four threads while two others
// create and destroy capture devices and file players: no source is deleted
// while a scoped user holds it, and a destroy returns only once it is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "modules/utility/interface/process_thread.h"
#include "tests/support/test_support.h"
#include "tests/video_engine/vie_source_doubles.h"

namespace {

using namespace ruvedor;
using wexo::test::vie::FakeCapturer;
using wexo::test::vie::FakeFilePlayer;
using wexo::test::vie::FakeSources;

// Providers in use by a delivery thread, by id; a deletion of one in use is a fault.
std::atomic<int> g_in_use[9000];
// Counted here and checked at the end of the test, because the destructors run on the threads that
// destroy sources.
std::atomic<int> g_deleted_in_use{0};

template <class Base>
class Guarded : public Base {
public:
    using Base::Base;
    // A derived destructor runs before those of its bases, so Id() still answers here and the
    // count is read before any part of the source is gone.
    ~Guarded() override
    {
        // The id is the index itself. The highest one handed out is 8193 + 14 = 8207, inside the
        // 9000 entries.
        if (g_in_use[this->Id()] != 0)
            g_deleted_in_use++;
    }
};

// Puts the guarded types in place of the plain doubles but passes on the same deletion counters,
// so the counts in the base class stay right.
class GuardedSources : public FakeSources {
public:
    ViECapturer* CreateCapture(int capture_id, int engine_id, const char* unique_id, uint32_t,
                               ProcessThread& thread) override
    {
        // The manager takes ownership and deletes the source when the device is destroyed.
        return new Guarded<FakeCapturer>(capture_id, engine_id, unique_id, captures_deleted, thread);
    }
    ViEFilePlayer* CreateFilePlayer(int file_id, int engine_id, const char*, bool, bool, FileFormats,
                                    ViEInputManager&, VoiceEngine*, bool) override
    {
        return new Guarded<FakeFilePlayer>(file_id, engine_id, players_deleted);
    }
};

// Used by one delivery thread each, which registers it around a single frame.
class SeeingCallback : public ViEFrameCallback {
public:
    std::atomic<int> frames{0};
    int DeliverFrame(int, VideoFrame& f, int, const uint32_t*) override
    {
        // Reads every byte, so a freed buffer shows under the address sanitizer.
        unsigned sum = 0;
        for (uint32_t i = 0; i < f.length; ++i)
            sum += f.buffer[i];
        // The test is there to use the sum, so the reads are not dropped. 256 bytes add up to at
        // most 65280, so it holds for these frames and the counter rises by one.
        frames += sum != 0xFFFFFFFFu;
        return 0;
    }
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int&, int&, int&, float&) override { return -1; }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override {}
};

// An input manager over the sources given, with a process thread for its capture devices.
template <class Sources>
struct Manager {
    // The manager is the last member and so the first destroyed, while the sources and the thread
    // it refers to are still there.
    Sources sources;
    std::unique_ptr<ProcessThread, void (*)(ProcessThread*)> thread{ProcessThread::CreateProcessThread(),
                                                                     ProcessThread::DestroyProcessThread};
    ViEInputManager manager{1, &sources};
    Manager() { manager.SetModuleProcessThread(*thread); }
};

TEST(ViEInputManagerThreads, SourcesAreNeverDeletedUnderAScopedUser)
{
    Manager<GuardedSources> fixture;
    GuardedSources& sources = fixture.sources;
    ViEInputManager& manager = fixture.manager;

    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0}, created{0}, destroyed{0}, late{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&, t] {
            // Seeding by thread number gives each thread the same run of choices every time; the
            // interleaving is what varies.
            std::mt19937 random(t);
            SeeingCallback callback;
            VideoFrame frame;
            frame.VerifyAndAllocate(256);
            // Allocating reserves the buffer and the length is set apart from it. The callback
            // reads up to the length, so at 0 it would touch no byte.
            frame.length = 256;
            while (!stop) {
                const bool capture = random() % 2;
                // Draws from the full ranges of 10 captures and 15 players, so many lookups meet
                // an id that is absent or just being destroyed.
                const int id = capture ? 4097 + static_cast<int>(random() % 10) : 8193 + static_cast<int>(random() % 15);
                // Taken anew each round, and released on the early continue too, so the destroying
                // threads get their turn at the lock.
                ViEInputManagerScoped scoped(manager);
                ViEFrameProviderBase* provider = capture ? static_cast<ViEFrameProviderBase*>(scoped.Capture(id))
                                                         : scoped.FilePlayer(id);
                if (!provider)
                    continue;
                // Raised after the lookup and lowered before the scope ends. A deletion that sees
                // a count above zero has therefore broken into a scoped use.
                g_in_use[id]++;
                provider->RegisterFrameCallback(0, &callback);
                if (capture)
                    static_cast<FakeCapturer*>(provider)->DeliverFrame(frame);
                else
                    static_cast<FakeFilePlayer*>(provider)->DeliverFrame(frame);
                // The callback lives on this thread's stack, so it must be off the provider before
                // the scope lets a destroy go ahead.
                provider->DeregisterFrameCallback(&callback);
                g_in_use[id]--;
                delivered++;
            }
        });
    }
    // Runs once for captures and once for players. Each run has its own list of ids, so neither
    // destroys what the other made.
    auto churn = [&](bool captures) {
        std::mt19937 random(captures ? 11 : 12);
        std::vector<int> ids;
        // At least 3000 rounds, and on until the users have delivered through
        // sources that came and went (bounded, for a machine under load).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The deadline matters only after 3000 rounds. From then on the loop lasts until 2000
        // deliveries are reached or the time is up.
        for (int round = 0; round < 3000 || (delivered < 2000 && std::chrono::steady_clock::now() < deadline);
             ++round) {
            // An empty list forces a creation and a list of ten forces a destroy. In between, a
            // random bit decides.
            if (ids.empty() || (random() % 2 && ids.size() < 10)) {
                char name[32];
                // Six padded digits make each name 10 characters long, the length passed below, as
                // in "dev-000042". With equal lengths no name can begin a different one, which the
                // same-device rule would refuse.
                snprintf(name, sizeof(name), "dev-%06d", round % 1000000);
                int id = 0;
                const int result = captures ? manager.CreateCaptureDevice(name, 10, id)
                                            : manager.CreateFilePlayer(name, true, false, kFormatAvi, nullptr, id,
                                                                       false);
                if (result == 0) {
                    ids.push_back(id);
                    created++;
                }
            } else {
                const size_t at = random() % ids.size();
                const int id = ids[at];
                ids.erase(ids.begin() + static_cast<long>(at));
                // This thread is the only one destroying sources of this kind, so a change in the
                // counter can come only from the call below.
                const int before = captures ? sources.captures_deleted.load() : sources.players_deleted.load();
                ASSERT_EQ(captures ? manager.DestroyCaptureDevice(id) : manager.DestroyFilePlayer(id), 0);
                // Deleted before the destroy returned.
                const int after = captures ? sources.captures_deleted.load() : sources.players_deleted.load();
                // Goes up when a destroy returned although the deletion count had not moved.
                late += after == before;
                destroyed++;
            }
        }
    };
    std::thread captures(churn, true), players(churn, false);
    captures.join();
    players.join();
    // Set only after both churning threads have ended, since they wait for the delivery count to
    // grow and need the users running.
    stop = true;
    for (std::thread& u : users)
        u.join();
    EXPECT_EQ(g_deleted_in_use.load(), 0);
    EXPECT_EQ(late.load(), 0);
    // Without enough deliveries the zero counts above would prove little.
    EXPECT_GE(delivered.load(), 2000);
    EXPECT_GT(destroyed.load(), 100);
}

TEST(ViEInputManagerThreads, AHolderTakesTheManagerAgainWhileADestroyerWaits)
{
    Manager<FakeSources> fixture;
    ViEInputManager& manager = fixture.manager;
    int id = 0;
    ASSERT_EQ(manager.CreateCaptureDevice("cam0", 4, id), 0);

    auto held = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    auto nested = std::make_shared<std::promise<bool>>();
    // Takes the manager, reports it, and waits for the go-ahead. It then takes the manager a
    // second time on the same thread while the destroyer is queued for it.
    std::thread holder([&manager, id, held, release, nested] {
        ViEInputManagerScoped outer(manager);
        held->set_value();
        release->get_future().wait();
        // Taken again while the destroyer waits: must not wait behind it.
        ViEInputManagerScoped inner(manager);
        nested->set_value(inner.Capture(id) != nullptr);
    });
    // The destroyer must not start earlier, or it could get the lock first and delete the device.
    held->get_future().wait();
    std::atomic<pid_t> destroyer_tid{0};
    std::thread destroyer([&] {
        // The kernel's thread id names the directory under /proc/self/task. It is stored before
        // the destroy, since the thread cannot report once it is blocked.
        destroyer_tid = static_cast<pid_t>(syscall(SYS_gettid));
        EXPECT_EQ(manager.DestroyCaptureDevice(id), 0);
    });
    // The destroyer asleep: waiting for the exclusive lock.
    ASSERT_TRUE(wexo::test::waitFor([&] {
        if (destroyer_tid == 0)
            return false;
        const std::string stat =
            wexo::test::readFile("/proc/self/task/" + std::to_string(destroyer_tid.load()) + "/stat");
        // The thread name stands in parentheses and may itself contain one, so the last closing
        // one is sought. In "1234 (name) S 1" the state letter follows it by two places.
        const size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
    }));
    release->set_value();
    auto result = nested->get_future();
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the holder waited behind the destroyer";
        // Ends the process without running destructors or joining, as a join would never return.
        std::_Exit(1);   // both threads are stuck for good
    }
    EXPECT_TRUE(result.get());   // the destroyer waits for the holder
    holder.join();
    destroyer.join();
    // Read after both joins, so the destroy has finished.
    EXPECT_EQ(fixture.sources.captures_deleted, 1);
}

} // namespace
