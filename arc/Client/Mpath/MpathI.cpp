// The multipath head, the report's wire form and the channel of one path (see MpathI.h).
#include "arc/Client/Mpath/MpathI.h"

#include <cstdlib>

namespace Mpath {

using Common::Handle;
using Common::RecLock;
using Common::Stream;
using Common::String;

MpathListener::~MpathListener() {}
MpathSelector::~MpathSelector() {}
MpathDriver::~MpathDriver() {}

// --- head and report ----------------------------------------------------------------------------

MpathPacket::MpathPacket(Stream& s)
{
    // A read that fails leaves the fields at their defaults. Otherwise the word splits into kind
    // (2 bits), path (2), sequence (14) and stamp (14, in units of 4 ms): 0x600140FA gives kind 1,
    // path 2, sequence 5 and stamp 250 << 2 = 1000.
    unsigned int w = 0;
    if (!s.readStart(0) || !s.read(w)) return;
    _kind = static_cast<int>(w >> 30);
    _path = static_cast<int>((w >> 28) & 3);
    _seq = static_cast<int>((w >> 14) & kSeqMask);
    _stamp = static_cast<int>((w & 0x3FFF) << 2);
    s.cutHead(4);
}

void MpathPacket::encodeHead(Stream& s) const
{
    // The masks let callers pass a running 16-bit sequence and full tick counts. The stamp loses
    // its low two bits, so 1003 travels as 250 and reads back as 1000.
    uint32_t w = static_cast<uint32_t>(_kind) << 30 | (static_cast<uint32_t>(_path) & 3) << 28 |
                 (static_cast<uint32_t>(_seq) & kSeqMask) << 14 | ((static_cast<uint32_t>(_stamp) >> 2) & 0x3FFF);
    s.putHead(static_cast<unsigned int>(w));
}

void encodeReport(const ReportEntry (&e)[4], Stream& out)
{
    unsigned char b[REPORT_LEN];
    for (int p = 0; p < 4; ++p) {
        b[p] = e[p].valid ? 1 : 0;
        const uint16_t v[4] = {e[p].clock, e[p].extraDelay, e[p].loss, e[p].sendDelay};
        for (int f = 0; f < 4; ++f) {
            // Values are grouped by field, then by path: the extra delay (f = 1) of path 2 goes to
            // bytes 16 and 17, where decodeReport looks with 12 + 2 * 2.
            b[4 + f * 8 + p * 2] = static_cast<unsigned char>(v[f] >> 8);
            b[4 + f * 8 + p * 2 + 1] = static_cast<unsigned char>(v[f]);
        }
    }
    out.putTail(b, REPORT_LEN);
}

bool decodeReport(const unsigned char* b, int len, ReportEntry (&e)[4])
{
    if (!b || len < REPORT_LEN) return false;
    auto u16 = [b](int at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); };
    for (int p = 0; p < 4; ++p) {
        e[p].valid = b[p] != 0;
        e[p].clock = u16(4 + p * 2);
        e[p].extraDelay = u16(12 + p * 2);
        e[p].loss = u16(20 + p * 2);
        e[p].sendDelay = u16(28 + p * 2);
    }
    return true;
}

// --- channel ------------------------------------------------------------------------------------

MpathChannelI::MpathChannelI(const Handle<MpathSelectorI>& selector, PacketPath path, const String& name)
    : _selector(selector), _path(path), _name(name)
{
}

MpathChannelI::~MpathChannelI()
{
    while (FragData* f = _linkFrags.head()) _linkFrags.remove(f);
}

void MpathChannelI::reset(unsigned seq, unsigned stamp, uint32_t now)
{
    for (Section& s : _sections) s = Section();
    _curSection = 0;
    for (uint32_t& w : _recvBits) w = 0;
    _bitsBase = 0;
    // Starting 512 behind the first packet leaves room for earlier ones that arrive late.
    _baseSeq = seqDiff(seq, 512);
    _maxSeq = seq;
    _refTicks = now;
    _refStamp = stamp;
    _recvBytes = 0;
    _windowTicks = now;
    _frags.clear();
    while (FragData* f = _linkFrags.head()) _linkFrags.remove(f);
    _jumpHeld = false;
    _jumpData = Stream();
}

void MpathChannelI::recvPacket(const MpathPacket& head, Stream& data)
{
    const int size = data.size();
    // An empty packet must not get through: `_recvBytes` would stay 0, and the next packet would
    // reset the window again.
    if (size <= 0) return;
    const unsigned seq = static_cast<unsigned>(head._seq) & kSeqMask;
    const uint32_t now = Common::getCurTicks();
    MpathPacket held;
    Stream heldData;
    // A refused packet may come with a held one, once the two have confirmed a jump. Both are then
    // run through here again in arrival order, so neither payload is lost to the check.
    if (!admit(head, data, now, held, heldData)) {
        if (held.valid()) {
            // The window starts anew at the held packet; this one falls in it.
            recvPacket(held, heldData);
            recvPacket(head, data);
        }
        return;
    }
    switch (head._kind) {
    case KindReport: {
        int n = 0;
        const unsigned char* p = data.getData(n, 0);
        _selector->recvReport(p, n);
        break;
    }
    case KindWhole:
        deliver(data, now);
        break;
    case KindFirstHalf:
    case KindSecondHalf:
        recvHalf(head._kind, seq, data, now);
        break;
    default:
        break;
    }
}

bool MpathChannelI::admit(const MpathPacket& head, Stream& data, uint32_t now, MpathPacket& held, Stream& heldData)
{
    const int size = data.size();
    const unsigned seq = static_cast<unsigned>(head._seq) & kSeqMask;
    const unsigned stamp = static_cast<unsigned>(head._stamp) & 0xFFFF;
    {
        // The mutex covers the bookkeeping and is let go on return, before a payload reaches the
        // listener.
        RecLock lock(_selector->mutex());
        if (_recvBytes == 0) reset(seq, stamp, now);
        unsigned d = seqDiff(seq, _baseSeq);
        if (d >= static_cast<unsigned>(kWindowBits)) {
            // Behind: a late or replayed packet, which must not wipe the duplicate filter. Far
            // ahead: the sender jumped, once a second packet near the first agrees. Either starts
            // anew when nothing fell in the window for a while (the peer restarted).
            if (now - _windowTicks < kRestartMs) {
                // A distance of 8192 or more is a negative serial difference, so the packet lies
                // behind the window.
                if (d >= 8192) return false;
                const unsigned first = static_cast<unsigned>(_jumpHead._seq) & kSeqMask;
                // Without a held packet, or with one 512 or more sequences away, this packet
                // becomes the new candidate and replaces the old one.
                if (!_jumpHeld || std::abs(seqSigned(seq - first)) >= 512) {
                    _jumpHeld = true;
                    _jumpHead = head;
                    _jumpData = data;
                    return false;
                }
                held = _jumpHead;
                heldData = _jumpData;
                // The base lands 512 before the held packet, and this one is less than 512 from
                // it, so its distance is between 1 and 1023 and it fits without sliding the
                // window.
                reset(first, static_cast<unsigned>(held._stamp) & 0xFFFF, now);
                return false;
            }
            reset(seq, stamp, now);
            d = seqDiff(seq, _baseSeq);
        } else if (_jumpHeld) {
            _jumpHeld = false;
            _jumpData = Stream();
        }
        // Set before the duplicate check, so a duplicate inside the window also counts as a sign
        // of a live stream.
        _windowTicks = now;
        // Accepted packets end up in the lower 1024 bits. With d = 1500 the window slides 15
        // words, to d = 1020, which is word 31, bit 28. Each word cleared here was the oldest and
        // becomes the newest, so it must be empty before reuse.
        while (d >= 1024) {
            _recvBits[_bitsBase] = 0;
            _bitsBase = (_bitsBase + 1) & 63;
            _baseSeq = (_baseSeq + 32) & kSeqMask;
            d -= 32;
        }
        uint32_t& word = _recvBits[(_bitsBase + static_cast<int>(d / 32)) & 63];
        const uint32_t bit = 1u << (d & 31);
        if (word & bit) return false; // duplicate
        word |= bit;
        if (seqAfter(seq, _maxSeq)) _maxSeq = seq;
        _recvBytes += static_cast<uint64_t>(size);

        // The reference follows the fastest packets and ages by 1 ms per 100 ms.
        uint32_t e = now - _refTicks;
        // With e = 250 the ticks advance by 200 but the stamp by 198, leaving e = 50. A path that
        // turns 40 ms slower for good therefore reads 40 at first and drifts back to about 0 in 4
        // s.
        if (e > 99) {
            uint32_t q = e / 100;
            _refTicks += 100 * q;
            _refStamp = (_refStamp + 99 * q) & 0xFFFF;
            e -= 100 * q;
        }
        unsigned x = (_refStamp + e - stamp) & 0xFFFF;
        unsigned delay;
        // The top bit marks a negative difference: the packet came sooner than the reference
        // predicts and becomes the new reference. With reference stamp 1000 and e = 50, stamp 1030
        // gives a delay of 20, while stamp 1060 gives -10 and replaces it.
        if (x & 0x8000) {
            _refTicks = now;
            _refStamp = stamp;
            delay = 0;
        } else {
            delay = x;
        }

        Section* cur = &_sections[_curSection];
        const uint32_t slice = static_cast<uint32_t>(_selector->_period / 10);
        // The section after the current one is kept empty. It stops the backward walk in
        // __getStatistics, and makes the section entered here start from its first packet below.
        if (cur->_ticks != 0 && now - cur->_ticks >= slice) {
            _curSection = (_curSection + 1) & 31;
            _sections[(_curSection + 1) & 31]._ticks = 0;
            cur = &_sections[_curSection];
        }
        if (cur->_ticks == 0) {
            cur->_ticks = now ? now : 1;
            cur->_delaySum = delay;
            cur->_count = 1;
            cur->_firstSeq = seq;
        } else {
            cur->_delaySum += delay;
            cur->_count += 1;
        }
        cur->_lastSeq = _maxSeq;

        // Halves outside the range from `_baseSeq` to `_maxSeq` are dropped, since their partner
        // can hardly still come. The scan stops at the first one in range, and `keep` holds the
        // half alive across both removals.
        while (FragData* f = _linkFrags.head()) {
            if (!seqBefore(f->_seq, _baseSeq) && !seqAfter(f->_seq, _maxSeq)) break;
            Handle<FragData> keep(f);
            _frags.erase(f->_seq);
            _linkFrags.remove(f);
        }
    }
    return true;
}

void MpathChannelI::recvHalf(int kind, unsigned seq, Stream& data, uint32_t now)
{
    Stream joined;
    bool complete = false;
    {
        RecLock lock(_selector->mutex());
        // A first half at s pairs with the second half at s + 1. The mask carries this over the
        // wrap, so 16383 pairs with 0.
        const unsigned partner = (kind == KindFirstHalf ? seq + 1 : seq - 1) & kSeqMask;
        auto it = _frags.find(partner);
        if (it != _frags.end()) {
            Handle<FragData> f = it->second;
            _frags.erase(it);
            _linkFrags.remove(f.get());
            // A neighbour of the same kind is no partner: it leaves the store and nothing is
            // delivered.
            if (f->_kind != kind) {
                joined = kind == KindFirstHalf ? data + f->_data : f->_data + data;
                complete = true;
            }
        } else if (_frags.find(seq) == _frags.end()) {
            Handle<FragData> f = new FragData(seq, kind, data);
            _frags[seq] = f;
            _linkFrags.append(f.get());
        }
    }
    if (complete) deliver(joined, now);
}

void MpathChannelI::deliver(Stream& payload, uint32_t now)
{
    unsigned char id = 0;
    if (!payload.getByte(0, id)) return;
    // Tick 0 is stored as 1, because 0 means that no payload has come yet. The store is atomic
    // because no mutex is taken here.
    _lastDataTicks.store(now ? now : 1, std::memory_order_relaxed);
    payload.cutHead(1);
    Handle<MpathListener> l = _selector->listener();
    if (l) l->onRecvData(_path, id, payload);
}

unsigned MpathChannelI::takeSend(int n)
{
    const bool whole = n <= WHOLE_DATA_MAX;
    MpathSelectorI* sel = _selector.get();
    const unsigned s = sel->_seqs[_path];
    // Halves take two sequences in one step, so no other send can get between them. Wrapping at
    // 65536 suits the 14-bit head field, as 65536 is a multiple of 16384.
    sel->_seqs[_path] = (s + (whole ? 1 : 2)) & 0xFFFF;
    _sendBytes += static_cast<uint64_t>(n + (whole ? 5 : 9));
    // The window feeds the report period and counts 42 bytes more per packet than `_sendBytes`: a
    // whole payload of 100 bytes adds 105 there and 147 here.
    sel->_sendWindow[sel->_windowIndex] += n + (whole ? 47 : 93);
    return s;
}

void MpathChannelI::emit(unsigned char streamId, const Stream& data, unsigned s, uint32_t ticks)
{
    Handle<MpathListener> l = _selector->listener();
    if (!l) return;
    const int n = data.size();
    const int now = static_cast<int>(ticks);
    if (n <= WHOLE_DATA_MAX) {
        Stream packet(data);
        packet.putHead(streamId);
        MpathPacket h(KindWhole, _path, static_cast<int>(s), now);
        l->onSendPacket(h, packet);
        return;
    }
    Stream first, second;
    // An odd byte goes to the second half: 1001 bytes become 500 plus the stream id, and 501.
    first.putTail(data, 0, n / 2);
    first.putHead(streamId);
    second.putTail(data, n / 2, -1);
    MpathPacket h1(KindFirstHalf, _path, static_cast<int>(s), now);
    l->onSendPacket(h1, first);
    MpathPacket h2(KindSecondHalf, _path, static_cast<int>(s + 1), now);
    l->onSendPacket(h2, second);
}

int MpathChannelI::sendData(unsigned char streamId, const Stream& data)
{
    const int n = data.size();
    if (n < 1 || n > SPLIT_DATA_MAX) return -1;
    unsigned s;
    uint32_t now;
    {
        RecLock lock(_selector->mutex());
        now = Common::getCurTicks();
        s = takeSend(n);
    }
    emit(streamId, data, s, now);
    return 0;
}

void MpathChannelI::sendReport(const Stream& report)
{
    if (report.size() + 4 > DATA_MAX_LEN) return;
    unsigned s;
    {
        RecLock lock(_selector->mutex());
        MpathSelectorI* sel = _selector.get();
        // Reports share the path's sequences with payloads, so they pass the same duplicate filter
        // and count in the loss. They stay out of `_sendWindow`, which leaves the period to follow
        // the data.
        s = sel->_seqs[_path];
        sel->_seqs[_path] = (s + 1) & 0xFFFF;
        _sendBytes += static_cast<uint64_t>(report.size() + 5);
    }
    Handle<MpathListener> l = _selector->listener();
    if (!l) return;
    Stream packet(report);
    MpathPacket h(KindReport, _path, static_cast<int>(s), static_cast<int>(Common::getCurTicks()));
    l->onSendPacket(h, packet);
}

bool MpathChannelI::__getStatistics(uint16_t& clock, uint16_t& extraDelay, uint16_t& loss)
{
    RecLock lock(_selector->mutex());
    if (_recvBytes == 0) return false;
    const uint32_t now = Common::getCurTicks();
    const long long period = _selector->_period;
    int idx = _curSection;
    if (_sections[idx]._ticks == 0) idx = (idx + 31) & 31;
    const Section& last = _sections[idx];
    if (last._ticks == 0) return false;
    // The first second of silence is free. Beyond it, more than three periods without a new
    // section mean there is nothing recent to report.
    long long age = static_cast<long long>(static_cast<int32_t>(now - last._ticks)) - 1000;
    if (age > 3 * period) return false;
    unsigned end = last._lastSeq;
    // Each further full period of silence counts as one missing packet. With a period of 1000 and
    // a last section 3500 ms old, age is 2500 and `end` moves on by two, whose bits are still
    // clear.
    while (age > period) {
        age -= period;
        end = (end + 1) & kSeqMask;
    }
    uint64_t sum = last._delaySum;
    long long count = last._count;
    unsigned first = last._firstSeq;
    // Three periods span about 30 slices, which the ring of 32 can hold. An empty section ends the
    // walk.
    for (int k = 1; k < 32; ++k) {
        const Section& s = _sections[(idx - k) & 31];
        if (s._ticks == 0 || static_cast<long long>(now - s._ticks) > 3 * period) break;
        sum += s._delaySum;
        count += s._count;
        first = s._firstSeq;
    }
    const int expected = seqSigned(end - first + 1);
    int lost = 0;
    for (int i = 0; i < expected; ++i) {
        unsigned d = seqDiff(first + static_cast<unsigned>(i), _baseSeq);
        // A sequence that has already left the window stays in `expected` but is not counted as
        // lost, because its bit is gone.
        if (d >= static_cast<unsigned>(kWindowBits)) continue;
        if (!(_recvBits[(_bitsBase + static_cast<int>(d / 32)) & 63] & (1u << (d & 31)))) ++lost;
    }
    // The reference stamp is carried forward by the time passed since and cut to 16 bits: 65000
    // plus 1000 ms gives 464.
    clock = static_cast<uint16_t>(_refStamp + now - _refTicks);
    extraDelay = static_cast<uint16_t>(count > 0 ? sum / static_cast<uint64_t>(count) : 0);
    // Whole percent, rounded down: 10 lost of 200 gives 5, and 3 of 400 gives 0.
    loss = static_cast<uint16_t>(expected > 0 ? lost * 100 / expected : 0);
    return true;
}

} // namespace Mpath
