// The voice channel's audio: the 10 ms send frame through the coding module
// into RTP with a loss-driven redundancy level, and the 10 ms playout frame
// out of NetEQ with gain, pan, hold and mute, the received-frame ring and
// the output level.
#include <strings.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/audio_frame_operations.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

// ---- send path ----

int32_t Channel::Demultiplex(const AudioFrame& audioFrame)
{
    // The caller may pass the channel's own frame, which needs no copy. A frame that is not
    // Copyable leaves the previous samples in place.
    if (&audioFrame != &_audioFrame && AudioFrameOperations::Copyable(audioFrame))
        AudioFrameOperations::Copy(_audioFrame, audioFrame);
    _audioFrame.id_ = _channelId;
    return 0;
}

int32_t Channel::PrepareEncodeAndSend(int mixingFrequency)
{
    // While a file is being sent EncodeAndSend takes its audio from EncodeAndSendFile, so the
    // captured frame needs no preparation.
    if (_sendingFile)
        return 0;
    if (_audioFrame.samples_per_channel_ == 0) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::PrepareEncodeAndSend() invalid audio frame");
        return -1;
    }
    // The order decides what each step hears: mute follows the file mixing and silences it too,
    // the external callback gets the muted frame, and the recording is taken before the DTMF tone
    // is inserted.
    FilesIntoSendFrame(mixingFrequency);
    if (_inputMuted)
        AudioFrameOperations::Mute(_audioFrame);
    {
        // The pointer is tested and used under one lock, so the callback runs with
        // _callbackCritSect held.
        CriticalSectionScoped cs(_callbackCritSect);
        if (_inputExternalMedia && _inputExternalMediaCallbackPtr)
            _inputExternalMediaCallbackPtr->Process(_channelId, kRecordingPerChannel, _audioFrame.data_,
                                                    _audioFrame.samples_per_channel_, _audioFrame.sample_rate_hz_,
                                                    _audioFrame.num_channels_);
    }
    RecordSendFrame();
    InsertInbandDtmfTone();
    UpdateLevelIndication();
    return 0;
}

int32_t Channel::EncodeAndSend(bool, bool sendRtp)
{
    if (_sendingFile)
        return EncodeAndSendFile();
    if (_audioFrame.samples_per_channel_ == 0) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::EncodeAndSend() invalid audio frame");
        return -1;
    }
    _audioFrame.id_ = _channelId;
    _audioFrame.timeStamp_ = _timeStamp;
    // Read once, so the test and the scaling use the same value even if the setter runs in
    // between. Gains within one percent of 1.0 skip the work. Applied here, the gain also covers
    // mixed-in files and tones, but not the recording made in PrepareEncodeAndSend.
    const float scaling = _inputVolumeScaling;
    if (scaling < 0.99f || scaling > 1.01f)
        AudioFrameOperations::ScaleWithSat(scaling, _audioFrame);
    if (_audioCodingModule->Add10MsData(_audioFrame) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "Channel::EncodeAndSend() ACM encoding failed");
        return -1;
    }
    // Advances in samples, 160 for 10 ms at 16 kHz, and only once the coding module has accepted
    // the frame.
    _timeStamp += _audioFrame.samples_per_channel_;
    if (sendRtp)
        return _audioCodingModule->Process();
    // The playout mix of a playout-mixed channel: one encoded frame (an ADTS
    // frame for AAC) straight to the transport, 32 ms apart at 90 kHz.
    uint8_t encoded[20000];
    const int32_t n = _audioCodingModule->ProcessOutPutMixedFrame(encoded);
    // Nothing encoded yet is not an error; the output timestamp stays put until a frame really
    // leaves.
    if (n <= 0)
        return 0;
    if (!_mixedOutputStarted) {
        // The first frame takes its timestamp from the clock, 90 ticks per millisecond. Later ones
        // add a fixed 32 * 90 = 2880, so jitter in the calling thread does not reach the
        // timestamps.
        _mixedOutputTimeStamp = static_cast<uint32_t>(_statsClock->MillisecondTimestamp() * 90);
        _mixedOutputStarted = true;
    } else {
        _mixedOutputTimeStamp += 2880;
    }
    SendThroughTransport(false, _channelId, encoded, n, 0, _mixedOutputTimeStamp, true);
    return 0;
}

// Picks the redundancy in percent, 0, 100 or 200, from the worse of two loss figures. The
// thresholds depend on the present number of copies, so the level does not flip around one value:
// a loss of 55 keeps 200 when two copies are in use but gives 100 from one copy, and a loss of 32
// keeps 100 from one copy but gives 0 from none.
int Channel::RedundancyLevel(int smoothedLoss, int arsLossPercent, int redundancyNumber)
{
    const int high = redundancyNumber <= 1 ? 60 : 50;
    const int low = redundancyNumber == 1 ? 30 : 35;
    if (smoothedLoss >= high || arsLossPercent >= high)
        return 200;
    if (smoothedLoss < low && arsLossPercent < low)
        return 0;
    return 100;
}

// Turns an RTCP loss fraction in 256ths into percent and smooths it. A rise is taken at once, a
// report without loss halves the value, and a smaller loss pulls it down slowly: from 25, a
// fraction of 26 is 10 percent and gives 0.3 * 10 + 0.7 * 25 = 20.5, cut to 20.
int Channel::SmoothedLoss(int current, int fractionLost)
{
    const int p = static_cast<int>(fractionLost / 2.55);
    if (p > current)
        return p;
    if (fractionLost == 0)
        return current / 2;
    return static_cast<int>(0.3 * p + 0.7 * current);
}

int32_t Channel::SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                          const uint8_t* payloadData, uint16_t payloadSize,
                          const RTPFragmentationHeader* fragmentation)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(),
               "Channel::SendData(frameType=%u, payloadType=%u, timeStamp=%u, payloadSize=%u, fragmentation=0x%x)",
               frameType, payloadType, timeStamp, payloadSize, static_cast<unsigned>(fragmentation != nullptr));

    int redundancy = 0;
    if (_antiLossEnabled) {
        uint8_t count = 0;
        uint32_t bandwidth = 0;
        // A count from the coding module takes precedence, capped at two copies; the loss figures
        // decide only when it has none to give.
        if (_audioCodingModule->GetRedBw(count, bandwidth) == 0) {
            if (count > 2)
                count = 2;
            _redundancyNumber = count;
            redundancy = 100 * count;
        } else {
            // The ARS loss is also in 256ths, so 64 becomes 25 percent. The result is stored as
            // the copy count, which selects the thresholds for the next packet.
            redundancy = RedundancyLevel(_smoothedSendLoss, _arsFractionLost * 100 / 256, _redundancyNumber);
            _redundancyNumber = redundancy / 100;
        }
    }

    // The coding module keeps a RED packet's redundant copy at a fixed offset far
    // behind the primary; the RTP sender takes only fragments inside the payload
    // it is handed, so the two go to it side by side.
    if (fragmentation && fragmentation->fragmentationVectorSize == 2) {
        const uint32_t primary = fragmentation->fragmentationLength[0];
        const uint32_t redundant = fragmentation->fragmentationLength[1];
        // Repacks only when the two lengths account for the whole payload and fit the buffer;
        // otherwise the payload and its fragments go on as they came.
        if (primary + redundant == payloadSize && payloadSize <= sizeof(_redPacked)) {
            std::memcpy(_redPacked, payloadData + fragmentation->fragmentationOffset[0], primary);
            std::memcpy(_redPacked + primary, payloadData + fragmentation->fragmentationOffset[1], redundant);
            _redFragments.SetCapacity(2);
            _redFragments.fragmentationVectorSize = 2;
            for (int i = 0; i < 2; ++i) {
                _redFragments.fragmentationLength[i] = fragmentation->fragmentationLength[i];
                _redFragments.fragmentationTimeDiff[i] = fragmentation->fragmentationTimeDiff[i];
                _redFragments.fragmentationPlType[i] = fragmentation->fragmentationPlType[i];
            }
            _redFragments.fragmentationOffset[0] = 0;
            // With a primary of 60 bytes and a redundant copy of 40, the fragments start at 0 and
            // 60. payloadSize needs no change because it equals the sum.
            _redFragments.fragmentationOffset[1] = primary;
            payloadData = _redPacked;
            fragmentation = &_redFragments;
        }
    }

    ApplyLevelIndication();
    // Noted before the send, so these describe the last packet tried, even if the RTP module
    // refuses it.
    _lastLocalTimeStamp = timeStamp;
    _lastPayloadType = static_cast<int8_t>(payloadType);
    if (_rtpRtcpModule->SendOutgoingData(frameType, static_cast<int8_t>(payloadType), timeStamp, payloadData,
                                         payloadSize, fragmentation, nullptr, true, redundancy) == -1) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceWarning,
                                           "Channel::SendData() failed to send data to RTP/RTCP module");
        return -1;
    }
    return 0;
}

void Channel::ProcessRtcpInfo()
{
    const uint32_t ssrc = _rtpRtcpModule->RemoteSSRC();
    uint8_t sendFractionLost = 0;
    std::vector<RTCPReportBlock> blocks;
    // The first report block is the fallback; a block whose SSRC matches the remote one replaces
    // it. With no blocks the loss counts as 0.
    if (_rtpRtcpModule->RemoteRTCPStat(&blocks) == 0 && !blocks.empty()) {
        sendFractionLost = blocks[0].fractionLost;
        for (const RTCPReportBlock& b : blocks)
            if (b.remoteSSRC == ssrc)
                sendFractionLost = b.fractionLost;
    }
    uint16_t rtt = 0;
    uint8_t recvFractionLost = 0;
    uint32_t cumulative = 0, ratio = 0, extMax = 0, jitter = 0;
    // Without a round-trip time the whole update is skipped, and the smoothed loss and the encoder
    // settings stay as they were.
    if (_rtpRtcpModule->RTT(ssrc, &rtt, nullptr, nullptr, nullptr) != 0)
        return;
    // Our receive statistics exist once we have sent a report of our own;
    // the peer's report of our stream counts before that all the same. The
    // first report of a call, sent 100 ms after its start, often carries its
    // first loss, and no early loss report follows it: dropped here, the
    // encoder would learn of the loss (and code its in-band FEC) only at the
    // next regular report, 2.5 to 7.5 s later.
    if (_rtpRtcpModule->StatisticsRTP(&recvFractionLost, &cumulative, &ratio, &extMax, &jitter) != 0)
        recvFractionLost = 0;
    // The result of GetRedBw is not tested, so these starting values stand if it fills in nothing;
    // 30000 is just high enough not to raise the noise suppression below.
    uint8_t count = 0;
    uint32_t bandwidth = 30000;
    _audioCodingModule->GetRedBw(count, bandwidth);
    _audioCodingModule->UpdateRttAndLoss(rtt, recvFractionLost, sendFractionLost);
    _smoothedSendLoss = SmoothedLoss(_smoothedSendLoss, sendFractionLost);

    bool dtx = false, vad = false;
    ACMVADMode mode;
    // Noise suppression is adjusted only while DTX is on, and gets stronger as the link gets
    // worse. A round trip above 2000 ms, less than 20000 bit/s or two redundant copies give
    // kVeryHigh; otherwise less than 30000 bit/s or one copy gives kHigh. So 300 ms, 25000 bit/s
    // and no copy end at kHigh.
    if (_audioCodingModule->VAD(dtx, vad, mode) == 0 && dtx && _audioProcessingModulePtr) {
        const int number = _redundancyNumber;
        NoiseSuppression::Level level = NoiseSuppression::kVeryHigh;
        if (rtt <= 2000 && bandwidth >= 20000 && number < 2)
            level = (bandwidth < 30000 || number == 1) ? NoiseSuppression::kHigh
                                                       : NoiseSuppression::kModerate;
        _audioProcessingModulePtr->noise_suppression()->set_level(level);
    }
}

int32_t Channel::SetNackStatus(bool enable)
{
    _audioCodingModule->SetNackStatus(enable);
    if (enable) {
        // NACK requests travel in RTCP packets, so they cannot work with RTCP off.
        if (_rtpRtcpModule->RTCP() == kRtcpOff) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: Could not enable NACK, RTPC not on ", __FUNCTION__);
            return -1;
        }
        if (_rtpRtcpModule->SetNACKStatus(kNackRtcp) == -1) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: Could not set NACK method %d", __FUNCTION__,
                       static_cast<int>(kNackRtcp));
            return -1;
        }
        Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "%s: Using NACK method %d", __FUNCTION__,
                   static_cast<int>(kNackRtcp));
        // Sent packets must be kept to answer the peer's requests, here up to 1000 of them. The
        // coding module reports its own gaps through ResendPackets once the callback is
        // registered.
        _rtpRtcpModule->SetStorePacketsStatus(true, 1000);
        _audioCodingModule->RegisterPacketRequestCallback(this);
        return 0;
    }
    // With anti-loss on, a short history of 10 packets is kept even without NACK.
    _rtpRtcpModule->SetStorePacketsStatus(_antiLossEnabled, 10);
    _audioCodingModule->RegisterPacketRequestCallback(nullptr);
    if (_rtpRtcpModule->SetNACKStatus(kNackOff) == -1) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: Could not turn off NACK", __FUNCTION__);
        return -1;
    }
    return 0;
}

// Called by the coding module with the sequence numbers it misses. Despite the name it sends no
// media again: it asks the peer to do so with a NACK.
int32_t Channel::ResendPackets(const uint16_t* sequenceNumbers, uint16_t length)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "%s(length: %d)", __FUNCTION__, length);
    return _rtpRtcpModule->SendNACK(sequenceNumbers, length);
}

// ---- playout path ----

int32_t Channel::GetAudioFrame(const int32_t id, AudioFrame& audioFrame)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::GetAudioFrame(id=%d)", id);
    if (_audioCodingModule->PlayoutData10Ms(audioFrame.sample_rate_hz_, audioFrame) == -1) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "Channel::GetAudioFrame() PlayoutData10Ms() failed!");
        return -1;
    }
    // Keeps the low 16 bits only, so an id of 0x20003 is stamped as 3.
    audioFrame.id_ = id & 0xFFFF;
    _lastPlayoutSpeechType = audioFrame.speech_type_;

    if (_rxApmIsEnabled && _rxAudioProcessingModulePtr) {
        // The rate is set only when the decoder's output rate has changed. A failure here or in
        // ProcessStream is traced and playout goes on, since a frame is due every 10 ms.
        if (_rxAudioProcessingModulePtr->sample_rate_hz() != audioFrame.sample_rate_hz_ &&
            _rxAudioProcessingModulePtr->set_sample_rate_hz(audioFrame.sample_rate_hz_) != 0)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "AudioProcessingModule::set_sample_rate_hz(_frequencyInHz=%u) => error",
                       audioFrame.sample_rate_hz_);
        if (_rxAudioProcessingModulePtr->ProcessStream(&audioFrame) != 0)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "AudioProcessingModule::ProcessStream() => error");
    }

    // The gain comes before the file mixing, so it does not change the volume of a file played
    // into this frame.
    const float scaling = _outputVolumeScaling;
    if (scaling < 0.99f || scaling > 1.01f)
        AudioFrameOperations::ScaleWithSat(scaling, audioFrame);
    const float left = _panLeft, right = _panRight;
    if (left != 1.0f || right != 1.0f) {
        // Panning needs two channels, so a mono frame is widened first, and the ring, callback,
        // level and recording then get stereo. With both sides at 1.0 the frame stays mono.
        if (audioFrame.num_channels_ == 1)
            AudioFrameOperations::MonoToStereo(audioFrame);
        AudioFrameOperations::Scale(left, right, audioFrame);
    }
    FilesIntoPlayoutFrame(audioFrame);
    // Placed after the file mixing, so hold and mute silence a played file too.
    if (_outputIsOnHold || _outputMuted)
        AudioFrameOperations::Mute(audioFrame);

    // Taken before the external callback, so samples the callback changes in place do not reach
    // the ring, while the level and the recording below do see them.
    PushRecvAudioFrame(audioFrame);

    {
        CriticalSectionScoped cs(_callbackCritSect);
        if (_outputExternalMedia && _outputExternalMediaCallbackPtr)
            _outputExternalMediaCallbackPtr->Process(_channelId, kPlaybackPerChannel, audioFrame.data_,
                                                     audioFrame.samples_per_channel_, audioFrame.sample_rate_hz_,
                                                     audioFrame.num_channels_);
    }

    _outputAudioLevel.ComputeLevel(audioFrame);
    RecordPlayoutFrame(audioFrame);
    return 0;
}

int32_t Channel::NeededFrequency(const int32_t)
{
    const int32_t receive = _audioCodingModule->ReceiveFrequency();
    const int32_t playout = _audioCodingModule->PlayoutFrequency();
    // Starts from the higher of the two codec rates, so neither side loses bandwidth, and lets the
    // file rate have its say.
    return FileNeededFrequency(receive > playout ? receive : playout);
}

void Channel::PushRecvAudioFrame(const AudioFrame& audioFrame)
{
    // A full ring takes nothing; the count grows only for a frame copied.
    if (_ringCount < kRingSize && AudioFrameOperations::Copyable(audioFrame)) {
        const int w = _ringWrite;
        AudioFrameOperations::Copy(_ring[w], audioFrame);
        _ringWrite = (w + 1) % kRingSize;
        // Each stored frame pays back one earlier underflow, so occasional gaps do not add up to a
        // lost ready state.
        if (_ringUnderflow > 0)
            --_ringUnderflow;
        // Ready is set when the third frame is waiting, which gives the reader a small reserve
        // against jitter.
        if (++_ringCount > 2)
            _ringReady = true;
    }
}

bool Channel::GetRecvAudioFrame()
{
    // Counts calls that find the ring empty. Starting from 0, four are tolerated, the fifth clears
    // _ringReady, and the count stops at 8 so that recovery stays short.
    if (_ringCount < 1) {
        const int under = _ringUnderflow;
        if (under > 7) {
            _ringReady = false;
        } else {
            _ringUnderflow = under + 1;
            if (under > 3)
                _ringReady = false;
        }
        // The samples of the previous frame are still in _ringOutput; the id of -1 marks them as
        // not new.
        _ringOutput.id_ = -1;
        return false;
    }
    const int r = _ringRead;
    if (AudioFrameOperations::Copyable(_ring[r]))
        AudioFrameOperations::Copy(_ringOutput, _ring[r]);
    _ringRead = (r + 1) % kRingSize;
    // Lowered only after the copy, because PushRecvAudioFrame takes a lower count as leave to
    // overwrite a slot.
    --_ringCount;
    return true;
}

// ---- playout timing ----

namespace {

// RTP clock of the codec: G.722 runs an 8 kHz clock, Opus 48 kHz.
int32_t RtpClock(const AudioCodingModule& acm, int32_t rate)
{
    CodecInst codec;
    // The codec name is compared without regard to case. If no receive codec is known, the
    // caller's sample rate serves as the clock.
    if (acm.ReceiveCodec(codec) == 0) {
        if (strcasecmp(codec.plname, "G722") == 0)
            return 8000;
        if (strcasecmp(codec.plname, "opus") == 0)
            return 48000;
    }
    return rate;
}

// RTP ticks to ms; -1 for a clock rate we do not know.
int64_t TicksToMs(uint32_t ticks, int32_t rate)
{
    // Ticks are unsigned and the division drops the remainder: 165 ticks at 8 kHz give 20 ms. No
    // valid result is negative, which leaves -1 free for the unknown rate.
    switch (rate) {
    case 8000:
        return ticks >> 3;
    case 16000:
        return ticks / 16;
    case 32000:
        return ticks / 32;
    case 48000:
        return ticks / 48;
    default:
        return -1;
    }
}

} // namespace

// Fails with -1, leaving the output untouched, when the coding module has no playout timestamp or
// there is no audio device to give its delay.
int32_t Channel::PlayoutTimestampNow(uint32_t& timestamp)
{
    uint32_t ts = 0;
    if (_audioCodingModule->PlayoutTimestamp(ts) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "Channel::GetPlayoutTimeStamp() failed to read playout timestamp from the ACM");
        return -1;
    }
    uint16_t delayMs = 0;
    if (!_audioDeviceModulePtr || _audioDeviceModulePtr->PlayoutDelay(&delayMs) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "Channel::GetPlayoutTimeStamp() failed to read playout delay from the ADM");
        return -1;
    }
    // The delay has to be counted in the codec's RTP ticks, not in output samples: 50 ms are 400
    // ticks for G.722 and 2400 for Opus.
    const int32_t rate = RtpClock(*_audioCodingModule, _audioCodingModule->PlayoutFrequency());
    timestamp = ts + static_cast<uint32_t>(rate / 1000) * delayMs;
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::GetPlayoutTimeStamp() => playoutTimestamp = %lu",
               static_cast<unsigned long>(timestamp));
    return 0;
}

int32_t Channel::GetPlayoutTimestamp(uint32_t& timestamp)
{
    uint32_t ts = 0;
    if (PlayoutTimestampNow(ts) != 0) {
        _engineStatisticsPtr->SetLastError(23233, kTraceError, "GetPlayoutTimestamp() failed to retrieve timestamp");
        return -1;
    }
    // UpdatePacketDelay measures against this value, so its estimate is only as fresh as the last
    // successful call here. A failure keeps the old value.
    _playoutTimeStampRTP = ts;
    timestamp = ts;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetPlayoutTimestamp() => timestamp=%u", timestamp);
    return 0;
}

// Updates two figures for each received packet: a smoothed distance between the packet and the
// playout point, and the packet interval. GetDelayEstimate adds them up.
int32_t Channel::UpdatePacketDelay(uint32_t timestamp, uint16_t sequenceNumber)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Channel::UpdatePacketDelay(timestamp=%lu, sequenceNumber=%u)",
               static_cast<unsigned long>(timestamp), sequenceNumber);
    const int32_t rate = RtpClock(*_audioCodingModule, _audioCodingModule->ReceiveFrequency());
    // Unsigned subtraction survives a timestamp wrap. A packet 160 ticks behind the playout point
    // gives 4294967136, far above the 5000 ms limit at 8 kHz, and so counts as 0 ms below.
    const uint32_t d = timestamp - _playoutTimeStampRTP;
    if (d != 0) {
        int64_t ms = TicksToMs(d, rate);
        if (ms < 0) {
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::UpdatePacketDelay() invalid sample rate");
            return -1;
        }
        if (ms > 5000)
            ms = 0;
        const uint32_t average = _averageDelayMs;
        // Held in tenths of a millisecond, with 7/8 weight on the old value and 4 added for
        // rounding. An average of 400 and a new 60 ms give (2800 + 600 + 4) / 8 = 425, that is
        // 42.5 ms. A zero average means no history, so the sample is taken whole.
        _averageDelayMs = average == 0 ? static_cast<uint32_t>(10 * ms)
                                       : static_cast<uint32_t>((7 * int64_t(average) + 10 * ms + 4) / 8);
        // The cast lets 0 follow 65535. Only directly consecutive packets show the packet length:
        // 160 ticks at 8 kHz are 20 ms. Intervals outside 10 to 60 ms, such as a pause in speech,
        // keep the last good value.
        if (sequenceNumber == static_cast<uint16_t>(_previousSequenceNumber + 1)) {
            const int64_t interval = TicksToMs(timestamp - _previousTimestamp, rate);
            if (interval >= 10 && interval <= 60)
                _recPacketDelayMs = static_cast<uint16_t>(interval);
        }
    }
    // Also reached when the timestamp equals the playout point, so the next packet is compared
    // with its true predecessor.
    _previousSequenceNumber = sequenceNumber;
    _previousTimestamp = timestamp;
    return 0;
}

int32_t Channel::GetDelayEstimate(int& delayMs) const
{
    // Rounds the tenths to whole milliseconds: an average of 425 with 20 ms packets gives 43 + 20
    // = 63.
    delayMs = static_cast<int>((_averageDelayMs + 5) / 10 + _recPacketDelayMs);
    return 0;
}

int32_t Channel::SetMinimumPlayoutDelay(int delayMs)
{
    // Both ends, 0 and 1000 ms, are accepted; the coding module is not called for anything else.
    if (delayMs < 0 || delayMs > 1000) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                           "SetMinimumPlayoutDelay() invalid min delay");
        return -1;
    }
    if (_audioCodingModule->SetMinimumPlayoutDelay(delayMs) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "SetMinimumPlayoutDelay() failed to set min playout delay");
        return -1;
    }
    return 0;
}

int32_t Channel::SetInitTimestamp(uint32_t timestamp)
{
    // Refused once sending, because a jump in the timestamps would disturb a receiver already
    // following the stream.
    if (Sending()) {
        _engineStatisticsPtr->SetLastError(23038, kTraceError, "SetInitTimestamp() already sending");
        return -1;
    }
    if (_rtpRtcpModule->SetStartTimestamp(timestamp) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "SetInitTimestamp() failed to set timestamp");
        return -1;
    }
    return 0;
}

int32_t Channel::SetInitSequenceNumber(int16_t sequenceNumber)
{
    if (Sending()) {
        _engineStatisticsPtr->SetLastError(23038, kTraceError, "SetInitSequenceNumber() already sending");
        return -1;
    }
    // The signed argument is taken by its bits, so -1 means sequence number 65535.
    if (_rtpRtcpModule->SetSequenceNumber(static_cast<uint16_t>(sequenceNumber)) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "SetInitSequenceNumber() failed to set sequence number");
        return -1;
    }
    return 0;
}

// ---- levels, mute, volume ----

int32_t Channel::GetSpeechOutputLevel(uint32_t& level) const
{
    // Measured in GetAudioFrame after gain, files, hold, mute and the external callback, so it
    // reflects what is really played.
    level = _outputAudioLevel.Level();
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSpeechOutputLevel() => level=%u", level);
    return 0;
}

int32_t Channel::GetSpeechOutputLevelFullRange(uint32_t& level) const
{
    level = _outputAudioLevel.LevelFullRange();
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSpeechOutputLevelFullRange() => level=%u", level);
    return 0;
}

int32_t Channel::SetMute(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetMute(enable=%d)", enable);
    // PrepareEncodeAndSend reads the flag for each frame, so a change takes effect with the next
    // 10 ms.
    _inputMuted = enable;
    return 0;
}

int32_t Channel::SetOutputMute(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetOutputMute(enable=%d)", enable);
    // Independent of the hold flag: either one silences playout, and clearing this one does not
    // end a hold.
    _outputMuted = enable;
    return 0;
}

int32_t Channel::SetOutputVolumePan(float left, float right)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetOutputVolumePan()");
    // Stored without a range check. GetAudioFrame turns mono into stereo as soon as either side
    // differs from 1.0.
    _panLeft = left;
    _panRight = right;
    return 0;
}

int32_t Channel::GetOutputVolumePan(float& left, float& right) const
{
    left = _panLeft;
    right = _panRight;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetOutputVolumePan() => left=%3.2f, right=%3.2f", left,
               right);
    return 0;
}

int32_t Channel::SetChannelInputVolumeScaling(float scaling)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetChannelInputVolumeScaling()");
    // Values from 0.99 to 1.01 are stored and read back as given, but EncodeAndSend treats them as
    // no change.
    _inputVolumeScaling = scaling;
    return 0;
}

int32_t Channel::GetChannelInputVolumeScaling(float& scaling) const
{
    scaling = _inputVolumeScaling;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetChannelInputVolumeScaling() => scaling=%3.2f", scaling);
    return 0;
}

int32_t Channel::SetChannelOutputVolumeScaling(float scaling)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetChannelOutputVolumeScaling()");
    _outputVolumeScaling = scaling;
    return 0;
}

int32_t Channel::GetChannelOutputVolumeScaling(float& scaling) const
{
    scaling = _outputVolumeScaling;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetChannelOutputVolumeScaling() => scaling=%3.2f",
               scaling);
    return 0;
}

int32_t Channel::SetConfStatus(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetConfStatus(enable=%d)", enable);
    // Only records the choice; GetAudioFrame does not look at it, so the channel's own playout
    // frame is the same either way.
    _includeInConference = enable;
    return 0;
}

int32_t Channel::GetConfStatus(bool& enabled)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::GetConfStatus(enable=?)");
    enabled = _includeInConference;
    return 0;
}

} // namespace voe
} // namespace ruvedor
