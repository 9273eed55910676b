// The TVM header, its parser and the transport's byte and clock helpers.
#include "utils/plon/transport/tvm_header.h"

#include <cstddef>

#include "utils/fenra/fenra.h"

namespace plon {

TVMHeaderParser::TVMHeaderParser(const uint8_t *data, uint32_t length)
    : begin_(data), end_(data ? data + length : nullptr)
{
}

bool TVMHeaderParser::TVM() const
{
    if (end_ - begin_ < kTvmHeaderLength)
        return false;
    const uint8_t type = begin_[2] & 0x0F;
    return (type & 0x08) == 0 && ((kTvmTypeMask >> type) & 1) != 0;
}

bool TVMHeaderParser::TVCP() const
{
    return end_ - begin_ >= 3 && (begin_[2] & 0x0F) == kTvmTvcp;
}

bool TVMHeaderParser::ParseTVCP(TVCPHeader &header) const
{
    if (end_ - begin_ < 3)
        return false;
    header.index = BufferToUWord16(begin_);
    header.version = begin_[2] >> 4;
    header.type = begin_[2] & 0x0F;
    return true;
}

bool TVMHeaderParser::ParseTVM(TVMHeader &header) const
{
    const ptrdiff_t length = end_ - begin_;
    if (length < kTvmHeaderLength)
        return false;
    header.index = BufferToUWord16(begin_);
    header.version = begin_[2] >> 4;
    header.type = begin_[2] & 0x0F;
    header.subtype = begin_[3];
    header.sendTime = BufferToUWord32(begin_ + 4);
    header.sequence = BufferToUWord16(begin_ + 8);
    const uint8_t flag = begin_[10];
    header.longLength = flag >> 7;
    header.headerLength = kTvmHeaderLength;
    header.isRedundant = 0;
    header.isRetransmission = 0;
    header.isPadding = 0;
    if (header.longLength) {
        header.payloadLength = static_cast<uint16_t>((flag & 0x7F) << 8 | begin_[11]);
        return length >= kTvmHeaderLength + header.payloadLength;
    }
    // A datagram's payload fits the 16 bits.
    header.payloadLength = static_cast<uint16_t>(length - kTvmHeaderLength);
    if (header.type == kTvmPadding)
        return true;
    if (flag & kTvmFlagRetransmission)
        header.isRetransmission = 1;
    else if (flag & kTvmFlagPadding)
        header.isPadding = 1;
    else if (flag != 0 || begin_[11] != 0)
        header.isRedundant = 1;
    return true;
}

void AssignUWord16ToBuffer(uint8_t *buffer, uint16_t value)
{
    buffer[0] = static_cast<uint8_t>(value >> 8);
    buffer[1] = static_cast<uint8_t>(value);
}

void AssignUWord24ToBuffer(uint8_t *buffer, uint32_t value)
{
    buffer[0] = static_cast<uint8_t>(value >> 16);
    buffer[1] = static_cast<uint8_t>(value >> 8);
    buffer[2] = static_cast<uint8_t>(value);
}

void AssignUWord32ToBuffer(uint8_t *buffer, uint32_t value)
{
    buffer[0] = static_cast<uint8_t>(value >> 24);
    buffer[1] = static_cast<uint8_t>(value >> 16);
    buffer[2] = static_cast<uint8_t>(value >> 8);
    buffer[3] = static_cast<uint8_t>(value);
}

uint16_t BufferToUWord16(const uint8_t *buffer)
{
    return static_cast<uint16_t>(buffer[0] << 8 | buffer[1]);
}

uint32_t BufferToUWord24(const uint8_t *buffer)
{
    return static_cast<uint32_t>(buffer[0]) << 16 | static_cast<uint32_t>(buffer[1]) << 8 | buffer[2];
}

uint32_t BufferToUWord32(const uint8_t *buffer)
{
    return static_cast<uint32_t>(buffer[0]) << 24 | static_cast<uint32_t>(buffer[1]) << 16 |
           static_cast<uint32_t>(buffer[2]) << 8 | buffer[3];
}

void BuildTVMHeader(uint8_t *buffer, uint16_t index, uint8_t version, uint8_t type, uint8_t subtype,
                    uint16_t sequence, uint8_t flag)
{
    AssignUWord16ToBuffer(buffer, index);
    buffer[2] = static_cast<uint8_t>(version << 4 | (type & 0x0F));
    buffer[3] = subtype;
    AssignUWord16ToBuffer(buffer + 8, sequence);
    buffer[10] = flag;
    buffer[11] = 0;
}

void SetTVMSendTime(uint8_t *buffer, uint32_t sendTime)
{
    AssignUWord32ToBuffer(buffer + 4, sendTime);
}

void BuildTVCPHeader(uint8_t *buffer, uint16_t index)
{
    AssignUWord16ToBuffer(buffer, index);
    buffer[2] = kTvmTvcp;
}

uint32_t GetTimeInMs()
{
    return static_cast<uint32_t>(fenra_time());
}

int GetRtpHeaderLength(const uint8_t *data, uint32_t length)
{
    if (!data || length < 12)
        return -1;
    uint32_t header = 12 + 4 * static_cast<uint32_t>(data[0] & 0x0F);
    if (data[0] & 0x10) {
        if (length < header + 4)
            return -1;
        const uint8_t *ext = data + header;
        header += 4 + 4 * (static_cast<uint32_t>(ext[2] & 0x3F) << 8 | ext[3]);
    }
    if (length < header)
        return -1;
    return static_cast<int>(header);
}

FILE *openForRead(const char *path)
{
    return path ? fopen(path, "rb") : nullptr;
}

} // namespace plon
