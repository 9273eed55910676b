#include "modules/rtp_rtcp/source/rtp_sender.h"

#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "modules/rtp_rtcp/source/ssrc_database.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <cstring>
#include <strings.h>

namespace ruvedor {

using namespace ModuleRTPUtility;

RTPSender::RTPSender(int32_t id, bool audio, RtpRtcpClock* clock)
    : _bitrateSent(clock),
      _id(id),
      _audioConfigured(audio),
      _clock(clock),
      _sendCritsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _transportCritsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp")),
      _nackBitrate(clock),
      _packetHistory(clock),
      _timeLastSendToNetworkUpdate(clock->GetTimeInMS()),
      _ssrcDB(*SSRCDatabase::GetSSRCDatabase()),
      _appDataCritsect(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/rtp"))
{
    _appDataCursor = _appData.end();
    if (audio)
        _audio = std::make_unique<RTPSenderAudio>(id, clock, this);
    else
        _video = std::make_unique<RTPSenderVideo>(id, clock, this);
    _ssrc = _ssrcDB.CreateSSRC();
    _ssrcRtx = _ssrcDB.CreateSSRC();
    _ssrcFec = _ssrcDB.CreateSSRC();
    _ssrcRtxFec = _ssrcDB.CreateSSRC();
    _sequenceNumber = RtpRandomSequenceNumber();
    _sequenceNumberFec = RtpRandomSequenceNumber();
    _sequenceNumberRtx = RtpRandomSequenceNumber();
    _sequenceNumberRtxFec = RtpRandomSequenceNumber();
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTPSender");
}

RTPSender::~RTPSender()
{
    if (_remoteSSRC != 0)
        _ssrcDB.ReturnSSRC(_remoteSSRC);
    _ssrcDB.ReturnSSRC(_ssrc);
    _ssrcDB.ReturnSSRC(_ssrcRtx);
    _ssrcDB.ReturnSSRC(_ssrcFec);
    _ssrcDB.ReturnSSRC(_ssrcRtxFec);
    SSRCDatabase::ReturnSSRCDatabase();
    _audio.reset();
    _video.reset();
    delete _appDataCritsect;
    delete _transportCritsect;
    delete _sendCritsect;
    Trace::Add(kTraceMemory, kTraceRtpRtcp, _id, "%s deleted", "~RTPSender");
}

int32_t RTPSender::Init(uint32_t remoteSSRC)
{
    {
        CriticalSectionScoped lock(_sendCritsect);
        _ssrcForced = false;
        _startTimeStampForced = false;
        _arsRate = 0;
        _arsByte = 0;
        _arsLastTime = 0;
        if (remoteSSRC != 0) {
            _remoteSSRC = remoteSSRC;
            _ssrcDB.RegisterSSRC(remoteSSRC);
            if (remoteSSRC == _ssrc)
                _ssrc = _ssrcDB.CreateSSRC();
        }
        _sequenceNumber = RtpRandomSequenceNumber();
        _sequenceNumberFec = RtpRandomSequenceNumber();
        _sequenceNumberRtx = RtpRandomSequenceNumber();
        _sequenceNumberRtxFec = RtpRandomSequenceNumber();
        _packetsSent = 0;
        _payloadBytesSent = 0;
        _packetOverHead = 28;
        _keepAlivePayloadType = -1;
        _rtpHeaderExtensionMap.Erase();
        _payloadTypeMap.clear();
        memset(_CSRC, 0, sizeof(_CSRC));
        _nackBitrate.Init();
        _bitrateSent.Init();
    }
    _packetHistory.SetStorePacketsStatus(false, 0);
    _sendBucket.Reset();
    if (_audio)
        _audio->Init();
    if (_video)
        _video->Init();
    return 0;
}

void RTPSender::ChangeUniqueId(int32_t id)
{
    _id = id;
    if (_audio)
        _audio->ChangeUniqueId(id);
    if (_video)
        _video->ChangeUniqueId(id);
}

void RTPSender::CopyFrom(const RTPSender& rhs)
{
    uint16_t historySize = 0;
    {
        CriticalSectionScoped lockRhs(rhs._sendCritsect);
        CriticalSectionScoped lock(_sendCritsect);
        _maxPayloadLength = rhs._maxPayloadLength;
        _packetOverHead = rhs._packetOverHead;
        _rotateAngle = rhs._rotateAngle.load();
        _isBackCamera = rhs._isBackCamera.load();
        _secondCamera = rhs._secondCamera;
        _rtpHeaderExtensionMap.Erase();
        rhs._rtpHeaderExtensionMap.GetCopy(&_rtpHeaderExtensionMap);
    }
    if (rhs._packetHistory.StorePackets())
        historySize = rhs._packetHistory.NumberToStore();
    if (historySize)
        _packetHistory.SetStorePacketsStatus(true, historySize);
}

// ---- identity and numbering ----

uint32_t RTPSender::SSRC() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _ssrc;
}

uint32_t RTPSender::FecSSRC() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _ssrcFec;
}

uint32_t RTPSender::Timestamp() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _timeStamp;
}

uint32_t RTPSender::StartTimestamp() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _startTimeStamp;
}

uint16_t RTPSender::SequenceNumber() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _sequenceNumber;
}

uint16_t RTPSender::IncrementSequenceNumber()
{
    CriticalSectionScoped lock(_sendCritsect);
    return _sequenceNumber++;
}

uint16_t RTPSender::IncrementFecSequenceNumber()
{
    CriticalSectionScoped lock(_sendCritsect);
    return _sequenceNumberFec++;
}

void RTPSender::ReplaceMediaSsrc()
{
    _ssrcDB.ReturnSSRC(_ssrc);
    _ssrc = _ssrcDB.CreateSSRC();
}

int32_t RTPSender::SetSSRC(uint32_t ssrc, int32_t streamKind)
{
    CriticalSectionScoped lock(_sendCritsect);
    switch (streamKind) {
    case kRtpMediaStream:
        if (_ssrc == ssrc && _ssrcForced)
            return 0;
        _ssrcForced = true;
        _ssrcDB.ReturnSSRC(_ssrc);
        _ssrc = ssrc;
        if (!_sequenceNumberForced)
            _sequenceNumber = RtpRandomSequenceNumber();
        break;
    case kRtpRtxStream:
        _ssrcRtx = ssrc;
        break;
    case kRtpFecStream:
        _ssrcFec = ssrc;
        break;
    case kRtpRtxFecStream:
        _ssrcRtxFec = ssrc;
        break;
    default:
        break;
    }
    _ssrcDB.RegisterSSRC(ssrc);
    return 0;
}

uint32_t RTPSender::GenerateNewSSRC()
{
    CriticalSectionScoped lock(_sendCritsect);
    if (_ssrcForced)
        return 0;
    _ssrc = _ssrcDB.CreateSSRC();
    return _ssrc;
}

void RTPSender::SetSequenceNumber(uint16_t seq)
{
    CriticalSectionScoped lock(_sendCritsect);
    _sequenceNumberForced = true;
    _sequenceNumber = seq;
}

void RTPSender::SetStartTimestamp(uint32_t timestamp, bool force)
{
    CriticalSectionScoped lock(_sendCritsect);
    if (force) {
        _startTimeStampForced = true;
        _startTimeStamp = timestamp;
    } else if (!_startTimeStampForced) {
        _startTimeStamp = timestamp;
    }
}

void RTPSender::SetCSRCStatus(bool include) { _includeCSRCs = include; }

int32_t RTPSender::SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength)
{
    if (arrLength > kRtpCsrcSize || (arrLength > 0 && !arrOfCSRC))
        return -1;
    CriticalSectionScoped lock(_sendCritsect);
    for (int i = 0; i < arrLength; ++i)
        _CSRC[i] = arrOfCSRC[i];
    _CSRCs = arrLength;
    return 0;
}

int32_t RTPSender::CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const
{
    if (!arrOfCSRC)
        return -1;
    CriticalSectionScoped lock(_sendCritsect);
    for (int i = 0; i < _CSRCs && i < kRtpCsrcSize; ++i)
        arrOfCSRC[i] = _CSRC[i];
    return _CSRCs;
}

int32_t RTPSender::ResetSsrcOnSeqWrap(bool reset)
{
    CriticalSectionScoped lock(_sendCritsect);
    if (reset && !_resetSsrcOnWrap) {
        ReplaceMediaSsrc();
        _sequenceNumber = 0;
    }
    _resetSsrcOnWrap = reset;
    return 0;
}

// ---- payloads ----

int32_t RTPSender::RegisterPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType,
                                   uint32_t frequency, uint8_t channels, uint32_t rate)
{
    if (!payloadName)
        return -1;
    {
        CriticalSectionScoped lock(_sendCritsect);
        if (payloadType == _keepAlivePayloadType) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "invalid state");
            return -1;
        }
        auto it = _payloadTypeMap.find(payloadType);
        if (it != _payloadTypeMap.end()) {
            Payload& payload = it->second;
            if (!StringCompare(payload.name, payloadName, kRtpPayloadNameSize - 1))
                return -1;
            if (!_audioConfigured)
                return payload.audio ? -1 : 0;
            if (payload.audio && payload.typeSpecific.Audio.frequency == frequency &&
                (payload.typeSpecific.Audio.rate == rate || payload.typeSpecific.Audio.rate == 0 ||
                 rate == 0)) {
                payload.typeSpecific.Audio.rate = rate;
                return 0;
            }
            return -1;
        }
    }
    if (_video) {
        Payload* payload = nullptr;
        _video->RegisterVideoPayload(payloadName, payloadType, rate, payload);
        CriticalSectionScoped lock(_sendCritsect);
        _payloadTypeMap[payloadType] = *payload;
        delete payload;
        return 0;
    }
    if (!_audio)
        return -1;
    // The audio sub-sender's lock is never taken inside the send lock.
    Payload* payload = nullptr;
    const int32_t ret =
        _audio->RegisterAudioPayload(payloadName, payloadType, frequency, channels, rate, &payload);
    if (payload) {
        CriticalSectionScoped lock(_sendCritsect);
        _payloadTypeMap[payloadType] = *payload;
        delete payload;
    }
    return ret;
}

int32_t RTPSender::DeRegisterSendPayload(int8_t payloadType)
{
    CriticalSectionScoped lock(_sendCritsect);
    return _payloadTypeMap.erase(payloadType) ? 0 : -1;
}

int8_t RTPSender::SendPayloadType() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _payloadType;
}

int RTPSender::SendPayloadFrequency() const { return _audio ? _audio->AudioFrequency() : 90000; }

int32_t RTPSender::CheckPayloadType(int8_t payloadType, RtpVideoCodecTypes* videoType)
{
    if (payloadType < 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "\tinvalid payloadType (%d)", payloadType);
        return -1;
    }
    // The audio sub-sender is read before the send lock is taken.
    if (_audio) {
        int8_t redPlType = -1;
        if (_audio->RED(redPlType) == 0 && redPlType == payloadType)
            return 0;   // RED has no entry of its own
    }
    const uint32_t audioFrequency = _audio ? static_cast<uint32_t>(_audio->AudioFrequency()) : 0;
    uint32_t newFrequency = 0;
    {
        CriticalSectionScoped lock(_sendCritsect);
        if (_payloadType == payloadType) {
            if (!_audioConfigured && videoType)
                *videoType = VideoCodecType();
            return 0;
        }
        auto it = _payloadTypeMap.find(payloadType);
        if (it == _payloadTypeMap.end()) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "\tpayloadType:%d not registered",
                       payloadType);
            return -1;
        }
        _payloadType = payloadType;
        const Payload& payload = it->second;
        if (payload.audio && _audio) {
            const uint32_t frequency = (strcasecmp(payload.name, "g722") == 0)
                                           ? 8000
                                           : payload.typeSpecific.Audio.frequency;
            if (frequency != audioFrequency && !StringCompare(payload.name, "cn", 2))
                newFrequency = frequency;
        } else if (!payload.audio && !_audioConfigured && videoType) {
            *videoType = payload.typeSpecific.Video.videoCodecType;
            if (_video)
                _video->SetVideoCodecType(*videoType);
        }
    }
    if (newFrequency)
        _audio->SetAudioFrequency(newFrequency);
    return 0;
}

// ---- sending ----

int32_t RTPSender::SendOutgoingData(FrameType frameType, int8_t payloadType,
                                    uint32_t captureTimeStamp, const uint8_t* payloadData,
                                    uint32_t payloadSize,
                                    const RTPFragmentationHeader* fragmentation, const void* codecInfo,
                                    const void* rtpTypeHdr, bool cut, int sendRatio)
{
    if (!_sendingMedia)
        return 0;
    {
        CriticalSectionScoped lock(_sendCritsect);
        if (_resetSsrcOnWrap && _sequenceNumber > 65000) {
            ReplaceMediaSsrc();
            _sequenceNumber = 0;
        }
    }
    RtpVideoCodecTypes videoType = kRtpNoVideo;
    if (CheckPayloadType(payloadType, &videoType) != 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument failed to find payloadType:%d",
                   "SendOutgoingData", payloadType);
        return -1;
    }
    {
        CriticalSectionScoped lock(_sendCritsect);
        _keepAliveLastSent = _clock->GetTimeInMS();
    }
    if (_audio)
        return _audio->SendAudio(frameType, payloadType, captureTimeStamp, payloadData,
                                 payloadSize, fragmentation, sendRatio / 100);
    if (_video)
        return _video->SendVideo(videoType, frameType, payloadType, captureTimeStamp, payloadData,
                                 payloadSize, fragmentation, codecInfo,
                                 static_cast<const RTPVideoTypeHeader*>(rtpTypeHdr), cut, sendRatio);
    return -1;
}

RtpVideoCodecTypes RTPSender::VideoCodecType() const
{
    return _video ? _video->VideoCodecType() : kRtpNoVideo;
}

int32_t RTPSender::SendVideoPacket(FrameType frameType, const uint8_t* dataBuffer,
                                   uint16_t payloadLength, uint16_t rtpHeaderLength,
                                   StorageType storage, uint16_t layerWord)
{
    if (!_video)
        return -1;
    return _video->SendVideoPacket(frameType, dataBuffer, payloadLength, rtpHeaderLength, storage,
                                   layerWord);
}

void RTPSender::SetSendingStatus(bool enabled)
{
    if (enabled) {
        uint32_t frequencyHz = 90000;
        if (_audio) {
            frequencyHz = static_cast<uint32_t>(_audio->AudioFrequency());
            switch (frequencyHz) {
            case 8000: case 12000: case 16000: case 24000: case 32000: case 48000:
                break;
            default:
                return;
            }
        }
        SetStartTimestamp(GetCurrentRTP(_clock, frequencyHz), false);
        return;
    }
    CriticalSectionScoped lock(_sendCritsect);
    if (!_ssrcForced) {
        const uint32_t old = _ssrc;
        ReplaceMediaSsrc();
        Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id, "send ssrc changed from %u to %u", old,
                   _ssrc);
    }
    if (!_sequenceNumberForced && !_ssrcForced)
        _sequenceNumber = _resetSsrcOnWrap ? 0 : RtpRandomSequenceNumber();
}

void RTPSender::SetSendingMediaStatus(bool enabled)
{
    CriticalSectionScoped lock(_sendCritsect);
    if (enabled) {
        _keepAliveCurrentDeltaTime = _keepAliveDeltaTimeSend;
    } else if (_sendingMedia && _keepAliveIsActive && _keepAliveDeltaTimeSend > 1000) {
        _keepAliveCurrentDeltaTime = 1000;
    }
    _sendingMedia = enabled;
}

bool RTPSender::SendingMedia() const { return _sendingMedia; }

int32_t RTPSender::RegisterSendTransport(Transport* transport)
{
    CriticalSectionScoped lock(_transportCritsect);
    _transport = transport;
    return 0;
}

int32_t RTPSender::SetMaxPayloadLength(uint16_t length, uint16_t packetOverHead)
{
    if (length < 100 || length > kRtpMaxPacketBuffer) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "SetMaxPayloadLength");
        return -1;
    }
    CriticalSectionScoped lock(_sendCritsect);
    _maxPayloadLength = length;
    _packetOverHead = packetOverHead;
    Trace::Add(kTraceInfo, kTraceRtpRtcp, _id, "SetMaxPayloadLength to %d.", length);
    return 0;
}

uint16_t RTPSender::MaxPayloadLength() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _maxPayloadLength;
}

uint16_t RTPSender::PacketOverHead() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _packetOverHead;
}

uint16_t RTPSender::MaxDataPayloadLength() const
{
    const uint16_t header = RTPHeaderLength();
    CriticalSectionScoped lock(_sendCritsect);
    if (_audioConfigured)
        return static_cast<uint16_t>(_maxPayloadLength - header);
    const uint16_t fecOverhead = _video ? _video->FECPacketOverhead() : 0;
    if (fecOverhead)   // room for the FEC packet's own header and RED byte
        return static_cast<uint16_t>(_maxPayloadLength - 2 * header - fecOverhead + 12 -
                                     (_RTX ? 2 : 0));
    return static_cast<uint16_t>(_maxPayloadLength - header - (_RTX ? 2 : 0));
}

// ---- keep-alive ----

int32_t RTPSender::EnableRTPKeepalive(int8_t unknownPayloadType, uint16_t deltaTransmitTimeMS)
{
    CriticalSectionScoped lock(_sendCritsect);
    if (unknownPayloadType != 0 && _payloadTypeMap.count(unknownPayloadType)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "EnableRTPKeepalive");
        return -1;
    }
    _keepAliveIsActive = true;
    _keepAlivePayloadType = unknownPayloadType;
    _keepAliveLastSent = _clock->GetTimeInMS();
    _keepAliveDeltaTimeSend = deltaTransmitTimeMS;
    _keepAliveCurrentDeltaTime = deltaTransmitTimeMS;
    return 0;
}

int32_t RTPSender::DisableRTPKeepalive()
{
    CriticalSectionScoped lock(_sendCritsect);
    _keepAliveIsActive = false;
    return 0;
}

bool RTPSender::RTPKeepalive() const
{
    // Asked by every Process tick: a flag read needs no lock.
    return _keepAliveIsActive;
}

int32_t RTPSender::RTPKeepaliveStatus(bool* enable, int8_t* unknownPayloadType,
                                      uint16_t* deltaTransmitTimeMS) const
{
    CriticalSectionScoped lock(_sendCritsect);
    if (enable)
        *enable = _keepAliveIsActive;
    if (unknownPayloadType)
        *unknownPayloadType = _keepAlivePayloadType;
    if (deltaTransmitTimeMS)
        *deltaTransmitTimeMS = _keepAliveDeltaTimeSend;
    return 0;
}

bool RTPSender::TimeToSendRTPKeepalive() const
{
    CriticalSectionScoped lock(_sendCritsect);
    auto* self = const_cast<RTPSender*>(this);
    if (_clock->GetTimeInMS() - _keepAliveLastSent > _keepAliveCurrentDeltaTime) {
        // Back off towards the configured interval.
        uint32_t next = static_cast<uint32_t>(_keepAliveCurrentDeltaTime) * 2;
        if (next > _keepAliveDeltaTimeSend)
            next = _keepAliveDeltaTimeSend;
        self->_keepAliveCurrentDeltaTime = static_cast<uint16_t>(next);
        return true;
    }
    return false;
}

int32_t RTPSender::SendRTPKeepalivePacket()
{
    uint8_t dataBuffer[kRtpMaxPacketBuffer] = {};
    int32_t rtpHeaderLength = 12;
    const uint32_t freqPerMs = _audio ? static_cast<uint32_t>(_audio->AudioFrequency()) / 1000 : 90;
    {
        CriticalSectionScoped lock(_sendCritsect);
        const uint32_t now = _clock->GetTimeInMS();
        if (_keepAlivePayloadType != 0) {
            _timeStamp += (now - _keepAliveLastSent) * freqPerMs;
            _keepAliveLastSent = now;
            rtpHeaderLength = BuildRTPheader(dataBuffer, _keepAlivePayloadType, false, 0, false,
                                             false, true, true, -1, -1);
            if (rtpHeaderLength <= 0)
                return -1;
        } else {
            _keepAliveLastSent = now;
            dataBuffer[0] = 0x80;
            AssignUWord32ToBuffer(dataBuffer + 8, _ssrc);
        }
    }
    return SendToNetwork(dataBuffer, 0, static_cast<uint16_t>(rtpHeaderLength), kDontRetransmit, 0);
}

// ---- rates and counters ----

void RTPSender::SetTargetSendBitrate(uint32_t bits)
{
    CriticalSectionScoped lock(_sendCritsect);
    _targetSendBitrate = static_cast<uint16_t>(bits / 1000);
}

void RTPSender::SetMinMaxSendBitrate(uint16_t minKbit, uint16_t maxKbit)
{
    CriticalSectionScoped lock(_sendCritsect);
    _minSendBitrate = minKbit;
    _maxSendBitrate = maxKbit;
}

uint16_t RTPSender::TargetSendBitrateKbit() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _targetSendBitrate;
}

uint16_t RTPSender::ActualSendBitrateKbit() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return static_cast<uint16_t>(_bitrateSent.BitrateNow() / 1000);
}

uint32_t RTPSender::NackOverheadRate() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _nackBitrate.BitrateLast();
}

void RTPSender::ProcessBitrate()
{
    {
        CriticalSectionScoped lock(_sendCritsect);
        _bitrateSent.Process();
        _nackBitrate.Process();
    }
    if (_video)
        _video->ProcessBitrate();
}

uint32_t RTPSender::BitrateSent() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _bitrateSent.BitrateLast();
}

uint32_t RTPSender::VideoBitrateSent() const
{
    return _video ? _video->VideoBitrateSent() : 0;
}

uint32_t RTPSender::FecOverheadRate() const
{
    return _video ? _video->FecOverheadRate() : 0;
}

uint32_t RTPSender::MaxConfiguredBitrateVideo() const
{
    return _video ? _video->MaxConfiguredBitrateVideo() : 0;
}

int32_t RTPSender::SendRTPIntraRequest()
{
    return _video ? _video->SendRTPIntraRequest() : -1;
}

int32_t RTPSender::SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC)
{
    return _video ? _video->SetGenericFECStatus(enable, payloadTypeRED, payloadTypeFEC) : -1;
}

int32_t RTPSender::GenericFECStatus(bool& enable, uint8_t& payloadTypeRED,
                                    uint8_t& payloadTypeFEC) const
{
    return _video ? _video->GenericFECStatus(enable, payloadTypeRED, payloadTypeFEC) : -1;
}

int32_t RTPSender::SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate,
                                  uint8_t framesPerWindow)
{
    return _video ? _video->SetFECCodeRate(keyFrameCodeRate, deltaFrameCodeRate, framesPerWindow)
                  : -1;
}

int32_t RTPSender::SetFECUepProtection(bool keyUseUepProtection, bool deltaUseUepProtection)
{
    return _video ? _video->SetFECUepProtection(keyUseUepProtection, deltaUseUepProtection) : -1;
}

int32_t RTPSender::SetFECFixedProtection(bool enable, uint8_t factor)
{
    return _video ? _video->SetFECFixedProtection(enable, factor) : -1;
}

int32_t RTPSender::SelectiveRetransmissions() const
{
    return _video ? _video->SelectiveRetransmissions() : -1;
}

int32_t RTPSender::SetSelectiveRetransmissions(uint8_t settings)
{
    return _video ? _video->SetSelectiveRetransmissions(settings) : -1;
}

uint32_t RTPSender::Packets() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _packetsSent;
}

uint32_t RTPSender::Bytes() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _payloadBytesSent;
}

int32_t RTPSender::TotalPackets() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _totalPacketsSent;
}

int32_t RTPSender::TotalBytes() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _totalPayloadBytesSent;
}

void RTPSender::ResetDataCounters()
{
    CriticalSectionScoped lock(_sendCritsect);
    _packetsSent = 0;
    _payloadBytesSent = 0;
}

// ---- history, smoothing, RTX ----

int32_t RTPSender::SetStorePacketsStatus(bool enable, uint16_t numberToStore)
{
    _packetHistory.SetStorePacketsStatus(enable, numberToStore);
    return 0;
}

bool RTPSender::StorePackets() const { return _packetHistory.StorePackets(); }

void RTPSender::SetTransmissionSmoothingStatus(bool enable)
{
    bool flush = false;
    {
        CriticalSectionScoped lock(_sendCritsect);
        flush = _transmissionSmoothing && !enable;
        _transmissionSmoothing = enable;
    }
    // What the bucket holds leaves at once instead of waiting for an Init.
    if (flush) {
        _sendBucket.UpdateBytesPerInterval(1000, 0xFFFF);
        SendBucketPackets();
    }
}

bool RTPSender::TransmissionSmoothingStatus() const
{
    CriticalSectionScoped lock(_sendCritsect);
    return _transmissionSmoothing;
}

void RTPSender::SetRTXStatus(bool enable)
{
    CriticalSectionScoped lock(_sendCritsect);
    _RTX = enable;
}

void RTPSender::SetRTXPayloadType(int8_t payloadType, int8_t rtxPayloadType)
{
    CriticalSectionScoped lock(_sendCritsect);
    _rtxPayloadTypes[payloadType] = rtxPayloadType;
}

void RTPSender::RTXStatus(bool* enable, uint32_t* ssrc) const
{
    CriticalSectionScoped lock(_sendCritsect);
    if (enable)
        *enable = _RTX;
    if (ssrc)
        *ssrc = _ssrcRtx;
}

// ---- audio forwarders ----

int32_t RTPSender::RegisterAudioCallback(RtpAudioFeedback* messagesCallback)
{
    return _audio ? _audio->RegisterAudioCallback(messagesCallback) : -1;
}

int32_t RTPSender::SendTelephoneEvent(uint8_t key, uint16_t time, uint8_t level)
{
    return _audio ? _audio->SendTelephoneEvent(key, time, level) : -1;
}

bool RTPSender::SendTelephoneEventActive(int8_t& telephoneEvent) const
{
    return _audio ? _audio->SendTelephoneEventActive(telephoneEvent) : false;
}

int32_t RTPSender::SetAudioPacketSize(uint16_t packetSizeSamples)
{
    return _audio ? _audio->SetAudioPacketSize(packetSizeSamples) : -1;
}

int32_t RTPSender::SetAudioLevelIndicationStatus(bool enable, uint8_t ID)
{
    return _audio ? _audio->SetAudioLevelIndicationStatus(enable, ID) : -1;
}

int32_t RTPSender::AudioLevelIndicationStatus(bool& enable, uint8_t& ID) const
{
    return _audio ? _audio->AudioLevelIndicationStatus(enable, ID) : -1;
}

int32_t RTPSender::SetAudioLevel(uint8_t level) { return _audio ? _audio->SetAudioLevel(level) : -1; }

int32_t RTPSender::SetRED(int8_t payloadType) { return _audio ? _audio->SetRED(payloadType) : -1; }

int32_t RTPSender::RED(int8_t& payloadType) const { return _audio ? _audio->RED(payloadType) : -1; }

} // namespace ruvedor
