#include "tests/support/cloud/conf/probe_peer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "Common/Net.h"
#include "arc/Client/Client/MediaSession.h"
#include "tests/support/cloud/media/session_client.h"

namespace cloudtest::conf {

namespace {

constexpr unsigned char kRealChannel = 7; // the channel the ARC layer carries its streams on
constexpr unsigned char kProbeStream = 0;
constexpr uint32_t kPeriodMs = 1000;
constexpr uint32_t kBucketMs = 100; // the answers may run this far ahead of the wanted rate

bool after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

} // namespace

bool readProbe(const uint8_t* data, size_t len, ProbeWords& out)
{
    if (!data || len < kProbeHead)
        return false;
    for (int i = 0; i < 8; ++i) {
        const uint8_t* p = data + 4 * i;
        out.w[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                   static_cast<uint32_t>(p[3]) << 24;
    }
    return true;
}

std::string writeProbe(const ProbeWords& p, size_t len)
{
    std::string out(std::max(len, kProbeHead), '\0');
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<char>(p.w[i] >> (8 * b) & 0xff);
    return out;
}

bool ProbeMeter::receive(const uint8_t* data, size_t len, uint32_t nowMs)
{
    ProbeWords p;
    if (!readProbe(data, len, p)) {
        ++_totals.ignored;
        return false;
    }
    const uint32_t seq = p.w[0], sent = p.w[1];
    const uint32_t transit = nowMs - sent;
    if (!_started) {
        _started = true;
        _periodStart = nowMs;
        _highest = _highestAtStart = seq - 1;
        _minTransit = transit;
    }
    if (after(seq, _highest))
        _highest = seq;
    if (static_cast<int32_t>(transit - _minTransit) < 0) {
        // The period's earlier samples were measured from the old least.
        _periodDelay += static_cast<uint64_t>(_minTransit - transit) * _periodCount;
        _minTransit = transit;
    }
    const uint32_t taken = static_cast<uint32_t>(std::min<size_t>(len, 65536));
    _periodBytes += taken;
    ++_periodCount;
    _periodDelay += transit - _minTransit;
    ++_totals.probes;
    _totals.bytes += taken;
    _lastSeq = seq;
    _lastSent = sent;
    _lastLen = taken;
    _lastAt = nowMs;
    _haveLast = true;
    const uint32_t elapsed = nowMs - _periodStart;
    if (elapsed >= kPeriodMs && static_cast<int32_t>(elapsed) > 0) {
        const uint32_t expected = _highest - _highestAtStart;
        _rates.kbps = static_cast<uint32_t>(_periodBytes * 8 / elapsed);
        _rates.lostRatio = expected > _periodCount ? static_cast<uint32_t>((expected - _periodCount) * 100 / expected) : 0;
        _rates.delayMs = static_cast<uint32_t>(_periodDelay / _periodCount);
        _periodStart = nowMs;
        _highestAtStart = _highest;
        _periodBytes = _periodCount = _periodDelay = 0;
    }
    return true;
}

std::string ProbeMeter::answer(uint32_t nowMs, int wantKbps)
{
    if (!_haveLast)
        return std::string();
    // In bits: a kbit/s is a bit a millisecond.
    const uint64_t want = wantKbps > 0 ? static_cast<uint64_t>(wantKbps) : 0;
    const uint64_t cap = want * kBucketMs;
    if (!_bucketStarted) {
        _bucketStarted = true;
        _bucket = cap;
    } else if (after(nowMs, _bucketAt)) {
        _bucket = std::min(cap, _bucket + want * (nowMs - _bucketAt));
    }
    _bucketAt = nowMs;
    size_t len = _lastLen;
    if (len > kProbeHead && _bucket >= len * 8) {
        _bucket -= len * 8;
    } else {
        if (len > kProbeHead)
            ++_totals.shortAnswers;
        len = kProbeHead;
        _bucket -= std::min<uint64_t>(_bucket, kProbeHead * 8);
    }
    ProbeWords p;
    p.w[0] = _nextSeq++;
    p.w[1] = nowMs;
    p.w[2] = _lastSeq;
    p.w[3] = _lastSent;
    p.w[4] = _lastAt;
    p.w[5] = _rates.kbps;
    p.w[6] = _rates.lostRatio;
    p.w[7] = _rates.delayMs;
    ++_totals.answers;
    return writeProbe(p, len);
}

// ------------------------------------------------------------------ the peer

struct ProbePeer::Core {
    std::string name;
    Clock clock;
    mutable std::mutex mu;
    ProbeMeter meter;
    bool connected = false;
    std::atomic<int> want{0};
    Common::Handle<SessionClient> client;
    Common::Handle<Client::MediaSession> session;

    uint32_t now() const { return clock ? clock() : Common::getCurTicks(); }
    // A probe's receive time: when it came in at the socket, not when this thread got to it.
    uint32_t arrival() const { return clock ? clock() : Common::getArrivalTicks(); }

    void onPacket(const unsigned char* data, int len, bool real)
    {
        if (!data || len <= 0)
            return;
        std::string out;
        Common::Handle<Client::MediaSession> s;
        {
            std::lock_guard<std::mutex> g(mu);
            if (!meter.receive(data, static_cast<size_t>(len), arrival()))
                return;
            out = meter.answer(now(), want.load());
            s = session;
        }
        if (!s || out.empty())
            return;
        if (real) {
            out.insert(out.begin(), static_cast<char>(kProbeStream));
            s->sendRealData(kRealChannel, reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size()));
        } else {
            s->sendStream(kProbeStream, reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size()));
        }
    }
};

namespace {

using CoreP = std::weak_ptr<ProbePeer::Core>;

class PeerListener : public Client::MediaListener {
public:
    explicit PeerListener(CoreP c) : _c(std::move(c)) {}
    void onConnectResult(bool ok, const Common::StrSet&, const Common::StrStrMap&) override
    {
        if (auto c = _c.lock()) {
            std::lock_guard<std::mutex> g(c->mu);
            c->connected = ok;
        }
    }

private:
    CoreP _c;
};

// Channel 7: the ARC layer's streams behind their index byte.
class PeerReal : public Client::RealListener {
public:
    explicit PeerReal(CoreP c) : _c(std::move(c)) {}
    void onRecvData(Common::Stream& data) override
    {
        int len = 0;
        const unsigned char* p = data.getData(len, 0);
        auto c = _c.lock();
        if (c && p && len > 1 && p[0] == kProbeStream)
            c->onPacket(p + 1, len - 1, true);
    }
    void onStreamReset(int kbps) override { setWant(kbps); }
    void onSendWantKbps(int kbps) override { setWant(kbps); }

private:
    void setWant(int kbps)
    {
        if (auto c = _c.lock())
            c->want = kbps;
    }
    CoreP _c;
};

class PeerPlain : public Client::StreamListener {
public:
    explicit PeerPlain(CoreP c) : _c(std::move(c)) {}
    void onRecvData(unsigned char id, Common::Stream& data) override
    {
        int len = 0;
        const unsigned char* p = data.getData(len, 0);
        auto c = _c.lock();
        if (c && id == kProbeStream)
            c->onPacket(p, len, false);
    }

private:
    CoreP _c;
};

} // namespace

ProbePeer::ProbePeer(std::string name, Clock clock) : _core(std::make_shared<Core>())
{
    _core->name = std::move(name);
    _core->clock = std::move(clock);
}

ProbePeer::~ProbePeer() { stop(); }

bool ProbePeer::start(const std::string& endpointOid, const std::string& pair, std::string* why)
{
    auto failWith = [&](const char* w) {
        if (why)
            *why = w;
        stop();
        return false;
    };
    Common::Handle<SessionClient> client = new SessionClient(_core->name);
    if (!client->getApplication())
        return failWith("no application for the probe peer");
    client->startTicker();
    Common::Handle<Client::MediaSession> session = Client::MediaSession::create(client.get(), new PeerListener(_core));
    {
        std::lock_guard<std::mutex> g(_core->mu);
        _core->client = client;
        _core->session = session;
    }
    if (!session)
        return failWith("no media session for the probe peer");
    // The rate range the transport test asks of its own connection.
    if (!session->openReal(kRealChannel, 100, 2000, new PeerReal(_core), false) ||
        !session->openStream(kProbeStream, new PeerPlain(_core)))
        return failWith("the probe peer's streams could not open");
    // Each answer leaves as it is made: a gathered answer would wait for the next probe's, and the
    // client's round trip would count that wait. On the real clock its word 1 is the time it leaves
    // the channel (the index byte goes first), not the time it was queued there.
    session->setRealParam(kRealChannel, "FragTimeout", "0");
    if (!_core->clock)
        session->setRealParam(kRealChannel, "SendTicksAt", "5");
    if (!session->connect(endpointOid.c_str(), pair.c_str(), Common::StrSet(), Common::StrStrMap()))
        return failWith("the probe peer's connect was not sent");
    return true;
}

void ProbePeer::stop()
{
    Common::Handle<SessionClient> client;
    Common::Handle<Client::MediaSession> session;
    {
        std::lock_guard<std::mutex> g(_core->mu);
        client = _core->client;
        session = _core->session;
        _core->client = Common::Handle<SessionClient>();
        _core->session = Common::Handle<Client::MediaSession>();
        _core->connected = false;
    }
    if (session)
        session->close();
    if (client)
        client->shutdown();
}

ProbePeer::Info ProbePeer::info() const
{
    Info i;
    std::lock_guard<std::mutex> g(_core->mu);
    i.connected = _core->connected;
    i.wantKbps = _core->want.load();
    i.rates = _core->meter.rates();
    i.totals = _core->meter.totals();
    return i;
}

} // namespace cloudtest::conf
