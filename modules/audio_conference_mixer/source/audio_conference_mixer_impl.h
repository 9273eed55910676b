// The conference mixer's implementation. Lock order: the callback lock (lists,
// receivers) before the lock (frequencies, time stamp, scheduler, limiter,
// status countdown). Frames come from the pool and go back to it every pass.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "modules/audio_conference_mixer/interface/audio_conference_mixer.h"
#include "modules/audio_conference_mixer/source/level_indicator.h"
#include "modules/audio_conference_mixer/source/memory_pool.h"
#include "modules/audio_conference_mixer/source/time_scheduler.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {

class AudioProcessing;
class CriticalSectionWrapper;

// Calls for registration and settings may come from other threads than the one running Process.
// Participants and receivers are held as plain pointers and are not owned; the locks, the pool and
// the limiter are.
class AudioConferenceMixerImpl : public AudioConferenceMixer {
public:
    // Matches the 10 ms of audio in one frame, so one pass consumes one frame per participant.
    enum { kProcessPeriodicityInMs = 10 };

    explicit AudioConferenceMixerImpl(int id);
    ~AudioConferenceMixerImpl() override;

    // Must have returned true before any other method is used, since those lock and call objects
    // it creates.
    bool Init();

    int32_t ChangeUniqueId(const int32_t id) override;
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    int32_t RegisterMixedStreamCallback(AudioMixerOutputReceiver& receiver) override;
    int32_t UnRegisterMixedStreamCallback() override;
    int32_t RegisterMixerStatusCallback(AudioMixerStatusReceiver& receiver,
                                        const uint32_t amountOf10MsBetweenCallbacks) override;
    int32_t UnRegisterMixerStatusCallback() override;
    int32_t SetMixabilityStatus(MixerParticipant& participant, const bool mixable) override;
    int32_t MixabilityStatus(MixerParticipant& participant, bool& mixable) override;
    int32_t SetAnonymousMixabilityStatus(MixerParticipant& participant, const bool anonymous) override;
    int32_t AnonymousMixabilityStatus(MixerParticipant& participant, bool& mixable) override;
    int32_t SetMixingFrequency(int freq) override;
    int32_t SetSpkGain(int32_t gainDb) override;
    int32_t Reset() override;

    // Tests: the scheduler's clock and a view of the pool and the state.
    void SetSchedulerClock(TimeScheduler::ClockNs clock) { _timeScheduler.SetClock(clock); }
    // The pool stays owned by the mixer and dies with it.
    MemoryPool<AudioFrame>* pool() { return _audioFramePool; }
    int outputFrequency() const { return _outputFrequency; }
    int fixedMixingFrequency() const { return _mixingFrequency; }
    int mixableCount() const { return _amountOfMixableParticipants; }

private:
    using FrameList = std::vector<AudioFrame*>;
    using ParticipantList = std::vector<MixerParticipant*>;
    using FramePairList = std::vector<std::pair<AudioFrame*, MixerParticipant*>>;
    using SelectionMap = std::vector<std::pair<int32_t, MixerParticipant*>>;

    int32_t GetMixingFrequency();
    bool SetOutputFrequency(int frequency);
    // Appends to its three output lists and does not clear them first, so the caller passes them
    // empty.
    void UpdateToMix(FrameList& mixList, FrameList& rampOutList, SelectionMap& mixParticipantList,
                     uint32_t maxAudioFrameCounter);
    void GetAdditionalAudio(FrameList& additionalFramesList);
    void UpdateMixedStatus(const SelectionMap& mixedParticipantsMap);
    void ClearAudioFrameList(FrameList& audioFrameList);
    void UpdateVADPositiveParticipants(const FrameList& mixList);
    bool IsParticipantInList(MixerParticipant& participant, const ParticipantList& participantList) const;
    bool AddParticipantToList(MixerParticipant& participant, ParticipantList& participantList);
    bool RemoveParticipantFromList(MixerParticipant& participant, ParticipantList& participantList);
    int32_t MixFromList(AudioFrame& mixedAudio, const FrameList& audioFrameList);
    int32_t MixAnonomouslyFromList(AudioFrame& mixedAudio, const FrameList& audioFrameList);
    bool LimitMixedAudio(AudioFrame& mixedAudio);
    void ReturnFrame(AudioFrame* frame);

    uint32_t _scratchMixedParticipantsAmount = 0;
    // Filled under the lock and read again during delivery, which is why it outlives the mixing
    // step. The array holds one entry per voice that can be selected.
    ParticipantStatistics _scratchMixedParticipants[kMaximumAmountOfMixedParticipants] = {};
    uint32_t _scratchVadPositiveParticipantsAmount = 0;
    ParticipantStatistics _scratchVadPositiveParticipants[kMaximumAmountOfMixedParticipants] = {};

    CriticalSectionWrapper* _crit = nullptr;
    CriticalSectionWrapper* _cbCrit = nullptr;
    int32_t _id;
    // The setting as requested, in Hz or kLowestPossible; the rate really in use is
    // _outputFrequency.
    int _mixingFrequency = kLowestPossible;
    AudioMixerOutputReceiver* _mixReceiver = nullptr;
    AudioMixerStatusReceiver* _mixerStatusCallback = nullptr;
    uint32_t _amountOf10MsBetweenCallbacks = 1;
    uint32_t _amountOf10MsUntilNextCallback = 0;
    // Mirrors whether a status receiver is registered, so that the mixing step can tell without
    // taking the callback lock, which the lock order forbids at that point.
    bool _mixerStatusCb = false;
    // -1 until Init and after Reset, which forces the next rate to be applied.
    int _outputFrequency = -1;
    // Samples per channel in 10 ms at _outputFrequency, for example 320 at 32000; stereo data
    // holds twice as many values.
    uint16_t _sampleSize = 0;
    MemoryPool<AudioFrame>* _audioFramePool = nullptr;
    ParticipantList _participantList;
    ParticipantList _additionalParticipantList;
    // Recomputed in SetMixabilityStatus and read under the lock; 1 means the mix is a plain copy.
    int32_t _amountOfMixableParticipants = 0;
    int32_t _speakerGain = 0;
    // Counts samples per channel, not milliseconds.
    uint32_t _timeStamp = 0;
    TimeScheduler _timeScheduler;
    LevelIndicator _mixedAudioLevel;
    AudioProcessing* _limiter = nullptr;

    // Per-pass scratch lists, kept so a pass allocates nothing once warmed up.
    FrameList _mixList, _rampOutList, _additionalFrames, _activeList;
    // Hold borrowed frames only during UpdateToMix, which leaves both empty on every way out.
    FramePairList _passiveWasMixed, _passiveWasNotMixed;
    // Pairs a frame id with its participant, in the order of selection; a vector is searched
    // linearly, which suits the few entries it can hold.
    SelectionMap _selection;
};

} // namespace ruvedor
