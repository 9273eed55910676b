// The video half of an RTP sender: cuts frames with the codec packetizers,
// protects them with ULPFEC (optionally inside RED) and sends duplicates.
#pragma once

#include <atomic>

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/source/bitrate.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/rtp_payload_parser.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <cstdint>
#include <list>

namespace ruvedor {

class CriticalSectionWrapper;

class RTPSenderVideo {
public:
    RTPSenderVideo(int32_t id, RtpRtcpClock* clock, RTPSenderInterface* rtpSender);
    virtual ~RTPSenderVideo();
    RTPSenderVideo(const RTPSenderVideo&) = delete;
    RTPSenderVideo& operator=(const RTPSenderVideo&) = delete;

    int32_t Init();
    void ChangeUniqueId(int32_t id);
    void CopyFrom(const RTPSenderVideo& rhs);

    int32_t RegisterVideoPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType,
                                 uint32_t maxBitRate, ModuleRTPUtility::Payload*& payload);
    void SetVideoCodecType(RtpVideoCodecTypes type);
    RtpVideoCodecTypes VideoCodecType() const;
    void SetMaxConfiguredBitrateVideo(uint32_t maxBitrate) { _maxBitrate = maxBitrate; }
    uint32_t MaxConfiguredBitrateVideo() const { return _maxBitrate; }

    int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC);
    int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) const;
    int32_t SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate,
                           uint8_t framesPerWindow = 2);
    uint8_t GetFECCodeRate() const { return _codeRateDeltaFrame; }
    int32_t SetFECUepProtection(bool keyUseUepProtection, bool deltaUseUepProtection);
    int32_t SetFECFixedProtection(bool enable, uint8_t factor);
    uint16_t FECPacketOverhead() const;
    int32_t SetSelectiveRetransmissions(uint8_t settings);
    uint8_t SelectiveRetransmissions() const { return _retransmissionSettings; }

    int32_t SendVideo(RtpVideoCodecTypes videoType, FrameType frameType, int8_t payloadType,
                      uint32_t captureTimeStamp, const uint8_t* payloadData, uint32_t payloadSize,
                      const RTPFragmentationHeader* fragmentation, const void* codecInfo,
                      const RTPVideoTypeHeader* rtpTypeHdr, bool cut = true, int sendRatio = 0);
    int32_t SendVideoPacket(FrameType frameType, const uint8_t* dataBuffer,
                            uint16_t payloadLength, uint16_t rtpHeaderLength,
                            StorageType storage, uint16_t layerWord);
    int32_t SendRTPIntraRequest();

    void ProcessBitrate();
    uint32_t VideoBitrateSent() const;
    uint32_t FecOverheadRate() const;

    // Bytes one packet may carry for the frame being sent (after shrinking).
    uint32_t MaxPayloadLengthForFrame() const { return _maxPayloadLength; }

private:
    struct StoredPacket {
        ForwardErrorCorrection::Packet* pkt;
        uint16_t rtpHeaderLength;
    };
    enum Path { kPathVp8, kPathVp9, kPathH264, kPathH264Svc, kPathH265, kPathH263_1998, kPathAv1 };

    int32_t SendPacketized(Path path, FrameType frameType, int8_t payloadType,
                           uint32_t captureTimeStamp, const uint8_t* payloadData,
                           uint32_t payloadSize, const RTPFragmentationHeader* fragmentation,
                           const RTPVideoTypeHeader* rtpTypeHdr, bool cut);
    int32_t SendGeneric(int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* payloadData,
                        uint32_t payloadSize, const RTPFragmentationHeader* fragmentation);
    int32_t SendMJPG(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                     const uint8_t* payloadData, uint32_t payloadSize);
    void GenerateAndSendFEC(const uint8_t* dataBuffer, uint16_t rtpHeaderLength,
                            bool keyFrame, uint16_t layerWord);
    void DropOldestFrame();
    void Duplicate(int count);
    void Count(Bitrate& counter, int32_t bytes);

    int32_t _id;
    RTPSenderInterface& _rtpSender;
    CriticalSectionWrapper* _sendVideoCritsect;
    RtpVideoCodecTypes _videoType = kRtpNoVideo;
    uint32_t _maxBitrate = 0;
    uint8_t _retransmissionSettings = 255;

    ForwardErrorCorrection* _fec = nullptr;
    // Also read under the sender's lock, which comes before this one's.
    std::atomic<bool> _fecEnabled{false};
    int8_t _payloadTypeRED = -1;
    int8_t _payloadTypeFEC = -1;
    uint8_t _codeRateKeyFrame = 0;
    uint8_t _codeRateDeltaFrame = 0;
    bool _useUepProtectionKeyFrame = false;
    bool _useUepProtectionDeltaFrame = false;
    uint8_t _fecProtectionFactor = 0;
    bool _fecUseUepProtection = false;
    ForwardErrorCorrection::PacketList _mediaPacketListFec;
    std::list<StoredPacket> _rtpPacketListFec;
    uint8_t _numberFramesToProtect = 2;
    uint8_t _numberFramesInWindow = 0;
    bool _protectThisFrame = false;
    Bitrate _fecOverheadRate;
    Bitrate _videoBitrate;
    bool _fixedProtection = false;
    uint8_t _fixedProtectionFactor = 0;
    bool _firstKeyFrame = true;
    int32_t _sendRatio = 0;
    uint32_t _frameSize = 0;
    uint32_t _frameBytesSent = 0;
    uint32_t _maxPayloadLength = 0;
};

} // namespace ruvedor
