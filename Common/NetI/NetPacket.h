// The outgoing packet queue of stream connections and packet streams: a FIFO of streams with a
// running byte total. No lock of its own: its owner's lock protects it.
#pragma once

#include "Common/Common.h"

namespace Common {

// One queued packet; its stream shares the caller's bytes (copy-on-write).
class NetPacket {
public:
    explicit NetPacket(const Stream& data);
    Stream _data;
    NetPacket* _prev = nullptr;
    NetPacket* _next = nullptr;
    bool _linked = false;
    bool _msgStart = true; // false for the later pieces of a message cut in several
    unsigned _enqueueTicks;
};

class NetPacketArray {
public:
    NetPacketArray() = default;
    ~NetPacketArray();
    NetPacketArray(const NetPacketArray&) = delete;
    NetPacketArray& operator=(const NetPacketArray&) = delete;

    void addPacket(NetPacket* p);
    // The head packet or null; with remove the caller owns it.
    NetPacket* getPacket(bool remove);
    // Consumes n bytes from the front, cutting a partly sent head packet in place.
    void commitSize(int n);
    // Moves every packet of `from`, in order, in front of this array's packets.
    void insertPackets(NetPacketArray& from);
    // Milliseconds since the head packet was queued; 0 when empty.
    int getDelay() const;
    int totalSize() const { return _totalSize; }
    int count() const { return _count; }
    void clear();

private:
    void unlinkHead();
    NetPacket* _head = nullptr;
    NetPacket* _tail = nullptr;
    int _count = 0;
    int _totalSize = 0;
};

} // namespace Common
