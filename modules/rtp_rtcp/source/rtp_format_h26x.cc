// H.264 and H.265 packetizers: the same walk over back-to-back NAL units,
// differing only in the NAL and fragmentation-unit headers.
#include "modules/rtp_rtcp/source/rtp_format.h"

#include <cstring>

namespace ruvedor {

namespace {

enum { kStateUndecided = 0, kStateSingle = 1, kStateFragment = 3, kStateCannotCut = 4 };

struct NalWalk {
    const uint8_t* payload;
    int payloadSize;
    const RTPFragmentationHeader& frag;
    int& firstFragment;
    int& fragment;
    int& readPos;
    int maxLen;
    int& state;
};

// nalHeaderBytes: 1 (H.264) or 2 (H.265); fuOverhead: 2 or 3.
int nextNalPacket(NalWalk w, bool h265, uint8_t* buffer, int* length, bool* last)
{
    *length = 0;
    *last = w.readPos >= w.payloadSize;
    const int nalHeaderBytes = h265 ? 2 : 1;
    const int fuOverhead = h265 ? 3 : 2;
    const int i = w.fragment;
    if (i >= w.frag.fragmentationVectorSize || w.readPos >= w.payloadSize)
        return -1;
    const int64_t off = w.frag.fragmentationOffset[i];
    const int64_t len = w.frag.fragmentationLength[i];
    // Fragments must lie back to back inside the frame.
    if (off + len > w.payloadSize || w.readPos < off || w.readPos > off + len)
        return -1;
    w.firstFragment = i;
    if (w.state == kStateUndecided) {
        if (w.readPos != off)
            return -1;
        const int64_t rest = off - w.readPos + len;
        if (rest <= w.maxLen)
            w.state = kStateSingle;
        else if (w.maxLen >= fuOverhead + 1 && len > nalHeaderBytes)
            w.state = kStateFragment;
        else
            w.state = kStateCannotCut;
    }
    if (w.state == kStateSingle) {
        memcpy(buffer, w.payload + w.readPos, static_cast<size_t>(len));
        *length = static_cast<int>(len);
        w.readPos += static_cast<int>(len);
        ++w.fragment;
        w.state = kStateUndecided;
    } else if (w.state == kStateFragment) {
        const uint8_t* nal = w.payload + off;
        uint8_t fuHeader;
        if (h265) {
            buffer[0] = static_cast<uint8_t>((nal[0] & 0x81) | 0x62);
            buffer[1] = nal[1];
            fuHeader = (nal[0] >> 1) & 0x3F;
        } else {
            buffer[0] = static_cast<uint8_t>((nal[0] & 0x60) | 28);
            fuHeader = nal[0] & 0x1F;
        }
        if (w.readPos == off) {
            fuHeader |= 0x80;
            w.readPos += nalHeaderBytes;
        }
        const int rest = static_cast<int>(off + len - w.readPos);
        int size = rest;
        if (rest + fuOverhead > w.maxLen) {
            const int n = (w.maxLen + rest - fuOverhead - 1) / (w.maxLen - fuOverhead);
            size = (rest + n - 1) / n;
        }
        memcpy(buffer + fuOverhead, w.payload + w.readPos, static_cast<size_t>(size));
        *length = size + fuOverhead;
        w.readPos += size;
        if (w.readPos == off + len) {
            fuHeader |= 0x40;
            ++w.fragment;
            w.state = kStateUndecided;
        }
        buffer[fuOverhead - 1] = fuHeader;
    } else {
        // A NAL unit that cannot be cut at this maximum fails the frame.
        return -1;
    }
    *last = w.readPos >= w.payloadSize;
    return w.firstFragment;
}

} // namespace

RtpFormatH264::RtpFormatH264(const uint8_t* payloadData, int maxPayloadLen, uint32_t payloadSize,
                             const RTPFragmentationHeader& fragmentation)
    : _payloadData(payloadData), _payloadSize(static_cast<int>(payloadSize)),
      _fragmentation(fragmentation), _firstFragment(0), _fragment(0), _readPos(0),
      _maxPayloadLen(maxPayloadLen), _state(kStateUndecided)
{
    _fragmentation.label = "/ruvedor/rtp";
}

int RtpFormatH264::NextPacket(uint8_t* buffer, int* bytesToSend, bool* lastPacket)
{
    return nextNalPacket({_payloadData, _payloadSize, _fragmentation, _firstFragment, _fragment,
                          _readPos, _maxPayloadLen, _state},
                         false, buffer, bytesToSend, lastPacket);
}

RtpFormatH265::RtpFormatH265(const uint8_t* payloadData, int maxPayloadLen, uint32_t payloadSize,
                             const RTPFragmentationHeader& fragmentation)
    : _payloadData(payloadData), _payloadSize(static_cast<int>(payloadSize)),
      _fragmentation(fragmentation), _firstFragment(0), _fragment(0), _readPos(0),
      _maxPayloadLen(maxPayloadLen), _state(kStateUndecided)
{
    _fragmentation.label = "/ruvedor/rtp";
}

int RtpFormatH265::NextPacket(uint8_t* buffer, int* bytesToSend, bool* lastPacket)
{
    return nextNalPacket({_payloadData, _payloadSize, _fragmentation, _firstFragment, _fragment,
                          _readPos, _maxPayloadLen, _state},
                         true, buffer, bytesToSend, lastPacket);
}

} // namespace ruvedor
