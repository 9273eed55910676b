#include "modules/rtp_rtcp/source/rtp_header_extension.h"

namespace ruvedor {

uint8_t RtpExtensionLength(RTPExtensionType type)
{
    switch (type) {
    case kRtpExtensionTransmissionTimeOffset:
    case kRtpExtensionRotateAngle:
    case kRtpExtensionVideoOrientation:
    case kRtpExtensionAudioArs:
    case kRtpExtensionPictureId:
    case kRtpExtensionTransmissionTimestamp:
    case kRtpExtensionPaddingSize:
    case kRtpExtensionAudioPlayDuration:
    case kRtpExtensionTemporalId:
        return 4;
    case kRtpExtensionApplicationData:
        return 17;
    case kRtpExtensionPtt:
        return 5;
    default:
        return 0;
    }
}

int32_t RtpHeaderExtensionMap::Register(RTPExtensionType type, uint8_t id)
{
    if (id < kRtpExtensionMinId || id > kRtpExtensionMaxId)
        return -1;
    auto it = map_.find(id);
    if (it != map_.end())
        return it->second.type == type ? 0 : -1;
    uint8_t existing;
    if (GetId(type, &existing) == 0)
        return -1;
    map_[id] = Entry{type, RtpExtensionLength(type)};
    return 0;
}

int32_t RtpHeaderExtensionMap::Deregister(RTPExtensionType type)
{
    for (auto it = map_.begin(); it != map_.end(); ++it) {
        if (it->second.type == type) {
            map_.erase(it);
            return 0;
        }
    }
    return -1;
}

int32_t RtpHeaderExtensionMap::GetId(RTPExtensionType type, uint8_t* id) const
{
    for (const auto& [key, entry] : map_) {
        if (entry.type == type) {
            *id = key;
            return 0;
        }
    }
    return -1;
}

int32_t RtpHeaderExtensionMap::GetType(uint8_t id, RTPExtensionType* type) const
{
    auto it = map_.find(id);
    if (it == map_.end())
        return -1;
    *type = it->second.type;
    return 0;
}

uint16_t RtpHeaderExtensionMap::GetTotalLengthInBytes() const
{
    uint32_t sum = 0;
    for (const auto& kv : map_)
        sum += kv.second.length;
    if (sum == 0)
        return 0;
    return static_cast<uint16_t>(4 + ((sum + 3) & ~3u));
}

RTPExtensionType RtpHeaderExtensionMap::First() const
{
    return map_.empty() ? kRtpExtensionNone : map_.begin()->second.type;
}

RTPExtensionType RtpHeaderExtensionMap::Next(RTPExtensionType type) const
{
    for (auto it = map_.begin(); it != map_.end(); ++it) {
        if (it->second.type == type) {
            ++it;
            return it == map_.end() ? kRtpExtensionNone : it->second.type;
        }
    }
    return kRtpExtensionNone;
}

void RtpHeaderExtensionMap::GetCopy(RtpHeaderExtensionMap* other) const
{
    for (const auto& [id, entry] : map_)
        other->Register(entry.type, id);
}

} // namespace ruvedor

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"

namespace ruvedor {

const char* RtpRtcp::RTPExtensionURI(RTPExtensionType type)
{
    // One host for the engine's own extensions.
#define WEXO_RTP_EXT_NS "http://rtp.wexo.dev/hdrext"
    static const char* const kUris[10] = {
        "",
        WEXO_RTP_EXT_NS "/transmission_timeoffset",
        "urn:ietf:params:rtp-hdrext:ssrc-audio-level",
        WEXO_RTP_EXT_NS "/rotate_angle",
        "",
        "urn:3gpp:video-orientation",
        WEXO_RTP_EXT_NS "/audio_ars",
        "urn:korvane:picture-id",
        WEXO_RTP_EXT_NS "/transmission_timestamp",
        WEXO_RTP_EXT_NS "/ptt",
    };
#undef WEXO_RTP_EXT_NS
    uint32_t index = static_cast<uint32_t>(type);
    return index < 10 ? kUris[index] : nullptr;
}

} // namespace ruvedor
