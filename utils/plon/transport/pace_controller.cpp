/*
 * Queues outgoing packets in sending order and releases them in timed passes, so that bursts from
 * the sender leave at about the pacing rate. EnqueuePacket copies a packet into a heap, or into a
 * plain list for padding; a pacing thread later runs ProcessPackets, which computes the byte
 * budget and takes packets back through GetPendingPacket. Producers and passes share the queue,
 * rates and budgets under the pacer's lock, which is released around calls into the sender because
 * those calls may enqueue again. Locks are taken in the order pool, thread, pacer. A sender must
 * be registered before a pass hands anything out.
 */
#include "utils/plon/transport/pace_controller.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "utils/plon/plon_log.h"
#include "utils/plon/transport/tvm_header.h"

namespace plon {

// y counts as newer when it is 1 to 1278 ahead, or so far below x that it must have wrapped. For x
// = 65530 and y = 5, 5 + 1279 is still below 65530, so x is older; for x = 100 and y = 50 it is
// not.
bool IsOlderSequence(uint16_t x, uint16_t y)
{
    // The sums stay unreduced: a number far above the other counts as wrapped.
    const uint32_t ux = x, uy = y;
    return (uy > ux && uy < ux + 1279) || (uy < ux && uy + 1279 < ux);
}

// The standard heap keeps its greatest element in front, so "less" here means "goes out later".
bool Compare::operator()(const TvmPacketToSend *a, const TvmPacketToSend *b) const
{
    if (a->priority != b->priority)
        return b->priority < a->priority;
    // The signed difference keeps the order right when the 32-bit millisecond clock wraps between
    // two packets.
    if (a->enqueueTime != b->enqueueTime)
        return static_cast<int32_t>(b->enqueueTime - a->enqueueTime) < 0;
    // Bytes 8 and 9 hold the sequence number; they can be read because EnqueuePacket refuses
    // anything shorter than a header.
    const uint16_t sa = BufferToUWord16(a->data.get() + 8), sb = BufferToUWord16(b->data.get() + 8);
    if (sa != sb)
        return IsOlderSequence(sb, sa);
    // Copies of one packet can share time and sequence; the enqueue number then keeps them in the
    // order they were queued.
    return IsOlderSequence(b->enqueueNumber, a->enqueueNumber);
}

RoundRobinPacketQueue::RoundRobinPacketQueue(uint32_t now) : lastUpdate_(now) {}

RoundRobinPacketQueue::~RoundRobinPacketQueue()
{
    for (TvmPacketToSend *p : heap_)
        delete p;
    FreePadding();
}

void RoundRobinPacketQueue::FreePadding()
{
    for (TvmPacketToSend *p : padding_)
        delete p;
    padding_.clear();
}

// Keeps queueTimeSum_ equal to the summed waiting time of the heap packets at lastUpdate_. Four
// packets and 5 ms more add 20. A packet stamped before lastUpdate_ has already waited, so that
// wait is added and the clock stays: stamped 90 with lastUpdate_ at 100, it adds 10.
void RoundRobinPacketQueue::UpdateQueueTime(uint32_t t)
{
    const int32_t d = static_cast<int32_t>(t - lastUpdate_);
    if (d > 0) {
        queueTimeSum_ += static_cast<uint32_t>(d) * static_cast<uint32_t>(heap_.size());
        lastUpdate_ = t;
    } else {
        queueTimeSum_ += static_cast<uint32_t>(-d);
    }
}

void RoundRobinPacketQueue::Push(TvmPacketToSend *packet)
{
    // Padding stays out of the byte and time counts, so it can't make the queue look late and
    // start a drain.
    if (packet->priority == 3) {
        padding_.push_back(packet);
        return;
    }
    // Must run before the packet joins the heap, or the newcomer would be charged for time that
    // passed before it was queued.
    UpdateQueueTime(packet->enqueueTime);
    queuedBytes_ += packet->length;
    heap_.push_back(packet);
    std::push_heap(heap_.begin(), heap_.end(), Compare());
}

TvmPacketToSend *RoundRobinPacketQueue::Pop(bool audioOnly)
{
    // Looks at the head alone and does not search behind it, so the sending order holds; the low
    // four bits of byte 2 are the packet type.
    if (audioOnly && (heap_.empty() || (heap_.front()->data[2] & 0x0F) != kTvmAudio))
        return nullptr;
    if (heap_.empty()) {
        if (padding_.empty())
            return nullptr;
        TvmPacketToSend *p = padding_.front();
        padding_.pop_front();
        return p;
    }
    std::pop_heap(heap_.begin(), heap_.end(), Compare());
    TvmPacketToSend *p = heap_.back();
    heap_.pop_back();
    queuedBytes_ -= p->length;
    // Takes back exactly the wait counted for this packet up to lastUpdate_; the rest of the sum
    // still belongs to the packets left.
    queueTimeSum_ -= lastUpdate_ - p->enqueueTime;
    return p;
}

// One pacing thread and its pacers.
class ProcessPacingThread {
public:
    explicit ProcessPacingThread(const ProcessPacingThreadPool *pool) : pool_(pool) {}
    ~ProcessPacingThread() { Stop(); }
    const ProcessPacingThreadPool *Pool() const { return pool_; }

    void RegisterPacingThread(PacingThread *pacer)
    {
        // The thread holds this lock for a whole round of passes and gives it up while it sleeps,
        // so the list can't change under a running pass.
        std::unique_lock<Lockable> hold(lock_);
        pacers_.push_back(pacer);
        wake_.notify_all();
        if (thread_)
            return;
        // Set before the start, since the new thread leaves its loop as soon as it sees running_
        // false. A failed start leaves thread_ null, and the next registration tries again.
        running_ = true;
        thread_ = fenra_thread_start(&ProcessPacingThread::Body, this, "paced_sender");
        if (thread_) {
            TVM_LOG(kLogInfo, "[Paced Sender] start thread: paced_sender.");
        } else {
            running_ = false;
            TVM_LOG(kLogFatal, "[Paced Sender] failed to create thread!");
        }
    }

    // Waits for a running round to end: once it returns true, this thread no longer touches the
    // pacer. False tells the pool to look in the other slot.
    bool Deregister(PacingThread *pacer)
    {
        std::unique_lock<Lockable> hold(lock_);
        auto it = std::find(pacers_.begin(), pacers_.end(), pacer);
        if (it == pacers_.end())
            return false;
        pacers_.erase(it);
        return true;
    }

    int Count()
    {
        std::unique_lock<Lockable> hold(lock_);
        return static_cast<int>(pacers_.size());
    }

    void Stop()
    {
        fenra_thread_t *thread;
        {
            std::unique_lock<Lockable> hold(lock_);
            running_ = false;
            wake_.notify_all();
            thread = thread_;
            thread_ = nullptr;
        }
        // Joined after the lock is released, because the thread needs the lock to wake up and see
        // running_ false. thread_ was cleared under the lock, so a second Stop has no thread left
        // to join.
        fenra_thread_join(thread);
    }

    // The pacing thread running the caller's pass, if any.
    static thread_local ProcessPacingThread *current;

private:
    // The recursive fenra lock as a standard lockable, for the wake-up.
    struct Lockable {
        fenra::Mutex mutex;
        void lock() { mutex.lock(); }
        void unlock() { mutex.unlock(); }
    };

    static void *Body(void *self)
    {
        static_cast<ProcessPacingThread *>(self)->ProcessThread();
        return nullptr;
    }

    void ProcessThread()
    {
        current = this;
        std::unique_lock<Lockable> hold(lock_);
        while (running_) {
            if (pacers_.empty()) {
                // Without pacers there is nothing to pass: sleep until one joins.
                wake_.wait(hold);
                continue;
            }
            // Sleep until the first pass is due, at least 1 ms and at most a
            // pass interval: a pass is late by about 1 ms at most, as on a
            // 1 ms tick, without waking four times a pass for nothing. A
            // joining pacer wakes the thread to look again.
            const uint32_t now = GetTimeInMs();
            // The longest sleep equals the pass interval. The signed difference below is negative
            // for an overdue pacer, which then gets the 1 ms minimum.
            int32_t wait = 5;
            for (const PacingThread *pacer : pacers_)
                wait = std::min(wait, static_cast<int32_t>(pacer->NextPassTime() - now));
            wake_.wait_for(hold, std::chrono::milliseconds(std::max(wait, 1)));
            // Stop may have run while the wait had released the lock.
            if (!running_)
                break;
            // The clock is read again because the sleep may have ended early or late; pacers that
            // are not due yet are left for the next round.
            const uint32_t due = GetTimeInMs();
            for (PacingThread *pacer : pacers_)
                if (static_cast<int32_t>(due - pacer->NextPassTime()) >= 0)
                    pacer->ProcessPackets();
        }
        TVM_LOG(kLogInfo, "[Paced Sender] stop thread: paced_sender.");
        current = nullptr;
    }

    const ProcessPacingThreadPool *pool_;
    Lockable lock_;
    std::condition_variable_any wake_;
    std::list<PacingThread *> pacers_;
    fenra_thread_t *thread_ = nullptr;
    bool running_ = false;
};

thread_local ProcessPacingThread *ProcessPacingThread::current = nullptr;

// Constructor and destructor stand here because the slots can be destroyed only where
// ProcessPacingThread is a complete type.
ProcessPacingThreadPool::ProcessPacingThreadPool() = default;
ProcessPacingThreadPool::~ProcessPacingThreadPool()
{
    for (auto &slot : slots_)
        slot.reset();
}

// Read before the pool lock: a pass holds its thread's lock, which comes
// after the pool's.
static bool onPacingThreadOf(const ProcessPacingThreadPool *pool)
{
    const ProcessPacingThread *here = ProcessPacingThread::current;
    return here && here->Pool() == pool;
}

// The first pacer goes to slot 0, the second to slot 1 and later ones to the shorter list, slot 0
// on a tie: A, B, C, D land on 0, 1, 0, 1. An emptied slot 0 is filled first. A call from a pass
// is refused, since it would take the pool lock while holding a thread's lock, against the lock
// order.
bool ProcessPacingThreadPool::RegisterPacingThread(PacingThread *pacer)
{
    if (onPacingThreadOf(this)) {
        TVM_LOG(kLogFatal, "[Paced Sender] register refused on the pacing thread");
        return false;
    }
    fenra::Lock hold(lock_.handle());
    if (!slots_[0]) {
        slots_[0].reset(new ProcessPacingThread(this));
        slots_[0]->RegisterPacingThread(pacer);
    } else if (slots_[0]->Count() == 0) {
        slots_[0]->RegisterPacingThread(pacer);
    } else if (!slots_[1]) {
        slots_[1].reset(new ProcessPacingThread(this));
        slots_[1]->RegisterPacingThread(pacer);
    } else {
        (slots_[1]->Count() < slots_[0]->Count() ? slots_[1] : slots_[0])->RegisterPacingThread(pacer);
    }
    return true;
}

bool ProcessPacingThreadPool::DeregisterPacingThread(PacingThread *pacer)
{
    if (onPacingThreadOf(this)) {
        TVM_LOG(kLogFatal, "[Paced Sender] deregister refused on the pacing thread");
        return false;
    }
    fenra::Lock hold(lock_.handle());
    if (slots_[0] && slots_[0]->Deregister(pacer))
        return true;
    // A pacer found in neither slot also counts as gone, so the result is still true.
    if (slots_[1])
        slots_[1]->Deregister(pacer);
    return true;
}

int ProcessPacingThreadPool::PacerCount(int slot)
{
    fenra::Lock hold(lock_.handle());
    if (slot < 0 || slot > 1 || !slots_[slot])
        return -1;
    return slots_[slot]->Count();
}

ProcessPacingThreadPool PaceController::_processors;

// queue_ starts from lastPass_, which works because lastPass_ is declared before it and so is
// initialised first.
PaceController::PaceController(bool drainEnabled, ProcessPacingThreadPool *pool)
    : pool_(pool), drain_(drainEnabled), lastPass_(GetTimeInMs()), queue_(lastPass_)
{
    nextPass_ = lastPass_ + 5;
}

// Leaves the thread before the members go, which also waits out a pass still running on this
// pacer.
PaceController::~PaceController()
{
    if (joined_ && pool_)
        pool_->DeregisterPacingThread(this);
}

void PaceController::RegisterSender(PacedSender *sender)
{
    // The decision is made under the lock but the pool is called after it. A pass takes the
    // thread's lock first and then this one, so holding this one while the pool waits for the
    // thread could deadlock.
    bool join = false, leave = false;
    {
        fenra::Lock hold(lock_.handle());
        sender_ = sender;
        join = sender && !joined_;
        leave = !sender && joined_;
    }
    if (!pool_)
        return;
    if (join && pool_->RegisterPacingThread(this))
        joined_ = true;
    if (leave && pool_->DeregisterPacingThread(this))
        joined_ = false;
}

int PaceController::EnqueuePacket(const uint8_t *data, uint32_t length, int kind, uint32_t enqueueTime, bool store,
                                  uint16_t context)
{
    if (!data || length < kTvmHeaderLength)
        return -1;
    // The copy is made before taking the lock, which keeps the locked part short and lets the
    // caller reuse its buffer.
    auto *p = new TvmPacketToSend;
    p->data.reset(new uint8_t[length]);
    std::memcpy(p->data.get(), data, length);
    p->kind = static_cast<uint8_t>(kind);
    p->context = context;
    p->length = length;
    p->enqueueTime = enqueueTime;
    p->store = store;
    // The packet type outranks the kind: a keep-alive goes first whatever kind it was given.
    if ((data[2] & 0x0F) == kTvmKeepAlive)
        p->priority = 0;
    else
        p->priority = p->kind == 255 ? 3 : p->kind == 1 ? 1 : 2;
    fenra::Lock hold(lock_.handle());
    // Numbered under the same lock as the push, so numbers follow the real queue order when
    // several threads enqueue.
    p->enqueueNumber = nextEnqueueNumber_++;
    queue_.Push(p);
    return 0;
}

void PaceController::UpdatePacingRate(uint16_t paddingIndex, int pacingKbps, int paddingKbps)
{
    {
        fenra::Lock hold(lock_.handle());
        if (static_cast<uint32_t>(pacingKbps) == pacingRate_ && paddingKbps == paddingRate_)
            return;
        pacingRate_ = static_cast<uint32_t>(pacingKbps);
        paddingRate_ = paddingKbps;
        paddingIndex_ = paddingIndex;
    }
    TVM_LOG(kLogInfo, "[Paced Sender] update rate: index=%u, pacing=%dkbps, padding=%dkbps", paddingIndex,
            pacingKbps, paddingKbps);
}

TvmPacketToSend *PaceController::GetPendingPacket(int64_t &budget, bool audioOnly)
{
    fenra::Lock hold(lock_.handle());
    budget = mediaBudget_;
    // Padding was made to fill spare budget; with none left it would only delay later media. The
    // budget handed back is also what ends the loop in ProcessPackets.
    if (budget <= 0) {
        queue_.FreePadding();
        return nullptr;
    }
    return queue_.Pop(audioOnly);
}

void PaceController::ProcessPackets()
{
    bool draining = false;
    int64_t allowance;
    uint32_t now;
    PacedSender *sender;
    {
        fenra::Lock hold(lock_.handle());
        now = GetTimeInMs();
        const uint32_t elapsed = now - lastPass_;
        uint64_t rate = pacingRate_;
        if (queue_.QueuedBytes() && drain_) {
            queue_.UpdateQueueTime(now);
            const size_t n = queue_.HeapSize();
            // Time left until the average packet has waited 100 ms. With 30000 bytes queued and an
            // average wait of 60 ms, 40 ms remain, and 30000 * 8 / 40 gives 6000 kbps, as bits per
            // millisecond are kbps. The floor of 1 avoids a division by zero or a negative rate.
            int64_t remaining = n ? 100 - static_cast<int64_t>(queue_.QueueTimeSum() / n) : 100;
            if (remaining < 2)
                remaining = 1;
            const uint64_t needed = uint64_t(queue_.QueuedBytes()) * 8 / static_cast<uint64_t>(remaining);
            if (needed > pacingRate_) {
                rate = needed;
                draining = true;
                if (!drainLogged_ || now - lastDrainLog_ > 1000) {
                    TVM_LOG(kLogInfo, "[Paced Sender] drain packet, pacing_rate_kbps=%u",
                            static_cast<unsigned>(needed));
                    lastDrainLog_ = now;
                    drainLogged_ = true;
                }
            }
        }
        passRate_ = static_cast<int32_t>(std::min<uint64_t>(rate, INT32_MAX));
        // Bytes of 50 ms at this rate: 200 kbps gives 1250.
        maxBudget_ = static_cast<int64_t>(passRate_) * 50 / 8;
        // Fits the old balance to the new limit first, as the rate may have dropped since the last
        // pass; a debt is limited the same way.
        mediaBudget_ = std::clamp(mediaBudget_, -maxBudget_, maxBudget_);
        // At 200 kbps, 5 ms grant 125 bytes.
        const int64_t grant = static_cast<int64_t>(passRate_) * elapsed / 8;
        mediaBudget_ = std::min(mediaBudget_ + grant, maxBudget_);
        // The budget carried over from quiet passes is kept but may not add
        // to what the last 50 ms already sent: no 50 ms hands out more than
        // 50 ms of the rate and the one packet that overruns it.
        while (!recent_.empty() && static_cast<int32_t>(now - recent_.front().first) >= 50) {
            recentBytes_ -= recent_.front().second;
            recent_.pop_front();
        }
        allowance = maxBudget_ - recentBytes_;
        // What was there before this grant. Padding may draw only on what lies above it, so budget
        // saved up in quiet passes stays for media.
        paddingBudget_ = std::max<int64_t>(mediaBudget_ - grant, 0);
        lastPass_ = now;
        nextPass_ = now + 5;
        // Copied so that the calls below can run without the lock.
        sender = sender_;
    }
    if (!sender)
        return;

    // A window already spent still lets audio through while there is budget:
    // a 60 ms packet held behind a frame's burst for up to 50 ms is heard as
    // jitter and would raise the receiver's playout delay for the whole call.
    int64_t budget = 0;
    bool spent = allowance <= 0;
    TvmPacketToSend *p = GetPendingPacket(budget, spent);
    bool askedPadding = false;
    int64_t passBytes = 0;
    while (budget > 0) {
        if (p) {
            askedPadding = false;
            // The signed test leaves out packets stamped after this pass began, whose unsigned
            // wait would look enormous.
            if (now - p->enqueueTime > 200 && static_cast<int32_t>(now - p->enqueueTime) > 0) {
                bool warn;
                {
                    fenra::Lock hold(lock_.handle());
                    warn = ++overtime_ >= 100;
                    if (warn)
                        overtime_ = 0;
                }
                if (warn)
                    TVM_LOG(kLogWarn, "packets wait overtime!");
            }
            sender->SendToNetwork(p->data.get(), p->length, p->kind, p->store != 0, p->context);
            passBytes += p->length;
            allowance -= p->length;
            {
                fenra::Lock hold(lock_.handle());
                // A packet goes out whole even if the budget is smaller: 100 left and 1200 sent
                // leaves -1100, which later grants pay back.
                mediaBudget_ = std::max<int64_t>(mediaBudget_ - p->length, -maxBudget_);
                if (allowance <= 0)
                    queue_.FreePadding();
            }
            delete p;
            p = nullptr;
            spent = allowance <= 0;
        } else {
            // With the window spent, null only means that no audio is at the head; media may still
            // wait, so no padding is asked for.
            if (spent)
                break;
            int64_t extra;
            int32_t paddingRate;
            uint16_t index;
            {
                fenra::Lock hold(lock_.handle());
                // Half of the spare part: a balance of 500 with 375 carried over gives 62 bytes.
                extra = (mediaBudget_ - paddingBudget_) / 2;
                paddingRate = paddingRate_;
                index = paddingIndex_;
                if (draining || mediaBudget_ - paddingBudget_ < 2 || paddingRate < 1)
                    break;
            }
            // A sender that made no padding would be asked again and again.
            if (askedPadding)
                break;
            // Called without the lock, since the padding comes back through EnqueuePacket and the
            // next GetPendingPacket picks it up.
            sender->GeneratePadding(index, static_cast<uint32_t>(extra));
            askedPadding = true;
        }
        p = GetPendingPacket(budget, spent);
    }
    delete p;
    if (passBytes) {
        // Stamped at the end of the pass, no earlier than any of its sends.
        fenra::Lock hold(lock_.handle());
        recent_.emplace_back(GetTimeInMs(), passBytes);
        recentBytes_ += passBytes;
    }
}

uint32_t PaceController::PassRate()
{
    fenra::Lock hold(lock_.handle());
    // Includes the increase of a drain, so it can be above the rate set by UpdatePacingRate.
    return static_cast<uint32_t>(passRate_);
}

int64_t PaceController::MediaBudget()
{
    fenra::Lock hold(lock_.handle());
    return mediaBudget_;
}

uint32_t PaceController::QueuedBytes()
{
    fenra::Lock hold(lock_.handle());
    return queue_.QueuedBytes();
}

size_t PaceController::QueuedPackets()
{
    fenra::Lock hold(lock_.handle());
    // Counts padding too, unlike QueuedBytes, which covers the heap alone.
    return queue_.HeapSize() + queue_.PaddingCount();
}

} // namespace plon
