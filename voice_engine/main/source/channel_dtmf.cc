// In-band DTMF of the voice channel: events queued by the application and
// written over the microphone samples of the send frame, one tone at a time
// with at least 100 ms between tones.
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

int32_t Channel::SendTelephoneEventInband(uint8_t eventCode, int lengthMs, int attenuationDb, bool playDtmfEvent)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SendTelephoneEventInband(..., playDtmfEvent=%d)",
               playDtmfEvent);
    _inbandDtmfPlayEvent = playDtmfEvent;
    // A full queue refuses the event: the caller hears of it instead of
    // losing the digit unnoticed.
    if (_inbandDtmfQueue.AddDtmf(eventCode, static_cast<uint16_t>(lengthMs), static_cast<uint8_t>(attenuationDb)) !=
        0) {
        _engineStatisticsPtr->SetLastError(VE_STILL_PLAYING_PREV_DTMF, kTraceWarning,
                                           "SendTelephoneEventInband() queue of in-band events is full");
        return -1;
    }
    return 0;
}

int Channel::InsertInbandDtmfTone()
{
    if (_inbandDtmfQueue.PendingDtmf() && !_inbandDtmfGenerator.IsAddingTone() &&
        _inbandDtmfGenerator.DelaySinceLastTone() > 100) {
        uint16_t lengthMs = 0;
        uint8_t attenuationDb = 0;
        const int8_t eventCode = _inbandDtmfQueue.NextDtmf(&lengthMs, &attenuationDb);
        _inbandDtmfGenerator.AddTone(static_cast<uint8_t>(eventCode), lengthMs, attenuationDb);
        if (_inbandDtmfPlayEvent && _outputMixerPtr)
            _outputMixerPtr->PlayDtmfTone(static_cast<uint8_t>(eventCode), lengthMs - 80, attenuationDb);
    }
    if (!_inbandDtmfGenerator.IsAddingTone()) {
        _inbandDtmfGenerator.UpdateDelaySinceLastTone();
        return 0;
    }
    uint16_t rate = 0;
    _inbandDtmfGenerator.GetSampleRate(rate);
    if (rate != _audioFrame.sample_rate_hz_) {
        // The generator makes 8, 16 and 32 kHz tones; other frames keep
        // their samples.
        if (_inbandDtmfGenerator.SetSampleRate(static_cast<uint16_t>(_audioFrame.sample_rate_hz_)) != 0)
            return -1;
        _inbandDtmfGenerator.ResetTone();
    }
    int16_t tone[320];
    uint16_t length = 0;
    if (_inbandDtmfGenerator.Get10msTone(tone, length) == -1) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::EncodeAndSend() inserting Dtmf failed");
        return -1;
    }
    const int channels = _audioFrame.num_channels_;
    for (int i = 0; i < _audioFrame.samples_per_channel_ && i < length; ++i)
        for (int c = 0; c < channels; ++c)
            _audioFrame.data_[i * channels + c] = tone[i];
    return 0;
}

} // namespace voe
} // namespace ruvedor
