// AV1 and H.263-1998 packetizers.
#include "modules/rtp_rtcp/source/rtp_format.h"

#include <cstring>

namespace ruvedor {

// ---- AV1 -----------------------------------------------------------------

RtpFormatAv1::RtpFormatAv1(const uint8_t* payloadData, uint32_t payloadSize, FrameType frameType)
    : _payloadData(payloadData), _payloadSize(payloadSize), _frameType(frameType), _obuIndex(0),
      _offset(0), _packetCounter(0), _parseOk(false)
{
    _parseOk = ParseObus();
}

bool RtpFormatAv1::ParseObus()
{
    uint64_t p = 0;
    const uint64_t size = _payloadSize;
    while (p < size) {
        const uint8_t header = _payloadData[p];
        const uint64_t headerLength = (header & 0x04) ? 2 : 1;
        uint64_t end;
        if (header & 0x02) {
            uint64_t q = p + headerLength;
            uint64_t value = 0;
            bool done = false;
            for (int i = 0; i < 10; ++i) {
                if (q >= size)
                    return false;
                const uint8_t b = _payloadData[q++];
                value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
                if (value > size)
                    return false;
                if (!(b & 0x80)) {
                    done = true;
                    break;
                }
            }
            if (!done)
                return false;
            end = q + value;
            if (end > size)
                return false;
        } else {
            if (p + headerLength > size)
                return false;
            end = size;
        }
        const uint8_t type = (header >> 3) & 0x0F;
        if (type != 2 && type != 8 && type != 15)
            _obus.push_back({header, _payloadData + p, static_cast<int>(end - p)});
        p = end;
    }
    return true;
}

int RtpFormatAv1::NextPacket(int maxPayloadLen, uint8_t* buffer, int* bytesToSend,
                             bool* lastPacket)
{
    *bytesToSend = 0;
    *lastPacket = false;
    if (!_parseOk || _obuIndex >= static_cast<int>(_obus.size()) || maxPayloadLen < 2)
        return -1;
    const bool key = _frameType == kVideoFrameKey;
    uint8_t agg = 0x10;   // W = 1: one OBU element, no length field
    if (_obuIndex == 0 && _offset == 0 && key)
        agg |= 0x08;
    if (key)
        agg |= 0x04;
    if (_obuIndex > 0 || _offset > 0)
        agg |= 0x80;
    const Obu& obu = _obus[_obuIndex];
    const int rest = obu.size - _offset;
    if (rest < maxPayloadLen) {
        memcpy(buffer + 1, obu.data + _offset, static_cast<size_t>(rest));
        *bytesToSend = rest + 1;
        ++_obuIndex;
        _offset = 0;
    } else {
        memcpy(buffer + 1, obu.data + _offset, static_cast<size_t>(maxPayloadLen - 1));
        *bytesToSend = maxPayloadLen;
        _offset += maxPayloadLen - 1;
        agg |= 0x40;
    }
    buffer[0] = agg;
    *lastPacket = _obuIndex >= static_cast<int>(_obus.size());
    return _packetCounter++;
}

// ---- H.263-1998 ----------------------------------------------------------

RtpFormatH263_1998::RtpFormatH263_1998(const uint8_t* payloadData, uint32_t payloadSize)
    : _payloadData(payloadData), _payloadSize(static_cast<int>(payloadSize)), _bytesSent(0),
      _packetCounter(0)
{
    // The picture start code's two zero bytes are implied by the P bit.
    if (_payloadSize > 2 && _payloadData[0] == 0 && _payloadData[1] == 0) {
        _payloadData += 2;
        _payloadSize -= 2;
    }
}

int RtpFormatH263_1998::NextPacket(int maxPayloadLen, uint8_t* buffer, int* bytesToSend,
                                   bool* lastPacket)
{
    *bytesToSend = 0;
    *lastPacket = false;
    if (_bytesSent >= _payloadSize || maxPayloadLen < 3)
        return -1;
    buffer[0] = _packetCounter == 0 ? 0x04 : 0x00;
    buffer[1] = 0;
    const int left = _payloadSize - _bytesSent;
    int chunk = left;
    if (left > maxPayloadLen - 2) {
        const int n = (maxPayloadLen + _payloadSize - 3) / (maxPayloadLen - 2);
        chunk = (_payloadSize + n - 1) / n;
    }
    memcpy(buffer + 2, _payloadData + _bytesSent, static_cast<size_t>(chunk));
    _bytesSent += chunk;
    *bytesToSend = chunk + 2;
    *lastPacket = _bytesSent >= _payloadSize;
    return _packetCounter++;
}

} // namespace ruvedor
