// What users of the conference mixer implement: participants that give 10 ms
// frames, and the receivers of the mixed frame and of the mix status.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/atomic32_wrapper.h"

namespace ruvedor {

class AudioFrame;

class MixerParticipant {
public:
    // Fills `audioFrame` with the next 10 ms at its sampling frequency (set by
    // the mixer before the call). 0: a frame; negative: failure; positive: none.
    virtual int32_t GetAudioFrame(const int32_t id, AudioFrame& audioFrame) = 0;
    // The sampling frequency in Hz the participant needs.
    virtual int32_t NeededFrequency(const int32_t id) = 0;

    // Whether the mixer used this participant in its previous pass (read and
    // written by the mixer only).
    bool IsMixed() const { return _mixHistory->Value() == 1; }
    void SetMixed(bool mixed) { *_mixHistory = mixed ? 1 : 0; }

protected:
    MixerParticipant() : _mixHistory(new Atomic32Wrapper(0)) {}
    virtual ~MixerParticipant() { delete _mixHistory; }
    MixerParticipant(const MixerParticipant&) = delete;
    MixerParticipant& operator=(const MixerParticipant&) = delete;

private:
    Atomic32Wrapper* _mixHistory;
};

struct ParticipantStatistics {
    int32_t participant;
    uint32_t level;
};

class AudioMixerStatusReceiver {
public:
    virtual void MixedParticipants(const int32_t id, const ParticipantStatistics* participantStatistics,
                                   const uint32_t size) = 0;
    virtual void VADPositiveParticipants(const int32_t id,
                                         const ParticipantStatistics* participantStatistics,
                                         const uint32_t size) = 0;
    // Level of the mixed audio, 0..9.
    virtual void MixedAudioLevel(const int32_t id, const uint32_t level) = 0;

protected:
    AudioMixerStatusReceiver() {}
    virtual ~AudioMixerStatusReceiver() {}
};

class AudioMixerOutputReceiver {
public:
    // The mixer passes null and 0 for the last two.
    virtual void NewMixedAudio(const int32_t id, const AudioFrame& generalAudioFrame,
                               const AudioFrame** uniqueAudioFrames, const uint32_t size) = 0;

protected:
    AudioMixerOutputReceiver() {}
    virtual ~AudioMixerOutputReceiver() {}
};

} // namespace ruvedor
