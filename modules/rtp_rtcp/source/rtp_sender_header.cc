// Header and header-extension building of RTPSender.
#include "modules/rtp_rtcp/source/rtp_sender.h"

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <cstring>

namespace ruvedor {

using namespace ModuleRTPUtility;

// The registered set decides both how much room RTPHeaderLength reserves and which elements
// BuildRTPHeaderExtension tries to write, so it changes under the lock those two take.
int32_t RTPSender::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id)
{
    CriticalSectionScoped lock(_sendCritsect);
    return _rtpHeaderExtensionMap.Register(type, id);
}

int32_t RTPSender::DeregisterRtpHeaderExtension(RTPExtensionType type)
{
    CriticalSectionScoped lock(_sendCritsect);
    return _rtpHeaderExtensionMap.Deregister(type);
}

// Gives the room to reserve rather than the exact size: elements with nothing to report are left
// out when the header is built, so BuildRTPheader may return less. Two contributing sources and 8
// bytes of extensions give 12 + 8 + 8 = 28.
uint16_t RTPSender::RTPHeaderLength() const
{
    CriticalSectionScoped lock(_sendCritsect);
    uint16_t length = 12;
    if (_includeCSRCs)
        length = static_cast<uint16_t>(length + 4 * _CSRCs);
    return static_cast<uint16_t>(length + _rtpHeaderExtensionMap.GetTotalLengthInBytes());
}

// Writes the header in place and uses up one sequence number. The lock is held throughout, so
// number, timestamp and extension state belong to the same packet; BuildRTPHeaderExtension takes
// it again, which needs a re-entrant critical section. Returns the bytes written, or -1 with too
// many contributing sources.
int32_t RTPSender::BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit,
                                  uint32_t captureTimeStamp, bool keyFrame, bool timeStampProvided,
                                  bool, bool cut, int16_t pictureId, int8_t temporalId)
{
    CriticalSectionScoped lock(_sendCritsect);
    // Kept as a member because BuildApplicationPacketExtension reads it further down in the same
    // call.
    _cut = cut;
    dataBuffer[0] = 0x80;
    dataBuffer[1] = static_cast<uint8_t>(payloadType) & 0x7F;
    if (markerBit)
        dataBuffer[1] |= 0x80;
    // Without a capture time the timestamp just moves one tick past the previous packet's.
    if (timeStampProvided)
        _timeStamp = _startTimeStamp + captureTimeStamp;
    else
        _timeStamp++;
    AssignUWord16ToBuffer(dataBuffer + 2, _sequenceNumber);
    AssignUWord32ToBuffer(dataBuffer + 4, _timeStamp);
    AssignUWord32ToBuffer(dataBuffer + 8, _ssrc);
    int32_t rtpHeaderLength = 12;
    if (_includeCSRCs && _CSRCs > 0) {
        // Leaving here keeps _sequenceNumber unchanged, so a refused header makes no gap in the
        // numbering.
        if (_CSRCs > kRtpCsrcSize)
            return -1;
        for (int i = 0; i < _CSRCs; ++i) {
            AssignUWord32ToBuffer(dataBuffer + rtpHeaderLength, _CSRC[i]);
            rtpHeaderLength += 4;
        }
        // The low four bits carry the source count: three sources turn 0x80 into 0x83.
        dataBuffer[0] = static_cast<uint8_t>((dataBuffer[0] & 0xF0) | _CSRCs);
    }
    _sequenceNumber++;
    const uint16_t extLength = BuildRTPHeaderExtension(dataBuffer + rtpHeaderLength, keyFrame,
                                                       markerBit, pictureId, temporalId);
    // The extension bit is set only if an element was written; otherwise the preamble bytes are
    // not counted and the payload directly follows the fixed part.
    if (extLength) {
        dataBuffer[0] |= 0x10;
        rtpHeaderLength += extLength;
    }
    return rtpHeaderLength;
}

// Packs the camera state into one byte so that a single comparison with _lastRotateByte detects a
// change in any part of it. An angle value of 1 from the back camera gives 0x09.
uint8_t RTPSender::BuildRotateByte() const
{
    uint8_t byte = static_cast<uint8_t>(_rotateAngle.load() & 0xFF);
    if (_isBackCamera)
        byte |= 0x08;
    if (_secondCamera)
        byte |= 0x04;
    return byte;
}

// Writes a four-byte preamble (profile id, then length in words) followed by the elements. An
// element starts with one byte: id in the high nibble, number of data bytes minus one in the low
// nibble. Returns 0 if no element had anything to say, even though the id was already written to
// the buffer.
uint16_t RTPSender::BuildRTPHeaderExtension(uint8_t* dataBuffer, bool keyFrame, bool markerBit,
                                            int16_t pictureId, int8_t temporalId)
{
    CriticalSectionScoped lock(_sendCritsect);
    if (_rtpHeaderExtensionMap.Size() <= 0)
        return 0;
    AssignUWord16ToBuffer(dataBuffer, kRtpOneByteHeaderExtensionId);
    uint8_t* const start = dataBuffer + 4;
    uint8_t* pos = start;
    uint8_t id = 0;
    for (RTPExtensionType type = _rtpHeaderExtensionMap.First(); type != kRtpExtensionNone;
         type = _rtpHeaderExtensionMap.Next(type)) {
        if (_rtpHeaderExtensionMap.GetId(type, &id) != 0)
            continue;
        switch (type) {
        // Written into each packet while registered, because UpdateTransmissionTimeOffset can
        // patch the value in a stored packet but cannot insert the element.
        case kRtpExtensionTransmissionTimeOffset:
            pos[0] = static_cast<uint8_t>(id << 4 | 2);
            AssignUWord24ToBuffer(pos + 1, _transmissionTimeOffset);
            pos += 4;
            break;
        case kRtpExtensionRotateAngle:
        case kRtpExtensionVideoOrientation: {
            if (!markerBit)
                break;
            const uint8_t byte = BuildRotateByte();
            // Sent on a marker packet when the state changed, on key frames, or while a forced
            // send is pending; an unchanged byte on a delta frame costs nothing.
            if (_forceRotate || keyFrame || byte != _lastRotateByte) {
                pos[0] = static_cast<uint8_t>(id << 4);
                pos[1] = byte;
                pos[2] = 0;
                pos[3] = 0;
                pos += 4;
                // Rides on every marker packet until a key frame carried it.
                _forceRotate = !keyFrame;
                _lastRotateByte = byte;
            }
            break;
        }
        // This element has a variable size and may leave pos off a four-byte boundary; the padding
        // after the loop restores the alignment of the whole block.
        case kRtpExtensionApplicationData:
            pos += BuildApplicationPacketExtension(pos, markerBit);
            break;
        case kRtpExtensionAudioArs: {
            const uint32_t now = _clock->GetTimeInMS();
            // The unsigned difference stays right when the millisecond clock wraps. At least 200
            // ms pass between two of these elements.
            if (_arsRate != 0 && now - _arsLastTime >= 200) {
                pos[0] = static_cast<uint8_t>(id << 4 | 2);
                // Adding 500 rounds to the nearest thousand: 64499 gives 64 and 64500 gives 65.
                AssignUWord16ToBuffer(pos + 1, static_cast<uint16_t>((_arsRate + 500) / 1000));
                pos[3] = _arsByte;
                pos += 4;
                _arsLastTime = now;
            }
            break;
        }
        case kRtpExtensionPictureId:
            // A negative id means the caller has none, so zero remains a valid value.
            if (pictureId >= 0) {
                pos[0] = static_cast<uint8_t>(id << 4 | 1);
                AssignUWord16ToBuffer(pos + 1, static_cast<uint16_t>(pictureId));
                pos[3] = 0;
                pos += 4;
            }
            break;
        case kRtpExtensionTransmissionTimestamp:
            pos[0] = static_cast<uint8_t>(id << 4 | 2);
            AssignUWord24ToBuffer(pos + 1, _clock->GetTimeInMS());
            pos += 4;
            break;
        case kRtpExtensionPtt:
            pos += BuildPttExtension(pos);
            break;
        case kRtpExtensionPaddingSize:
            if (markerBit && _paddingWidth != 0 && _paddingHeight != 0) {
                pos[0] = static_cast<uint8_t>(id << 4 | 1);
                pos[1] = _paddingWidth;
                pos[2] = _paddingHeight;
                pos[3] = 0;
                pos += 4;
            }
            break;
        case kRtpExtensionAudioPlayDuration:
            if (_audioPlayDuration != 0) {
                pos[0] = static_cast<uint8_t>(id << 4 | 1);
                AssignUWord16ToBuffer(pos + 1, _audioPlayDuration);
                pos[3] = 0;
                pos += 4;
            }
            break;
        case kRtpExtensionTemporalId:
            if (temporalId >= 0) {
                pos[0] = static_cast<uint8_t>(id << 4);
                pos[1] = static_cast<uint8_t>(temporalId);
                pos[2] = 0;
                pos[3] = 0;
                pos += 4;
            }
            break;
        default:
            break;
        }
    }
    uint16_t length = static_cast<uint16_t>(pos - start);
    if (length == 0)
        return 0;
    // The length field counts whole words, so the block is filled up with zeros. An offset element
    // (4) plus a PTT element (5) makes 9 bytes, padded to 12: the field holds 3 and the return
    // value, with the preamble, is 16.
    while (length % 4) {
        start[length] = 0;
        ++length;
    }
    AssignUWord16ToBuffer(dataBuffer + 2, static_cast<uint16_t>(length / 4));
    return static_cast<uint16_t>(4 + length);
}

// Sends at most one queued entry per packet. A priority entry goes first; otherwise _appDataCursor
// walks the map in order, and a marker packet permits the next walk, so entries are not repeated
// endlessly within one frame. Returns the bytes written.
uint8_t RTPSender::BuildApplicationPacketExtension(uint8_t* dataBuffer, bool markerBit)
{
    uint8_t id = 0;
    if (_rtpHeaderExtensionMap.GetId(kRtpExtensionApplicationData, &id) != 0)
        return 0;
    if (!_appDataNewPass && markerBit)
        _appDataNewPass = true;
    // Taken while the caller already holds _sendCritsect. Code that needs both locks must keep
    // this order, or two threads can block each other.
    CriticalSectionScoped lock(_appDataCritsect);
    if (_appData.empty())
        return 0;
    auto send = _appData.end();
    for (auto it = _appData.begin(); it != _appData.end(); ++it) {
        if (it->second.priority) {
            // A waiting priority entry holds back the ordinary ones too until a packet with _cut
            // set comes along.
            if (!_cut)
                return 0;
            it->second.priority = false;
            send = it;
            break;
        }
    }
    if (send == _appData.end()) {
        if (_appDataCursor == _appData.end()) {
            if (!_appDataNewPass)
                return 0;
            _appDataNewPass = false;
            _appDataCursor = _appData.begin();
        }
        send = _appDataCursor;
    }
    const uint8_t type = send->first;
    // Copied, and the cursor moved on, before the entry can be erased below; both would otherwise
    // refer to a removed element.
    const AppDataEntry entry = send->second;
    _appDataCursor = std::next(send);
    if (--send->second.repeatCount == 0)
        _appData.erase(send);
    // The type byte counts as data, so length minus one is exactly entry.length: 3 bytes of data
    // store 3 and occupy 5 bytes in all.
    dataBuffer[0] = static_cast<uint8_t>(id << 4 | entry.length);
    dataBuffer[1] = type;
    memcpy(dataBuffer + 2, entry.data, entry.length);
    return static_cast<uint8_t>(2 + entry.length);
}

uint8_t RTPSender::BuildPttExtension(uint8_t* dataBuffer) const
{
    uint8_t id = 0;
    if (_rtpHeaderExtensionMap.GetId(kRtpExtensionPtt, &id) != 0 || _pttId == 0)
        return 0;
    dataBuffer[0] = static_cast<uint8_t>(id << 4 | 3);
    // The six-bit id is split over two bytes. For 45 (binary 101101) the upper four bits, 11, go
    // here and the lower two, 1, go to the top of the next byte as 0x40.
    dataBuffer[1] = static_cast<uint8_t>(_pttType << 5 | _squ << 4 | (_pttId >> 2));
    dataBuffer[2] = static_cast<uint8_t>((_pttId & 3) << 6 | _pm << 5 | _ptts << 4 | _sct << 3 |
                                         (_pttExtensionFlag ? 1 : 0));
    if (_pttExtensionFlag) {
        AssignUWord16ToBuffer(dataBuffer + 3, _pttExtensionData);
    } else {
        // The element keeps its fixed size of five bytes without extension data, matching the
        // length nibble of 3.
        dataBuffer[3] = 0;
        dataBuffer[4] = 0;
    }
    return 5;
}

int32_t RTPSender::SetEncodeRotateAngle(int rotateAngle)
{
    // No lock here: BuildRotateByte reads the value through load().
    _rotateAngle = rotateAngle;
    return 0;
}

int32_t RTPSender::SetEncodeIsBackCamera(bool isBackCamera)
{
    _isBackCamera = isBackCamera;
    return 0;
}

// Each field is cut to its width here, so the shifts in BuildPttExtension cannot spill into
// neighbouring bits. An id of 0 after masking, which 64 also yields, turns the element off.
int32_t RTPSender::SetPttParams(uint8_t pttType, uint8_t squ, uint8_t pttId, uint8_t pm,
                                uint8_t ptts, uint8_t sct, bool extensionFlag,
                                uint16_t extensionData, uint16_t)
{
    CriticalSectionScoped lock(_sendCritsect);
    _pttType = pttType & 7;
    _squ = squ & 1;
    _pttId = pttId & 0x3F;
    _pm = pm & 1;
    _ptts = ptts & 1;
    _sct = sct & 1;
    _pttExtensionFlag = extensionFlag;
    _pttExtensionData = extensionData;
    return 0;
}

// Zero in either dimension stops the element from being sent.
int32_t RTPSender::SetPaddingSize(uint8_t width, uint8_t height)
{
    CriticalSectionScoped lock(_sendCritsect);
    _paddingWidth = width;
    _paddingHeight = height;
    return 0;
}

int32_t RTPSender::SetAudioPlayDuration(uint16_t duration)
{
    CriticalSectionScoped lock(_sendCritsect);
    _audioPlayDuration = duration;
    return 0;
}

// Queues data under its type, replacing what that type held before; a repeatCount of 0 withdraws
// it. The limit of 15 comes from the four-bit length in the element header, and null data is
// accepted with length 0.
int32_t RTPSender::SetRTPApplicationSpecificData(uint8_t type, const uint8_t* data, uint8_t length,
                                                 uint8_t repeatCount, bool priority)
{
    if (length > 15 || (!data && length != 0)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument",
                   "SetRTPApplicationSpecificData");
        return -1;
    }
    CriticalSectionScoped lock(_appDataCritsect);
    if (repeatCount == 0) {
        auto it = _appData.find(type);
        if (it != _appData.end()) {
            // The cursor has to step off the entry before the erase invalidates it.
            if (_appDataCursor == it)
                ++_appDataCursor;
            _appData.erase(it);
        }
        return 0;
    }
    AppDataEntry& entry = _appData[type];
    memset(entry.data, 0, sizeof(entry.data));
    if (length)
        memcpy(entry.data, data, length);
    entry.length = length;
    entry.repeatCount = repeatCount;
    entry.priority = priority;
    return 0;
}

// Patches the offset of an already built packet in place, just before it leaves. The lock covers
// the id lookup; the rest works on the caller's buffer.
void RTPSender::UpdateTransmissionTimeOffset(uint8_t* rtpPacket, uint16_t rtpPacketLength,
                                             const RuveDorRTPHeader& rtpHeader,
                                             int64_t timeDiffMs) const
{
    uint8_t id = 0;
    {
        CriticalSectionScoped lock(_sendCritsect);
        if (_rtpHeaderExtensionMap.GetId(kRtpExtensionTransmissionTimeOffset, &id) != 0) {
            Trace::Add(kTraceStream, kTraceRtpRtcp, _id,
                       "Failed to update transmission time offset, not registered.");
            return;
        }
    }
    // Skips the fixed header, the sources and the extension preamble. In a packet without an
    // extension this lies beyond headerLength, so the loop never runs.
    uint32_t pos = 12 + 4u * rtpHeader.numCSRCs + 4;
    const uint32_t end = rtpHeader.headerLength <= rtpPacketLength ? rtpHeader.headerLength : 0;
    while (pos < end) {
        const uint8_t elementId = rtpPacket[pos] >> 4;
        const uint8_t len = rtpPacket[pos] & 0x0F;
        if (elementId == id && len == 2 && pos + 4 <= end) {
            // Milliseconds become ticks of the 90 kHz video clock: 10 ms are written as 900.
            AssignUWord24ToBuffer(rtpPacket + pos + 1, static_cast<uint32_t>(timeDiffMs * 90));
            return;
        }
        // One header byte plus len + 1 data bytes. Zero bytes after that are padding and are
        // skipped up to the next element.
        pos += 2 + len;
        while (pos < end && rtpPacket[pos] == 0)
            ++pos;
    }
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id,
               "Failed to update transmission time offset, no id.");
}

} // namespace ruvedor
