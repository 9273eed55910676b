#include "modules/rtp_rtcp/source/rtp_utility.h"

#include "platform/clock/wall_clock.h"
#include "system_wrappers/interface/trace.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <strings.h>
#include <ctime>

namespace ruvedor {
namespace ModuleRTPUtility {

namespace {
constexpr uint32_t kNtpJan1970 = 2208988800UL;
}

uint32_t UnixSystemClock::GetTimeInMS()
{
    // Monotonic: module timers and rates must not jump with the wall clock.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

void UnixSystemClock::CurrentNTP(uint32_t& secs, uint32_t& frac)
{
    // The platform's wall clock, which tests set.
    const int64_t us = wexo::platform::wallNowUs();
    int64_t sec = us / 1000000, usec = us % 1000000;
    if (usec < 0) {
        --sec;
        usec += 1000000;
    }
    secs = static_cast<uint32_t>(sec) + kNtpJan1970;
    frac = static_cast<uint32_t>(usec / 1e6 * 4294967296.0);
}

RtpRtcpClock* GetSystemClock(const char*, const char*, int) { return new UnixSystemClock(); }

uint32_t GetCurrentRTP(RtpRtcpClock* clock, uint32_t freq)
{
    uint32_t secs = 0, frac = 0;
    if (clock) {
        clock->CurrentNTP(secs, frac);
    } else {
        UnixSystemClock local;
        local.CurrentNTP(secs, frac);
    }
    return ConvertNTPTimeToRTP(secs, frac, freq);
}

uint32_t ConvertNTPTimeToRTP(uint32_t NTPsec, uint32_t NTPfrac, uint32_t freq)
{
    float ftemp = NTPfrac / 4294967296.0f;
    return NTPsec * freq + static_cast<uint32_t>(ftemp * freq);
}

uint32_t ConvertNTPTimeToMS(uint32_t NTPsec, uint32_t NTPfrac)
{
    float ftemp = NTPfrac / 4294967296.0f;
    return NTPsec * 1000 + static_cast<uint32_t>(ftemp * 1000.0f);
}

bool OldTimestamp(uint32_t newTimestamp, uint32_t existingTimestamp, bool* wrapped)
{
    bool tmpWrapped = (newTimestamp < 0xFFFF && existingTimestamp > 0xFFFF0000);
    if (newTimestamp <= 0xFFFE && existingTimestamp >= 0xFFFF0001) {
        // Newer across a wrap.
        *wrapped = true;
        return false;
    }
    tmpWrapped = (newTimestamp > 0xFFFF0000 && existingTimestamp < 0xFFFF);
    *wrapped = tmpWrapped;
    if (tmpWrapped)
        return true;
    return newTimestamp < existingTimestamp;
}

uint32_t pow2(uint8_t exp) { return 1u << (exp & 31); }

bool StringCompare(const char* str1, const char* str2, uint32_t length)
{
    return strncasecmp(str1, str2, length) == 0;
}

RTPHeaderParser::RTPHeaderParser(const uint8_t* rtpData, uint32_t rtpDataLength)
    : _ptrRTPDataBegin(rtpData), _ptrRTPDataEnd(rtpData ? rtpData + rtpDataLength : nullptr)
{
}

bool RTPHeaderParser::RTCP() const
{
    if (!_ptrRTPDataBegin || _ptrRTPDataEnd - _ptrRTPDataBegin < 2)
        return false;
    uint8_t payloadType = _ptrRTPDataBegin[1];
    return payloadType == 192 || payloadType == 195 || (payloadType >= 200 && payloadType <= 207);
}

bool RTPHeaderParser::Parse(RuveDorRTPHeader& parsedPacket,
                            const RtpHeaderExtensionMap* ptrExtensionMap) const
{
    if (!_ptrRTPDataBegin)
        return false;
    const ptrdiff_t length = _ptrRTPDataEnd - _ptrRTPDataBegin;
    if (length < 12)
        return false;
    const uint8_t* ptr = _ptrRTPDataBegin;
    const uint8_t V = ptr[0] >> 6;
    const bool P = (ptr[0] & 0x20) != 0;
    const bool X = (ptr[0] & 0x10) != 0;
    const uint8_t CC = ptr[0] & 0x0F;
    if (V != 2)
        return false;
    const ptrdiff_t csrcOctets = 4 * CC;
    if (12 + csrcOctets > length)
        return false;

    parsedPacket.markerBit = (ptr[1] & 0x80) ? 1 : 0;
    parsedPacket.payloadType = ptr[1] & 0x7F;
    parsedPacket.sequenceNumber = BufferToUWord16(ptr + 2);
    parsedPacket.timestamp = BufferToUWord32(ptr + 4);
    parsedPacket.ssrc = BufferToUWord32(ptr + 8);
    parsedPacket.numCSRCs = CC;
    for (unsigned i = 0; i < CC; ++i)
        parsedPacket.arrOfCSRCs[i] = BufferToUWord32(ptr + 12 + 4 * i);
    parsedPacket.paddingLength = P ? *(_ptrRTPDataEnd - 1) : 0;
    parsedPacket.type.Audio.numEnergy = CC;
    parsedPacket.headerLength = static_cast<uint16_t>(12 + csrcOctets);

    parsedPacket.transmissionTimestamp = 0;
    parsedPacket.transmissionTimeOffset = 0;
    parsedPacket.rotateAngle = -1;
    parsedPacket.arsRate = 0;
    parsedPacket.pictureId = -1;
    parsedPacket.temporalId = -1;
    parsedPacket.pttId = 0;
    parsedPacket.paddingWidth = 0;
    parsedPacket.paddingHeight = 0;
    parsedPacket.audioPlayDuration = 0;

    if (!X)
        return true;
    ptr += 12 + csrcOctets;
    const ptrdiff_t remain = _ptrRTPDataEnd - ptr;
    if (remain < 4)
        return false;
    const uint16_t definedByProfile = BufferToUWord16(ptr);
    const ptrdiff_t XLen = 4 * (BufferToUWord16(ptr + 2) & 0x3FFF);
    ptr += 4;
    if (remain < 4 + XLen)
        return false;
    if (ptrExtensionMap && definedByProfile == kRtpOneByteHeaderExtensionId)
        ParseOneByteExtensionHeader(parsedPacket, ptrExtensionMap, ptr + XLen, ptr);
    parsedPacket.headerLength = static_cast<uint16_t>(parsedPacket.headerLength + 4 + XLen);
    return true;
}

void RTPHeaderParser::ParseOneByteExtensionHeader(RuveDorRTPHeader& parsedPacket,
                                                  const RtpHeaderExtensionMap* ptrExtensionMap,
                                                  const uint8_t* ptrRTPDataExtensionEnd,
                                                  const uint8_t* ptr) const
{
    if (!ptrExtensionMap) {
        Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "No extension map.");
        return;
    }
    // Every element is checked against the block end before its data is read.
    while (ptrRTPDataExtensionEnd - ptr > 0) {
        const uint8_t id = *ptr >> 4;
        const uint8_t len = *ptr & 0x0F;
        ptr++;
        if (id == 15) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, -1,
                       "Ext id: 15 encountered, parsing terminated.");
            return;
        }
        RTPExtensionType type;
        if (ptrExtensionMap->GetType(id, &type) != 0) {
            Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "Failed to find extension id: %d", id);
            return;
        }
        const ptrdiff_t left = ptrRTPDataExtensionEnd - ptr;
        if (left < len + 1)
            return;   // element runs past the block
        switch (type) {
        case kRtpExtensionTransmissionTimeOffset:
            if (len != 2) {
                Trace::Add(kTraceWarning, kTraceRtpRtcp, -1,
                           "Incorrect transmission time offset len: %d", len);
                return;
            }
            parsedPacket.transmissionTimeOffset = BufferToUWord24(ptr);
            ptr += 3;
            break;
        case kRtpExtensionAudioLevel:
            ptr += len + 1;
            break;
        case kRtpExtensionRotateAngle:
        case kRtpExtensionVideoOrientation:
            if (len != 0) {
                Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect encode rotate angle len: %d",
                           len);
                return;
            }
            parsedPacket.rotateAngle = *ptr++;
            break;
        case kRtpExtensionApplicationData:
            // Type byte, then L data bytes (L + 1 in total).
            parsedPacket.applicationDataType = *ptr++;
            parsedPacket.applicationDataLength = len;
            memcpy(parsedPacket.applicationData, ptr, len);
            ptr += len;
            break;
        case kRtpExtensionAudioArs:
            if (len != 2) {
                Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect encode audio ars len: %d", len);
                return;
            }
            parsedPacket.arsRate = BufferToUWord16(ptr) * 1000;
            parsedPacket.arsByte = ptr[2];
            ptr += 3;
            break;
        case kRtpExtensionPictureId:
            if (len != 1) {
                Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect encode picture id len: %d", len);
                return;
            }
            parsedPacket.pictureId = static_cast<int16_t>(BufferToUWord16(ptr));
            ptr += 2;
            break;
        case kRtpExtensionTransmissionTimestamp:
            if (len != 2) {
                Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect transport time len: %d", len);
                return;
            }
            parsedPacket.transmissionTimestamp = BufferToUWord24(ptr);
            ptr += 3;
            break;
        case kRtpExtensionPtt: {
            if (len != 3) {
                Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect encode ptt len: %d", len);
                return;
            }
            const uint8_t b1 = ptr[0], b2 = ptr[1];
            parsedPacket.pttType = b1 >> 5;
            parsedPacket.squ = (b1 >> 4) & 1;
            parsedPacket.pttId = static_cast<uint8_t>(((b1 & 0x0F) << 2) | (b2 >> 6));
            parsedPacket.pm = (b2 >> 5) & 1;
            parsedPacket.ptts = (b2 >> 4) & 1;
            parsedPacket.sct = (b2 >> 3) & 1;
            ptr += 2;
            if (b2 & 1) {
                parsedPacket.extensionData = BufferToUWord16(ptr);
                ptr += 2;
            } else {
                parsedPacket.extensionData = 0;
            }
            break;
        }
        case kRtpExtensionPaddingSize:
            if (len != 1) {
                Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect encode padding len: %d", len);
                return;
            }
            parsedPacket.paddingWidth = ptr[0];
            parsedPacket.paddingHeight = ptr[1];
            ptr += 2;
            break;
        case kRtpExtensionAudioPlayDuration:
            if (len != 1) {
                Trace::Add(kTraceWarning, kTraceRtpRtcp, -1,
                           "Incorrect audio play duration len: %d", len);
                return;
            }
            parsedPacket.audioPlayDuration = BufferToUWord16(ptr);
            ptr += 2;
            break;
        case kRtpExtensionTemporalId:
            if (len != 0) {
                Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect encode temporal id len: %d",
                           len);
                return;
            }
            parsedPacket.temporalId = static_cast<int8_t>(*ptr++);
            break;
        default:
            Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Extension type not implemented.");
            return;
        }
        while (ptr < ptrRTPDataExtensionEnd && *ptr == 0)
            ptr++;
    }
}

} // namespace ModuleRTPUtility
} // namespace ruvedor
