/*
 * A packet entering the send or receive stage is counted by medium, then goes to perform on the
 * caller's thread or is copied by putIntoBuffer, which picks its due time and its place in the
 * queue. The delivery pass, waitingListProcess, takes packets from the front, applies loss and the
 * bandwidth window, and calls the stage's perform with the lock released. Owner and cookie are
 * kept as raw pointers, so an owner must be cleared before its memory is freed. The delivering_
 * counts let clear wait for packets that have left the queue but are not yet finished.
 */
#include "utils/plon/transport/udp_transport.h"

#include "utils/plon/transport/tvm_header.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tvm {

namespace {
// Charged on top of each payload when the bandwidth window is filled.
constexpr uint32_t kIpUdpBytes = 40;
constexpr uint32_t kIdleWait = 10000;

uint64_t nowMs() { return fenra_time(); }
} // namespace

UDPTransport::UDPTransport(bool startThread)
    : random_(std::random_device{}()), wake_(plon::EventWrapper::Create()), delivered_(plon::EventWrapper::Create()),
      threadWanted_(startThread)
{
    // A process's runs repeat their losses and jitter with the same WEXO_NETLIMIT_SEED (the
    // emulator's only outside setting; a text that is not a whole number is ignored).
    if (const char *text = std::getenv("WEXO_NETLIMIT_SEED")) {
        // strtoull itself accepts leading blanks and a sign, so the first character must be a
        // digit; the end pointer rejects text such as "12x", and errno rejects overflow.
        char *end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(text, &end, 10);
        if (*text >= '0' && *text <= '9' && end && !*end && errno == 0 && v <= 0xFFFFFFFFull)
            random_.seed(static_cast<uint32_t>(v));
    }
}

UDPTransport::~UDPTransport() { stop(); }

// Derived destructors call this first because the thread calls the virtual perform, which must not
// run once the derived part is gone. The base destructor's second call returns at once. The join
// happens before the lock is taken, since a running pass needs that lock to finish.
void UDPTransport::stop()
{
    if (stop_.exchange(true))
        return;
    if (wake_)
        wake_->Set();
    thread_ = fenra_thread_join(thread_);
    fenra::Lock lock(lock_.handle());
    queue_.clear();
}

void UDPTransport::seed(uint32_t value)
{
    fenra::Lock lock(lock_.handle());
    random_.seed(value);
}

UDPTransport::Medium UDPTransport::mediumOf(const uint8_t *data, uint32_t length)
{
    plon::TVMHeaderParser parser(data, length);
    plon::TVMHeader h{};
    if (!data || !parser.TVM() || !parser.ParseTVM(h) || h.isPadding)
        return kOtherMedium;
    return h.type == plon::kTvmAudio ? kAudioMedium : h.type == plon::kTvmVideo ? kVideoMedium : kOtherMedium;
}

// The medium is returned so that a queued packet carries it, and a later drop is charged to the
// medium it entered under.
UDPTransport::Medium UDPTransport::count(const uint8_t *data, uint32_t length)
{
    const Medium m = mediumOf(data, length);
    ++entered_[m];
    return m;
}

bool UDPTransport::limited() const
{
    return delay_ != 0 || jitter_ != 0 || loss_ != 0 || bandwidth_ != 0 || reorder_ != 0;
}

size_t UDPTransport::queued()
{
    fenra::Lock lock(lock_.handle());
    return queue_.size();
}

int UDPTransport::setLimit(int delay, int jitter, int loss, int bandwidthBps, int reorder, int maxQueue)
{
    if (delay >= 0)
        delay_ = delay;
    if (jitter >= 0)
        jitter_ = jitter;
    // Also covers a call that lowers only the delay: with jitter 80, a new delay of 50 brings
    // jitter down to 50.
    if (jitter_ > delay_)
        jitter_ = delay_.load();
    if (loss >= 0)
        loss_ = std::min(loss, 100);
    // Kept in bytes per second: 8000 bits become 1000.
    if (bandwidthBps >= 0)
        bandwidth_ = bandwidthBps / 8;
    if (reorder >= 0)
        reorder_ = std::min(reorder, 100);
    maxQueue_ = maxQueue < 11 ? 10 : maxQueue;
    // The exchange lets just one call start the thread, which then stays until stop, even when the
    // limits return to zero.
    if (limited() && threadWanted_ && !threadStarted_.exchange(true))
        startThread();
    return 0;
}

void UDPTransport::startThread() { thread_ = fenra_thread_start(&UDPTransport::threadMain, this, "netlimit"); }

void *UDPTransport::threadMain(void *arg)
{
    auto *self = static_cast<UDPTransport *>(arg);
    pthread_setname_np(pthread_self(), "netlimit");
    // Recorded so that clear can tell when it is called from inside a delivery.
    self->threadId_ = std::this_thread::get_id();
    while (!self->stop_) {
        const uint32_t wait = self->waitingListProcess();
        if (self->stop_)
            break;
        self->wake_->Wait(wait ? std::max<uint32_t>(wait, 1) : kIdleWait);
    }
    return nullptr;
}

int UDPTransport::putIntoBuffer(void *owner, const char *text1, const char *text2, const uint8_t *data,
                                uint32_t length, uint8_t kind, void *cookie)
{
    // The bounds are inclusive: 2048 bytes pass and 2049 are refused. Refused packets are not
    // counted as entered.
    if (length > kEmuMaxPayload || (length && !data) || (text1 && std::strlen(text1) > kEmuMaxText) ||
        (text2 && std::strlen(text2) > kEmuMaxText)) {
        ++refused_;
        return -1;
    }
    Packet p;
    p.medium = count(data, length);
    p.owner = owner;
    p.hasText1 = text1 != nullptr;
    p.hasText2 = text2 != nullptr;
    if (text1)
        p.text1 = text1;
    if (text2)
        p.text2 = text2;
    // An empty payload still gets one byte of storage.
    p.data.reset(new uint8_t[length ? length : 1]);
    if (length)
        std::memcpy(p.data.get(), data, length);
    p.length = length;
    p.kind = kind;
    p.cookie = cookie;
    const uint64_t now = nowMs();
    const int delay = delay_, jitter = jitter_, reorder = reorder_;
    {
        fenra::Lock lock(lock_.handle());
        int64_t due = int64_t(now) + delay;
        // The offset's size is random from 0 to jitter - 1, and its sign opposes the running
        // average. With delay 100 and jitter 30, a packet falls due 71 to 129 ms from now.
        if (jitter > 0) {
            int64_t r = random_() % uint32_t(jitter);
            if (averageDeviation_ > 0)
                r = -r;
            due += r;
        }
        p.due = static_cast<uint64_t>(std::max<int64_t>(due, int64_t(now)));
        // A full queue loses its oldest packet, not the new one. One is dropped per arrival, so
        // after the maximum is lowered a longer queue stops growing but shrinks only by delivery.
        if (queue_.size() >= size_t(maxQueue_.load())) {
            ++dropped_[queue_.front().medium];
            queue_.pop_front();
            ++queueDrops_;
        }
        const bool inOrder = reorder == 0 || int(random_() % 100) >= reorder;
        if (inOrder || queue_.empty()) {
            // A packet kept in order may not fall due before the one ahead: if the last is due at
            // 1120 and this one at 1080, it moves to 1120.
            if (!queue_.empty() && queue_.back().due > p.due)
                p.due = queue_.back().due;
            queue_.push_back(std::move(p));
        } else {
            // Overtakes up to m of the packets at the back that are not yet near due.
            const uint64_t floor = now + delay - jitter;
            size_t m = 0;
            for (auto it = queue_.rbegin(); it != queue_.rend() && it->due >= floor; ++it)
                ++m;
            // At least 1, so the modulo below never divides by zero. k runs from 0 to m - 1: with
            // m = 3 the packet goes to the end or ahead of one or two others, and never ahead of
            // the front packet.
            m = std::max<size_t>(m, 1);
            const size_t k = random_() % m;
            const size_t at = queue_.size() - k;
            // The queue stays ordered by due time.
            if (at < queue_.size())
                p.due = std::min(p.due, queue_[at].due);
            if (at > 0)
                p.due = std::max(p.due, queue_[at - 1].due);
            queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(at), std::move(p));
        }
        if (jitter > 0) {
            const Packet &mine = queue_.back();
            averageDeviation_ = averageDeviation_ * 15 / 16 + float(int64_t(mine.due) - int64_t(now) - delay) / 16;
        }
    }
    // The new packet may fall due before the time the thread is sleeping towards, so the thread
    // wakes to work out its wait again.
    if (wake_)
        wake_->Set();
    return 0;
}

uint32_t UDPTransport::waitingListProcess()
{
    std::vector<Packet> due;
    uint32_t wait = 0;
    {
        fenra::Lock lock(lock_.handle());
        const uint64_t now = nowMs();
        while (!queue_.empty()) {
            Packet &front = queue_.front();
            if (front.due > now) {
                wait = static_cast<uint32_t>(front.due - now);
                break;
            }
            // One draw per packet, also when it then waits for bandwidth.
            if (!front.lossChecked) {
                front.lossChecked = true;
                if (loss_ > 0 && int(random_() % 100) < loss_) {
                    ++lost_;
                    ++dropped_[front.medium];
                    queue_.pop_front();
                    continue;
                }
            }
            const int bandwidth = bandwidth_;
            if (bandwidth > 0) {
                // A sliding window of one second. At 1000 bytes per second, two payloads of 460
                // bytes cost 500 each and fill it; a third waits until the first is 1000 ms old.
                while (!lastSecond_.empty() && now - lastSecond_.front().second >= 1000) {
                    lastSecondSum_ -= lastSecond_.front().first;
                    lastSecond_.pop_front();
                }
                // With an empty window even a packet larger than the whole limit goes out;
                // otherwise it would block the queue for good.
                if (lastSecondSum_ + front.length + kIpUdpBytes > uint64_t(bandwidth) && !lastSecond_.empty()) {
                    // Waits until the oldest delivery leaves the window.
                    wait = static_cast<uint32_t>(1000 - (now - lastSecond_.front().second));
                    break;
                }
                lastSecond_.emplace_back(front.length + kIpUdpBytes, now);
                lastSecondSum_ += front.length + kIpUdpBytes;
            }
            // Counted under the same lock that removes it from the queue, so clear cannot find the
            // packet in neither place.
            ++delivering_[front.owner];
            due.push_back(std::move(front));
            queue_.pop_front();
        }
    }
    for (Packet &p : due) {
        // After stop the remaining packets are discarded, but their counts are still taken down.
        // The flags keep a null text distinct from an empty one.
        if (!stop_)
            perform(p.owner, p.hasText1 ? p.text1.c_str() : nullptr, p.hasText2 ? p.text2.c_str() : nullptr,
                    p.data.get(), p.length, p.kind, p.cookie);
        fenra::Lock lock(lock_.handle());
        if (--delivering_[p.owner] == 0)
            delivering_.erase(p.owner);
    }
    if (!due.empty() && delivered_)
        delivered_->Set();
    return wait;
}

void UDPTransport::clear(void *owner)
{
    // The delivery thread must not wait here, because the delivery it would wait for is its own.
    const bool onDeliveryThread = std::this_thread::get_id() == threadId_;
    for (;;) {
        {
            fenra::Lock lock(lock_.handle());
            if (!owner)
                queue_.clear();
            else
                queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                            [owner](const Packet &p) { return p.owner == owner; }),
                             queue_.end());
            const bool busy = owner ? delivering_.count(owner) != 0 : !delivering_.empty();
            if (!busy || onDeliveryThread)
                return;
        }
        // The event is set only after a whole pass, so the short timeout notices sooner that this
        // owner is done. Each round also removes packets queued meanwhile.
        if (delivered_)
            delivered_->Wait(5);
    }
}

UDPSender &UDPSender::Instance()
{
    static UDPSender instance;
    return instance;
}

int UDPSender::send(void *owner, const char *text1, const char *text2, const uint8_t *data, uint32_t length,
                    uint8_t kind, void *cookie)
{
    // Passed straight through, the target's own result is returned and the size bounds are not
    // applied; once queued, 0 means accepted, not sent.
    if (!limited()) {
        count(data, length);
        return perform(owner, text1, text2, data, length, kind, cookie);
    }
    return putIntoBuffer(owner, text1, text2, data, length, kind, cookie);
}

int UDPSender::perform(void *owner, const char *text1, const char *, const uint8_t *data, uint32_t length,
                       uint8_t kind, void *cookie)
{
    if (stopped() || !owner)
        return 0;
    // The target record is read at delivery, not when the packet is queued.
    const auto *target = static_cast<const UDPSendTarget *>(owner);
    if (!target->function)
        return 0;
    return target->function(target->context, text1, data, length, kind, cookie);
}

UDPReceiver &UDPReceiver::Instance()
{
    static UDPReceiver instance;
    return instance;
}

int UDPReceiver::receive(void *owner, const char *text1, const char *text2, const uint8_t *data, uint32_t length)
{
    if (!limited()) {
        count(data, length);
        return perform(owner, text1, text2, data, length, 0, nullptr);
    }
    return putIntoBuffer(owner, text1, text2, data, length, 0, nullptr);
}

int UDPReceiver::perform(void *owner, const char *, const char *text2, const uint8_t *data, uint32_t length, uint8_t,
                         void *)
{
    // Read once, so the null test and the call use the same pointer even if another is registered
    // in between.
    const UDPReceiveCallback callback = callback_;
    if (callback && !stopped())
        callback(owner, text2, data, length);
    return 0;
}

} // namespace tvm
