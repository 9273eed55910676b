#include "modules/rtp_rtcp/source/rtp_receiver_video.h"

#include "modules/rtp_rtcp/source/overuse_detector.h"
#include "modules/rtp_rtcp/source/rtp_payload_parser.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace ruvedor {

using ModuleRTPUtility::Payload;

namespace {

struct VideoName {
    const char* name;
    RtpVideoCodecTypes type;
};

constexpr VideoName kVideoNames[] = {
    {"ULPFEC", kRtpFecVideo},        {"VP8", kRtpVp8Video},   {"H264", kRtpH264Video},
    {"H264-SVC", kRtpH264SvcVideo},  {"H263", kRtpH263Video}, {"H265", kRtpH265Video},
    {"VP9", kRtpVp9Video},           {"H263-1998", kRtpH263_1998Video},
    {"AV1", kRtpAv1Video},           {"JPEG", kRtpMjpegVideo},
};

} // namespace

uint32_t VideoHeaderCodecValue(RtpVideoCodecTypes type)
{
    // Codec types 10..19 are written as 11..20; generic stays 0.
    return (type >= kRtpFecVideo && type <= kRtpMjpegVideo) ? static_cast<uint32_t>(type) + 1 : 0;
}

void RecentRate::Reset()
{
    *this = RecentRate{};
}

void RecentRate::Advance(int64_t bin)
{
    if (_lastBin >= 0 && bin > _lastBin) {
        for (int64_t b = _lastBin + 1; b <= bin && b <= _lastBin + kBins; ++b) {
            uint32_t& slot = _bytes[b % kBins];
            _sum -= slot;
            slot = 0;
        }
    }
    if (bin > _lastBin)
        _lastBin = bin;
}

void RecentRate::Add(uint32_t bytes, int64_t nowMs)
{
    if (nowMs < 0)
        return;
    if (_firstMs < 0)
        _firstMs = nowMs;
    // A packet stamped before the newest bin (another thread's clock read)
    // counts in the newest.
    Advance(nowMs / kBinMs);
    _bytes[_lastBin % kBins] += bytes;
    _sum += bytes;
}

uint32_t RecentRate::BitsPerSecond(int64_t nowMs)
{
    if (_firstMs < 0 || nowMs < 0)
        return 0;
    Advance(nowMs / kBinMs);
    // The newest bin is still filling: the span ends at now.
    const int64_t span = std::clamp<int64_t>(nowMs - std::max(_firstMs, (_lastBin - kBins + 1) * kBinMs), kBinMs * 10,
                                             kBinMs * kBins);
    return static_cast<uint32_t>(std::min<uint64_t>(_sum * 8000 / static_cast<uint64_t>(span), 0xFFFFFFFFu));
}

RTPReceiverVideo::RTPReceiverVideo(int32_t id, ModuleRtpRtcpImpl* owner)
    : _id(id),
      _owner(owner),
      _criticalSectionFeedback(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _criticalSectionReceiverVideo(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _overUseDetector(CreateBwDetector("/ruvedor/rtp"))
{
}

RTPReceiverVideo::~RTPReceiverVideo()
{
    _receiveFEC.reset();
    delete _criticalSectionFeedback;
    delete _criticalSectionReceiverVideo;
}

void RTPReceiverVideo::ChangeUniqueId(int32_t id)
{
    CriticalSectionScoped lock(_criticalSectionReceiverVideo);
    _id = id;
}

int32_t RTPReceiverVideo::Init()
{
    CriticalSectionScoped lock(_criticalSectionReceiverVideo);
    _packetOverHead = 28;
    _lastH263EndBits = 0;
    _lastSequenceNumber = 0;
    _lastAv1Timestamp = 0;
    // Start-code mode belongs to one stream.
    _h264StartCodeMode = false;
    _overUseDetector->Reset();
    _recentRate.Reset();
    _detectorRegion = kRcMaxUnknown;
    _detectorHasEstimate = false;
    if (_receiveFEC)
        _receiveFEC->Reset();
    return 0;
}

int32_t RTPReceiverVideo::RegisterIncomingVideoCallback(RtpVideoFeedback* cb)
{
    CriticalSectionScoped lock(_criticalSectionFeedback);
    _cbVideoFeedback = cb;
    return 0;
}

void RTPReceiverVideo::UpdateBandwidthManagement(uint32_t bitrateBps, uint8_t fractionLost,
                                                 uint16_t roundTripTimeMs)
{
    CriticalSectionScoped lock(_criticalSectionFeedback);
    if (_cbVideoFeedback)
        _cbVideoFeedback->OnNetworkChanged(_id, bitrateBps, fractionLost, roundTripTimeMs);
}

void RTPReceiverVideo::SetPacketOverHead(uint16_t packetOverHead)
{
    CriticalSectionScoped lock(_criticalSectionReceiverVideo);
    _packetOverHead = packetOverHead;
}

int8_t RTPReceiverVideo::FecPayloadType() const
{
    CriticalSectionScoped lock(_criticalSectionReceiverVideo);
    return _payloadTypeFEC;
}

Payload* RTPReceiverVideo::RegisterReceiveVideoPayload(const char* payloadName, int8_t payloadType,
                                                       uint32_t maxRate)
{
    RtpVideoCodecTypes type = kRtpNoVideo;
    for (const auto& v : kVideoNames)
        if (strcasecmp(payloadName, v.name) == 0)
            type = v.type;
    if (type == kRtpFecVideo) {
        CriticalSectionScoped lock(_criticalSectionReceiverVideo);
        if (!_receiveFEC)
            _receiveFEC = std::make_unique<ReceiverFEC>(_id, this);
        _receiveFEC->SetPayloadTypeFEC(payloadType);
        _payloadTypeFEC = payloadType;
    }
    auto* p = new Payload();
    strncpy(p->name, payloadName, kRtpPayloadNameSize - 1);
    p->audio = false;
    p->typeSpecific.Video.videoCodecType = type;
    p->typeSpecific.Video.maxRate = maxRate;
    return p;
}

int32_t RTPReceiverVideo::ParseVideoCodecSpecific(RuveDorRTPHeader* rtpHeader,
                                                  const uint8_t* payloadData,
                                                  uint16_t payloadDataLength,
                                                  RtpVideoCodecTypes videoType, bool isRED,
                                                  const uint8_t* incomingRtpPacket,
                                                  uint16_t incomingRtpPacketSize, int64_t nowMS,
                                                  const RtpHeaderExtensionMap* extensionMap)
{
    int32_t result = 0;
    bool viaFec = false;
    {
        CriticalSectionScoped lock(_criticalSectionReceiverVideo);
        const uint16_t size = static_cast<uint16_t>(_packetOverHead + payloadDataLength +
                                                    rtpHeader->headerLength +
                                                    rtpHeader->paddingLength);
        _recentRate.Add(size, nowMS);
        _overUseDetector->Update(rtpHeader->timestamp / 90, size, nowMS,
                                 rtpHeader->transmissionTimeOffset / 90 +
                                     rtpHeader->transmissionTimestamp);
        if (isRED || _payloadTypeFEC != -1) {
            viaFec = true;
            if (!_receiveFEC) {
                result = -1;
            } else if (!isRED) {
                // Media goes through the FEC receiver so it comes out in order.
                result = _receiveFEC->AddReceivedFECPacket2(rtpHeader, incomingRtpPacket,
                                                            payloadDataLength);
                if (result == 0)
                    result = _receiveFEC->ProcessReceivedFEC(extensionMap);
            } else {
                bool fecPacket = false;
                result = _receiveFEC->AddReceivedFECPacket(rtpHeader, incomingRtpPacket,
                                                           payloadDataLength, fecPacket);
                if (result == 0)
                    result = _receiveFEC->ProcessReceivedFEC(extensionMap);
                if (result == 0 && fecPacket) {
                    rtpHeader->frameType = kFrameEmpty;
                    rtpHeader->type.Video.codec = VideoHeaderCodecValue(videoType);
                    result = CallbackOfReceivedPayloadData(nullptr, 0, rtpHeader);
                }
            }
        }
    }
    (void)incomingRtpPacketSize;
    if (!viaFec)
        result = ParseVideoCodecSpecificSwitch(rtpHeader, payloadData, payloadDataLength, videoType);

    if (_owner) {
        RateControlInput input;
        {
            CriticalSectionScoped lock(_criticalSectionReceiverVideo);
            input._bwState = _overUseDetector->State();
            input._overUseTrend = _overUseDetector->OveruseTrend();
            input._incomingBitRate = _recentRate.BitsPerSecond(nowMS);
        }
        const RateControlRegion region = _owner->OnOverUseStateUpdate(input);
        uint32_t estimate = 0;
        uint16_t avgRtt = 0;
        const bool haveEstimate = _owner->EstimatedReceiveBandwidth(&estimate) == 0;
        const bool haveRtt =
            _owner->RTT(_owner->RemoteSSRC(), nullptr, &avgRtt, nullptr, nullptr) == 0;
        CriticalSectionScoped lock(_criticalSectionReceiverVideo);
        if (region != _detectorRegion) {
            _detectorRegion = region;
            _overUseDetector->SetRateControlRegion(region);
        }
        const uint32_t estimateKbit = estimate / 1000;
        if (haveEstimate && haveRtt &&
            (!_detectorHasEstimate || estimateKbit != _detectorEstimateKbit || avgRtt != _detectorRtt)) {
            _detectorHasEstimate = true;
            _detectorEstimateKbit = estimateKbit;
            _detectorRtt = avgRtt;
            _overUseDetector->UpdateCurEst(estimateKbit, avgRtt, kMediaVideo);
        }
    }
    return result;
}

int32_t RTPReceiverVideo::ReceiveRecoveredPacketCallback(RuveDorRTPHeader* rtpHeader,
                                                         const uint8_t* payloadData,
                                                         uint16_t payloadDataLength)
{
    if (!payloadData || payloadDataLength == 0)
        return -1;
    Payload* payload = nullptr;
    {
        CriticalSectionScoped lock(_criticalSectionReceiverVideo);
        if (PayloadTypeToPayload(rtpHeader->payloadType, payload) != 0 || !payload || payload->audio)
            return -1;
    }
    return ParseVideoCodecSpecificSwitch(rtpHeader, payloadData, payloadDataLength,
                                         payload->typeSpecific.Video.videoCodecType);
}

int32_t RTPReceiverVideo::Deliver(const uint8_t* data, uint16_t length, RuveDorRTPHeader* rtpHeader)
{
    return CallbackOfReceivedPayloadData(data, length, rtpHeader) == 0 ? 0 : -1;
}

int32_t RTPReceiverVideo::ParseVideoCodecSpecificSwitch(RuveDorRTPHeader* rtpHeader,
                                                        const uint8_t* payloadData,
                                                        uint16_t payloadDataLength,
                                                        RtpVideoCodecTypes videoType)
{
    RTPVideoHeader& video = rtpHeader->type.Video;
    video.codec = VideoHeaderCodecValue(videoType);
    bool generic = (videoType == kRtpNoVideo || videoType == kRtpFecVideo);
    if (videoType == kRtpH264Video) {
        CriticalSectionScoped lock(_criticalSectionReceiverVideo);
        generic = _h264StartCodeMode;
    }
    if (generic) {
        rtpHeader->frameType = kVideoFrameKey;
        video.isFirstPacket = rtpHeader->sequenceNumber == static_cast<uint16_t>(SequenceNumber() + 1) &&
                              rtpHeader->timestamp != TimeStamp();
        // A byte-stream H.264 picture shows its start: a repaired or late
        // first packet no longer follows the last one received.
        if (videoType == kRtpH264Video &&
            ModuleRTPUtility::H264AnnexBOpensPicture(payloadData, payloadDataLength))
            video.isFirstPacket = true;
        return CallbackOfReceivedPayloadData(payloadData, payloadDataLength, rtpHeader);
    }
    if (videoType == kRtpMjpegVideo) {
        rtpHeader->frameType = kVideoFrameKey;
        video.isFirstPacket = payloadDataLength >= 2 && payloadData[0] == 0xFF && payloadData[1] == 0xD8;
        return CallbackOfReceivedPayloadData(payloadData, payloadDataLength, rtpHeader);
    }
    if ((videoType == kRtpVp8Video || videoType == kRtpVp9Video) && payloadDataLength == 0) {
        rtpHeader->frameType = kFrameEmpty;
        return Deliver(nullptr, 0, rtpHeader);
    }

    ModuleRTPUtility::RTPPayloadParser parser(videoType, payloadData, payloadDataLength, _id);
    ModuleRTPUtility::RTPPayload parsed;
    memset(&parsed, 0, sizeof(parsed));
    if (!parser.Parse(parsed))
        return -1;
    rtpHeader->frameType = parsed.frameType == ModuleRTPUtility::kPFrame ? kVideoFrameDelta
                                                                          : kVideoFrameKey;
    const uint8_t* data = nullptr;
    uint16_t length = 0;
    switch (videoType) {
    case kRtpVp8Video: {
        const auto& p = parsed.info.VP8;
        if (!p.data || p.dataLength == 0) {
            rtpHeader->frameType = kFrameEmpty;
            return Deliver(nullptr, 0, rtpHeader);
        }
        RTPVideoHeaderVP8& h = video.codecHeader.VP8;
        h.InitRTPVideoHeaderVP8();
        h.pictureId = p.hasPictureID ? static_cast<int16_t>(p.pictureID) : -1;
        h.tl0PicIdx = p.hasTl0PicIdx ? static_cast<int16_t>(p.tl0PicIdx) : -1;
        if (p.hasTID) {
            h.temporalIdx = static_cast<int8_t>(p.tID);
            h.layerSync = p.layerSync;
        } else {
            h.temporalIdx = static_cast<int8_t>(0xFF);
            h.layerSync = false;
        }
        h.keyIdx = p.hasKeyIdx ? p.keyIdx : -1;
        h.partitionId = p.partitionID;
        h.beginningOfPartition = p.beginningOfPartition;
        h.frameWidth = p.frameWidth;
        h.frameHeight = p.frameHeight;
        video.isFirstPacket = p.beginningOfPartition && p.partitionID == 0;
        data = p.data;
        length = p.dataLength;
        break;
    }
    case kRtpVp9Video: {
        const auto& p = parsed.info.VP9;
        if (!p.data || p.dataLength == 0) {
            rtpHeader->frameType = kFrameEmpty;
            return Deliver(nullptr, 0, rtpHeader);
        }
        video.codecHeader.VP9 = p.hdr;
        video.isFirstPacket = p.isFirstPacketInFrame;
        data = p.data;
        length = p.dataLength;
        break;
    }
    default: {
        const auto& p = parsed.info.H264;
        video.isFirstPacket = p.startOfFrame;
        data = p.data;
        length = p.dataLength;
        if (videoType == kRtpH264Video || videoType == kRtpH264SvcVideo ||
            videoType == kRtpH265Video)
            video.codecHeader.hasParameterSet = p.hasParameterSet;
        CriticalSectionScoped lock(_criticalSectionReceiverVideo);
        if (videoType == kRtpH264Video) {
            _h264StartCodeMode = p.hasStartCode;
        } else if (videoType == kRtpH263Video) {
            const uint8_t startBits = payloadDataLength > 0 ? (payloadData[0] >> 3) & 0x07 : 0;
            // The byte shared with the previous packet was delivered with it.
            if (_lastH263EndBits != 0 && _lastH263EndBits + startBits == 8 &&
                rtpHeader->sequenceNumber == static_cast<uint16_t>(_lastSequenceNumber + 1) &&
                length > 0) {
                ++data;
                --length;
            }
            _lastSequenceNumber = rtpHeader->sequenceNumber;
            _lastH263EndBits = payloadDataLength > 0 ? payloadData[0] & 0x07 : 0;
        } else if (videoType == kRtpAv1Video) {
            const uint16_t gap = static_cast<uint16_t>(rtpHeader->sequenceNumber - _lastSequenceNumber);
            if (video.isFirstPacket && rtpHeader->timestamp == _lastAv1Timestamp && gap >= 1 &&
                gap <= 254)
                video.isFirstPacket = false;
            _lastSequenceNumber = rtpHeader->sequenceNumber;
            _lastAv1Timestamp = rtpHeader->timestamp;
        }
        break;
    }
    }
    return Deliver(data, length, rtpHeader);
}

} // namespace ruvedor
