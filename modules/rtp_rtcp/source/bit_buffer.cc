/*
 * Reads and writes bit fields that may cross byte boundaries, with the position held as a byte
 * offset plus a bit offset of 0 to 7. Reads, skips and writes check the remaining bits first, so a
 * refused call leaves the position alone. The writer advances the same position it inherits from
 * the reader.
 */
#include "modules/rtp_rtcp/source/bit_buffer.h"

namespace ruvedor {

BitBuffer::BitBuffer(const uint8_t* bytes, size_t byteCount)
    : bytes_(bytes), byteCount_(byteCount), byteOffset_(0), bitOffset_(0)
{
}

uint64_t BitBuffer::RemainingBitCount() const
{
    // At the end byteOffset_ equals byteCount_ and bitOffset_ is 0, so the subtraction reaches 0
    // without wrapping.
    return (static_cast<uint64_t>(byteCount_) - byteOffset_) * 8 - bitOffset_;
}

bool BitBuffer::ReadBits(uint32_t* val, size_t bitCount)
{
    if (!val || bitCount > 32 || bitCount > RemainingBitCount())
        return false;
    uint32_t out = 0;
    size_t byte = byteOffset_, bit = bitOffset_;
    for (size_t i = 0; i < bitCount; ++i) {
        // Earlier bits move up as each new one arrives. Four bits from bit 6 of the bytes 0x01
        // 0x80 are 0, 1, 1, 0, giving 6.
        out = (out << 1) | ((bytes_[byte] >> (7 - bit)) & 1u);
        if (++bit == 8) {
            bit = 0;
            ++byte;
        }
    }
    byteOffset_ = byte;
    bitOffset_ = bit;
    *val = out;
    return true;
}

bool BitBuffer::ReadUInt8(uint8_t* val)
{
    uint32_t v = 0;
    // Null is tested before ReadBits, which would otherwise advance past the byte.
    if (!val || !ReadBits(&v, 8))
        return false;
    *val = static_cast<uint8_t>(v);
    return true;
}

bool BitBuffer::ReadUInt16(uint16_t* val)
{
    uint32_t v = 0;
    if (!val || !ReadBits(&v, 16))
        return false;
    *val = static_cast<uint16_t>(v);
    return true;
}

bool BitBuffer::ConsumeBits(size_t bitCount)
{
    if (bitCount > RemainingBitCount())
        return false;
    // From bit 5, skipping 6 gives 11: one byte on, bit 3.
    const size_t total = bitOffset_ + bitCount;
    byteOffset_ += total / 8;
    bitOffset_ = total % 8;
    return true;
}

void BitBuffer::GetCurrentOffset(size_t* outByteOffset, size_t* outBitOffset) const
{
    if (outByteOffset)
        *outByteOffset = byteOffset_;
    if (outBitOffset)
        *outBitOffset = bitOffset_;
}

// The base sees the buffer as const, so the writable pointer is kept separately.
BitBufferWriter::BitBufferWriter(uint8_t* bytes, size_t byteCount)
    : BitBuffer(bytes, byteCount), writableBytes_(bytes)
{
}

bool BitBufferWriter::WriteBits(uint64_t val, size_t bitCount)
{
    if (bitCount > 64 || bitCount > RemainingBitCount())
        return false;
    for (size_t i = 0; i < bitCount; ++i) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> bitOffset_);
        // Clears as well as sets, so the target bits need no zeroing beforehand.
        if ((val >> (bitCount - 1 - i)) & 1u)
            writableBytes_[byteOffset_] |= mask;
        else
            writableBytes_[byteOffset_] &= static_cast<uint8_t>(~mask);
        if (++bitOffset_ == 8) {
            bitOffset_ = 0;
            ++byteOffset_;
        }
    }
    return true;
}

} // namespace ruvedor
