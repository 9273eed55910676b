// Events through event arrays on 4 processors beside a plain mutex-and-condition-variable queue
// served by 4 threads. Each round posts 64 events to each of 16 arrays (or 1024 items to the
// plain queue) and waits until all have run. Target: the manager reaches at least half the plain
// queue's events per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Common/CommonI/EventManagerI.h"

namespace {

// 16 arrays of 64 events make 1024 per round, the same number that BM_PlainQueue posts.
constexpr int kArrays = 16;
constexpr int kPerArray = 64;
// Must agree with the "4" given to MaxProcessors below, since the start-up loop ends only once
// that many processors are at work.
constexpr int kThreads = 4;

class Ev : public Common::EventBase {
public:
    Ev() : EventBase(Common::EventConnSchd) {}
};

// Counts finished events through a borrowed pointer. The counter is atomic because different
// arrays can be run by different processors, and relaxed order is enough as no other data is
// passed through it.
class Counting : public Common::EventArray {
public:
    Counting(const Common::Handle<Common::EventManagerI>& m, std::atomic<int>* n) : EventArray(m), n(n) {}
    void onProcEvent(const Common::Handle<Common::EventBase>&) override { n->fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int>* n;
};

void BM_EventManagerArrays(benchmark::State& state)
{
    Common::Handle<Common::ApplicationI> app = new Common::ApplicationI("bench");
    app->setConfig("global.EventManager.MaxProcessors", "4");
    Common::Handle<Common::EventManagerI> mgr = new Common::EventManagerI(app);
    mgr->updateConfigs();
    mgr->activate();
    while (mgr->workProcessors() < kThreads)
        mgr->schd();
    std::atomic<int> done{0};
    std::vector<Common::Handle<Counting>> arrays;
    for (int i = 0; i < kArrays; ++i)
        arrays.push_back(new Counting(mgr, &done));
    for (auto _ : state) {
        // The previous round ended only after all 1024 increments, so none of them can arrive
        // after this reset.
        done.store(0);
        // Arrays are the inner loop, so each pass gives one event to each of the 16 and all of
        // them have work early in the round.
        for (int k = 0; k < kPerArray; ++k)
            for (auto& a : arrays)
                a->pushEvent(new Ev(), false);
        while (done.load() < kArrays * kPerArray)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kArrays * kPerArray);
    mgr->deactivate();
    mgr->shutdown();
}
// The events run on other threads, so wall time is measured instead of the calling thread's CPU
// time.
BENCHMARK(BM_EventManagerArrays)->UseRealTime();

void BM_PlainQueue(benchmark::State& state)
{
    std::mutex m;
    std::condition_variable cv;
    std::deque<Ev*> q;
    std::atomic<int> done{0};
    bool stop = false;
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i)
        workers.emplace_back([&] {
            for (;;) {
                Ev* e;
                {
                    std::unique_lock<std::mutex> l(m);
                    cv.wait(l, [&] { return stop || !q.empty(); });
                    // Reached with an empty queue only when stop is set, so items still queued at
                    // that point are processed before a worker leaves.
                    if (q.empty())
                        return;
                    e = q.front();
                    q.pop_front();
                }
                // Deleted after the lock is released, so freeing memory does not hold up the other
                // workers.
                delete e;
                done.fetch_add(1, std::memory_order_relaxed);
            }
        });
    for (auto _ : state) {
        done.store(0);
        for (int k = 0; k < kArrays * kPerArray; ++k) {
            {
                std::lock_guard<std::mutex> g(m);
                q.push_back(new Ev());
            }
            // Notified outside the lock, so the woken worker does not run straight into a mutex
            // still held here.
            cv.notify_one();
        }
        while (done.load() < kArrays * kPerArray)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kArrays * kPerArray);
    {
        std::lock_guard<std::mutex> g(m);
        // Set under the mutex, so a worker that has just tested the condition and is about to
        // sleep cannot miss it.
        stop = true;
    }
    cv.notify_all();
    for (auto& t : workers)
        t.join();
}
BENCHMARK(BM_PlainQueue)->UseRealTime();

} // namespace
