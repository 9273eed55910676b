#include "Router/RouterPathI.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Common/Util.h"
#include "Router/RouterCost.h"
#include "Router/RouterWire.h"

namespace Common {

namespace {

constexpr int kBusyPeriod = 200;

inline int diff16(int a, int b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

String addrText(const RouterAddr& a)
{
    String s(a._router);
    if (a._client > 0) {
        s += ".";
        s += String(a._client);
    }
    s += ":";
    s += String(a._port);
    return s;
}

} // namespace

RouterPathI::RouterPathI(const Handle<Application>& application, const Handle<Connection>& connection)
    : _application(application), _connection(connection)
{
    int mtu = -1;
    if (application && !application->getAppConfigAsInt("Common.MTU", mtu)) {
        mtu = -1;
        if (!application->getConfigAsInt("Common.MTU", mtu)) mtu = -1;
    }
    _packetLimit = mtu <= 0 ? 1460 : (mtu < 256 ? 256 : mtu - 28);
    if (connection) _connReceiver = connection->getReceiver();
    unsigned now = getCurTicks();
    _nextSeq = static_cast<int>(getRand(0xFFFF)) & 0xFFFF;
    _lastSendTicks = now;
    _newestRecvTicks = now;
    _lastCheckTicks = now;
}

RouterPathI::~RouterPathI() = default;

// ---------------------------------------------------------------------------
// Setters and read-outs
// ---------------------------------------------------------------------------

void RouterPathI::setNetSender(const Handle<NetSender>& sender)
{
    RecLock lock(this);
    if (_closed) return;
    _sender = sender;
    String host;
    int port = 0;
    if (sender && sender->getRemote(host, port)) {
        unsigned char a6[16];
        unsigned char a4[4];
        _remoteIpv4 = true;
        if (ipv6_decode(host.c_str(), a6) == 0) {
            _remoteIpv4 = false;
            if (ipv6_get_ipv4(a6, a4) == 0) {
                char t[20];
                std::snprintf(t, sizeof(t), "%u.%u.%u.%u", a4[0], a4[1], a4[2], a4[3]);
                host = t;
                _remoteIpv4 = true;
            }
        }
        _remoteHost = host;
        _remotePort = port;
    }
}

void RouterPathI::setPathReceiver(const Handle<PathReceiver>& receiver)
{
    RecLock lock(this);
    if (_closed || _pathReceiver.get() == receiver.get()) return;
    _pathReceiver = receiver;
    restartTimer();
}

void RouterPathI::restartTimer() { startTimer(kBusyPeriod); }

void RouterPathI::startTimer(int period)
{
    // The timer is periodic and only this path starts it, so its period is kept here rather
    // than asked of the timer (a lock of its own) for every packet.
    // Made on first use, not in the constructor: the timer's handle on a path still being made
    // would be its only one, and dropping it would free the path.
    if (!_timer) {
        if (_closed || !_application) return;
        _timer = _application->createTimer(this);
        if (!_timer) return;
    }
    if (_timerPeriod == period) return;
    _timer->start(period, true);
    _timerPeriod = period;
}

void RouterPathI::setPathCost(int cost)
{
    Handle<PathReceiver> receiver;
    {
        RecLock lock(this);
        if (cost >= _reportedCost) return;
        _reportedCost = _heldCost = cost;
        _heldCostTicks = getCurTicks();
        receiver = _pathReceiver;
    }
    if (receiver) receiver->onPathCostChanged(this, cost);
}

int RouterPathI::getPathCost()
{
    RecLock lock(this);
    return _reportedCost;
}

void RouterPathI::setDataActive(int interval)
{
    RecLock lock(this);
    if (_closed) return;
    _dataActiveTicks = _overlayActiveTicks = getCurTicks();
    _idlePingInterval = interval;
    restartTimer();
}

int RouterPathI::getDataActiveLastTicks()
{
    RecLock lock(this);
    return static_cast<int>(_overlayActiveTicks);
}

void RouterPathI::updateClientQuality(ClientQuality& quality)
{
    RecLock lock(this);
    quality._sampleCount += _quality._sampleCount;
    quality._costTotal += _quality._costTotal;
    _quality = ClientQuality();
}

void RouterPathI::getPathQuality(PathQuality& quality)
{
    RecLock lock(this);
    quality._delay = _meanRtt;
    quality._sendLoss = static_cast<int16_t>(_peerLoss);
    quality._recvLoss = static_cast<int16_t>(_lossRate);
}

int RouterPathI::getLossRate()
{
    RecLock lock(this);
    return _lossRate;
}

int RouterPathI::getMeanRtt()
{
    RecLock lock(this);
    return _meanRtt;
}

int RouterPathI::getJitter()
{
    RecLock lock(this);
    return _jitter;
}

String RouterPathI::getRemoteHost(bool* ipv4)
{
    RecLock lock(this);
    if (ipv4) *ipv4 = _remoteIpv4;
    return _remoteHost;
}

// ---------------------------------------------------------------------------
// NetSender side
// ---------------------------------------------------------------------------

int RouterPathI::send(const Stream& data)
{
    RecLock lock(this);
    if (_closed) return -1;
    RouterPacket packet;
    packet._pathKind = PathKind_Connection;
    packet._packetType = Packet_Normal;
    packet._body = data;
    return sendPacket(packet) ? data.size() : -1;
}

int RouterPathI::send(const unsigned char* data, int len) { return send(Stream(data, len)); }
int RouterPathI::send(int, int, const Stream& data) { return send(data); }
int RouterPathI::send(int, int, const unsigned char* data, int len) { return send(Stream(data, len)); }

bool RouterPathI::isSendReady()
{
    RecLock lock(this);
    return !_closed;
}

bool RouterPathI::isClosed()
{
    RecLock lock(this);
    return _closed;
}

void RouterPathI::setBufSize(int sendSize, int recvSize)
{
    Handle<NetSender> s;
    {
        RecLock lock(this);
        s = _sender;
    }
    if (s) s->setBufSize(sendSize, recvSize);
}

void RouterPathI::setParams(const std::map<String, String>& params)
{
    Handle<NetSender> s;
    {
        RecLock lock(this);
        s = _sender;
    }
    if (s) s->setParams(params);
}

String RouterPathI::getParam(const String& key)
{
    Handle<NetSender> s;
    {
        RecLock lock(this);
        s = _sender;
    }
    return s ? s->getParam(key) : String();
}

String RouterPathI::protocol()
{
    Handle<NetSender> s;
    {
        RecLock lock(this);
        s = _sender;
    }
    return s ? s->protocol() : String();
}

int RouterPathI::getSocket()
{
    Handle<NetSender> s;
    {
        RecLock lock(this);
        s = _sender;
    }
    return s ? s->getSocket() : -1;
}

bool RouterPathI::getLocal(String& host, int& port)
{
    Handle<NetSender> s;
    {
        RecLock lock(this);
        s = _sender;
    }
    return s && s->getLocal(host, port);
}

bool RouterPathI::getRemote(String& host, int& port)
{
    Handle<NetSender> s;
    {
        RecLock lock(this);
        s = _sender;
    }
    return s && s->getRemote(host, port);
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

void RouterPathI::prepareOne(RouterPacket& packet, unsigned now)
{
    packet._seq = _nextSeq;
    _nextSeq = (_nextSeq + 1) & 0xFFFF;
    packet._sendTicks = static_cast<int>(now & 0xFFFF);
    if (_delayCur >= 0) {
        int since = advanceReference(now);
        int echo = (since + _refStamp - _meanDelay - _jitter) & 0xFFFF;
        packet._echoTicks = echo == 0 ? 1 : echo;
    } else {
        packet._echoTicks = 0;
    }
    packet._lossRate = _lossRate;
    _unacked = 0;
    if (packet._pathKind <= PathKind_Ping) {
        _lastSendTicks = now;
        if (_unanswered++ == 0) _unansweredTicks = now;
        _idlePingInterval = 0;
        if (packet._pathKind <= PathKind_Connection) {
            _dataActive = true;
            _dataActiveTicks = now;
            if (packet._pathKind == PathKind_Overlay) {
                _overlayActive = true;
                _overlayActiveTicks = now;
            }
        }
    }
    packet.encodeHead();
}

int RouterPathI::sendRun(RouterPacket* const* packets, int count)
{
    if (!_sender || count < 1 || count > 2) return 0;
    // Numbers are given out only by the holder of the write turn, so the wire carries them in
    // order. A send that the transport's write calls back into already holds the turn.
    const uint64_t self = getTid();
    const bool nested = _writer.load(std::memory_order_relaxed) == self;
    uint32_t turn = 0;
    if (!nested) {
        turn = _writeNext++;
        if (_writeTurn.load(std::memory_order_acquire) != turn) {
            TmpUnlock unlock(this);
            for (uint32_t cur; (cur = _writeTurn.load(std::memory_order_acquire)) != turn;)
                _writeTurn.wait(cur, std::memory_order_acquire);
        }
        _writer.store(self, std::memory_order_relaxed);
    }
    Handle<NetSender> sender = _sender; // gone when the path closed during the wait
    bool sent[2] = {false, false};
    {
        if (sender) {
            unsigned now = getCurTicks();
            for (int i = 0; i < count; ++i) prepareOne(*packets[i], now);
        }
        TmpUnlock unlock(this);
        if (sender)
            for (int i = 0; i < count; ++i) sent[i] = sender->send(packets[i]->_body) >= 0;
        if (!nested) {
            _writer.store(0, std::memory_order_relaxed);
            _writeTurn.store(turn + 1, std::memory_order_release);
            _writeTurn.notify_all();
        }
    }
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (!sent[i]) continue;
        ++n;
        if (_reportedCost >= 0 && _reportedCost < 16000) {
            _quality._sampleCount++;
            _quality._costTotal += _reportedCost;
        }
    }
    if (n > 0) restartTimer();
    return n;
}

bool RouterPathI::sendOne(RouterPacket& packet)
{
    RouterPacket* one = &packet;
    return sendRun(&one, 1) == 1;
}

bool RouterPathI::pathSendPkt(RouterPacket& packet)
{
    RecLock lock(this);
    if (_closed) return false;
    sendPacket(packet);
    return true;
}

bool RouterPathI::sendPacket(RouterPacket& packet)
{
    packet.encodePacket();
    int n = packet._body.size();
    if (n + kRouterHeadSize < _packetLimit) return sendOne(packet);
    if (packet._packetType != Packet_Normal)
        assertPrint("packet._packetType == Packet_Normal", __FILE__, __LINE__);
    COMMON_LOG_AT(1, "Network",
                  String("content:router path split packet: local ") + addrText(packet._src) + " remote " +
                      addrText(packet._dst) + " channel " + String(packet._channel) + " size:" + String(n) +
                      " mtu:" + String(_packetLimit));
    RouterPacket first;
    first._pathKind = packet._pathKind;
    first._channel = packet._channel;
    first._packetType = Packet_FirstHalf;
    first._body.putTail(packet._body, 0, n / 2);
    packet._body.cutHead(n / 2);
    packet._packetType = Packet_SecondHalf;
    // Both halves take their numbers and write turns together: the receiver pairs s with s + 1.
    RouterPacket* halves[2] = {&first, &packet};
    return sendRun(halves, 2) == 2;
}

void RouterPathI::sendPing(bool report)
{
    RouterPacket ping;
    ping._pathKind = PathKind_Ping;
    ping._packetType = Packet_Normal;
    if (report) {
        unsigned char* p = ping._body.getTailBuf(4);
        wire::put16(p, _newestStamp);
        wire::put16(p + 2, _highestSeq);
    }
    sendOne(ping);
}

void RouterPathI::sendPingAck()
{
    RouterPacket ack;
    ack._pathKind = PathKind_PingAck;
    ack._packetType = Packet_Normal;
    sendOne(ack);
}

// ---------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------

void RouterPathI::recv(const unsigned char* data, int len)
{
    Handle<RouterPathI> self(this);
    RecLock lock(this);
    RouterPacket packet;
    if (_closed || !packet.decodeHead(data, len)) return;
    unsigned now = getCurTicks();
    updateRecvStats(packet, now);
    if (_closed) return; // an acknowledgement was written with the lock released

    switch (packet._pathKind) {
    case PathKind_Ping:
        if (len >= 4 && packet._seq == _highestSeq) {
            int t = wire::get16(data);
            int q = wire::get16(data + 2);
            int e = diff16(static_cast<int>(_lastSendTicks & 0xFFFF), t);
            int d = diff16(_nextSeq, q);
            _stall = (e > _meanRtt + 1000 && d > 3) ? e - _meanRtt - 1000 : 0;
            _stallTicks = now;
        }
        sendPingAck();
        return;
    case PathKind_Overlay:
    case PathKind_Connection:
        break;
    default:
        return;
    }

    if (packet._packetType == Packet_FirstHalf || packet._packetType == Packet_SecondHalf) {
        handleHalf(packet, data, len, now);
        return;
    }
    if (!packet.decodePacket(data, len)) return;
    deliver(packet, data, len);
}

void RouterPathI::handleHalf(RouterPacket& packet, const unsigned char* data, int len, unsigned now)
{
    clearOldFrags(now);
    bool first = packet._packetType == Packet_FirstHalf;
    int partner = (packet._seq + (first ? 1 : -1)) & 0xFFFF;
    auto it = _frags.find(partner);
    if (it == _frags.end()) {
        if (_frags.count(packet._seq)) return;
        Handle<FragPacket> f = new FragPacket;
        f->_firstHalf = first;
        f->_pathKind = packet._pathKind;
        f->_seq = packet._seq;
        f->_data = Stream(data, len);
        f->_arrivalTicks = static_cast<int>(now);
        f->_prev = _fragTail;
        if (_fragTail) _fragTail->_next = f.get();
        else _fragHead = f.get();
        _fragTail = f.get();
        ++_fragCount;
        _frags.emplace(packet._seq, f);
        return;
    }
    Handle<FragPacket> stored = it->second;
    unlinkFrag(stored.get());
    _frags.erase(it);
    if (stored->_firstHalf == first) return;
    Stream joined;
    if (first) {
        joined.putTail(data, len);
        joined.putTail(stored->_data);
    } else {
        joined.putTail(stored->_data);
        joined.putTail(data, len);
    }
    packet._packetType = Packet_Normal;
    int n = 0;
    const unsigned char* p = joined.size() ? joined.getData(n, 0) : nullptr;
    if (!p || !packet.decodePacket(p, n)) return;
    deliver(packet, p, n);
}

void RouterPathI::deliver(RouterPacket& packet, const unsigned char* payload, int len)
{
    if (packet._pathKind == PathKind_Connection) {
        Handle<NetReceiver> r = _connReceiver;
        if (!r) return;
        TmpUnlock unlock(this);
        r->recv(0, 0, len > 0 ? payload : nullptr, len);
        return;
    }
    Handle<PathReceiver> r = _pathReceiver;
    if (!r) return;
    packet._body = Stream(payload, len);
    TmpUnlock unlock(this);
    r->onPathRecvPkt(this, packet);
}

void RouterPathI::onConnReady()
{
    Handle<NetReceiver> r;
    {
        RecLock lock(this);
        r = _connReceiver;
    }
    if (r) r->onConnReady();
}

void RouterPathI::onSendReady()
{
    Handle<NetReceiver> r;
    {
        RecLock lock(this);
        r = _connReceiver;
    }
    if (r) r->onSendReady();
}

void RouterPathI::onConnClose()
{
    Handle<NetReceiver> r;
    Handle<Connection> c;
    {
        RecLock lock(this);
        r = _connReceiver;
        _connReceiver = 0;
        c = _connection;
        _connection = 0;
    }
    if (r) r->onConnClose();
}

// ---------------------------------------------------------------------------
// Receive statistics
// ---------------------------------------------------------------------------

void RouterPathI::resetStats(int seq, unsigned now)
{
    _windowStart = 0;
    std::fill(std::begin(_window), std::end(_window), 0u);
    _windowBase = (seq - 512) & 0xFFFF;
    _unacked = 0;
    _unackedTicks = now;
    _delayCur = -1;
    _meanDelay = _jitter = 0;
    _lossCur = -1;
    _lossRate = 0;
    clearFrags();
}

int RouterPathI::advanceReference(unsigned now)
{
    int e = elapsed(now, _refTicks);
    if (e >= 1000) {
        int k = (e - std::min(e, 1999) + 999) / 1000;
        _refTicks += 1000u * static_cast<unsigned>(k + 1);
        _refStamp = (_refStamp + 999 * (k + 1)) & 0xFFFF;
        e -= 1000 * (k + 1);
    }
    return e;
}

bool RouterPathI::updateRecvStats(const RouterPacket& packet, unsigned now)
{
    int seq = packet._seq;
    // Step 1: duplicate window (a jump beyond it restarts everything with this packet).
    if (_windowStart < 0) resetStats(seq, now);
    for (int pass = 0; pass < 2; ++pass) {
        int n = diff16(seq, _windowBase);
        if (static_cast<uint16_t>(n) > 2047) resetStats(seq, now);
        {
            int before = diff16(seq, _windowBase);
            while (before >= 1024) {
                _window[_windowStart] = 0;
                _windowStart = (_windowStart + 1) % 64;
                _windowBase = (_windowBase + 32) & 0xFFFF;
                before -= 32;
            }
            uint32_t& word = _window[(_windowStart + before / 32) % 64];
            uint32_t bit = 1u << (before % 32);
            if (word & bit) return false;
            word |= bit;
        }
        // Step 2-3: relative delay against the peer's stamps.
        if (_delayCur < 0) {
            for (DelayBucket& b : _delay) b = DelayBucket();
            _delay[0] = DelayBucket{1, 0, 0};
            _delayTotal = DelayBucket{1, 0, 0};
            _delayCur = 0;
            _delayStart = now;
            _refTicks = now;
            _refStamp = packet._sendTicks;
            _meanDelay = _jitter = 0;
        } else {
            int e = advanceReference(now);
            int m = diff16(_refStamp + e, packet._sendTicks);
            if (m < -6000 || m > 6000) {
                // A delay jump: start over with this packet.
                resetStats(seq, now);
                continue;
            }
            if (m < 0) {
                _refTicks = now;
                _refStamp = packet._sendTicks;
                m = 0;
            }
            int dev = std::abs(m - _meanDelay);
            if (elapsed(now, _delayStart) < 1000) {
                DelayBucket& b = _delay[_delayCur];
                b.count++;
                b.delay += m;
                b.deviation += dev;
            } else {
                _delayCur = (_delayCur + 1) % 4;
                _delayStart = now;
                DelayBucket& b = _delay[_delayCur];
                _delayTotal.count -= b.count;
                _delayTotal.delay -= b.delay;
                _delayTotal.deviation -= b.deviation;
                b = DelayBucket{1, m, dev};
            }
            _delayTotal.count++;
            _delayTotal.delay += m;
            _delayTotal.deviation += dev;
            _meanDelay = static_cast<int>(_delayTotal.delay / _delayTotal.count);
            _jitter = static_cast<int>(_delayTotal.deviation / _delayTotal.count);
        }
        break;
    }

    // Step 4: loss over 8, 16, 32 and 64 one-second buckets.
    static const int kWindows[4] = {8, 16, 32, 64};
    if (_lossCur < 0) {
        _highestSeq = seq;
        _newestRecvTicks = _lastCheckTicks = now;
        _newestStamp = packet._sendTicks;
        _unanswered = 0;
        for (LossBucket& b : _loss) b = LossBucket();
        _loss[0] = LossBucket{1, 1};
        for (int w = 0; w < 4; ++w) _lossWinExpected[w] = _lossWinReceived[w] = 1;
        _lossCur = 0;
        _lossStart = now;
        _lossRate = 0;
    } else {
        int l = diff16(seq, _highestSeq);
        if (l > 0) {
            _highestSeq = seq;
            _newestRecvTicks = _lastCheckTicks = now;
            _newestStamp = packet._sendTicks;
            _unanswered = 0;
            if (elapsed(now, _lossStart) < 1000) {
                _loss[_lossCur].expected += l;
                _loss[_lossCur].received += 1;
            } else {
                _loss[_lossCur].expected += l - 1;
                int next = (_lossCur + 1) % 64;
                for (int w = 0; w < 3; ++w) {
                    const LossBucket& gone = _loss[(next - kWindows[w] + 64) % 64];
                    _lossWinExpected[w] -= gone.expected;
                    _lossWinReceived[w] -= gone.received;
                }
                _lossWinExpected[3] -= _loss[next].expected;
                _lossWinReceived[3] -= _loss[next].received;
                _loss[next] = LossBucket{1, 1};
                _lossCur = next;
                _lossStart = now;
            }
            for (int w = 0; w < 4; ++w) {
                _lossWinExpected[w] += l;
                _lossWinReceived[w] += 1;
            }
        } else {
            int idx = _lossCur;
            for (int back = 0; back < 64; ++back, idx = (idx + 63) % 64) {
                if (l < 0) {
                    int e = _loss[idx].expected;
                    if (e == 0) break;
                    l += e;
                    if (l < 0) continue;
                }
                _loss[idx].received++;
                for (int w = 0; w < 4; ++w)
                    if (back < kWindows[w]) _lossWinReceived[w]++;
                break;
            }
        }
        int loss = 0;
        for (int w = 0; w < 4; ++w) {
            long long e = _lossWinExpected[w];
            if (e > 0) loss = std::max(loss, static_cast<int>((e - _lossWinReceived[w]) * 100 / e));
        }
        _lossRate = std::clamp(loss, 0, 100);
    }

    // Step 5: activity and acknowledgements.
    if (packet._pathKind <= PathKind_Ping) {
        if (packet._pathKind <= PathKind_Connection) {
            _dataActive = true;
            _dataActiveTicks = now;
            if (packet._pathKind == PathKind_Overlay) {
                _overlayActive = true;
                _overlayActiveTicks = now;
                _idlePingInterval = 1000;
            }
        }
        int before = _unacked++;
        if (before == 0) _unackedTicks = now;
        if (before >= 99) sendPingAck();
    }
    restartTimer();
    updateRoundTrip(packet, now);
    return true;
}

void RouterPathI::updateRoundTrip(const RouterPacket& packet, unsigned now)
{
    if (packet._echoTicks == 0) {
        _rttCur = -1;
        return;
    }
    int r = std::clamp(diff16(static_cast<int>(now & 0xFFFF), packet._echoTicks), 0, 16000);
    if (_rttCur < 0) {
        for (RttBucket& b : _rtt) b = RttBucket();
        _rtt[0] = RttBucket{1, r};
        _rttTotal = RttBucket{1, r};
        _rttCur = 0;
        _rttStart = now;
    } else {
        if (elapsed(now, _rttStart) < 1000) {
            _rtt[_rttCur].count++;
            _rtt[_rttCur].sum += r;
        } else {
            _rttCur = (_rttCur + 1) % 4;
            _rttStart = now;
            _rttTotal.count -= _rtt[_rttCur].count;
            _rttTotal.sum -= _rtt[_rttCur].sum;
            _rtt[_rttCur] = RttBucket{1, r};
        }
        _rttTotal.count++;
        _rttTotal.sum += r;
    }
    _meanRtt = static_cast<int>(_rttTotal.sum / _rttTotal.count);
    _peerLoss = packet._lossRate;
    int w = std::min(WeightDelay::weightDelay(_meanRtt, _peerLoss & 0xFF), 16000);
    _weightedMax = std::max(_weightedMax, w);
    if (_heldCost < _weightedMax || elapsed(now, _heldCostTicks) >= 4000) {
        _heldCost = _weightedMax * 11 >= 159970 ? 16000 : _weightedMax * 11 / 10 + 4;
        _heldCostTicks = now;
        _weightedMax = w;
    }
}

// ---------------------------------------------------------------------------
// Fragments
// ---------------------------------------------------------------------------

void RouterPathI::unlinkFrag(FragPacket* f)
{
    if (f->_prev) f->_prev->_next = f->_next;
    else _fragHead = f->_next;
    if (f->_next) f->_next->_prev = f->_prev;
    else _fragTail = f->_prev;
    f->_prev = f->_next = nullptr;
    --_fragCount;
}

void RouterPathI::clearFrags()
{
    _fragHead = _fragTail = nullptr;
    _fragCount = 0;
    for (auto& [seq, f] : _frags) f->_prev = f->_next = nullptr;
    _frags.clear();
}

void RouterPathI::clearOldFrags(unsigned now)
{
    while (FragPacket* f = _fragHead) {
        bool old = diff16(_highestSeq, f->_seq) >= 1000 || elapsed(now, static_cast<unsigned>(f->_arrivalTicks)) >= 10000;
        if (!old) break;
        int seq = f->_seq;
        unlinkFrag(f);
        _frags.erase(seq);
    }
}

// ---------------------------------------------------------------------------
// Tick and closing
// ---------------------------------------------------------------------------

void RouterPathI::onTimeout(const Handle<Timer>&)
{
    Handle<RouterPathI> self(this);
    RecLock lock(this);
    if (_closed) return;
    if (_dataActive || _overlayActive) {
        bool overlay = _overlayActive;
        _dataActive = _overlayActive = false;
        if (Handle<PathReceiver> r = _pathReceiver) {
            TmpUnlock unlock(this);
            r->onPathActive(this, overlay);
        }
        if (_closed) return;
    }
    unsigned now = getCurTicks();
    clearOldFrags(now);
    int period = _checkPeriod;

    if (_unanswered > 0 && elapsed(now, _unansweredTicks) >= 1000 && elapsed(now, _newestRecvTicks) >= 1000) {
        sendPing(true);
        period = kBusyPeriod;
    }
    if (_stall != 0 && elapsed(now, _stallTicks) > 1000 && elapsed(now, _newestRecvTicks) < 1000) _stall = 0;
    if (_idlePingInterval > 0 && elapsed(now, _newestRecvTicks) >= _idlePingInterval &&
        elapsed(now, _lastSendTicks) >= _idlePingInterval) {
        sendPing(false);
        period = kBusyPeriod;
    }
    if (elapsed(now, _lastCheckTicks) >= _checkPeriod) {
        _lastCheckTicks = now;
        Handle<PathReceiver> r = _pathReceiver;
        bool closeIt = true;
        if (r) {
            TmpUnlock unlock(this);
            closeIt = r->onPathCheckClose(this);
        }
        if (closeIt) {
            closeUnlocked();
            return;
        }
        if (_closed) return;
        sendPing(false);
        period = kBusyPeriod;
    }
    if (_unacked > 0) {
        if (elapsed(now, _unackedTicks) >= 200) sendPingAck();
        period = kBusyPeriod;
    }
    if (_closed) return; // pings are written with the lock released
    startTimer(period);

    int cost = _heldCost < 0 ? kPathCostUnreachable : _heldCost;
    if (_unanswered > 0) {
        int g = elapsed(now, _unansweredTicks) - 1000;
        if (g >= 8001) {
            closeUnlocked();
            return;
        }
        cost = std::max(cost, g);
    }
    if (_stall >= 7001) {
        closeUnlocked();
        return;
    }
    cost = std::max(cost, _stall);
    if (cost != _reportedCost) {
        _reportedCost = cost;
        if (Handle<PathReceiver> r = _pathReceiver) {
            TmpUnlock unlock(this);
            r->onPathCostChanged(this, cost);
        }
    }
}

void RouterPathI::closeUnlocked()
{
    TmpUnlock unlock(this);
    close();
}

void RouterPathI::close()
{
    Handle<RouterPathI> self(this);
    Handle<NetReceiver> connReceiver;
    Handle<PathReceiver> pathReceiver;
    Handle<NetSender> sender;
    Handle<Timer> timer;
    {
        RecLock lock(this);
        if (_closed) return;
        _closed = true;
        clearFrags();
        sender = _sender;
        _sender = 0;
        connReceiver = _connReceiver;
        _connReceiver = 0;
        pathReceiver = _pathReceiver;
        _pathReceiver = 0;
        timer = _timer;
        _timer = 0;
    }
    if (sender) sender->close();
    if (timer) timer->close();
    if (connReceiver) connReceiver->onConnClose();
    if (pathReceiver) pathReceiver->onPathClosed(this);
    Handle<Connection> c;
    {
        RecLock lock(this);
        c = _connection;
        _connection = 0;
    }
}

} // namespace Common
