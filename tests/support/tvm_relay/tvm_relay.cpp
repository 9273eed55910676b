/*
 * Relays TVM media between participants that it tells apart by the address their datagrams come
 * from. Each room owns one UDP socket, and a hub shared by the rooms drives them with a receive
 * thread and a tick thread. A datagram enters at take, which finds or makes its participant, feeds
 * that participant's transport engine and passes accepted media to forward, where each interested
 * subscriber's engine builds a packet of its own. Engine output returns through send to the room's
 * paced stage and leaves by wire. Level requests arrive in onWad, are merged over the subscribers
 * and go to the publisher. The room's lock is released before an engine is called, because engines
 * call back into the room.
 */
#include "tests/support/tvm_relay/tvm_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include "utils/fenra/fenra.h"
#include "utils/plon/transport/tvm_tvcp_impl.h"
#include "utils/plon/transport/udp_transport.h"

namespace wexo::test {

namespace {

using Levels = std::array<uint8_t, 4>;

// Video and screen requests are lists of 5-byte records, audio is a single flag byte and share
// data is passed on as it came. The relay state is only sent, so onWad ignores one that arrives.
constexpr uint16_t kWadVideo = 1, kWadScreen = 2, kWadAudio = 4, kWadRelayState = 5, kWadShare = 7;
constexpr uint8_t kUploadCap = 5;
// What the relay paces each subscriber's media at: the links are loopback.
constexpr uint32_t kRelayPacingKbps = 50000;
// Where each participant's estimate starts, as the clients' own does. Without
// it the estimate is the rate of the first 2 s, while a sender still holds its
// video back for want of an estimate: about 150 kbit/s, from which it climbs
// for seconds with a NACK budget too small to repair a loss of 10 %.
constexpr uint32_t kRelayStartKbps = 500;

uint64_t addressKey(const sockaddr_in &a) { return uint64_t(ntohl(a.sin_addr.s_addr)) << 16 | ntohs(a.sin_port); }

// A subscriber of a higher layer also needs the ones below it: levels {0, 0, 3, 0} want packets of
// layers 0, 1 and 2, but not of layer 3.
bool anyAtOrAbove(const Levels &l, int layer)
{
    for (int i = layer; i < 4; ++i)
        if (l[i])
            return true;
    return false;
}

} // namespace

class TvmRelayParticipant;
class TvmRelayRoom;

// The relay's two threads, shared by its rooms: one reads every room's socket as it gets
// datagrams (epoll), one runs the rooms' transport work every 30 ms and their records each
// second. A room that leaves is never touched again once `remove` returns. Threads start with
// the first room.
class TvmRelayHub {
public:
    ~TvmRelayHub();
    bool add(TvmRelayRoom *room, int fd);
    void remove(TvmRelayRoom *room, int fd);

private:
    void receiveLoop();
    void tickLoop();
    bool has(TvmRelayRoom *room);

    std::mutex lock_;                 // the rooms and the threads' start
    std::set<TvmRelayRoom *> rooms_;
    // The order is receiving_ or ticking_ first, then lock_ inside has. Nobody may wait for one of
    // these two while holding lock_, or a pass and a removal would block each other.
    std::mutex receiving_, ticking_;  // held while a thread works on rooms
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    // A negative epoll_ also means that the threads have not been started yet.
    int epoll_ = -1, event_ = -1;
    std::thread rx_, tick_;
};

// One room: its socket, its participants by address key and what they asked of each other.
// Participants and the hub hold plain pointers to it, so stop has to take it out of both before it
// is destroyed.
class TvmRelayRoom {
public:
    TvmRelayRoom(std::string id, std::string host, std::shared_ptr<TvmRelayHub> hub)
        : id_(std::move(id)), host_(std::move(host)), hub_(std::move(hub))
    {
    }
    // Needed for a room handed out by detach, which nobody else stops. After an earlier stop it
    // finds the socket closed and returns.
    ~TvmRelayRoom() { stop(); }
    // The hub's work: the datagrams waiting on the socket; the transport work of a tick.
    void receiveReady();
    void tick(std::chrono::steady_clock::time_point now);

    std::string start(uint16_t port);
    void stop();

    // arrival: when the socket took the datagram (GetTimeInMs clock).
    void take(const sockaddr_in &from, const uint8_t *data, uint32_t length, uint32_t arrival);
    void send(TvmRelayParticipant &to, const uint8_t *data, int length, uint8_t kind);
    void onWad(TvmRelayParticipant &from, uint16_t id, const uint8_t *data, uint16_t length, bool discontinuity);
    void onKeyFrame(uint16_t streamId, uint8_t type);
    std::vector<std::shared_ptr<TvmRelayParticipant>> snapshot() { return all(); }

    std::string address;
    // What the room sends goes through here, made at its first use: a room nobody joined needs none.
    tvm::UDPSender &stage()
    {
        // The receive thread, the tick thread and a caller of setLoss can each be the first to
        // need the stage; call_once lets one make it while the others wait.
        std::call_once(stageOnce_, [this] { stage_ = std::make_unique<tvm::UDPSender>(); });
        return *stage_;
    }
    // Id 0 means that nothing is dropped; otherwise datagrams holding that WAD are dropped until
    // dropUntil, a fenra_time value.
    std::atomic<uint16_t> dropWad{0};
    std::atomic<uint64_t> dropUntil{0};
    // This and the pacing rate are kept besides being given to the engines present, so that take
    // can give them to participants who join later.
    std::atomic<int> fixedKbps{-1};
    std::atomic<uint32_t> pacingKbps{kRelayPacingKbps};
    std::atomic<int> receiveLagMs{0};
    std::mutex lock;
    // While this is -1 each participant is told its own measured loss and RTT; from 0 up,
    // relayLoss and relayRtt replace both.
    int relayLoss = -1;
    uint32_t relayRtt = 0;
    uint8_t reportFormat = 0;
    std::string report;
    TvmRelay::Stats stats;
    std::map<uint64_t, std::shared_ptr<TvmRelayParticipant>> participants;

private:
    // A request noted under the lock and sent after it. The shared pointer keeps the publisher
    // alive in between, even if stop empties the map.
    struct Ask {
        std::shared_ptr<TvmRelayParticipant> publisher;
        Levels levels;
        uint8_t key;
        int type;   // 0 video, 1 screen
    };
    // Under the lock: what the subscribers want of pub now, when it differs
    // from what was last asked (or key is set).
    void collectAsk(const std::shared_ptr<TvmRelayParticipant> &pub, int t, bool key, std::vector<Ask> &asks);
    void sendAsks(std::vector<Ask> &asks);
    void everySecond();
    void forward(TvmRelayParticipant &from, const plon::TVMHeader &h, const uint8_t *data, uint32_t length);
    bool dropped(const uint8_t *data, uint32_t length);
    std::vector<std::shared_ptr<TvmRelayParticipant>> all();
    // The datagram's kernel stamp on the GetTimeInMs clock (now without one).
    uint32_t arrivalOf(msghdr &m);

    std::string id_, host_;
    // Shared, because a detached room can outlive the TvmRelay that made it and still needs the
    // hub to leave it.
    std::shared_ptr<TvmRelayHub> hub_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    // The receive thread's alone.
    uint32_t lastArrival_ = 0;
    bool arrived_ = false;
    // A fixed seed, so each room goes through the same sequence of lags.
    uint32_t lagDraw_ = 1;
    std::mutex stopLock_;
    std::once_flag stageOnce_;
    std::unique_ptr<tvm::UDPSender> stage_;
    // Set once the hub has taken the room, so that stopping a room whose start failed does not try
    // to remove it.
    bool registered_ = false;
    std::chrono::steady_clock::time_point second_;
};

// The relay's end of the connection to one client. Its engine handles that client's packets both
// ways and calls back here, and the calls go on to the room with the participant added. index_ is
// the publisher index others name in their requests.
class TvmRelayParticipant : public plon::TVMTransport, public plon::TvcpFeedback, public plon::TvcpVideoFeedback {
public:
    TvmRelayParticipant(TvmRelayRoom *room, const sockaddr_in &address, uint16_t index, const std::string &roomId)
        : room_(room), address_(address), index_(index),
          engine_("relay>" + std::to_string(index), roomId), target_{this, &TvmRelayParticipant::wire}
    {
        // The engine now holds plain pointers to this object, which detach has to withdraw before
        // the object or its room goes away.
        engine_.RegisterSendTransport(this);
        engine_.RegisterIncomingTVCPCallback(this);
        engine_.RegisterIncomingTVCPVideoCallback(this);
        // The relay speaks for the room as index 0.
        engine_.SetIndex(0);
        engine_.SetSendingStatus(true);
        // Whatever a participant could send fits again on the way out.
        engine_.SetMtu(1472);
        engine_.SetSendStorePacketsStatus(true, true, 512);
        engine_.SetNackStatus(true);
        // Only a first value: take sets the room's own pacing rate as soon as the participant is
        // made.
        engine_.UpdateTargetRate(kRelayPacingKbps, 0);
        engine_.SetStartTmmbr(kRelayStartKbps);
    }
    ~TvmRelayParticipant() override { detach(); }

    // Runs in stop and again in the destructor; the second time only clears what is already null.
    // Stop needs it because a snapshot held elsewhere can keep the participant alive after the
    // room has let it go.
    void detach()
    {
        engine_.RegisterSendTransport(nullptr);
        engine_.RegisterIncomingTVCPCallback(nullptr);
        engine_.RegisterIncomingTVCPVideoCallback(nullptr);
    }

    int SendPacket(const char *, const uint8_t *data, int length, uint8_t kind) override
    {
        // The engine is told the full length in any case, even when a stopped room discards the
        // packet.
        room_->send(*this, data, length, kind);
        return length;
    }
    void OnReceivedWADData(int, uint16_t id, uint16_t length, const uint8_t *data, bool discontinuity) override
    {
        room_->onWad(*this, id, data, length, discontinuity);
    }
    void OnNetworkChanged(uint8_t, uint16_t) override {}
    void OnBandwidthEstimateUpdate(bool, uint32_t) override {}
    void OnUploadNetworkUpdate(const uint8_t *, uint32_t) override {}
    void OnServerReportUpdate(const uint8_t *, uint32_t) override {}
    void OnReceivedIntraFrameRequest(int streamId, uint8_t type) override
    {
        room_->onKeyFrame(static_cast<uint16_t>(streamId), type);
    }

    // Called by the stage when a packet is due. self is the participant given to target_, and
    // cookie is not a pointer to anything but the socket number that send packed into one. The
    // result is that of sendto, so -1 on failure.
    static int wire(void *self, const char *, const uint8_t *data, uint32_t length, uint8_t, void *cookie)
    {
        auto *p = static_cast<TvmRelayParticipant *>(self);
        const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
        return static_cast<int>(
            sendto(fd, data, length, 0, reinterpret_cast<const sockaddr *>(&p->address_), sizeof(p->address_)));
    }

    plon::TvmTvcpImpl &engine() { return engine_; }
    uint16_t index() const { return index_; }
    tvm::UDPSendTarget *target() { return &target_; }

    // Under the room's lock.
    bool audioWanted = false;
    // Per stream type (0 video, 1 screen): publisher index -> levels asked.
    std::map<uint16_t, Levels> requests[2];
    // What the relay last asked of this participant's streams.
    Levels asked[2] = {};
    // Tells "asked for nothing" from "never asked", which both show as four zeros;
    // TvmRelay::merged answers only for the first.
    bool haveAsked[2] = {false, false};

private:
    TvmRelayRoom *room_;
    sockaddr_in address_;
    uint16_t index_;
    plon::TvmTvcpImpl engine_;
    tvm::UDPSendTarget target_;
};

// Returns "host:port", or an empty text with the socket closed again. The host must be a dotted
// IPv4 address, since inet_pton resolves no names. With port 0 the kernel picks a free one, which
// getsockname reads back for the address.
std::string TvmRelayRoom::start(uint16_t port)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return "";
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(port);
    // Asks for 4194304 bytes so that bursts survive a late receive thread. The kernel may grant
    // less, and the room works with what it gets.
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // The kernel's arrival stamps: the engines measure jitter and delay from
    // them, not from when this thread got to the datagram (late under load).
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    socklen_t n = sizeof(self);
    if (inet_pton(AF_INET, host_.c_str(), &self.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr *>(&self), sizeof(self)) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&self), &n) != 0) {
        ::close(fd_);
        fd_ = -1;
        return "";
    }
    address = host_ + ":" + std::to_string(ntohs(self.sin_port));
    // This and the address are set before the room joins the hub, whose threads may work on it at
    // once.
    second_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    if (!hub_->add(this, fd_)) {
        ::close(fd_);
        fd_ = -1;
        return "";
    }
    registered_ = true;
    return address;
}

void TvmRelayRoom::stop()
{
    std::lock_guard<std::mutex> once(stopLock_);
    // A repeated call ends here once the socket is closed. stopLock_ makes a second caller wait
    // until the first is through, so after any return the room is really stopped.
    if (stop_.exchange(true) && fd_ < 0)
        return;
    // Once out of the hub no thread of it works on the room.
    if (registered_)
        hub_->remove(this, fd_);
    registered_ = false;
    std::map<uint64_t, std::shared_ptr<TvmRelayParticipant>> gone;
    {
        // The map is only swapped under the lock. Detaching and destroying the engines happens
        // after it, as they must not be called with the room's lock held.
        std::lock_guard<std::mutex> hold(lock);
        gone.swap(participants);
    }
    // Nothing more leaves: the engines let go of the room first, then the
    // stage drops what it still holds for them.
    for (auto &[key, p] : gone) {
        p->detach();
        stage().clear(p->target());
    }
    gone.clear();
    // Closed last: packets waiting in the stage carry the bare descriptor number, which the system
    // could by then have given to another socket.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::vector<std::shared_ptr<TvmRelayParticipant>> TvmRelayRoom::all()
{
    // A copy for callers that go on to call engines without the lock; the shared pointers keep
    // each participant alive meanwhile.
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::shared_ptr<TvmRelayParticipant>> out;
    for (auto &[key, p] : participants)
        out.push_back(p);
    return out;
}

void TvmRelayRoom::receiveReady()
{
    // Simulates a thread that gets to its datagrams late, by 0 to lag ms. The first draw gives
    // 16838, so a lag of 20 sleeps 16838 % 21 = 17 ms. The receive thread is shared, so the other
    // rooms wait as well.
    if (const int lag = receiveLagMs.load(); lag > 0) {
        lagDraw_ = lagDraw_ * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::milliseconds((lagDraw_ >> 16) % uint32_t(lag + 1)));
    }
    uint8_t buffer[4096];
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(timespec))];
    // A bounded batch, so one busy room does not hold up the others.
    for (int i = 0; i < 64 && !stop_; ++i) {
        sockaddr_in from{};
        iovec io{buffer, sizeof(buffer)};
        // Built anew for each datagram, since recvmsg overwrites the name and control lengths with
        // what it filled in.
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof(from);
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof(control);
        const ssize_t n = recvmsg(fd_, &m, MSG_DONTWAIT);
        // Usually the socket is simply empty, which MSG_DONTWAIT reports as an error instead of
        // blocking the shared thread.
        if (n < 0)
            return;
        if (n > 0 && m.msg_namelen == sizeof(from))
            take(from, buffer, static_cast<uint32_t>(n), arrivalOf(m));
    }
}

// Starts from the present time and takes off the age of the kernel's stamp. The comparison with
// the previous arrival uses a signed difference, so it also holds when the 32-bit millisecond
// counter wraps: from 0xFFFFFFFF to 2 counts as 3 ms forward.
uint32_t TvmRelayRoom::arrivalOf(msghdr &m)
{
    uint32_t arrival = plon::GetTimeInMs();
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS || c->cmsg_len < CMSG_LEN(sizeof(timespec)))
            continue;
        timespec stamp{}, real{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
        clock_gettime(CLOCK_REALTIME, &real);
        // The stamp is on the wall clock: its age moves it to the transport's.
        const int64_t age = (int64_t(real.tv_sec) - stamp.tv_sec) * 1000000000 + (real.tv_nsec - stamp.tv_nsec);
        // Rounded to the nearest millisecond: an age of 2600000 ns takes off 3 ms. An age of zero
        // or less, or of a second and more, points to a changed wall clock and is ignored.
        if (age > 0 && age < 1000000000)
            arrival -= static_cast<uint32_t>((age + 500000) / 1000000);
    }
    // Never before the one before (a wall clock set back between two stamps).
    if (arrived_ && int32_t(arrival - lastArrival_) < 0)
        arrival = lastArrival_;
    arrived_ = true;
    lastArrival_ = arrival;
    return arrival;
}

void TvmRelayRoom::tick(std::chrono::steady_clock::time_point now)
{
    if (stop_)
        return;
    // Process runs on a snapshot without the lock, because it may send or deliver, and deliveries
    // take the room's lock.
    for (auto &p : all())
        p->engine().Process();
    if (now >= second_) {
        // Moves on from the planned time and not from now, so the rate holds over time. After a
        // stall of 3 s the next ticks each run one of the missed rounds.
        second_ += std::chrono::milliseconds(1000);
        everySecond();
    }
}

TvmRelayHub::~TvmRelayHub()
{
    {
        // Set under lock_, so the tick thread cannot check the flag, miss the notification and
        // then go to sleep.
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    // Makes event_ readable, which ends the epoll_wait at once instead of after its timeout.
    if (event_ >= 0) {
        const uint64_t one = 1;
        (void)!write(event_, &one, sizeof(one));
    }
    // Both threads are joined before the descriptors are closed, as receiveLoop uses epoll_ until
    // it ends.
    if (rx_.joinable())
        rx_.join();
    if (tick_.joinable())
        tick_.join();
    if (epoll_ >= 0)
        ::close(epoll_);
    if (event_ >= 0)
        ::close(event_);
}

bool TvmRelayHub::add(TvmRelayRoom *room, int fd)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (epoll_ < 0) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epoll_ < 0 || event_ < 0)
            return false;
        epoll_event e{};
        e.events = EPOLLIN;
        // The null pointer marks the wake-up event; receiveLoop skips it, while a socket's event
        // carries its room.
        e.data.ptr = nullptr;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, event_, &e) != 0)
            return false;
        rx_ = std::thread([this] { receiveLoop(); });
        tick_ = std::thread([this] { tickLoop(); });
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = room;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0)
        return false;
    // A datagram may already have woken the receive thread, but its check in has waits for lock_,
    // held here, and then finds the room.
    rooms_.insert(room);
    return true;
}

// Must not be called from one of the hub's own threads, nor with the room's lock held: it waits
// for the passes of both threads, and these take that lock. The socket must still be open, so that
// epoll can let go of it.
void TvmRelayHub::remove(TvmRelayRoom *room, int fd)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        rooms_.erase(room);
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    }
    // Waits out a pass that may have picked the room before it left.
    std::lock_guard<std::mutex> receiving(receiving_);
    std::lock_guard<std::mutex> ticking(ticking_);
}

// Takes lock_, so the caller must not hold it. The pointer is only compared, which makes it fit
// for a room that may be gone.
bool TvmRelayHub::has(TvmRelayRoom *room)
{
    std::lock_guard<std::mutex> hold(lock_);
    return rooms_.count(room) != 0;
}

void TvmRelayHub::receiveLoop()
{
    epoll_event events[32];
    while (!stop_) {
        // The wait is outside receiving_, so a leaving room waits for a pass at work but not for
        // an idle one. The timeout of 200 ms bounds how long a stop could go unseen.
        const int n = epoll_wait(epoll_, events, 32, 200);
        std::lock_guard<std::mutex> receiving(receiving_);
        for (int i = 0; i < n && !stop_; ++i) {
            auto *room = static_cast<TvmRelayRoom *>(events[i].data.ptr);
            // The event may name a room that left between the wait and the lock, so it is looked
            // up before it is touched. Once found it cannot finish leaving during receiveReady,
            // since remove waits for receiving_.
            if (room && has(room))
                room->receiveReady();
        }
    }
}

void TvmRelayHub::tickLoop()
{
    using namespace std::chrono;
    auto next = steady_clock::now();
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
        // Counted from the last planned time, so the length of a pass does not stretch the period.
        // After a long pass the next waits return at once until the plan has caught up.
        next += milliseconds(30);
        wake_.wait_until(hold, next, [this] { return stop_.load(); });
        if (stop_)
            break;
        std::vector<TvmRelayRoom *> rooms(rooms_.begin(), rooms_.end());
        // Released for the pass, since has takes lock_ itself and rooms should be able to join or
        // leave meanwhile. Rooms that left after the copy was made are skipped by that check.
        hold.unlock();
        {
            std::lock_guard<std::mutex> ticking(ticking_);
            const auto now = steady_clock::now();
            for (TvmRelayRoom *room : rooms)
                if (has(room))
                    room->tick(now);
        }
        hold.lock();
    }
}

// Measures each participant's reception, then sends all of them the same block of records together
// with a relay state of their own and, when one is set, the server report.
void TvmRelayRoom::everySecond()
{
    const auto parts = all();
    if (parts.empty())
        return;
    struct Measured {
        uint8_t loss;
        uint16_t rtt;
        uint16_t jitter;
    };
    std::vector<Measured> measured;
    std::vector<uint8_t> block;
    for (auto &p : parts) {
        uint8_t fraction = 0;
        uint32_t lost = 0, loss10 = 0, highest = 0, last = 0, jitter = 0, average = 0;
        p->engine().GetReceivedTvcpStatistics(&fraction, &lost, &loss10, &highest, &last, &jitter, &average);
        uint16_t rtt = 0, averageRtt = 0, minimum = 0, maximum = 0;
        p->engine().RTT(&rtt, &averageRtt, &minimum, &maximum);
        const Measured m{static_cast<uint8_t>(std::min<uint32_t>(loss10, 100)), rtt,
                         static_cast<uint16_t>(std::min<uint32_t>(jitter, 0xFFFF))};
        // Stored before the size check can skip the record, so that measured[i] belongs to
        // parts[i] in the sending loop.
        measured.push_back(m);
        // index, cap, loss, RTT, jitter; a block holds at most 127 records.
        if (block.size() + 8 > plon::kTvcpMaxItemData)
            continue;
        // 127 records take 1016 bytes and one more would make 1024, past the limit. A participant
        // left out of the block still receives it, along with its own relay state.
        uint8_t r[8];
        plon::AssignUWord16ToBuffer(r, p->index());
        r[2] = kUploadCap;
        r[3] = m.loss;
        plon::AssignUWord16ToBuffer(r + 4, m.rtt);
        plon::AssignUWord16ToBuffer(r + 6, m.jitter);
        block.insert(block.end(), r, r + 8);
    }
    int setLoss;
    uint32_t setRtt;
    uint8_t format;
    std::string report;
    {
        // The settings are copied out, so nothing is sent under the lock.
        std::lock_guard<std::mutex> hold(lock);
        setLoss = relayLoss;
        setRtt = relayRtt;
        format = reportFormat;
        report = this->report;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        plon::TvmTvcpImpl &e = parts[i]->engine();
        e.tvcpSender().SendTVCP(plon::kTvcpUpload, 0, false, 0, 0, 0, block.data(),
                                static_cast<uint32_t>(block.size()));
        uint8_t state[5];
        // A set loss replaces the measured RTT too, even if the set RTT is 0. The block sent
        // before it keeps the measured values.
        state[0] = setLoss >= 0 ? static_cast<uint8_t>(setLoss) : measured[i].loss;
        plon::AssignUWord32ToBuffer(state + 1, setLoss >= 0 ? setRtt : measured[i].rtt);
        e.SendWAD(kWadRelayState, state, sizeof(state));
        if (!report.empty())
            e.tvcpSender().SendTVCP(plon::kTvcpServerReport, 0, false, 0, format, 0,
                                    reinterpret_cast<const uint8_t *>(report.data()),
                                    static_cast<uint32_t>(report.size()));
    }
}

bool TvmRelayRoom::dropped(const uint8_t *data, uint32_t length)
{
    const uint16_t id = dropWad;
    if (!id || static_cast<uint64_t>(fenra_time()) >= dropUntil)
        return false;
    bool hit = false;
    plon::ForEachTVCPItem(data, length, [&](uint8_t type, const uint8_t *d, uint32_t n) {
        // The id is the low 14 bits of the item's first word, so 0xC005 counts as id 5. One match
        // is enough to drop the whole datagram, with whatever other items it carries.
        if (type == plon::kTvcpItemWAD && n >= 4 && (plon::BufferToUWord16(d) & 0x3FFF) == id)
            hit = true;
    });
    return hit;
}

// Runs on the receive thread for each datagram. Anything that is neither TVCP nor TVM is counted
// as refused and makes no participant; any other first datagram from an address does, even if its
// engine then rejects it.
void TvmRelayRoom::take(const sockaddr_in &from, const uint8_t *data, uint32_t length, uint32_t arrival)
{
    const plon::TVMHeaderParser parser(data, length);
    const bool tvcp = parser.TVCP(), tvm = !tvcp && parser.TVM();
    std::shared_ptr<TvmRelayParticipant> p, made;
    std::vector<Ask> asks;
    const uint64_t key = addressKey(from);
    {
        std::lock_guard<std::mutex> hold(lock);
        ++stats.received;
        if (!tvcp && !tvm) {
            ++stats.refused;
            return;
        }
        auto it = participants.find(key);
        if (it != participants.end()) {
            p = it->second;
            ++stats.byIndex[p->index()];
        }
    }
    if (!p) {
        // Made outside the room's lock: the engine's own locks are taken
        // under it by nothing else, and its deliveries take the room's.
        made = std::make_shared<TvmRelayParticipant>(this, from, plon::BufferToUWord16(data), id_);
        made->engine().SetFixedTmmbrSend(fixedKbps);
        made->engine().UpdateTargetRate(pacingKbps, 0);
        std::lock_guard<std::mutex> hold(lock);
        // The lock was released while the engine was made, so the slot is looked at again. If it
        // were taken, the one in it would be used and the new one destroyed at the end, outside
        // the lock.
        auto &slot = participants[key];
        if (!slot) {
            slot = made;
            // Requests made before this publisher arrived are its first.
            for (int t = 0; t < 2; ++t)
                for (auto &[k, s] : participants)
                    if (s != slot && s->requests[t].count(slot->index())) {
                        // One call per stream type is enough, as collectAsk merges the levels of
                        // all subscribers itself.
                        collectAsk(slot, t, true, asks);
                        break;
                    }
        }
        p = slot;
        ++stats.byIndex[p->index()];
        stats.participants = static_cast<int>(participants.size());
    }
    sendAsks(asks);
    if (tvcp) {
        // Checked after the participant is made and counted, so a dropped datagram still makes its
        // sender known to the room.
        if (dropped(data, length)) {
            std::lock_guard<std::mutex> hold(lock);
            ++stats.dropped;
            return;
        }
        plon::TVCPHeader h{};
        parser.ParseTVCP(h);
        p->engine().IncomingPacket(h, data, length);
        return;
    }
    plon::TVMHeader h{};
    // Also keeps the subtraction of the header length in forward from wrapping below zero.
    if (!parser.ParseTVM(h) || h.headerLength > length)
        return;
    // Media the engine does not accept goes no further, so subscribers do not get it.
    if (p->engine().IncomingPacket(h, data, length, arrival) != 0)
        return;
    if (h.type == plon::kTvmAudio || h.type == plon::kTvmVideo || h.type == plon::kTvmScreen)
        forward(*p, h, data, length);
}

void TvmRelayRoom::forward(TvmRelayParticipant &from, const plon::TVMHeader &h, const uint8_t *data,
                           uint32_t length)
{
    // Bits 2 and 3 of the subtype: 0x0B gives layer 2.
    const int layer = (h.subtype >> 2) & 3;
    std::vector<std::shared_ptr<TvmRelayParticipant>> to;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto &[key, s] : participants) {
            if (s.get() == &from)
                continue;
            bool wanted;
            if (h.type == plon::kTvmAudio) {
                // Audio is one switch per subscriber and covers every publisher; video and screen
                // are asked per publisher and layer.
                wanted = s->audioWanted;
            } else {
                const auto &asked = s->requests[h.type == plon::kTvmVideo ? 0 : 1];
                auto it = asked.find(from.index());
                wanted = it != asked.end() && anyAtOrAbove(it->second, layer);
            }
            if (wanted)
                to.push_back(s);
        }
        // Counts copies, not packets: one packet for three subscribers adds 3.
        stats.forwarded += to.size();
    }
    const uint8_t *payload = data + h.headerLength;
    const uint32_t n = length - h.headerLength;
    // The payload goes out under the publisher's index, but each subscriber's engine writes the
    // header. The length fits 16 bits because receiveReady reads at most 4096 bytes.
    for (auto &s : to)
        s->engine().BuildTVMheaderAndSend(from.index(), h.version, h.type, h.subtype, payload,
                                          static_cast<uint16_t>(n), 0, true);
}

void TvmRelayRoom::send(TvmRelayParticipant &to, const uint8_t *data, int length, uint8_t kind)
{
    if (stop_ || length <= 0)
        return;
    // The descriptor travels as the cookie, since the stage may send after this call has returned;
    // wire turns it back.
    stage().send(to.target(), nullptr, nullptr, data, static_cast<uint32_t>(length), kind,
               reinterpret_cast<void *>(static_cast<intptr_t>(fd_)));
}

void TvmRelayRoom::onWad(TvmRelayParticipant &from, uint16_t id, const uint8_t *data, uint16_t length,
                         bool discontinuity)
{
    // Missing data counts as an empty item, which for video means a reset.
    if (!data)
        length = 0;
    if (id == kWadShare) {
        for (auto &p : all())
            if (p.get() != &from)
                p->engine().SendWAD(kWadShare, data, length);
        return;
    }
    if (id == kWadAudio) {
        if (length >= 1) {
            std::lock_guard<std::mutex> hold(lock);
            from.audioWanted = data[0] != 0;
        }
        return;
    }
    if (id != kWadVideo && id != kWadScreen)
        return;
    const int t = id == kWadVideo ? 0 : 1;
    std::vector<Ask> asks;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Gathers the records by publisher, so that one named several times in the item is asked
        // once, with a key if any of its records called for one.
        std::map<uint16_t, bool> touched;   // publisher index -> key
        if (id == kWadVideo && length == 0) {
            // A reset withdraws every video level this participant asked.
            for (auto &[index, levels] : from.requests[0])
                touched[index] = false;
            from.requests[0].clear();
        }
        // A record is a 2-byte index, two bytes with four levels of 4 bits and a flag byte: 0x31
        // 0x00 gives levels 3, 1, 0, 0, and 0x80 in the last byte sets the key. A rest of fewer
        // than 5 bytes is ignored.
        for (uint32_t at = 0; at + 5 <= length; at += 5) {
            const uint8_t *p = data + at;
            const uint16_t index = plon::BufferToUWord16(p);
            const Levels l = {uint8_t(p[2] >> 4), uint8_t(p[2] & 0x0F), uint8_t(p[3] >> 4), uint8_t(p[3] & 0x0F)};
            // Four zeros withdraw the request, so the map holds only publishers this participant
            // still wants. The publisher is marked as touched either way, to learn of the change.
            if (l == Levels{})
                from.requests[t].erase(index);
            else
                from.requests[t][index] = l;
            touched[index] = touched[index] || discontinuity || (p[4] & 0x80);
        }
        for (const auto &[index, key] : touched)
            for (auto &[k, pub] : participants)
                if (pub->index() == index && pub.get() != &from)
                    collectAsk(pub, t, key, asks);
    }
    sendAsks(asks);
}

// The caller holds the room's lock. Each layer gets the highest level any other participant asks:
// {3, 0, 0, 0} and {1, 2, 0, 0} become {3, 2, 0, 0}. When the last subscriber withdraws, the
// result is four zeros, which differ from what was asked and so are sent too.
void TvmRelayRoom::collectAsk(const std::shared_ptr<TvmRelayParticipant> &pub, int t, bool key, std::vector<Ask> &asks)
{
    Levels merged{};
    for (auto &[k, s] : participants) {
        if (s == pub)
            continue;
        auto it = s->requests[t].find(pub->index());
        if (it != s->requests[t].end())
            for (int i = 0; i < 4; ++i)
                merged[i] = std::max(merged[i], it->second[i]);
    }
    // Without a change or a key nothing is sent, so a subscriber repeating its request does not
    // reach the publisher.
    if (key || merged != pub->asked[t]) {
        pub->asked[t] = merged;
        pub->haveAsked[t] = true;
        asks.push_back({pub, merged, uint8_t(key ? 1 : 0), t});
    }
}

void TvmRelayRoom::sendAsks(std::vector<Ask> &asks)
{
    // Called without the lock. Types 0 and 1 go out as 2 and 3, the numbers TvmRelay::merged takes
    // as well.
    for (Ask &a : asks) {
        const uint16_t who = 0;
        a.publisher->engine().SendSvcLevelRequest(a.type == 0 ? 2 : 3, &who, a.levels.data(), &a.key, 1);
    }
}

void TvmRelayRoom::onKeyFrame(uint16_t streamId, uint8_t type)
{
    // Forwarded media carries its publisher's index, so the stream id a subscriber names leads
    // straight back to the publisher.
    for (auto &p : all())
        if (p->index() == streamId)
            p->engine().SendKeyFrameRequest(streamId, type);
}

TvmRelay::TvmRelay(std::string host) : host_(std::move(host)), hub_(std::make_shared<TvmRelayHub>()) {}

TvmRelay::~TvmRelay()
{
    std::map<std::string, std::shared_ptr<TvmRelayRoom>> rooms;
    {
        std::lock_guard<std::mutex> hold(lock_);
        rooms.swap(rooms_);
    }
    // Stopped without lock_, since each stop may wait for the hub's threads. Rooms handed out by
    // detach are no longer in the map and go on until their holder lets go.
    for (auto &[id, room] : rooms)
        room->stop();
}

// The shared pointer keeps the room alive for the caller even if it is closed meanwhile. Unknown
// ids give null, which the setters turn into false.
std::shared_ptr<TvmRelayRoom> TvmRelay::find(const std::string &roomId)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = rooms_.find(roomId);
    return it == rooms_.end() ? nullptr : it->second;
}

std::string TvmRelay::open(const std::string &roomId, uint16_t port)
{
    if (roomId.empty())
        return "";
    // Held through the start, so two calls for one id cannot make two rooms. An id already open
    // returns its address and the port is not looked at.
    std::lock_guard<std::mutex> hold(lock_);
    auto it = rooms_.find(roomId);
    if (it != rooms_.end())
        return it->second->address;
    auto room = std::make_shared<TvmRelayRoom>(roomId, host_, hub_);
    const std::string address = room->start(port);
    if (address.empty())
        return "";
    rooms_[roomId] = room;
    return address;
}

bool TvmRelay::close(const std::string &roomId)
{
    std::shared_ptr<TvmRelayRoom> room;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = rooms_.find(roomId);
        if (it == rooms_.end())
            return false;
        room = it->second;
        rooms_.erase(it);
    }
    // Outside lock_, so calls for other rooms do not wait while this one leaves the hub.
    room->stop();
    return true;
}

// Takes the room out of the map without stopping it: clients stay served, while the id can be
// opened afresh. The returned pointer still knows the real type, so dropping the last one runs the
// room's destructor, which stops it.
std::shared_ptr<void> TvmRelay::detach(const std::string &roomId)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = rooms_.find(roomId);
    if (it == rooms_.end())
        return nullptr;
    std::shared_ptr<TvmRelayRoom> room = std::move(it->second);
    rooms_.erase(it);
    return room;
}

std::vector<std::string> TvmRelay::rooms()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    for (auto &[id, room] : rooms_)
        out.push_back(id);
    return out;
}

bool TvmRelay::setLoss(const std::string &roomId, int percent)
{
    auto room = find(roomId);
    if (!room)
        return false;
    // setLimit takes delay and loss together, so the current delay is passed again to keep it;
    // setDelay does the same with the loss.
    room->stage().setLimit(room->stage().delay(), 0, std::clamp(percent, 0, 100), 0, 0, 1000);
    return true;
}

bool TvmRelay::setDelay(const std::string &roomId, int ms)
{
    auto room = find(roomId);
    if (!room)
        return false;
    room->stage().setLimit(std::max(ms, 0), 0, room->stage().loss(), 0, 0, 1000);
    return true;
}

bool TvmRelay::dropSubType(const std::string &roomId, uint16_t wadId, int ms)
{
    auto room = find(roomId);
    if (!room)
        return false;
    // The deadline is stored before the id, and dropped reads them the other way round, so a new
    // id is not met with the old deadline. A negative time counts as 0 and drops nothing.
    room->dropUntil = fenra_time() + static_cast<uint64_t>(std::max(ms, 0));
    room->dropWad = wadId;
    return true;
}

bool TvmRelay::setRelayState(const std::string &roomId, int loss, uint32_t rtt)
{
    auto room = find(roomId);
    if (!room)
        return false;
    std::lock_guard<std::mutex> hold(room->lock);
    // Any negative loss goes back to the measured values, and more than 100 is taken as 100.
    room->relayLoss = loss < 0 ? -1 : std::min(loss, 100);
    room->relayRtt = rtt;
    return true;
}

bool TvmRelay::setServerReport(const std::string &roomId, uint8_t format, const std::string &bytes)
{
    auto room = find(roomId);
    // The report item holds the format byte and at most 1022 bytes more.
    if (!room || bytes.size() > plon::kTvcpMaxItemData - 1)
        return false;
    std::lock_guard<std::mutex> hold(room->lock);
    // Format and bytes change under one hold of the lock, so everySecond does not pair an old one
    // with a new one. Empty bytes end the reports.
    room->reportFormat = format;
    room->report = bytes;
    return true;
}

bool TvmRelay::setFixedRate(const std::string &roomId, int kbps)
{
    auto room = find(roomId);
    if (!room)
        return false;
    room->fixedKbps = kbps < 0 ? -1 : kbps;
    for (auto &p : room->snapshot())
        p->engine().SetFixedTmmbrSend(room->fixedKbps);
    return true;
}

bool TvmRelay::setPacingRate(const std::string &roomId, uint32_t kbps)
{
    auto room = find(roomId);
    if (!room)
        return false;
    room->pacingKbps = kbps;
    // The engines are called on a snapshot, without the room's lock.
    for (auto &p : room->snapshot())
        p->engine().UpdateTargetRate(kbps, 0);
    return true;
}

bool TvmRelay::setReceiveLag(const std::string &roomId, int maxMs)
{
    auto room = find(roomId);
    if (!room)
        return false;
    // Takes effect at the room's next batch of datagrams; 0 or less turns the lag off.
    room->receiveLagMs = std::max(0, maxMs);
    return true;
}

TvmRelay::Stats TvmRelay::stats(const std::string &roomId)
{
    auto room = find(roomId);
    if (!room)
        return {};
    std::lock_guard<std::mutex> hold(room->lock);
    return room->stats;
}

// Reports what the relay last asked of a publisher, with type 2 for video and 3 for screen. When
// it has not asked yet, the result is false and levels stays as it was.
bool TvmRelay::merged(const std::string &roomId, uint16_t index, uint8_t type, uint8_t levels[4])
{
    auto room = find(roomId);
    if (!room || (type != 2 && type != 3))
        return false;
    std::lock_guard<std::mutex> hold(room->lock);
    for (auto &[key, p] : room->participants)
        if (p->index() == index && p->haveAsked[type - 2]) {
            std::memcpy(levels, p->asked[type - 2].data(), 4);
            return true;
        }
    return false;
}

} // namespace wexo::test
