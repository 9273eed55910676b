/*
 * Turns one encoded video frame into RTP packets and hands them to the RTP sender, optionally with
 * forward error correction. SendVideo settles protection strength and packet size for the frame,
 * then picks a packetizing path by codec; the paths meet in SendVideoPacket, which applies RED and
 * keeps copies of protected packets. The marker packet of a protected frame triggers
 * GenerateAndSendFEC over a sliding window of frames. Per-frame decisions travel between these
 * methods in members, so frames have to be sent one at a time. The bitrate counters are shared
 * with other threads and go through the send-video lock.
 */
#include "modules/rtp_rtcp/source/rtp_sender_video.h"

#include "modules/rtp_rtcp/source/rtp_format.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <algorithm>
#include <cstring>

namespace ruvedor {

namespace {

uint16_t seqOf(const uint8_t* d) { return static_cast<uint16_t>((d[2] << 8) | d[3]); }

// Duplicates of one packet for send ratios above 100 (percent of the
// frame already sent decides the last one).
int duplicateCount(int32_t ratio, int percent)
{
    // A ratio of 150 yields one duplicate while less than 50 percent of the frame has been sent
    // and none after that, so about half of the frame goes out twice. Ratios of 100 or less yield
    // none.
    return ratio / 200 + (((ratio % 200) - 100) > percent ? 1 : 0);
}

} // namespace

// The sender is kept as a reference: the pointer must not be null, and the sender has to outlive
// this object.
RTPSenderVideo::RTPSenderVideo(int32_t id, RtpRtcpClock* clock, RTPSenderInterface* rtpSender)
    : _id(id), _rtpSender(*rtpSender),
      _sendVideoCritsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _fecOverheadRate(clock), _videoBitrate(clock)
{
}

RTPSenderVideo::~RTPSenderVideo()
{
    // This list owns its packets. _mediaPacketListFec merely borrows the same pointers, so nothing
    // is released through it.
    for (StoredPacket& s : _rtpPacketListFec)
        s.pkt->Release();
    delete _fec;
    delete _sendVideoCritsect;
}

// Sets protection to off. The payload types of -1 stand for "not set", which the tests for >= 1
// rely on, and the retransmission setting of 255 switches on each of its bits. The next key frame
// is again treated as the first one.
int32_t RTPSenderVideo::Init()
{
    CriticalSectionScoped lock(_sendVideoCritsect);
    _retransmissionSettings = 255;
    _fecEnabled = false;
    _payloadTypeRED = -1;
    _payloadTypeFEC = -1;
    _codeRateKeyFrame = 0;
    _codeRateDeltaFrame = 0;
    _useUepProtectionKeyFrame = false;
    _useUepProtectionDeltaFrame = false;
    _fecProtectionFactor = 0;
    _fecUseUepProtection = false;
    _firstKeyFrame = true;
    _fecOverheadRate.Init();
    return 0;
}

void RTPSenderVideo::ChangeUniqueId(int32_t id) { _id = id; }

void RTPSenderVideo::CopyFrom(const RTPSenderVideo& rhs)
{
    // The engine is not shared: this object creates its own, so that each destructor can delete
    // the one it holds.
    if (rhs._fecEnabled && !_fec)
        _fec = new ForwardErrorCorrection(_id);
    _fecEnabled = rhs._fecEnabled.load();
    _payloadTypeRED = rhs._payloadTypeRED;
    _payloadTypeFEC = rhs._payloadTypeFEC;
    _codeRateKeyFrame = rhs._codeRateKeyFrame;
    _codeRateDeltaFrame = rhs._codeRateDeltaFrame;
    _useUepProtectionKeyFrame = rhs._useUepProtectionKeyFrame;
    _useUepProtectionDeltaFrame = rhs._useUepProtectionDeltaFrame;
    _fixedProtection = rhs._fixedProtection;
    _fixedProtectionFactor = rhs._fixedProtectionFactor;
    _videoType = rhs._videoType;
}

void RTPSenderVideo::SetVideoCodecType(RtpVideoCodecTypes type)
{
    CriticalSectionScoped lock(_sendVideoCritsect);
    _videoType = type;
}

RtpVideoCodecTypes RTPSenderVideo::VideoCodecType() const { return _videoType; }

// Maps the codec name to the type that later selects the path in SendVideo. An unknown name is
// logged but still registered, as kRtpNoVideo, and is sent by SendGeneric. The new Payload is
// handed to the caller, who has to free it.
int32_t RTPSenderVideo::RegisterVideoPayload(const char payloadName[kRtpPayloadNameSize],
                                             int8_t payloadType, uint32_t maxBitRate,
                                             ModuleRTPUtility::Payload*& payload)
{
    CriticalSectionScoped lock(_sendVideoCritsect);
    static const struct {
        const char* name;
        uint32_t chars;
        RtpVideoCodecTypes type;
    } kNames[] = {
        {"VP8", 3, kRtpVp8Video},       {"VP9", 3, kRtpVp9Video},
        {"I420", 4, kRtpNoVideo},       {"JPEG", 4, kRtpMjpegVideo},
        {"H264", 5, kRtpH264Video},     {"H265", 5, kRtpH265Video},
        {"H264-SVC", 8, kRtpH264SvcVideo}, {"H263", 5, kRtpH263Video},
        {"H263-1998", 9, kRtpH263_1998Video}, {"AV1", 4, kRtpAv1Video},
    };
    RtpVideoCodecTypes type = kRtpNoVideo;
    bool found = false;
    for (const auto& n : kNames) {
        if (ModuleRTPUtility::StringCompare(payloadName, n.name, n.chars)) {
            type = n.type;
            found = true;
            break;
        }
    }
    if (!found)
        Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id, "RTPSenderVideo::RegisterVideoPayload %s, %d",
                   payloadName, payloadType);
    payload = new ModuleRTPUtility::Payload();
    // strncpy leaves a name that fills the array unterminated, hence the explicit zero afterwards.
    strncpy(payload->name, payloadName, kRtpPayloadNameSize - 1);
    payload->name[kRtpPayloadNameSize - 1] = '\0';
    payload->audio = false;
    payload->typeSpecific.Video.videoCodecType = type;
    payload->typeSpecific.Video.maxRate = maxBitRate;
    return 0;
}

// Resets the code rates and the unequal-protection flags, so SetFECCodeRate and
// SetFECUepProtection must be called after this one. Switching off keeps the engine, and switching
// on again reuses it.
int32_t RTPSenderVideo::SetGenericFECStatus(bool enable, uint8_t payloadTypeRED,
                                            uint8_t payloadTypeFEC)
{
    // API threads change protection while the encoder thread sends.
    CriticalSectionScoped lock(_sendVideoCritsect);
    if (enable && !_fec)
        _fec = new ForwardErrorCorrection(_id);
    _fecEnabled = enable;
    _payloadTypeRED = static_cast<int8_t>(payloadTypeRED);
    _payloadTypeFEC = static_cast<int8_t>(payloadTypeFEC);
    _codeRateKeyFrame = 0;
    _codeRateDeltaFrame = 0;
    _useUepProtectionKeyFrame = false;
    _useUepProtectionDeltaFrame = false;
    return 0;
}

// A payload type that was never set is stored as -1 and comes back as 255.
int32_t RTPSenderVideo::GenericFECStatus(bool& enable, uint8_t& payloadTypeRED,
                                         uint8_t& payloadTypeFEC) const
{
    CriticalSectionScoped lock(_sendVideoCritsect);
    enable = _fecEnabled;
    payloadTypeRED = static_cast<uint8_t>(_payloadTypeRED);
    payloadTypeFEC = static_cast<uint8_t>(_payloadTypeFEC);
    return 0;
}

// framesPerWindow is the largest number of frames protected together. With 0, GenerateAndSendFEC
// empties its window each time and sends no FEC.
int32_t RTPSenderVideo::SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate,
                                       uint8_t framesPerWindow)
{
    CriticalSectionScoped lock(_sendVideoCritsect);
    _codeRateKeyFrame = keyFrameCodeRate;
    _codeRateDeltaFrame = deltaFrameCodeRate;
    _numberFramesToProtect = framesPerWindow;
    return 0;
}

int32_t RTPSenderVideo::SetFECUepProtection(bool keyUseUepProtection, bool deltaUseUepProtection)
{
    CriticalSectionScoped lock(_sendVideoCritsect);
    _useUepProtectionKeyFrame = keyUseUepProtection;
    _useUepProtectionDeltaFrame = deltaUseUepProtection;
    return 0;
}

// Applies to AV1 and H.264 SVC frames that come with layer information; for their base layer the
// factor replaces the one derived from the code rates.
int32_t RTPSenderVideo::SetFECFixedProtection(bool enable, uint8_t factor)
{
    CriticalSectionScoped lock(_sendVideoCritsect);
    _fixedProtection = enable;
    _fixedProtectionFactor = factor;
    return 0;
}

uint16_t RTPSenderVideo::FECPacketOverhead() const
{
    // The extra byte is the RED header that SendVideoPacket puts in front of the payload.
    return _fecEnabled ? static_cast<uint16_t>(ForwardErrorCorrection::PacketOverhead() + 1) : 0;
}

// A bit mask: 0x01 allows resending FEC packets sent in RED, 0x02 the VP8 base temporal layer and
// 0x04 the higher VP8 temporal layers.
int32_t RTPSenderVideo::SetSelectiveRetransmissions(uint8_t settings)
{
    _retransmissionSettings = settings;
    return 0;
}

void RTPSenderVideo::ProcessBitrate()
{
    // The module process thread, while frames are sent on the encoder's.
    CriticalSectionScoped lock(_sendVideoCritsect);
    _videoBitrate.Process();
    _fecOverheadRate.Process();
}

uint32_t RTPSenderVideo::VideoBitrateSent() const
{
    CriticalSectionScoped lock(_sendVideoCritsect);
    return _videoBitrate.BitrateLast();
}

uint32_t RTPSenderVideo::FecOverheadRate() const
{
    CriticalSectionScoped lock(_sendVideoCritsect);
    return _fecOverheadRate.BitrateLast();
}

// Fixes protection and packet size for one frame, then dispatches by codec. The order matters: the
// factor is chosen by frame and layer, may be replaced by the fixed setting, may then be raised by
// sendRatio, and finally determines the packet size. Returns 0 or -1. On the packetized and MJPEG
// paths a packet that fails to leave is logged without failing the frame.
int32_t RTPSenderVideo::SendVideo(RtpVideoCodecTypes videoType, FrameType frameType,
                                  int8_t payloadType, uint32_t captureTimeStamp,
                                  const uint8_t* payloadData, uint32_t payloadSize,
                                  const RTPFragmentationHeader* fragmentation,
                                  const void* /*codecInfo*/, const RTPVideoTypeHeader* rtpTypeHdr,
                                  bool cut, int sendRatio)
{
    if (payloadSize == 0 || !payloadData)
        return -1;
    _protectThisFrame = false;
    const bool hasFragments = fragmentation && fragmentation->fragmentationVectorSize > 0 &&
                              fragmentation->fragmentationLayer;
    const uint16_t layerWord = hasFragments ? fragmentation->fragmentationLayer[0] : 0;
    const int temporalLayer = layerWord & 0x03;
    const bool h264Like = videoType == kRtpH264Video || videoType == kRtpH264SvcVideo ||
                          videoType == kRtpAv1Video;
    if (frameType == kVideoFrameKey) {
        _protectThisFrame = true;
        // The first key frame does not wait for configured rates. On the scale used below, where
        // 255 is 100 percent, 77 is about 30 percent.
        if (_firstKeyFrame) {
            _fecProtectionFactor = 77;
            _fecUseUepProtection = false;
            _firstKeyFrame = false;
        } else {
            _fecProtectionFactor = _codeRateKeyFrame;
            _fecUseUepProtection = _useUepProtectionKeyFrame;
        }
    } else if (h264Like) {
        _fecUseUepProtection = false;
        // Frames above the base temporal layer go unprotected, since the base layer does not
        // depend on them and a loss there does not spread to it.
        if (hasFragments && temporalLayer != 0) {
            _fecProtectionFactor = 0;
        } else {
            _protectThisFrame = true;
            _fecProtectionFactor = _codeRateDeltaFrame;
        }
    } else if (videoType == kRtpVp8Video && rtpTypeHdr && rtpTypeHdr->VP8.temporalIdx > 0) {
        _fecProtectionFactor = 0;
        _fecUseUepProtection = false;
    } else {
        _protectThisFrame = true;
        _fecProtectionFactor = _codeRateDeltaFrame;
        _fecUseUepProtection = _useUepProtectionDeltaFrame;
    }
    if (_fixedProtection && hasFragments &&
        (videoType == kRtpAv1Video || videoType == kRtpH264SvcVideo)) {
        if (temporalLayer != 0) {
            _fecProtectionFactor = 0;
            _protectThisFrame = false;
        } else {
            _protectThisFrame = true;
            _fecProtectionFactor = _fixedProtectionFactor;
        }
    }
    _sendRatio = sendRatio;
    _frameSize = payloadSize;
    _frameBytesSent = 0;
    // A send ratio sets a lower bound for the factor, shared among the frames of the window: 50
    // percent gives 127 for one frame and 63 for two. The result is capped at 255, and the zero
    // test also guards the division.
    if (_numberFramesToProtect != 0) {
        const int m = sendRatio * 255 / 100 / _numberFramesToProtect;
        if (m > _fecProtectionFactor)
            _fecProtectionFactor = static_cast<uint8_t>(std::min(m, 255));
    }
    _maxPayloadLength = _rtpSender.MaxDataPayloadLength();
    const bool h264Mode0 = (videoType == kRtpH264Video || videoType == kRtpH264SvcVideo) &&
                           (!rtpTypeHdr || rtpTypeHdr->H264.mode == 0);
    // Factors of 0 and 255 leave the size alone, as do windows of several frames. H.264 in mode 0
    // is excluded because a NAL unit cannot be split across packets there.
    if (_fecProtectionFactor >= 1 && _fecProtectionFactor <= 254 && _fecEnabled &&
        _numberFramesToProtect <= 1 && !h264Mode0) {
        // Smaller packets give FEC more packets to spread the protection over.
        const uint8_t f = _fecProtectionFactor;
        uint32_t shrunk = 0;
        // Packets get smaller towards both ends of the factor range. A frame of 900 bytes is cut
        // to 230 with factor 40, to 305 with 77 and to 455 with 128. The extra 5 bytes absorb the
        // rounding, so that no tiny packet is left over.
        if (payloadSize > 800 && (f < 64 || f > 190))
            shrunk = payloadSize / 4 + 5;
        else if (payloadSize > 480 && (f < 86 || f > 169))
            shrunk = payloadSize / 3 + 5;
        else if (payloadSize > 240)
            shrunk = payloadSize / 2 + 5;
        // The limit is only ever lowered; the sender's own maximum still holds.
        if (shrunk && shrunk < _maxPayloadLength)
            _maxPayloadLength = shrunk;
    }
    int32_t result = -1;
    Path path;
    switch (videoType) {
    case kRtpVp8Video: path = kPathVp8; break;
    case kRtpVp9Video: path = kPathVp9; break;
    case kRtpH264Video: path = kPathH264; break;
    case kRtpH264SvcVideo: path = kPathH264Svc; break;
    case kRtpH265Video: path = kPathH265; break;
    case kRtpH263_1998Video: path = kPathH263_1998; break;
    case kRtpAv1Video: path = kPathAv1; break;
    case kRtpNoVideo:
        // This path asks the sender for the payload limit itself, so the reduced size above has no
        // effect on it.
        return SendGeneric(payloadType, captureTimeStamp, payloadData, payloadSize,
                           fragmentation) < 0 ? -1 : 0;
    case kRtpMjpegVideo:
        return SendMJPG(frameType, payloadType, captureTimeStamp, payloadData, payloadSize);
    default:
        return -1;   // RFC 2190 H.263 and unknown types have no send path
    }
    result = SendPacketized(path, frameType, payloadType, captureTimeStamp, payloadData,
                            payloadSize, fragmentation, rtpTypeHdr, cut);
    return result < 0 ? -1 : 0;
}

// Common loop for codecs with a payload format of their own. The formatter writes the payload
// first because it alone knows whether the packet is the last one, which the marker bit needs; the
// header is then built and moved up against the payload.
int32_t RTPSenderVideo::SendPacketized(Path path, FrameType frameType, int8_t payloadType,
                                       uint32_t captureTimeStamp, const uint8_t* payloadData,
                                       uint32_t payloadSize,
                                       const RTPFragmentationHeader* fragmentation,
                                       const RTPVideoTypeHeader* rtpTypeHdr, bool cut)
{
    const uint16_t headerRoom = _rtpSender.RTPHeaderLength();
    const int maxLength = static_cast<int>(_maxPayloadLength);
    // One byte is kept free for the RED header that SendVideoPacket may add.
    if (headerRoom + maxLength + 1 > kRtpMaxPacketBuffer)
        return -1;
    RTPFragmentationHeader whole;
    // Without fragmentation data the frame is treated as one fragment covering the whole payload.
    // It has to be declared outside this block since the formatters are given it below.
    if (!fragmentation || fragmentation->fragmentationVectorSize == 0) {
        whole.SetCapacity(1);
        whole.fragmentationVectorSize = 1;
        whole.fragmentationOffset[0] = 0;
        whole.fragmentationLength[0] = payloadSize;
        fragmentation = &whole;
    }
    const bool hasLayers = fragmentation->fragmentationLayer && fragmentation != &whole;
    const uint16_t layerWord = hasLayers ? fragmentation->fragmentationLayer[0] : 0;
    // -1 means no layer information and makes BuildRTPHeaderExtension leave the temporal id out.
    const int8_t temporalLayer = hasLayers ? static_cast<int8_t>(layerWord & 0x03) : -1;

    RTPVideoHeaderVP8 vp8;
    vp8.InitRTPVideoHeaderVP8();
    RTPVideoHeaderVP9 vp9;
    vp9.InitRTPVideoHeaderVP9();
    if (rtpTypeHdr && path == kPathVp8)
        vp8 = rtpTypeHdr->VP8;
    if (rtpTypeHdr && path == kPathVp9)
        vp9 = rtpTypeHdr->VP9;
    // All formatters are constructed, but the switch in the loop draws packets from the one that
    // belongs to path.
    RtpFormatH264 h264(payloadData, maxLength, payloadSize, *fragmentation);
    RtpFormatH265 h265(payloadData, maxLength, payloadSize, *fragmentation);
    RtpFormatVp8 vp8Format(payloadData, payloadSize, vp8, maxLength);
    RtpFormatVp9 vp9Format(vp9, static_cast<size_t>(maxLength), 0);
    RtpFormatH263_1998 h263(payloadData, payloadSize);
    RtpFormatAv1 av1(payloadData, payloadSize, frameType);
    if (path == kPathVp9 && vp9Format.SetPayloadData(payloadData, payloadSize) == 0)
        return -1;

    StorageType storage = kAllowRetransmission;
    // Codecs other than H.264 SVC leave this true, which lets waiting priority application data go
    // out with any of their packets.
    bool cutFlag = true;
    int16_t pictureId = -1;
    int8_t temporalId = -1;
    uint16_t packetLayerWord = 0;
    const char* failText = "RTPSenderVideo::SendVP9 failed to send packet number %d";
    switch (path) {
    case kPathVp8:
        failText = "RTPSenderVideo::SendVP8 failed to send packet number %d";
        // The base layer and the higher layers follow separate bits of the setting. With a
        // negative index, meaning no temporal layers, packets stay open to retransmission.
        if (vp8.temporalIdx == 0)
            storage = (_retransmissionSettings & 0x02) ? kAllowRetransmission : kDontRetransmit;
        else if (vp8.temporalIdx > 0)
            storage = (_retransmissionSettings & 0x04) ? kAllowRetransmission : kDontRetransmit;
        break;
    case kPathH264:
        failText = "RTPSenderVideo::SendH264 failed to send packet number %d";
        break;
    case kPathH264Svc:
        failText = "RTPSenderVideo::SendH264SVC failed to send packet number %d";
        cutFlag = cut;
        pictureId = rtpTypeHdr ? rtpTypeHdr->H264.pictureId : -1;
        temporalId = temporalLayer;
        packetLayerWord = layerWord;
        break;
    case kPathH265:
        failText = "RTPSenderVideo::SendH265 failed to send packet number %d";
        packetLayerWord = layerWord;
        break;
    case kPathH263_1998:
        failText = "RTPSenderVideo::SendH263_1998 failed to send packet number %d";
        break;
    case kPathAv1:
        failText = "RTPSenderVideo::SendAV1 failed to send packet number %d";
        temporalId = temporalLayer;
        packetLayerWord = layerWord;
        break;
    case kPathVp9:
        break;
    }

    for (;;) {
        uint8_t buffer[kRtpMaxPacketBuffer] = {};
        // The payload is placed behind the largest expected header, as the true header length is
        // not known yet.
        uint8_t* payload = buffer + headerRoom;
        int length = 0;
        bool last = false;
        int r = -1;
        switch (path) {
        case kPathVp8:
            r = vp8Format.NextPacket(payload, &length, &last);
            break;
        case kPathVp9:
            r = vp9Format.NextPacket(payload, &length, &last) ? 0 : -1;
            break;
        case kPathH264:
        case kPathH264Svc:
            r = h264.NextPacket(payload, &length, &last);
            break;
        case kPathH265:
            r = h265.NextPacket(payload, &length, &last);
            break;
        case kPathH263_1998:
            r = h263.NextPacket(maxLength, payload, &length, &last);
            break;
        case kPathAv1:
            r = av1.NextPacket(maxLength, payload, &length, &last);
            break;
        }
        if (r < 0)
            return -1;
        const int32_t headerLength =
            _rtpSender.BuildRTPheader(buffer, payloadType, last, captureTimeStamp,
                                      frameType == kVideoFrameKey, true, true, cutFlag, pictureId,
                                      temporalId);
        // An extension registered after headerRoom was read could make the header larger than its
        // reserved space and run into the payload; such a packet is not sent.
        if (headerLength <= 0 || headerLength > headerRoom)
            return -1;
        uint8_t* packet = buffer;
        // Closes the gap left by elements that were not written. With 28 bytes reserved and a
        // header of 20, the packet starts at offset 8 and its header ends exactly where the
        // payload begins. The two ranges can overlap, hence memmove.
        if (headerLength < headerRoom) {
            packet = buffer + (headerRoom - headerLength);
            memmove(packet, buffer, static_cast<size_t>(headerLength));
        }
        // A failed send does not stop the frame. Its sequence number is used up, so the receiver
        // sees an ordinary loss and can ask for the packet or recover it.
        if (SendVideoPacket(frameType, packet, static_cast<uint16_t>(length),
                            static_cast<uint16_t>(headerLength), storage, packetLayerWord) == -1)
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, failText, _rtpSender.SequenceNumber());
        if (last)
            return 0;
    }
}

// Sends fragments as they are, one packet each, or the whole payload as a single packet; nothing
// is split here. A fragment that is too large or a failed send ends the frame with -1, after
// earlier fragments may already have left.
int32_t RTPSenderVideo::SendGeneric(int8_t payloadType, uint32_t captureTimeStamp,
                                    const uint8_t* payloadData, uint32_t payloadSize,
                                    const RTPFragmentationHeader* fragmentation)
{
    const uint16_t maxData = _rtpSender.MaxDataPayloadLength();
    const int fragments =
        fragmentation && fragmentation->fragmentationVectorSize > 0 ? fragmentation->fragmentationVectorSize : 0;
    const int count = fragments ? fragments : 1;
    for (int i = 0; i < count; ++i) {
        uint32_t offset = 0, length = payloadSize;
        if (fragments) {
            offset = fragmentation->fragmentationOffset[i];
            length = fragmentation->fragmentationLength[i];
            // Summed in 64 bits, because offset plus length could wrap in 32 and slip past the
            // comparison.
            if (static_cast<uint64_t>(offset) + length > payloadSize) {
                Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                           "RTPSenderVideo::SendGeneric failed to invalid packet");
                return -1;
            }
            if (length > maxData) {
                Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                           "RTPSenderVideo::SendGeneric overflow max playload length");
                return -1;
            }
        }
        uint8_t buffer[kRtpMaxPacketBuffer] = {};
        const bool marker = i + 1 == count;
        const int32_t headerLength =
            _rtpSender.BuildRTPheader(buffer, payloadType, marker, captureTimeStamp, false);
        if (headerLength <= 0)
            return -1;
        if (!fragments && headerLength + length > maxData) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "RTPSenderVideo::SendGeneric overflow mtu");
            return -1;
        }
        if (headerLength + length + 1 > kRtpMaxPacketBuffer)
            return -1;
        memcpy(buffer + headerLength, payloadData + offset, length);
        if (SendVideoPacket(kVideoFrameDelta, buffer, static_cast<uint16_t>(length),
                            static_cast<uint16_t>(headerLength), kAllowRetransmission, 0) == -1) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                       "RTPSenderVideo::SendGeneric failed to send packet number %d",
                       _rtpSender.SequenceNumber());
            return -1;
        }
    }
    return 0;
}

// Cuts the data into equal slices with no payload header of its own. With a limit of 1200, 2500
// bytes become 1200, 1200 and 100, and the third carries the marker.
int32_t RTPSenderVideo::SendMJPG(FrameType frameType, int8_t payloadType,
                                 uint32_t captureTimeStamp, const uint8_t* payloadData,
                                 uint32_t payloadSize)
{
    // A limit of 0 would keep pos from advancing, so the slice is at least one byte.
    const uint32_t chunk = std::max<uint32_t>(_maxPayloadLength, 1);
    for (uint32_t pos = 0; pos < payloadSize; pos += chunk) {
        const uint32_t length = std::min(chunk, payloadSize - pos);
        const bool marker = pos + length >= payloadSize;
        uint8_t buffer[kRtpMaxPacketBuffer] = {};
        const int32_t headerLength = _rtpSender.BuildRTPheader(
            buffer, payloadType, marker, captureTimeStamp, frameType == kVideoFrameKey);
        if (headerLength <= 0 || headerLength + length + 1 > kRtpMaxPacketBuffer)
            return -1;
        memcpy(buffer + headerLength, payloadData + pos, length);
        if (SendVideoPacket(frameType, buffer, static_cast<uint16_t>(length),
                            static_cast<uint16_t>(headerLength), kAllowRetransmission, 0) == -1)
            Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                       "RTPSenderVideo::SendMJPG failed to send packet number %d",
                       _rtpSender.SequenceNumber());
    }
    return 0;
}

// The counters have no lock of their own and the process thread samples them
// under the send-video lock while packets leave on the encoder's thread.
void RTPSenderVideo::Count(Bitrate& counter, int32_t bytes)
{
    CriticalSectionScoped lock(_sendVideoCritsect);
    counter.Update(bytes, 1);
}

// Names no sequence number but passes -1, so the call has to come directly after the packet to be
// repeated was handed to SendToNetwork.
void RTPSenderVideo::Duplicate(int count)
{
    for (int i = 0; i < count; ++i)
        _rtpSender.ReSendPacket(-1, 0, true);
}

// Meeting point of the packetizing paths. Without FEC the packet goes out as it is. With FEC a
// copy is kept for protection, the packet is wrapped in RED if a RED type is set, and duplicates
// follow according to the send ratio. Takes no ownership of dataBuffer.
int32_t RTPSenderVideo::SendVideoPacket(FrameType frameType, const uint8_t* dataBuffer,
                                        uint16_t payloadLength, uint16_t rtpHeaderLength,
                                        StorageType storage, uint16_t layerWord)
{
    const uint32_t total = static_cast<uint32_t>(payloadLength) + rtpHeaderLength;
    if (total + 1 > kRtpMaxPacketBuffer)
        return -1;
    // A local copy is needed because the input is const while SendToNetwork takes a writable
    // buffer.
    uint8_t buffer[kRtpMaxPacketBuffer];
    if (!_fecEnabled || !_fec) {
        memcpy(buffer, dataBuffer, total);
        const int32_t r = _rtpSender.SendToNetwork(buffer, payloadLength, rtpHeaderLength, storage,
                                                   layerWord);
        if (r >= 0)
            Count(_videoBitrate, static_cast<int32_t>(total));
        return r;
    }
    auto* copy = new ForwardErrorCorrection::Packet();
    // The copy holds the packet before RED wrapping, so what FEC restores at the receiver is the
    // original media packet.
    memcpy(copy->data, dataBuffer, total);
    copy->length = static_cast<uint16_t>(total);
    const bool protect = _protectThisFrame;
    // From here the list owns the copy, and DropOldestFrame or the destructor releases it.
    if (protect)
        _rtpPacketListFec.push_back({copy, rtpHeaderLength});

    int32_t r;
    if (_payloadTypeRED >= 1) {
        memcpy(buffer, dataBuffer, rtpHeaderLength);
        // RED takes over the payload type but keeps the marker; the original type moves into the
        // byte in front of the payload. Type 100 with marker (0xE4) sent as RED type 116 gives
        // 0xF4 in the header and 0x64 in that byte, whose clear top bit marks the last block.
        buffer[1] = static_cast<uint8_t>((dataBuffer[1] & 0x80) | _payloadTypeRED);
        buffer[rtpHeaderLength] = dataBuffer[1] & 0x7F;
        memcpy(buffer + rtpHeaderLength + 1, dataBuffer + rtpHeaderLength, payloadLength);
        r = _rtpSender.SendToNetwork(buffer, static_cast<uint16_t>(payloadLength + 1),
                                     rtpHeaderLength, storage, layerWord);
    } else {
        memcpy(buffer, dataBuffer, total);
        r = _rtpSender.SendToNetwork(buffer, payloadLength, rtpHeaderLength, storage, layerWord);
    }
    _frameBytesSent += payloadLength;
    if (_sendRatio > 100) {
        const int percent = _frameSize ? static_cast<int>(uint64_t{_frameBytesSent} * 100 / _frameSize) : 100;
        Duplicate(duplicateCount(_sendRatio, percent));
    }
    Count(_videoBitrate, r >= 0 ? static_cast<int32_t>(total + 1) : 0);
    // FEC waits for the marker packet, since the whole frame must be in the list and its packets
    // sent before the repair packets are numbered.
    if (protect && (dataBuffer[1] & 0x80))
        GenerateAndSendFEC(dataBuffer, rtpHeaderLength, frameType == kVideoFrameKey, layerWord);
    if (!protect)
        copy->Release();
    return r;
}

// Removes packets from the front up to and including one with the marker bit, which ends a frame.
// Stopping earlier would leave the tail of a frame in the window and put _numberFramesInWindow out
// of step.
void RTPSenderVideo::DropOldestFrame()
{
    while (!_rtpPacketListFec.empty()) {
        ForwardErrorCorrection::Packet* p = _rtpPacketListFec.front().pkt;
        _rtpPacketListFec.pop_front();
        const bool marker = p->data[1] & 0x80;
        p->Release();
        if (marker)
            break;
    }
}

// Protects the frames now in the window and sends the resulting packets. Media packets stay in the
// list afterwards, so with a window of several frames a frame is covered again together with its
// successors.
void RTPSenderVideo::GenerateAndSendFEC(const uint8_t* dataBuffer, uint16_t rtpHeaderLength,
                                        bool keyFrame, uint16_t layerWord)
{
    ++_numberFramesInWindow;
    // The window shrinks to the configured number of frames. With two or more frames it shrinks
    // further while it holds 9 packets or the newest is a key frame, which thus ends up protected
    // on its own. Three frames of 4 packets make 12, so the oldest is dropped and 8 remain.
    while (_numberFramesInWindow > 0 &&
           (_numberFramesToProtect < _numberFramesInWindow ||
            (_numberFramesInWindow >= 2 && (keyFrame || _rtpPacketListFec.size() >= 9)))) {
        DropOldestFrame();
        --_numberFramesInWindow;
    }
    if (_rtpPacketListFec.empty())
        return;
    uint8_t templ[kRtpMaxPacketBuffer];
    // FEC packets borrow the header of the frame's last media packet, including its timestamp and
    // extensions. The type byte is rewritten without the marker, which belongs to the media
    // packet.
    memcpy(templ, dataBuffer, rtpHeaderLength);
    templ[1] = static_cast<uint8_t>(_payloadTypeRED & 0x7F);

    const uint16_t firstSeq = seqOf(_rtpPacketListFec.front().pkt->data);
    // Cut to 16 bits so that it survives the wrap of sequence numbers: from 65534 to 2 the span is
    // 5. It can exceed the number of packets, as FEC or unprotected packets may have taken numbers
    // in between.
    const uint16_t span = static_cast<uint16_t>(seqOf(_rtpPacketListFec.back().pkt->data) - firstSeq + 1);
    // A span of 0 would give zero groups and a division by zero below.
    if (span == 0)
        return;
    // Splits the span evenly rather than filling groups to the limit and leaving a small rest. If
    // the limit were 48, a span of 100 would give 3 groups of up to 34 numbers.
    const int groups = (span + ForwardErrorCorrection::kMaxMediaPackets - 1) /
                       ForwardErrorCorrection::kMaxMediaPackets;
    const int perGroup = (span + groups - 1) / groups;
    const bool red = _payloadTypeRED >= 1;
    auto it = _rtpPacketListFec.begin();
    while (it != _rtpPacketListFec.end()) {
        _mediaPacketListFec.clear();
        const uint16_t groupFirst = seqOf(it->pkt->data);
        // Grouping goes by distance in sequence numbers as well as by count, so gaps use up room
        // within a group.
        while (it != _rtpPacketListFec.end() &&
               static_cast<uint16_t>(seqOf(it->pkt->data) - groupFirst) < perGroup &&
               _mediaPacketListFec.size() < ForwardErrorCorrection::kMaxMediaPackets) {
            _mediaPacketListFec.push_back(it->pkt);
            ++it;
        }
        ForwardErrorCorrection::PacketList fecPackets;
        // On failure this group goes unprotected. The iterator has already moved past it, so
        // continue proceeds with the next group and cannot loop forever.
        if (_fec->GenerateFEC(_mediaPacketListFec, _fecProtectionFactor,
                              static_cast<int>(_mediaPacketListFec.size()), _fecUseUepProtection,
                              fecPackets) != 0)
            continue;
        const int n = static_cast<int>(fecPackets.size());
        int32_t fecBytes = 0;
        int i = 1;
        for (const ForwardErrorCorrection::Packet* f : fecPackets) {
            uint8_t buffer[kRtpMaxPacketBuffer];
            if (rtpHeaderLength + f->length + 1 > kRtpMaxPacketBuffer)
                break;
            memcpy(buffer, templ, rtpHeaderLength);
            int copies = 0;
            // FEC packets are repeated too once the ratio exceeds 200. At 250 with four packets, r
            // is 150 and the test compares 50 with 25, 50, 75 and 100, so the first packet gets
            // one extra copy.
            if (_sendRatio > 200) {
                const int r = _sendRatio - 100;
                copies = r / 200 + (((r % 200) - 100) > i * 100 / n ? 1 : 0);
            }
            int32_t sent;
            if (red) {
                // Inside RED the FEC packets share the media stream's numbering, so each takes the
                // next number, and the block header byte tells the receiver that the content is
                // FEC.
                const uint16_t seq = _rtpSender.IncrementSequenceNumber();
                buffer[2] = static_cast<uint8_t>(seq >> 8);
                buffer[3] = static_cast<uint8_t>(seq);
                buffer[rtpHeaderLength] = static_cast<uint8_t>(_payloadTypeFEC & 0x7F);
                memcpy(buffer + rtpHeaderLength + 1, f->data, f->length);
                sent = _rtpSender.SendToNetwork(buffer, static_cast<uint16_t>(f->length + 1),
                                                rtpHeaderLength,
                                                (_retransmissionSettings & 0x01) ? kAllowRetransmission
                                                                                 : kDontRetransmit,
                                                layerWord);
                Duplicate(copies);
            } else {
                // Without RED the FEC packets form a stream of their own, with separate SSRC and
                // sequence numbers, leaving no gaps in the media numbering. They are stored as
                // kFecPacket, which is where ReSendLastFecPacket looks for its copies.
                buffer[1] = static_cast<uint8_t>(_payloadTypeFEC & 0x7F);
                const uint16_t seq = _rtpSender.IncrementFecSequenceNumber();
                buffer[2] = static_cast<uint8_t>(seq >> 8);
                buffer[3] = static_cast<uint8_t>(seq);
                ModuleRTPUtility::AssignUWord32ToBuffer(buffer + 8, _rtpSender.FecSSRC());
                memcpy(buffer + rtpHeaderLength, f->data, f->length);
                sent = _rtpSender.SendToNetwork(buffer, f->length, rtpHeaderLength, kFecPacket,
                                                layerWord);
                _rtpSender.ReSendLastFecPacket(-1, static_cast<uint32_t>(copies));
            }
            // Only accepted packets enter the overhead rate, and their duplicates are not
            // included.
            if (sent >= 0)
                fecBytes += rtpHeaderLength + f->length + (red ? 1 : 0);
            ++i;
        }
        Count(_fecOverheadRate, fecBytes);
    }
    // The pointers were borrowed from _rtpPacketListFec and would dangle once DropOldestFrame
    // releases those packets.
    _mediaPacketListFec.clear();
}

int32_t RTPSenderVideo::SendRTPIntraRequest()
{
    // RFC 2032 full intra request: RTCP, so it must neither be stored (a NACK
    // of a low sequence number could resend it as RTP) nor counted as media.
    uint8_t data[8];
    data[0] = 0x80;
    data[1] = 0xC0;
    // The length field counts 32-bit words minus one: the 8 bytes here are two words, hence 1.
    data[2] = 0;
    data[3] = 1;
    ModuleRTPUtility::AssignUWord32ToBuffer(data + 4, _rtpSender.SSRC());
    return _rtpSender.SendRawPacket(data, sizeof(data));
}

} // namespace ruvedor
