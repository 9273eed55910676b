// The transport's network emulator: delay, jitter, bursty loss, a bandwidth
// cap and reordering for packets sent through SendPacket and SendRTCPPacket.
#include "modules/udp_transport/source/udp_transport_impl.h"

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <algorithm>

namespace ruvedor {

namespace {
// Bytes counted per packet on top of its payload (IP and UDP headers).
constexpr int kPacketOverhead = 40;

int SequenceNumber(const int8_t* data, int length)
{
    if (length < 4)
        return 0;
    return (static_cast<uint8_t>(data[2]) << 8) | static_cast<uint8_t>(data[3]);
}
} // namespace

int64_t UdpTransportImpl::NowMs() const
{
    return _limitClock->MillisecondTimestamp();
}

void UdpTransportImpl::SetLimiterClock(TickTimeBase* clock)
{
    CriticalSectionScoped lock(_crit);
    _limitClock = clock ? clock : &_moduleClock;
    WakeLimiter();
}

void UdpTransportImpl::WakeLimiter()
{
    if (_limitEvent)
        _limitEvent->Set();
}

int UdpTransportImpl::Random() { return static_cast<int>(_rng() & 0x7FFFFFFF); }

bool UdpTransportImpl::LimitActive() const
{
    return _delay != 0 || _jitter != 0 || _loss != 0 || _bandwidth != 0 || _reorder != 0;
}

int32_t UdpTransportImpl::SetLimit(int delay, int jitter, int loss, int bandwidthBps, int reorder,
                                   int queueLength, int burst)
{
    CriticalSectionScoped lock(_crit);
    if ((delay || jitter || loss || bandwidthBps || reorder) && !_limitThread && _limitEvent) {
        _limitThread = ThreadWrapper::CreateThread(WaitingListRun, this, kRealtimePriority,
                                                   "UdpTransportProcess_Thread");
        if (_limitThread) {
            unsigned int id = 0;
            if (!_limitThread->Start(id)) {
                delete _limitThread;
                _limitThread = nullptr;
            }
        }
    }
    if (delay >= 0)
        _delay = delay;
    if (jitter >= 0)
        _jitter = std::min(jitter, _delay);
    if (loss >= 0) {
        _loss = std::min(loss, 100);
        _lossState = _loss <= Random() % 100 ? 1 : 0;
    }
    if (_loss > 0) {
        const float L = static_cast<float>(_loss);
        const float r = (burst >= 1 && burst <= 99) ? burst / 100.0f : L / 100.0f;
        _lossP[0] = r;
        _lossP[1] = (1.0f - r) * (L + 1.0f) / (101.0f - L);
    }
    if (bandwidthBps >= 0)
        _bandwidth = bandwidthBps / 8;
    if (reorder >= 0)
        _reorder = std::min(reorder, 100);
    _queueLength = queueLength < 11 ? 10 : queueLength;
    return 0;
}

int UdpTransportImpl::SendWithLimit(const int8_t* data, int length, const SocketAddress& to,
                                    bool isRTCP)
{
    CriticalSectionScoped lock(_crit);
    if (!LimitActive() || !_limitThread)
        return -1;
    if (_delay == 0 && _jitter == 0 && _bandwidth == 0 && _reorder == 0 && _waitingList.empty()) {
        // Loss alone holds nothing back: the packet is dropped or sent at
        // once on the caller's thread. Through the queue every packet, a
        // resend too, waited for the limiter's thread, which a busy machine
        // parks for tens of ms, on top of what the emulated network does.
        if (DropNext()) {
            Trace::Add(kTraceStream, kTraceTransport, _id, "udp drop seqno %d", SequenceNumber(data, length));
            return length;
        }
        return -1;
    }
    Trace::Add(kTraceStream, kTraceTransport, _id, "udp push seqno %d",
               SequenceNumber(data, length));
    const int64_t now = NowMs();
    int64_t d;
    if (_jitter == 0) {
        d = _delay;
        _jitterTrend = 0.0f;
    } else {
        const int x = Random() % _jitter;
        d = _jitterTrend <= 0.0f ? _delay + x : _delay - x;
    }
    int64_t due = now + d;
    if (due < _nextSendPoint && _reorder == 0) {
        due = _nextSendPoint;
        d = due - now;
    }
    if (static_cast<int>(_waitingList.size()) >= _queueLength)
        return length;   // the queue is full: dropped silently

    QueuedPacket packet;
    packet.to = to;
    packet.data.assign(data, data + length);
    packet.isRTCP = isRTCP;

    const bool reordered = _reorder > 0 && Random() % 100 <= _reorder;
    if (!reordered || _waitingList.empty()) {
        if (!_waitingList.empty() && due < _waitingList.back().due) {
            due = _waitingList.back().due + Random() % 5;
            d = due - now;
        }
        const int pace =
            _bandwidth ? static_cast<int>(length * 0.7 * length / _bandwidth + 0.5) : 0;
        _nextSendPoint = due + pace;
        packet.due = due;
        _waitingList.push_back(std::move(packet));
    } else {
        // Count the queued packets, from the last backwards, that are still
        // far from due; the new packet goes after a random one of them.
        const int64_t horizon = now + _delay - _jitter;
        int count = 0;
        for (auto it = _waitingList.rbegin(); it != _waitingList.rend() && it->due >= horizon; ++it)
            ++count;
        const int k = Random() % std::max(count, 1);
        auto chosen = _waitingList.end() - 1 - k;
        if (chosen->due < due) {
            const int64_t difference = due - chosen->due;
            due = chosen->due;
            d = due - now;
            _waitingList.back().due += difference;
        }
        packet.due = due;
        _waitingList.insert(chosen + 1, std::move(packet));
    }
    if (_jitter)
        _jitterTrend = _jitterTrend * 15 * 0.0625f + static_cast<float>(d - _delay) * 0.0625f;
    _limitEvent->Set();
    return length;
}

bool UdpTransportImpl::DropNext()
{
    // The two-state loss model: the state moves on with every packet.
    const float f = _lossP[_lossState] * 1000.0f;
    const int x = Random() % 1000;
    _lossState = f <= static_cast<float>(x) ? 1 : 0;
    return _loss && f > static_cast<float>(x);
}

bool UdpTransportImpl::WaitingListRun(void* obj)
{
    return static_cast<UdpTransportImpl*>(obj)->WaitingListProcess();
}

int UdpTransportImpl::SendQueued(const QueuedPacket& p)
{
    UdpSocketWrapper* socket = (!p.isRTCP || _rtcpMux) ? RtpSocket() : RtcpSocket();
    if (!socket)
        return -1;
    return socket->SendTo(p.data.data(), static_cast<int32_t>(p.data.size()), p.to);
}

bool UdpTransportImpl::WaitingListProcess()
{
    int64_t wait = 10;
    {
        CriticalSectionScoped lock(_crit);
        // One time for the whole pass, read even on an empty queue, so that a
        // test moving the clock sees when the limiter has looked at it.
        const int64_t now = NowMs();
        while (!_waitingList.empty()) {
            QueuedPacket& p = _waitingList.front();
            if (p.due > now) {
                wait = p.due - now;
                break;
            }
            const int length = static_cast<int>(p.data.size());
            const int seqno = SequenceNumber(p.data.data(), length);
            if (DropNext()) {
                Trace::Add(kTraceStream, kTraceTransport, _id, "udp drop seqno %d", seqno);
            } else {
                if (_bandwidth && GetSendedPacketLenLastSecond(now) >= _bandwidth) {
                    wait = 1;
                    break;
                }
                UpdateSendedPacket(now, length + kPacketOverhead);
                SendQueued(p);
                Trace::Add(kTraceStream, kTraceTransport, _id, "udp send seqno %d", seqno);
            }
            _waitingList.pop_front();
        }
        if (_waitingList.empty())
            wait = 10;
    }
    _limitEvent->Wait(static_cast<unsigned long>(std::max<int64_t>(wait, 1)));
    return true;
}

void UdpTransportImpl::UpdateSendedPacket(int64_t nowMs, int bytes)
{
    GetSendedPacketLenLastSecond(nowMs);
    if (nowMs == 0 || bytes == 0)
        return;
    _sendWindow.push_back({bytes, nowMs});
    _sendWindowBytes += bytes;
}

int UdpTransportImpl::GetSendedPacketLenLastSecond(int64_t nowMs)
{
    while (!_sendWindow.empty() && _sendWindow.front().time + 1000 <= nowMs) {
        _sendWindowBytes -= _sendWindow.front().bytes;
        _sendWindow.pop_front();
    }
    return _sendWindowBytes;
}

} // namespace ruvedor
