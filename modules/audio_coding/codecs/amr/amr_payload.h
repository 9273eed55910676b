// RFC 4867 single-channel payloads, shared by the AMR-NB and AMR-WB adapters:
// bit cursors over a byte buffer (most significant bit first), the assembly
// of table-of-contents entries and speech bits, and the walk that validates a
// received payload before anything is decoded. No locking; callers serialise.
#pragma once

#include <cstdint>

namespace ruvedor {
namespace amrpayload {

enum { kAssemblyBytes = 1404 };

// What differs between narrow and wide band.
struct FrameTable {
    const uint16_t* speechBits;  // per FT 0..15 (0 for the refused and no-data types)
    int firstRefusedFt;          // 9 (NB) or 10 (WB); types up to 14 are refused
    int storageHeaderFt;         // highest FT that carries speech bits (8 NB, 9 WB)
};

// Writes the `n` low bits of `value` at bit position `pos` (0 = MSB of byte 0).
void PutBits(uint8_t* buf, int pos, uint32_t value, int n);
uint32_t GetBits(const uint8_t* buf, int pos, int n);
// Copies `n` bits between two bit positions.
void CopyBits(uint8_t* dst, int dstPos, const uint8_t* src, int srcPos, int n);

// Result of walking a received payload.
struct Walk {
    int frames = 0;
    int tocPos = 0;      // bit position of the first table entry
    int speechPos = 0;   // bit position of the first frame's speech
    uint8_t cmr = 15;
    uint8_t lengthRequest = 0;
    uint8_t fecRequest = 0;
    int firstFt = 15;
};

// Validates a payload of `len` bytes: -1 when malformed (a refused frame type,
// a table or speech running past the end, more than `maxFrames` frames).
int WalkPayload(const uint8_t* payload, int len, bool octetAligned, const FrameTable& table,
                int maxFrames, Walk* out);

// Writer over a caller's buffer: first byte, then table entries and speech.
class Assembler {
public:
    Assembler(uint8_t* buf, int capacityBytes) : buf_(buf), capacity_(capacityBytes) {}
    // Clears the buffer for `frames` frames; false when they cannot fit.
    bool Begin(int frames, bool octetAligned, uint8_t firstByteHigh4, uint8_t firstByteLow4,
               int maxSpeechBitsPerFrame);
    // Appends one frame: its entry (F set unless last, Q = 1) and its speech bits
    // taken from `storage` after the header byte.
    void AddFrame(int ft, bool last, const uint8_t* storage, int speechBits);
    int LengthBytes() const { return (speechPos_ + 7) / 8; }

private:
    uint8_t* buf_;
    int capacity_;
    bool octet_ = true;
    int tocPos_ = 0;
    int speechPos_ = 0;
};

// Builds the storage frame (header byte from the entry, then the FT's speech bits)
// for the frame whose entry is at `tocPos` and speech at `speechPos`; advances both.
// Returns the FT read.
int ReadFrame(const uint8_t* payload, bool octetAligned, const FrameTable& table, int& tocPos,
              int& speechPos, uint8_t* storage, int storageCapacity);

} // namespace amrpayload
} // namespace ruvedor
