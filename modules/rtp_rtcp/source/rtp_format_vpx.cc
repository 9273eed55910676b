// VP8 and VP9 packetizers.
#include "modules/rtp_rtcp/source/bit_buffer.h"
#include "modules/rtp_rtcp/source/rtp_format.h"

#include <cstring>

namespace ruvedor {

// ---- VP8 -----------------------------------------------------------------

RtpFormatVp8::RtpFormatVp8(const uint8_t* payloadData, uint32_t payloadSize,
                           const RTPVideoHeaderVP8& hdrInfo, int maxPayloadLen)
    : _payloadData(payloadData), _payloadSize(static_cast<int>(payloadSize)),
      _vp8FixedPayloadDescriptorBytes(1), _hdrInfo(hdrInfo), _maxPayloadLen(maxPayloadLen),
      _packetsCalculated(false)
{
    _partInfo.SetCapacity(1);
    _partInfo.fragmentationVectorSize = 1;
    _partInfo.fragmentationOffset[0] = 0;
    _partInfo.fragmentationLength[0] = payloadSize;
}

int RtpFormatVp8::PictureIdLength() const
{
    if (_hdrInfo.pictureId < 0)
        return 0;
    return _hdrInfo.pictureId > 127 ? 2 : 1;
}

int RtpFormatVp8::PayloadDescriptorExtraLength() const
{
    int len = PictureIdLength();
    if (_hdrInfo.tl0PicIdx != -1)
        ++len;
    if (_hdrInfo.temporalIdx != -1 || _hdrInfo.keyIdx != -1)
        ++len;
    return len ? len + 1 : 0;
}

bool RtpFormatVp8::GeneratePackets()
{
    const int overhead = _vp8FixedPayloadDescriptorBytes + PayloadDescriptorExtraLength();
    if (overhead >= _maxPayloadLen)
        return false;
    const int capacity = _maxPayloadLen - overhead;
    int pos = 0;
    while (pos < _payloadSize) {
        const int rest = _payloadSize - pos;
        int size = static_cast<int>(rest / static_cast<double>(rest / capacity + 1) + 0.5);
        if (size > capacity)
            size = capacity;
        if (size < 1)
            size = 1;
        _packets.push_back({pos, size, pos == 0, 0});
        pos += size;
    }
    return true;
}

int RtpFormatVp8::NextPacket(uint8_t* buffer, int* bytesToSend, bool* lastPacket)
{
    *bytesToSend = 0;
    *lastPacket = false;
    if (!_packetsCalculated) {
        if (!GeneratePackets())
            return -1;
        _packetsCalculated = true;
    }
    if (_packets.empty())
        return -1;
    const InfoStruct info = _packets.front();
    _packets.pop_front();

    const bool x = _hdrInfo.pictureId != -1 || _hdrInfo.tl0PicIdx != -1 ||
                   _hdrInfo.temporalIdx != -1 || _hdrInfo.keyIdx != -1;
    int n = 0;
    buffer[n++] = static_cast<uint8_t>((x ? 0x80 : 0) | (_hdrInfo.nonReference ? 0x20 : 0) |
                                       (info.firstFragment ? 0x10 : 0) |
                                       (info.partitionIndex & 0x0F));
    if (x) {
        uint8_t& ext = buffer[n++];
        ext = 0;
        const int pidLen = PictureIdLength();
        if (pidLen) {
            ext |= 0x80;
            if (pidLen == 2) {
                buffer[n++] = static_cast<uint8_t>(((_hdrInfo.pictureId >> 8) & 0x7F) | 0x80);
                buffer[n++] = static_cast<uint8_t>(_hdrInfo.pictureId & 0xFF);
            } else {
                buffer[n++] = static_cast<uint8_t>(_hdrInfo.pictureId & 0x7F);
            }
        }
        if (_hdrInfo.tl0PicIdx != -1) {
            ext |= 0x40;
            buffer[n++] = static_cast<uint8_t>(_hdrInfo.tl0PicIdx & 0xFF);
        }
        if (_hdrInfo.temporalIdx != -1 || _hdrInfo.keyIdx != -1) {
            uint8_t b = 0;
            if (_hdrInfo.temporalIdx != -1) {
                ext |= 0x20;
                b |= static_cast<uint8_t>((_hdrInfo.temporalIdx & 0x03) << 6);
                if (_hdrInfo.layerSync)
                    b |= 0x20;
            }
            if (_hdrInfo.keyIdx != -1) {
                ext |= 0x10;
                b |= static_cast<uint8_t>(_hdrInfo.keyIdx & 0x1F);
            }
            buffer[n++] = b;
        }
    }
    memcpy(buffer + n, _payloadData + info.payloadStartPos, static_cast<size_t>(info.size));
    *bytesToSend = n + info.size;
    *lastPacket = _packets.empty();
    return info.partitionIndex;
}

// ---- VP9 -----------------------------------------------------------------

RtpFormatVp9::RtpFormatVp9(const RTPVideoHeaderVP9& hdr, size_t maxPayloadLength,
                           size_t lastPacketReductionLen)
    : _hdr(hdr), _maxPayloadLength(maxPayloadLength), _payload(nullptr), _payloadSize(0),
      _lastPacketReductionLen(lastPacketReductionLen)
{
}

size_t RtpFormatVp9::HeaderLength() const
{
    size_t len = 1;
    if (_hdr.pictureId != -1)
        len += _hdr.maxPictureId == 0x7F ? 1 : 2;
    if (_hdr.temporalIdx != 0xFF || _hdr.spatialIdx != 0xFF)
        len += _hdr.flexibleMode ? 1 : 2;
    if (_hdr.interPicPredicted && _hdr.flexibleMode)
        len += _hdr.numRefPics;
    return len;
}

size_t RtpFormatVp9::SsDataLength() const
{
    if (!_hdr.ssDataAvailable)
        return 0;
    size_t len = 1;
    if (_hdr.spatialLayerResolutionPresent)
        len += 4 * _hdr.numSpatialLayers;
    if (_hdr.numFramesInGof > 0) {
        len += 1 + _hdr.numFramesInGof;
        for (size_t i = 0; i < _hdr.numFramesInGof && i < kVp9MaxFramesInGof; ++i)
            len += _hdr.gofNumRefPics[i];
    }
    return len;
}

size_t RtpFormatVp9::SetPayloadData(const uint8_t* payload, size_t payloadSize)
{
    _payload = payload;
    _payloadSize = payloadSize;
    _packets.clear();
    if (payloadSize == 0 || _hdr.numSpatialLayers > kVp9MaxSpatialLayers ||
        _hdr.numFramesInGof > kVp9MaxFramesInGof)
        return 0;
    const size_t header = HeaderLength();
    const size_t ss = SsDataLength();
    const size_t red = _lastPacketReductionLen;
    if (_maxPayloadLength < header + ss + 1 || _maxPayloadLength < header + 1 + red ||
        (payloadSize == 1 && _maxPayloadLength < header + 1 + red + ss))
        return 0;
    const size_t total = payloadSize + red + ss;
    const size_t capacity = _maxPayloadLength - header;
    const size_t n = (total + capacity - 1) / capacity;
    size_t base = total / n;
    const size_t remainder = total - base * n;
    size_t p = 0;
    size_t k = n;
    while (p < payloadSize) {
        if (k == remainder)
            ++base;
        size_t want = base;
        if (p == 0)
            want = base > ss + 1 ? base - ss : 1;
        const size_t left = payloadSize - p;
        size_t size = want;
        if (left <= want) {
            size = left;
            if (k == 2 && left > 1)
                size = left - 1;
        }
        _packets.push_back({p, size, p == 0, size == left});
        p += size;
        if (k > 0)
            --k;
    }
    return _packets.size();
}

bool RtpFormatVp9::WriteHeader(const PacketInfo& info, uint8_t* buffer, size_t* headerLength) const
{
    memset(buffer, 0, _maxPayloadLength);
    BitBufferWriter w(buffer, _maxPayloadLength);
    const bool i = _hdr.pictureId != -1;
    const bool p = _hdr.interPicPredicted;
    const bool l = _hdr.temporalIdx != 0xFF || _hdr.spatialIdx != 0xFF;
    const bool f = _hdr.flexibleMode;
    const bool v = _hdr.ssDataAvailable && info.layerBegin;
    bool ok = w.WriteBits(i, 1) && w.WriteBits(p, 1) && w.WriteBits(l, 1) && w.WriteBits(f, 1) &&
              w.WriteBits(info.layerBegin, 1) && w.WriteBits(info.layerEnd, 1) &&
              w.WriteBits(v, 1) && w.WriteBits(_hdr.noUpperLayerRef, 1);
    if (ok && i) {
        const bool m = _hdr.maxPictureId != 0x7F;
        ok = w.WriteBits(m, 1) && w.WriteBits(static_cast<uint16_t>(_hdr.pictureId), m ? 15 : 7);
    }
    if (ok && l) {
        ok = w.WriteBits(_hdr.temporalIdx == 0xFF ? 0 : _hdr.temporalIdx, 3) &&
             w.WriteBits(_hdr.temporalUpSwitch, 1) &&
             w.WriteBits(_hdr.spatialIdx == 0xFF ? 0 : _hdr.spatialIdx, 3) &&
             w.WriteBits(_hdr.interLayerPredicted, 1);
        if (ok && !f)
            ok = w.WriteUInt8(_hdr.tl0PicIdx == -1 ? 0 : static_cast<uint8_t>(_hdr.tl0PicIdx));
    }
    if (ok && p && f) {
        if (!i || _hdr.numRefPics < 1 || _hdr.numRefPics > kVp9MaxRefPics)
            return false;
        for (int r = 0; ok && r < _hdr.numRefPics; ++r)
            ok = w.WriteBits(_hdr.pidDiff[r], 7) && w.WriteBits(r + 1 < _hdr.numRefPics, 1);
    }
    if (ok && v) {
        const bool y = _hdr.spatialLayerResolutionPresent;
        const bool g = _hdr.numFramesInGof > 0;
        ok = _hdr.numSpatialLayers >= 1 && w.WriteBits(_hdr.numSpatialLayers - 1, 3) &&
             w.WriteBits(y, 1) && w.WriteBits(g, 1) && w.WriteBits(0, 3);
        for (size_t s = 0; ok && y && s < _hdr.numSpatialLayers; ++s)
            ok = w.WriteUInt16(_hdr.width[s]) && w.WriteUInt16(_hdr.height[s]);
        if (ok && g) {
            ok = w.WriteUInt8(static_cast<uint8_t>(_hdr.numFramesInGof));
            for (size_t fr = 0; ok && fr < _hdr.numFramesInGof; ++fr) {
                const uint8_t r = _hdr.gofNumRefPics[fr];
                ok = r <= kVp9MaxRefPics && w.WriteBits(_hdr.gofTemporalIdx[fr], 3) &&
                     w.WriteBits(_hdr.gofTemporalUpSwitch[fr], 1) && w.WriteBits(r, 2) &&
                     w.WriteBits(0, 2);
                for (uint8_t q = 0; ok && q < r; ++q)
                    ok = w.WriteUInt8(_hdr.gofPidDiff[fr][q]);
            }
        }
    }
    if (!ok)
        return false;
    size_t bitOffset;
    w.GetCurrentOffset(headerLength, &bitOffset);
    return bitOffset == 0;
}

bool RtpFormatVp9::NextPacket(uint8_t* buffer, int* bytesToSend, bool* lastPacket)
{
    *bytesToSend = 0;
    *lastPacket = false;
    if (_packets.empty())
        return false;
    const PacketInfo info = _packets.front();
    _packets.pop_front();
    size_t headerLength = 0;
    if (!WriteHeader(info, buffer, &headerLength))
        return false;
    if (headerLength + info.size > _maxPayloadLength)
        return false;
    memcpy(buffer + headerLength, _payload + info.payloadStartPos, info.size);
    *bytesToSend = static_cast<int>(headerLength + info.size);
    *lastPacket = _packets.empty();
    return true;
}

} // namespace ruvedor
