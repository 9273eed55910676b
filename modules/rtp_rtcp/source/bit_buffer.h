// Bit-granular reader and writer, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruvedor {

class BitBuffer {
public:
    BitBuffer(const uint8_t* bytes, size_t byteCount);

    uint64_t RemainingBitCount() const;
    // False (position unchanged) for a null out, n > 32 or too few bits.
    bool ReadBits(uint32_t* val, size_t bitCount);
    bool ReadUInt8(uint8_t* val);
    bool ReadUInt16(uint16_t* val);
    bool ConsumeBits(size_t bitCount);
    void GetCurrentOffset(size_t* outByteOffset, size_t* outBitOffset) const;

protected:
    const uint8_t* const bytes_;
    const size_t byteCount_;
    size_t byteOffset_;
    size_t bitOffset_;
};

class BitBufferWriter : public BitBuffer {
public:
    BitBufferWriter(uint8_t* bytes, size_t byteCount);

    // Writes the low n bits of val; bits of a partly written byte outside the
    // range keep their value. False (nothing written) when too few bits remain.
    bool WriteBits(uint64_t val, size_t bitCount);
    bool WriteUInt8(uint8_t val) { return WriteBits(val, 8); }
    bool WriteUInt16(uint16_t val) { return WriteBits(val, 16); }

private:
    uint8_t* const writableBytes_;
};

} // namespace ruvedor
