// Byte order, clocks, timestamps, payload records and the RTP header reader.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"

#include <cstdint>

namespace ruvedor {

enum { kRtpPayloadNameSize = 32 };

// Codec kinds of video payloads (values shared with the payload parsers).
enum RtpVideoCodecTypes {
    kRtpNoVideo = 0,
    kRtpFecVideo = 10,
    kRtpVp8Video = 11,
    kRtpH264Video = 12,
    kRtpH264SvcVideo = 13,
    kRtpH263Video = 14,
    kRtpH265Video = 15,
    kRtpVp9Video = 16,
    kRtpH263_1998Video = 17,
    kRtpAv1Video = 18,
    kRtpMjpegVideo = 19
};

namespace ModuleRTPUtility {

// Monotonic milliseconds; NTP time from the wall clock.
class UnixSystemClock : public RtpRtcpClock {
public:
    uint32_t GetTimeInMS() override;
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override;
};

// A new clock owned by the caller; the arguments are trace labels only.
RtpRtcpClock* GetSystemClock(const char* label = nullptr, const char* file = nullptr,
                             int line = 0);

// RTP time of "now" at the frequency: NTP seconds x frequency plus the
// fraction's share. A null clock reads a temporary system clock.
uint32_t GetCurrentRTP(RtpRtcpClock* clock, uint32_t freq);
uint32_t ConvertNTPTimeToRTP(uint32_t NTPsec, uint32_t NTPfrac, uint32_t freq);
uint32_t ConvertNTPTimeToMS(uint32_t NTPsec, uint32_t NTPfrac);
// True when newTimestamp is older than existingTimestamp, with 32-bit wrap.
bool OldTimestamp(uint32_t newTimestamp, uint32_t existingTimestamp, bool* wrapped);

uint32_t pow2(uint8_t exp);
// True when the first `length` characters are equal, ignoring case.
bool StringCompare(const char* str1, const char* str2, uint32_t length);

// Big-endian fields; inline because every header and report field goes
// through them.
inline void AssignUWord32ToBuffer(uint8_t* dataBuffer, uint32_t value)
{
    dataBuffer[0] = static_cast<uint8_t>(value >> 24);
    dataBuffer[1] = static_cast<uint8_t>(value >> 16);
    dataBuffer[2] = static_cast<uint8_t>(value >> 8);
    dataBuffer[3] = static_cast<uint8_t>(value);
}

inline void AssignUWord24ToBuffer(uint8_t* dataBuffer, uint32_t value)
{
    dataBuffer[0] = static_cast<uint8_t>(value >> 16);
    dataBuffer[1] = static_cast<uint8_t>(value >> 8);
    dataBuffer[2] = static_cast<uint8_t>(value);
}

inline void AssignUWord16ToBuffer(uint8_t* dataBuffer, uint16_t value)
{
    dataBuffer[0] = static_cast<uint8_t>(value >> 8);
    dataBuffer[1] = static_cast<uint8_t>(value);
}

inline uint16_t BufferToUWord16(const uint8_t* dataBuffer)
{
    return static_cast<uint16_t>((dataBuffer[0] << 8) | dataBuffer[1]);
}

inline uint32_t BufferToUWord24(const uint8_t* dataBuffer)
{
    return (static_cast<uint32_t>(dataBuffer[0]) << 16) | (dataBuffer[1] << 8) | dataBuffer[2];
}

inline uint32_t BufferToUWord32(const uint8_t* dataBuffer)
{
    return (static_cast<uint32_t>(dataBuffer[0]) << 24) | (dataBuffer[1] << 16) |
           (dataBuffer[2] << 8) | dataBuffer[3];
}

struct AudioPayload {
    uint32_t frequency;
    uint8_t channels;
    uint8_t bitsPerSample;     // 0 for frame codecs
    uint32_t rate;
    bool jointChannel;         // every channel decodes the whole payload
};

struct VideoPayload {
    RtpVideoCodecTypes videoCodecType;
    uint32_t maxRate;
};

union PayloadUnion {
    AudioPayload Audio;
    VideoPayload Video;
};

// One registered payload type.
struct Payload {
    char name[kRtpPayloadNameSize];
    bool audio;
    PayloadUnion typeSpecific;
};

// Reads an RTP header from the caller's buffer; owns nothing.
class RTPHeaderParser {
public:
    RTPHeaderParser(const uint8_t* rtpData, uint32_t rtpDataLength);
    ~RTPHeaderParser() {}

    // The second byte marks an RTCP packet type (192, 195, 200..207).
    bool RTCP() const;
    // Fills a zero-filled record; false for a header that does not fit the
    // buffer. Extension errors only stop the extension reading.
    bool Parse(RuveDorRTPHeader& parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap = nullptr) const;

private:
    void ParseOneByteExtensionHeader(RuveDorRTPHeader& parsedPacket,
                                     const RtpHeaderExtensionMap* ptrExtensionMap,
                                     const uint8_t* ptrRTPDataExtensionEnd,
                                     const uint8_t* ptr) const;

    const uint8_t* const _ptrRTPDataBegin;
    const uint8_t* const _ptrRTPDataEnd;
};

} // namespace ModuleRTPUtility
} // namespace ruvedor
