// Multipath carriage of the media session: one 32-bit head on every packet of every path, a
// channel per path that numbers, filters, measures and joins what it carries, and a path
// selector that trades a 36-byte report with the other side once per report period, scores the
// paths and chooses the one each stream payload leaves on. A driver ticks its selectors.
//
// Wire: the head is one big-endian word, kind (bits 31-30: 0 whole payload, 1 and 2 the halves
// of a split one, 3 a report), path (29-28), a 14-bit sequence (27-14) and the sender's
// millisecond ticks / 4, low 14 bits (13-0). A whole payload is the stream id byte and 1 to 1459
// data bytes; 1460 to 2918 bytes leave in two halves (the first with the stream id).
//
// Threads: every selector and channel of one driver is guarded by the driver's recursive mutex;
// listeners are called with it released, so they may call back in. Packets may arrive on any
// thread; sends may come from any thread; the driver's `schd` is called from a periodic tick.
#pragma once

#include "Common/Common.h"

namespace Mpath {

// The four paths of a media session: the Endpoint server connection (0), a second path over
// the same connection (1), the Content server connection (2), the peer-to-peer association (3).
enum PacketPath : int { PathEndpoint = 0, PathEndpoint2 = 1, PathContent = 2, PathP2p = 3 };

enum PacketKind : int { KindWhole = 0, KindFirstHalf = 1, KindSecondHalf = 2, KindReport = 3 };

// No packet, head included, is longer.
constexpr int DATA_MAX_LEN = 1464;
// Stream data sent as one packet, and the most a payload may hold (sent in two halves).
constexpr int WHOLE_DATA_MAX = 1459;
constexpr int SPLIT_DATA_MAX = 2918;
constexpr int REPORT_LEN = 36;

// The head of one packet in memory. Only the low 14 bits of `_seq` and bits 15-2 of `_stamp`
// (milliseconds) reach the wire.
class MpathPacket {
public:
    MpathPacket() = default;
    MpathPacket(int kind, int path, int seq, int stamp) : _kind(kind), _path(path), _seq(seq), _stamp(stamp) {}
    // Reads the first 4 bytes of s as a head and removes them. A stream shorter than 4 bytes is
    // no packet: it is left as it is and the head reads kind -1 (see valid()).
    explicit MpathPacket(Common::Stream& s);
    // Puts the 4-byte head in front of s.
    void encodeHead(Common::Stream& s) const;
    bool valid() const { return _kind >= KindWhole && _kind <= KindReport; }

    int _kind = -1;
    int _path = 0;
    int _seq = 0;
    int _stamp = 0;
};

// The user of a selector: puts the head on each outgoing packet (`encodeHead`) and sends it on
// the transport of its path; takes every whole payload received.
class MpathListener : virtual public Common::Shared {
public:
    virtual void onSendPacket(MpathPacket& head, Common::Stream& data) = 0;
    virtual void onRecvData(int path, unsigned char streamId, Common::Stream& data) = 0;
    ~MpathListener() override;
};

class MpathSelector : virtual public Common::Shared {
public:
    // A channel for path 0..3 (any earlier one of the path is dropped with its receive state);
    // false above 3 or once closed.
    virtual bool openPath(PacketPath path, const Common::String& name) = 0;
    virtual bool closePath(PacketPath path) = 0;
    // Score factors of the four paths.
    virtual void setPathFactor(const double factors[4]) = 0;
    // Releases the channels and the listener; later packets and sends are dropped. A selector
    // and its channels refer to each other: close it before its last handle goes.
    virtual void close() = 0;
    // One received packet, its head already read off.
    virtual void recvPacket(const MpathPacket& head, const Common::Stream& data) = 0;
    // Sends 1..2918 bytes of a stream on the chosen path: 0, or -1 for a bad size or no path.
    virtual int sendData(unsigned char streamId, Common::Stream& data) = 0;
    // The "Mpath." switches ("1" or "true" is on); setConfig returns what it stored, false for
    // an unknown key; getConfig answers "1" or "0", or a byte count.
    virtual bool setConfig(const Common::String& key, const Common::String& value) = 0;
    virtual bool getConfig(const Common::String& key, Common::String& value) = 0;
    // "Mpath.FirstPath", "Mpath.SecondPath", "Mpath.FirstPathPercent" and "Mpath.Path<n>.<key>";
    // false when the value is absent.
    virtual bool getStatistic(const Common::String& key, Common::String& value) = 0;
    // A text block per open path.
    virtual Common::String getStatistics() = 0;
    ~MpathSelector() override;
};

class MpathDriver : virtual public Common::Shared {
public:
    static Common::Handle<MpathDriver> create();
    // The media session's selector is (true, true); the far end of a session (false, true).
    virtual Common::Handle<MpathSelector> createSelector(const Common::Handle<MpathListener>& listener,
                                                         bool clientSide, bool swapPaths) = 0;
    // Ticks each selector at most every 500 ms: reports and the report period.
    virtual void schd() = 0;
    ~MpathDriver() override;
};

} // namespace Mpath
