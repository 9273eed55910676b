// The conference mixer: every Process pass asks each participant for 10 ms,
// keeps at most three (voice activity first, then energy), fades voices in and
// out as they enter or leave, adds anonymous participants unconditionally,
// limits the sum and hands it to the output receiver.
//
// Threads: Process runs on the playout thread; registrations and settings may
// come from any thread. Receivers are called with the mixer's callback lock
// held (recursive), so they may call the registration operations.
#pragma once

#include <cstdint>

#include "modules/audio_conference_mixer/interface/audio_conference_mixer_defines.h"
#include "modules/interface/module.h"

namespace ruvedor {

class AudioConferenceMixer : public Module {
public:
    enum { kMaximumAmountOfMixedParticipants = 3 };
    enum Frequency { kNbInHz = 8000, kWbInHz = 16000, kSwbInHz = 32000, kLowestPossible = -1, kDefaultFrequency = kWbInHz };

    // Null when the mixer cannot be initialised. The texts and the line tag the
    // creation site only.
    static AudioConferenceMixer* Create(int id, const char* path = "/ruvedor/audio/mixer",
                                        const char* file = nullptr, int line = 0);
    virtual ~AudioConferenceMixer() {}

    int32_t ChangeUniqueId(const int32_t id) override = 0;
    int32_t TimeUntilNextProcess() override = 0;
    int32_t Process() override = 0;

    virtual int32_t RegisterMixedStreamCallback(AudioMixerOutputReceiver& receiver) = 0;
    virtual int32_t UnRegisterMixedStreamCallback() = 0;
    virtual int32_t RegisterMixerStatusCallback(AudioMixerStatusReceiver& receiver,
                                                const uint32_t amountOf10MsBetweenCallbacks) = 0;
    virtual int32_t UnRegisterMixerStatusCallback() = 0;
    virtual int32_t SetMixabilityStatus(MixerParticipant& participant, const bool mixable) = 0;
    virtual int32_t MixabilityStatus(MixerParticipant& participant, bool& mixable) = 0;
    virtual int32_t SetAnonymousMixabilityStatus(MixerParticipant& participant, const bool anonymous) = 0;
    virtual int32_t AnonymousMixabilityStatus(MixerParticipant& participant, bool& mixable) = 0;
    // 8000, 16000, 32000 or -1 (follow the participants); 12000 and 24000 are
    // taken as 16000 and 32000.
    virtual int32_t SetMixingFrequency(int freq) = 0;
    // Compression gain of the limiter in dB.
    virtual int32_t SetSpkGain(int32_t gainDb) = 0;
    virtual int32_t Reset() = 0;

protected:
    AudioConferenceMixer() {}
};

} // namespace ruvedor
