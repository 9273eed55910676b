// ULPFEC (RFC 5109, level 0): FEC packets from media packets, and recovery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace ruvedor {

class ForwardErrorCorrection {
public:
    enum { kMaxMediaPackets = 48, kMaxPacketLength = 1500 };
    static const uint16_t kRtpHeaderSize = 12;
    static const uint16_t kFecHeaderSize = 10;
    static const uint16_t kUlpHeaderSizeLBitClear = 4;
    static const uint16_t kUlpHeaderSizeLBitSet = 8;
    static const uint16_t kMaskSizeLBitClear = 2;
    static const uint16_t kMaskSizeLBitSet = 6;

    // Reference-counted packet buffer; deletes itself on the last Release.
    class Packet {
    public:
        Packet() : length(0), data(), _refCount(1) {}
        virtual ~Packet() {}
        virtual int32_t AddRef() { return ++_refCount; }
        virtual int32_t Release()
        {
            const int32_t count = --_refCount;
            if (count == 0)
                delete this;
            return count;
        }

        uint16_t length;
        uint8_t data[kMaxPacketLength];

    private:
        int32_t _refCount;
    };
    typedef std::list<Packet*> PacketList;

    struct SortablePacket {
        uint16_t seqNum;
        // Wrap-aware order over 16-bit sequence numbers.
        static bool LessThan(uint16_t first, uint16_t second);
        static bool LessThan(const SortablePacket* first, const SortablePacket* second)
        {
            return LessThan(first->seqNum, second->seqNum);
        }
    };

    struct ReceivedPacket : SortablePacket {
        uint32_t ssrc;
        bool isFec;
        Packet* pkt;   // one reference held
    };

    struct RecoveredPacket : SortablePacket {
        bool wasRecovered;      // delivered to the receiver already
        uint8_t lengthRecovery[2];
        Packet* pkt;            // one reference held
    };

    typedef std::list<ReceivedPacket*> ReceivedPacketList;
    typedef std::list<RecoveredPacket*> RecoveredPacketList;

    explicit ForwardErrorCorrection(int32_t id);
    virtual ~ForwardErrorCorrection();

    // FEC packets for one frame; fecPacketList points into storage reused
    // by the next call. 0 or -1.
    int32_t GenerateFEC(const PacketList& mediaPacketList, uint8_t protectionFactor,
                        int numImportantPackets, bool useUnequalProtection,
                        PacketList& fecPacketList);

    // Takes the queued packets (the list is emptied), recovers what it can
    // and adds media to recoveredPacketList. 0.
    int32_t DecodeFEC(ReceivedPacketList& receivedPacketList,
                      RecoveredPacketList& recoveredPacketList);
    void ResetState(RecoveredPacketList& recoveredPacketList);

    // Entries of the recovered list not yet handed on (wasRecovered false),
    // so the receiver finds them without walking the whole list.
    size_t Undelivered() const { return _undelivered; }
    void MarkDelivered(RecoveredPacket* packet)
    {
        if (!packet->wasRecovered) {
            packet->wasRecovered = true;
            --_undelivered;
        }
    }

    static uint16_t PacketOverhead() { return 18; }

private:
    struct ProtectedPacket : SortablePacket {
        Packet* pkt;   // not held: the recovered list owns it
    };
    struct FecPacket : SortablePacket {
        std::list<ProtectedPacket> protectedPkts;   // sorted
        uint32_t ssrc;
        Packet* pkt;   // one reference held
    };
    typedef std::list<FecPacket*> FecPacketList;

    int InsertZerosInPacketMasks(const PacketList& mediaPacketList, uint8_t* packetMask,
                                 int numFecPackets, int numMaskBytes);
    void GenerateFecBitStrings(const PacketList& mediaPacketList, const uint8_t* packetMask,
                               int numFecPackets, int numMaskBits);

    void InsertPackets(ReceivedPacketList& receivedPacketList,
                       RecoveredPacketList& recoveredPacketList);
    void InsertMediaPacket(ReceivedPacket* rxPacket, RecoveredPacketList& recoveredPacketList);
    void InsertFECPacket(ReceivedPacket* rxPacket, const RecoveredPacketList& recoveredPacketList);
    void UpdateCoveringFECPackets(RecoveredPacket* packet);
    static void AssignRecoveredPackets(FecPacket* fecPacket,
                                       const RecoveredPacketList& recoveredPackets);
    void DiscardOldPackets(RecoveredPacketList& recoveredPacketList);
    void DiscardFECPacket(FecPacketList::iterator it);
    void AttemptRecover(RecoveredPacketList& recoveredPacketList);
    // 1 recovered; 0 this FEC packet is unusable; -1 the state is inconsistent.
    int RecoverPacket(const FecPacket* fecPacket, RecoveredPacket* recovered);
    void InsertRecovered(RecoveredPacketList& list, RecoveredPacket* packet);
    void TrimRecovered(RecoveredPacketList& list, size_t limit);

    int32_t _id;
    std::vector<Packet*> _generatedFecPackets;
    FecPacketList _fecPacketList;
    bool _fecPacketReceived;
    uint16_t _lastMediaSeq;
    uint16_t _lastFecSeq;
    bool _haveLastMedia;
    size_t _undelivered = 0;
};

namespace internal {

// Rows of the mask table for k media and m FEC packets: m rows of 2 bytes
// (k <= 16) or 6 bytes. Null outside 1 <= m <= k <= 48.
const uint8_t* PacketMaskTable(int numMediaPackets, int numFecPackets);

// Masks for one call into packetMask (m rows of the width for k).
void GeneratePacketMasks(int numMediaPackets, int numFecPackets, int numImpPackets,
                         bool useUnequalProtection, uint8_t* packetMask);

} // namespace internal
} // namespace ruvedor
