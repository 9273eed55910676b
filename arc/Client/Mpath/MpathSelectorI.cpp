// The multipath selector and driver (see MpathI.h): reports, scores, the path choice, the
// "Mpath." keys and statistics, and the round-robin tick.
#include "arc/Client/Mpath/MpathI.h"

#include <algorithm>
#include <cmath>

namespace Mpath {

using Common::Handle;
using Common::RecLock;
using Common::Stream;
using Common::String;

namespace {

// Hold time of the current path against a challenger: 20 s, 400 ms less per score point.
constexpr long long kHoldMs = 20000;
constexpr long long kHoldPerPointMs = 400;

// Other texts, the empty one included, read as off.
bool flagText(const String& value) { return value == "1" || value == "true"; }

// The path digit of "Mpath.Path<n>.<key>", or -1.
int pathKey(const String& key, String& rest)
{
    // "Mpath.Path" takes ten characters, the digit is at 10 and the dot at 11. "Mpath.Path2.Mute"
    // gives path 2 and the rest "Mute".
    if (key.size() < 12 || !key.subequ(0, "Mpath.Path") || key[11] != '.') return -1;
    int path = key[10] - '0';
    if (path < 0 || path > 3) return -1;
    rest = key.substr(12);
    return path;
}

double clampScore(double v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

} // namespace

// --- selector -----------------------------------------------------------------------------------

MpathSelectorI::MpathSelectorI(const Handle<MpathDriverI>& driver, const Handle<MpathListener>& listener,
                               bool clientSide, bool swapPaths)
    : _driver(driver), _clientSide(clientSide), _swapPaths(swapPaths), _listener(listener)
{
    const uint32_t now = Common::getCurTicks();
    // Starting the timers at the current tick puts the first report a full period away. They are
    // set before link() makes this selector reachable by the driver's tick.
    _schdTicks = _switchTicks = _rampTicks = _calcTicks = _reportTicks = now;
    const unsigned start = Common::getRand(65535);
    for (unsigned& s : _seqs) s = start;
    RecLock lock(mutex());
    _driver->link(this);
}

MpathSelectorI::~MpathSelectorI()
{
    // The driver's list holds plain pointers, so the selector must leave it before its memory
    // goes. After close() this does nothing.
    RecLock lock(mutex());
    _driver->unlink(this);
}

// The driver itself is the mutex, so its selectors and their channels share one lock. It is
// recursive, which lets methods that hold it call others that take it.
const Common::RecMutex& MpathSelectorI::mutex() const { return *_driver.get(); }

bool MpathSelectorI::openPath(PacketPath path, const String& name)
{
    if (path < 0 || path > 3) return false;
    Handle<MpathChannelI> old;
    {
        RecLock lock(mutex());
        if (_closed) return false;
        old = _channels[path];
        // The channel holds a handle on its selector, so the two keep each other alive until
        // closePath or close empties the slot. Send sequences live in the selector and run on
        // across a reopened path. `old` outlives the lock, so a replaced channel is released after
        // the mutex.
        _channels[path] = new MpathChannelI(this, path, name);
    }
    return true;
}

bool MpathSelectorI::closePath(PacketPath path)
{
    if (path < 0 || path > 3) return false;
    Handle<MpathChannelI> old;
    RecLock lock(mutex());
    old = _channels[path];
    _channels[path] = 0;
    // Clearing this first gives the path a score of 0 in the __calcScore call below, so it cannot
    // be chosen again.
    _sendValid[path] = false;
    _sendLoss[path] = -1;
    _sendDelay[path] = -1;
    // The choice must not point at an empty slot, as selectLocked uses it without a check. If
    // switching is frozen, __calcScore leaves it at -1 and selectLocked falls back to an open
    // path.
    if (path == _first || path == _second) {
        _first = _second = -1;
        _calcTicks = Common::getCurTicks();
        __calcScore();
    }
    return true;
}

void MpathSelectorI::setPathFactor(const double factors[4])
{
    RecLock lock(mutex());
    // Factors act from the next __calcScore on. With a factor of 0 the score is 0 and the path is
    // not eligible.
    for (int p = 0; p < 4; ++p) _factors[p] = factors[p];
}

void MpathSelectorI::close()
{
    Handle<MpathChannelI> old[4];
    Handle<MpathListener> listener;
    {
        RecLock lock(mutex());
        if (_closed) return;
        // From here openPath and selectLocked refuse, and a second close returns early. Handles
        // are moved to locals so that channels and listener are released after the mutex. Emptying
        // the slots also breaks the cycle between selector and channels.
        _closed = true;
        _driver->unlink(this);
        for (int p = 0; p < 4; ++p) {
            old[p] = _channels[p];
            _channels[p] = 0;
        }
        _first = _second = -1;
        listener = _listener;
        _listener = 0;
    }
}

void MpathSelectorI::recvPacket(const MpathPacket& head, const Stream& data)
{
    if (!head.valid() || head._path < 0 || head._path > 3) return;
    // The local handle keeps the channel alive if closePath empties the slot meanwhile.
    Handle<MpathChannelI> channel = _channels[head._path];
    if (!channel) return;
    // The channel cuts bytes off the stream while delivering, so it gets a copy of its own.
    Stream copy(data);
    channel->recvPacket(head, copy);
}

int MpathSelectorI::sendData(unsigned char streamId, Stream& data)
{
    const int n = data.size();
    Handle<MpathChannelI> channel;
    unsigned seq;
    uint32_t now;
    {
        RecLock lock(mutex());
        now = Common::getCurTicks();
        channel = selectLocked(now);
        if (!channel || n < 1 || n > SPLIT_DATA_MAX) return -1;
        // Choosing the path and taking its sequence under one lock keeps a close or a switch from
        // falling in between.
        seq = channel->takeSend(n);
    }
    // The listener is called after the mutex is let go. The totals below are atomic for that
    // reason, and count n + 1 for the stream id.
    channel->emit(streamId, data, seq, now);
    (channel->_path == PathP2p ? _p2pBytes : _serverBytes).fetch_add(static_cast<uint64_t>(n + 1));
    return 0;
}

Handle<MpathChannelI> MpathSelectorI::selectChannel()
{
    RecLock lock(mutex());
    // The handle is made from the plain pointer before the lock is released, so the channel cannot
    // vanish in between.
    return selectLocked(Common::getCurTicks());
}

MpathChannelI* MpathSelectorI::selectLocked(uint32_t now)
{
    if (_closed) return nullptr;
    // Scores are refreshed by sending: the first choice made more than a period after the last
    // refresh pays for the new one.
    if (static_cast<int32_t>(now - _calcTicks) > _period) {
        _calcTicks = now;
        __calcScore();
    }
    // Until the scores yield a path, the open one with the highest number is used.
    if (_first < 0) {
        for (int p = 3; p >= 0; --p)
            if (_channels[p]) return _channels[p].get();
        return nullptr;
    }
    if (_percent >= 100 || _second < 0) return _channels[_first].get();
    // While a smooth switch runs, about `_percent` of 100 payloads take the first path and the
    // rest the second.
    return (static_cast<int>(Common::getRand(99)) < _percent ? _channels[_first] : _channels[_second]).get();
}

void MpathSelectorI::onSchd()
{
    Stream report;
    Handle<MpathChannelI> channels[4];
    {
        RecLock lock(mutex());
        const uint32_t now = Common::getCurTicks();
        if (_closed || static_cast<int32_t>(now - _reportTicks) < _period) return;
        _reportTicks = now;
        // The average is taken before the window moves on, so it includes the period just ended.
        // The slot cleared next is the oldest of the four.
        long long sum = 0;
        for (int w : _sendWindow) sum += w;
        const long long avg = sum / 4;
        _windowIndex = (_windowIndex + 1) & 3;
        _sendWindow[_windowIndex] = 0;
        int open = 0;
        for (int p = 0; p < 4; ++p) {
            channels[p] = _channels[p];
            if (channels[p]) ++open;
        }
        const long long e = 82LL * open;
        // With three paths open e is 246: an average below 4920 bytes lengthens the period by 300
        // ms, one above 6150 shortens it, and between them it stays. The limits are 3000 and 1000
        // ms.
        if (avg < 20 * e) _period = _period > 2700 ? 3000 : _period + 300;
        else if (avg > 25 * e) _period = _period < 1300 ? 1000 : _period - 300;

        ReportEntry entries[4];
        for (int f = 0; f < 4; ++f) {
            // A server with swapped paths writes its path 1 into entry 2 and the reverse, while
            // its own `_recv` fields keep the local number. recvReport undoes this on the client.
            const int g = (!_clientSide && _swapPaths && (f == 1 || f == 2)) ? 3 - f : f;
            uint16_t clock, extra, loss;
            if (channels[f] && channels[f]->__getStatistics(clock, extra, loss)) {
                _recvValid[f] = true;
                _recvLoss[f] = static_cast<int16_t>(loss);
                entries[g].valid = true;
                entries[g].clock = clock;
                entries[g].extraDelay = extra;
                entries[g].loss = loss;
                // The value 0xFFFF for an unknown delay turns into -1 when the peer stores it as a
                // signed 16-bit number.
                entries[g].sendDelay =
                    _sendValid[f] ? static_cast<uint16_t>(static_cast<int>(_baseDelay) + _sendDelay[f]) : 0xFFFF;
            } else {
                _recvValid[f] = false;
                _recvLoss[f] = -1;
            }
        }
        encodeReport(entries, report);
    }
    // The same report goes out on each open path, after the mutex is released. The copied handles
    // keep the channels alive even if they are closed now.
    for (const Handle<MpathChannelI>& c : channels)
        if (c) c->sendReport(report);
}

void MpathSelectorI::recvReport(const unsigned char* data, int len)
{
    ReportEntry e[4];
    if (!decodeReport(data, len, e)) return;
    RecLock lock(mutex());
    const uint32_t now = Common::getCurTicks();
    const bool direct = _channels[1] && _channels[1]->_name == "arc:direct";
    uint16_t c[4] = {};
    bool any = false;
    uint16_t m = 0;
    for (int i = 0; i < 4; ++i) {
        // On the client, entries 1 and 2 are exchanged unless path 1 is the channel named
        // "arc:direct".
        const int j = (_clientSide && (i == 1 || i == 2) && !direct) ? 3 - i : i;
        if (!_channels[i] || !e[j].valid) {
            _sendValid[i] = false;
            _peerDelay[i] = 0;
            _sendLoss[i] = -1;
            _recvDelay[i] = -1;
            continue;
        }
        _sendValid[i] = true;
        _peerDelay[i] = static_cast<int16_t>(e[j].extraDelay);
        _sendLoss[i] = static_cast<int16_t>(e[j].loss);
        _recvDelay[i] = static_cast<int16_t>(e[j].sendDelay);
        c[i] = e[j].clock;
        // Each clock is the peer's view of ours and lags by that path's delay, so the latest one
        // belongs to the fastest path. The comparison is serial because the clocks wrap at 65536.
        if (!any || stampAfter(c[i], m)) m = c[i];
        any = true;
    }
    if (any) {
        int r = static_cast<int16_t>(static_cast<uint16_t>(now - m));
        if (r < 0) r = 0;
        // `r` spans the fastest way there plus the report's way back. The base drops at once but
        // rises by a tenth of the gap: from 50, an `r` of 80 gives 53 and an `r` of 40 gives 40.
        _baseDelay = std::min(static_cast<double>(r), 0.9 * _baseDelay + 0.1 * r);
    }
    // This needs a second pass, since `m` is known only after the first. A path whose clock is
    // 4980 against m = 5000, with an extra delay of 7, gets 27.
    for (int i = 0; i < 4; ++i)
        _sendDelay[i] = _sendValid[i] ? static_cast<int16_t>(static_cast<uint16_t>(m - c[i] + _peerDelay[i])) : -1;
}

void MpathSelectorI::__calcScore()
{
    RecLock lock(mutex());
    const uint32_t now = Common::getCurTicks();
    for (int p = 0; p < 4; ++p) {
        if (!_sendValid[p]) {
            _scores[p] = 0;
            continue;
        }
        double d = _baseDelay + _sendDelay[p];
        // Delay and loss are kept above 0 for the logarithms. At a factor of 1, 100 ms scores
        // about 59.4 and 5 percent loss about 58.5, together about 34.8. The delay score is full
        // up to about 12 ms, the loss score up to about 1.2 percent.
        if (d <= 0) d = 0.0001;
        double loss = _sendLoss[p] <= 0 ? 0.000001 : _sendLoss[p] / 100.0;
        double delayScore = clampScore(149.58 - 19.58 * std::log(d));
        double lossScore = clampScore(-29.637 - 29.43 * std::log(loss));
        _scores[p] = _factors[p] * delayScore * lossScore / 100;
    }
    // Freezing stops the choice and the ramp below, while the scores stay current for the
    // statistics.
    if (_freeze.load(std::memory_order_relaxed)) return;

    int best = -1;
    for (int p = 0; p < 4; ++p) {
        // The negated test also skips a score that is not a number. On a tie the lower path number
        // wins.
        if (_mute[p].load(std::memory_order_relaxed) || !(_scores[p] > 0)) continue;
        if (best < 0 || _scores[p] > _scores[best]) best = p;
    }
    if (best < 0) {
        _first = _second = -1;
        return;
    }
    bool hold = false;
    if (best != _first && _first >= 0 && !_mute[_first].load(std::memory_order_relaxed)) {
        // A challenger 10 points ahead must wait 20000 - 4000 = 16000 ms, and one more than 50
        // points ahead takes over at once.
        const long long allowed = kHoldMs - kHoldPerPointMs * static_cast<int>(_scores[best] - _scores[_first]);
        hold = static_cast<long long>(now - _switchTicks) <= allowed;
    }
    if (!hold) {
        // Also renewed while the current path is the best, so the hold time runs from when it last
        // led, not from the last switch.
        _switchTicks = now;
        if (best != _first) {
            const int o = _first;
            if (!_smooth.load(std::memory_order_relaxed)) {
                _first = best;
                _second = -1;
                _percent = 100;
            } else if (_second < 0) {
                // The new path starts with 25 percent and the old one keeps the rest. With no old
                // path there is nothing to share, so it gets 100.
                _second = o;
                _first = best;
                _percent = o < 0 ? 100 : 25;
                _rampTicks = now;
            } else if (best == _second) {
                _second = o;
                _first = best;
                // The two paths trade roles but keep their shares: 40 to 60 becomes 60 to 40.
                _percent = 100 - _percent;
            } else {
                // A third path takes over the smaller share, and the path with the larger one
                // stays as second. At 70 to 30 the old first path stays with 70 and the new one
                // gets 30. The new path gets at least 25.
                if (_percent >= 50) {
                    _second = o;
                    _percent = 100 - _percent;
                }
                _first = best;
                if (_percent <= 24) _percent = 25;
                _rampTicks = now;
            }
        }
    }
    if (_second >= 0) {
        const uint32_t el = now - _rampTicks;
        _rampTicks = now;
        // One point per full 100 ms since the last step, at most 25: after 1500 ms, 25 percent
        // becomes 40. The cap keeps a long pause from finishing the switch in one jump.
        _percent += el > 2599 ? 25 : static_cast<int>(el / 100);
        if (_percent >= 100) {
            _second = -1;
            _percent = 100;
        }
    }
}

// --- keys and statistics ------------------------------------------------------------------------

bool MpathSelectorI::setConfig(const String& key, const String& value)
{
    const bool on = flagText(value);
    String rest;
    if (key == "Mpath.SmoothSwitch") _smooth = on;
    else if (key == "Mpath.FreezeSwitch") _freeze = on;
    else if (int p = pathKey(key, rest); p >= 0 && rest == "Mute") _mute[p] = on;
    else return false;
    return on;
}

bool MpathSelectorI::getConfig(const String& key, String& value)
{
    String rest;
    if (key == "Mpath.SmoothSwitch") value = _smooth ? "1" : "0";
    else if (key == "Mpath.FreezeSwitch") value = _freeze ? "1" : "0";
    else if (key == "Mpath.P2pBytes") value = String(static_cast<unsigned long long>(_p2pBytes.load()));
    else if (key == "Mpath.ServerBytes") value = String(static_cast<unsigned long long>(_serverBytes.load()));
    else if (int p = pathKey(key, rest); p >= 0 && rest == "Mute") value = _mute[p] ? "1" : "0";
    else return false;
    return true;
}

bool MpathSelectorI::getStatistic(const String& key, String& value)
{
    String rest;
    const int path = pathKey(key, rest);
    // Keys with a path number are answered there. The three below return false while there is no
    // such path.
    if (path >= 0) return getPathStatistic(path, rest, value);
    RecLock lock(mutex());
    if (key == "Mpath.FirstPath") {
        if (_first < 0) return false;
        value = String(_first);
    } else if (key == "Mpath.SecondPath") {
        if (_second < 0) return false;
        value = String(_second);
    } else if (key == "Mpath.FirstPathPercent") {
        if (_first < 0) return false;
        value = String(_percent);
    } else {
        return false;
    }
    return true;
}

bool MpathSelectorI::getPathStatistic(int path, const String& key, String& value)
{
    if (path < 0 || path > 3) return false;
    RecLock lock(mutex());
    const MpathChannelI* c = _channels[path].get();
    if (!c) return false;
    // The send values come from the peer's reports. "RecvDelay" is the send delay the peer
    // reported, while "RecvLossrate" is measured here. Unknown values read as -1.
    if (key == "SendDelay") value = String(_sendValid[path] ? static_cast<int>(_baseDelay) + _sendDelay[path] : -1);
    else if (key == "SendLossrate") value = String(static_cast<int>(_sendLoss[path]));
    else if (key == "SendBytes") value = String(static_cast<unsigned long long>(c->_sendBytes));
    else if (key == "RecvDelay") value = String(_recvValid[path] ? static_cast<int>(_recvDelay[path]) : -1);
    else if (key == "RecvLossrate") value = String(static_cast<int>(_recvLoss[path]));
    else if (key == "RecvBytes") value = String(static_cast<unsigned long long>(c->_recvBytes));
    else if (key == "Score") value = String(static_cast<int>(_scores[path]));
    else return false;
    return true;
}

String MpathSelectorI::getStatistics()
{
    String out;
    RecLock lock(mutex());
    const uint32_t now = Common::getCurTicks();
    for (int p = 0; p < 4; ++p) {
        const MpathChannelI* c = _channels[p].get();
        if (!c) continue;
        out += String::formatString("[CHL%d] %s\r\nScore: %d", p, c->_name.c_str(), static_cast<int>(_scores[p]));
        if (p == _first || p == _second) {
            out += String::formatString(" (%d percent)", p == _first ? _percent : 100 - _percent);
            if (_freeze) out += "(freeze)";
        }
        out += "\r\n";
        const bool sv = _sendValid[p];
        out += String::formatString("Send delay/loss: %d/%d\r\n", sv ? static_cast<int>(_baseDelay) + _sendDelay[p] : -1,
                                    sv ? static_cast<int>(_sendLoss[p]) : -1);
        const bool rv = _recvValid[p];
        out += String::formatString("Recv delay/loss: %d/%d", rv ? static_cast<int>(_recvDelay[p]) : -1,
                                    rv ? static_cast<int>(_recvLoss[p]) : -1);
        const uint32_t data = c->_lastDataTicks.load(std::memory_order_relaxed);
        // Marks a path that delivered a payload in the last two seconds; reports do not count.
        if (data != 0 && now - data <= 1999) out += "(data)";
        out += "\r\n\r\n";
    }
    return out;
}

// --- driver -------------------------------------------------------------------------------------

Handle<MpathDriver> MpathDriver::create() { return new MpathDriverI(); }

MpathDriverI::~MpathDriverI() {}

Handle<MpathSelector> MpathDriverI::createSelector(const Handle<MpathListener>& listener, bool clientSide,
                                                   bool swapPaths)
{
    return new MpathSelectorI(this, listener, clientSide, swapPaths);
}

void MpathDriverI::link(MpathSelectorI* s)
{
    // The flag makes a second link, like a second unlink, do nothing, so close and the destructor
    // can both unlink.
    if (s->_linked) return;
    s->_prevSel = _tail;
    s->_nextSel = nullptr;
    if (_tail) _tail->_nextSel = s;
    else _head = s;
    _tail = s;
    s->_linked = true;
    ++_nodeNum;
}

void MpathDriverI::unlink(MpathSelectorI* s)
{
    if (!s->_linked) return;
    if (s->_prevSel) s->_prevSel->_nextSel = s->_nextSel;
    else _head = s->_nextSel;
    if (s->_nextSel) s->_nextSel->_prevSel = s->_prevSel;
    else _tail = s->_prevSel;
    s->_prevSel = s->_nextSel = nullptr;
    s->_linked = false;
    --_nodeNum;
}

void MpathDriverI::schd()
{
    for (int n = 0;; ++n) {
        Handle<MpathSelectorI> sel;
        {
            RecLock lock(this);
            MpathSelectorI* s = _head;
            const uint32_t now = Common::getCurTicks();
            // New and ticked selectors join at the tail, so the head has waited longest: if it was
            // ticked less than 500 ms ago, the others need nothing either. The count bounds the
            // rounds when onSchd is slow.
            if (!s || n > _nodeNum || now - s->_schdTicks <= 499) return;
            unlink(s);
            link(s);
            s->_schdTicks = now;
            // One on its way out (its count already 0) is only moved on.
            if (static_cast<Common::Shared*>(s)->__tryIncRefCnt()) {
                // The list's plain pointer becomes a handle in three steps: the try takes a
                // temporary reference, the handle its own, and the temporary one is given back.
                sel = s;
                static_cast<Common::Shared*>(s)->__decRefCnt();
            }
        }
        // Called without the mutex, because onSchd sends reports through the listener. Other
        // threads may change the list meanwhile, so the next round starts again from the head.
        if (sel) sel->onSchd();
    }
}

} // namespace Mpath
