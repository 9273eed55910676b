// The multipath channel, selector and driver behind Mpath.h, with the report's wire form.
//
// A channel (MpathChannelI) serves one path: it sends payloads whole or in halves, filters
// duplicates with a 2048-bit window over the 14-bit sequences, measures the extra one-way delay
// above the recent minimum and the loss of what it receives in a ring of 32 sections, and joins
// halves. The selector (MpathSelectorI) holds the four channels, reports each side's receive
// statistics to the other once per period (1000..3000 ms, following the data sent), scores the
// paths from the reports it gets and picks the channel of each payload. The driver
// (MpathDriverI) is the recursive mutex of them all and ticks its selectors round robin.
//
// Every field below is guarded by the driver's mutex unless it says otherwise; the handle slots
// carry their own small locks for copying. Sequences are 14-bit serial numbers and stamps
// 16-bit millisecond values, both kept unsigned and compared modulo their range.
#pragma once

#include "arc/Client/Mpath/Mpath.h"
#include "Common/Util.h"

#include <atomic>
#include <cstdint>
#include <map>

namespace Mpath {

class MpathSelectorI;
class MpathDriverI;

constexpr unsigned kSeqMask = 0x3FFF;
constexpr int kWindowBits = 2048;
// Behind the window: dropped, unless no packet fell in the window for this long (the peer restarted).
constexpr unsigned kRestartMs = 2000;

// (a - b) modulo 16384.
inline unsigned seqDiff(unsigned a, unsigned b) { return (a - b) & kSeqMask; }
inline bool seqAfter(unsigned a, unsigned b)
{
    unsigned d = seqDiff(a, b);
    return d >= 1 && d <= 8191;
}
inline bool seqBefore(unsigned a, unsigned b) { return seqDiff(a, b) >= 8192; }
// A 14-bit serial difference as a signed number, -8192..8191.
inline int seqSigned(unsigned d)
{
    int v = static_cast<int>(d & kSeqMask);
    return v >= 8192 ? v - 16384 : v;
}
inline bool stampAfter(unsigned a, unsigned b)
{
    unsigned d = (a - b) & 0xFFFF;
    return d >= 1 && d <= 32767;
}

// One entry of the 36-byte report: what the reporter received on a path.
struct ReportEntry {
    bool valid = false;
    uint16_t clock = 0;      // the reporter's estimate of the receiver's 16-bit ms clock
    uint16_t extraDelay = 0; // ms
    uint16_t loss = 0xFFFF;  // percent
    uint16_t sendDelay = 0xFFFF;
};
// valid[4], then clock, extra delay, loss and send delay, four big-endian u16 each.
void encodeReport(const ReportEntry (&entries)[4], Common::Stream& out);
// False for fewer than 36 bytes; the bytes after 36 are ignored.
bool decodeReport(const unsigned char* p, int len, ReportEntry (&entries)[4]);

// One stored half waiting for its partner; kept in `_frags` by sequence and in `_linkFrags` in
// arrival order.
class FragData : public Common::ListNode<FragData> {
public:
    FragData(unsigned seq, int kind, const Common::Stream& data) : _seq(seq), _kind(kind), _data(data) {}
    unsigned _seq;
    int _kind;
    Common::Stream _data; // as received: the kind-1 half starts with the stream id
};

// Receive statistics of one slice of time (a tenth of a report period).
struct Section {
    uint32_t _ticks = 0; // local tick of its first packet; 0 = empty
    uint32_t _delaySum = 0;
    int _count = 0;
    unsigned _firstSeq = 0;
    unsigned _lastSeq = 0; // `_maxSeq` after its latest packet
};

class MpathChannelI : virtual public Common::Shared {
public:
    MpathChannelI(const Common::Handle<MpathSelectorI>& selector, PacketPath path, const Common::String& name);
    ~MpathChannelI() override;

    // One packet of this path, head already read off; `data` may be changed.
    void recvPacket(const MpathPacket& head, Common::Stream& data);
    int sendData(unsigned char streamId, const Common::Stream& data);
    void sendReport(const Common::Stream& report);
    // The receive statistics of the recent past; false (outputs untouched) when there are none.
    bool __getStatistics(uint16_t& clock, uint16_t& extraDelay, uint16_t& loss);

    const Common::Handle<MpathSelectorI> _selector;
    const PacketPath _path;
    const Common::String _name;

    Section _sections[32];
    int _curSection = 0;
    uint32_t _recvBits[64] = {};
    int _bitsBase = 0;
    unsigned _baseSeq = 0; // oldest sequence of the window, bit 0 of word `_bitsBase`
    unsigned _maxSeq = 0;
    uint32_t _refTicks = 0;
    unsigned _refStamp = 0; // the sender stamp matching `_refTicks`, 16 bits
    uint64_t _recvBytes = 0; // 0: nothing received since the last reset
    uint64_t _sendBytes = 0;
    std::atomic<uint32_t> _lastDataTicks{0}; // 0 until a payload was delivered
    uint32_t _windowTicks = 0; // last packet that fell in the window
    // A packet far ahead of a live window, held until a second one near it shows that the sender
    // jumped: one stale or replayed packet must not move the window away from the live stream.
    bool _jumpHeld = false;
    MpathPacket _jumpHead;
    Common::Stream _jumpData;
    std::map<unsigned, Common::Handle<FragData>> _frags;
    Common::List<FragData> _linkFrags;

    // The two steps of a send: with the driver's mutex held, the payload's sequences taken and
    // its bytes counted; then, without it, its packets handed to the listener.
    unsigned takeSend(int size);
    void emit(unsigned char streamId, const Common::Stream& data, unsigned seq, uint32_t now);

private:
    void reset(unsigned seq, unsigned stamp, uint32_t now);
    // The window's, the filter's and the statistics' part of a received packet, under the mutex;
    // false drops it. A far-ahead packet that confirms the held one gives that one back in `held`.
    bool admit(const MpathPacket& head, Common::Stream& data, uint32_t now, MpathPacket& held,
               Common::Stream& heldData);
    // A half: joined with its stored partner and delivered, or stored.
    void recvHalf(int kind, unsigned seq, Common::Stream& data, uint32_t now);
    void deliver(Common::Stream& payload, uint32_t now);
};

class MpathSelectorI : public MpathSelector {
public:
    MpathSelectorI(const Common::Handle<MpathDriverI>& driver, const Common::Handle<MpathListener>& listener,
                   bool clientSide, bool swapPaths);
    ~MpathSelectorI() override;

    bool openPath(PacketPath path, const Common::String& name) override;
    bool closePath(PacketPath path) override;
    void setPathFactor(const double factors[4]) override;
    void close() override;
    void recvPacket(const MpathPacket& head, const Common::Stream& data) override;
    int sendData(unsigned char streamId, Common::Stream& data) override;
    bool setConfig(const Common::String& key, const Common::String& value) override;
    bool getConfig(const Common::String& key, Common::String& value) override;
    bool getStatistic(const Common::String& key, Common::String& value) override;
    Common::String getStatistics() override;

    // The report period's work: adapt the period, build and send the report.
    void onSchd();
    // A received report (kind 3).
    void recvReport(const unsigned char* data, int len);
    void __calcScore();
    Common::Handle<MpathChannelI> selectChannel();
    // The same with the mutex held, at `now`.
    MpathChannelI* selectLocked(uint32_t now);
    bool getPathStatistic(int path, const Common::String& key, Common::String& value);

    const Common::RecMutex& mutex() const;
    Common::Handle<MpathListener> listener() const { return _listener; }

    const Common::Handle<MpathDriverI> _driver;
    // The driver's list of its selectors (no references), and the last tick it gave this one.
    MpathSelectorI* _prevSel = nullptr;
    MpathSelectorI* _nextSel = nullptr;
    bool _linked = false;
    uint32_t _schdTicks;

    const bool _clientSide;
    const bool _swapPaths;
    Common::Handle<MpathListener> _listener;
    bool _closed = false;
    Common::Handle<MpathChannelI> _channels[4];
    unsigned _seqs[4]; // next send sequence of each path
    int _sendWindow[4] = {};
    int _windowIndex = 0;
    int _period = 1000;
    double _baseDelay = 0;
    double _factors[4] = {1.0, 1.0, 1.0, 1.0};
    bool _sendValid[4] = {};
    int16_t _peerDelay[4] = {};
    int16_t _sendLoss[4] = {-1, -1, -1, -1};
    int16_t _sendDelay[4] = {-1, -1, -1, -1};
    bool _recvValid[4] = {};
    int16_t _recvLoss[4] = {-1, -1, -1, -1};
    int16_t _recvDelay[4] = {-1, -1, -1, -1};
    double _scores[4] = {};
    // Switches, set without the mutex.
    std::atomic<bool> _mute[4] = {};
    std::atomic<bool> _smooth{false};
    std::atomic<bool> _freeze{false};
    int _first = -1;
    int _second = -1;
    int _percent = 100;
    uint32_t _switchTicks;
    uint32_t _rampTicks;
    uint32_t _calcTicks;
    uint32_t _reportTicks;
    // Payload bytes sent on path 3 and on paths 0..2 (added to without the mutex).
    std::atomic<uint64_t> _p2pBytes{0};
    std::atomic<uint64_t> _serverBytes{0};
};

class MpathDriverI : public MpathDriver, public Common::RecMutex {
public:
    MpathDriverI() = default;
    ~MpathDriverI() override;

    Common::Handle<MpathSelector> createSelector(const Common::Handle<MpathListener>& listener, bool clientSide,
                                                 bool swapPaths) override;
    void schd() override;

    // Under the mutex.
    void link(MpathSelectorI* s);
    void unlink(MpathSelectorI* s);

    MpathSelectorI* _head = nullptr;
    MpathSelectorI* _tail = nullptr;
    int _nodeNum = 0;
};

} // namespace Mpath
