/*
 * Mixes the 10 ms frames of the registered participants into one frame per pass and hands it to a
 * receiver. Process drives the pass: under the callback lock it settles the rate, pulls frames and
 * picks who is heard; under the other lock it sums, limits and measures them; then it takes the
 * callback lock again to deliver. Active speakers compete by energy, while anonymous participants
 * are mixed without that contest. A flag on each participant carries the choice over to the next
 * pass, which decides what is ramped in or out. Frames are borrowed from a pool and given back
 * before the pass ends.
 */
#include "modules/audio_conference_mixer/source/audio_conference_mixer_impl.h"

#include <algorithm>
#include <cstring>

#include "modules/audio_conference_mixer/source/audio_frame_manipulator.h"
#include "modules/audio_processing/interface/audio_processing.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
const char kPath[] = "/ruvedor/audio/mixer";
const uint32_t kMaxMixed = AudioConferenceMixer::kMaximumAmountOfMixedParticipants;

bool ValidChannels(const AudioFrame& f) { return f.num_channels_ == 1 || f.num_channels_ == 2; }

// Makes headroom before frames are summed: two peaks of 32767 become 16383 each and add up to
// 32766, which still fits an int16_t. LimitMixedAudio doubles the sum again at the end. Callers
// check ValidChannels first, because the loop length depends on the channel count.
void Halve(AudioFrame& f)
{
    const int n = f.samples_per_channel_ * f.num_channels_;
    for (int i = 0; i < n; ++i)
        f.data_[i] = static_cast<int16_t>(f.data_[i] >> 1);
    // The stored energy and volume described the samples before the shift, so both go back to the
    // values Process gives a fresh frame.
    f.energy_ = 0xFFFFFFFF;
    f.volume_ = -1;
}

// Whole copy of a frame (description and samples).
void CopyFrame(AudioFrame& to, const AudioFrame& from)
{
    // The id and time stamp are copied too, so when a lone voice is copied into the mixed frame,
    // that frame carries the participant's id and time stamp instead of the mixer's own.
    to.id_ = from.id_;
    to.timeStamp_ = from.timeStamp_;
    to.sample_rate_hz_ = from.sample_rate_hz_;
    to.num_channels_ = from.num_channels_;
    to.speech_type_ = from.speech_type_;
    to.vad_activity_ = from.vad_activity_;
    to.energy_ = from.energy_;
    to.volume_ = from.volume_;
    to.samples_per_channel_ = from.samples_per_channel_;
    // The count is in bytes over both channels: 160 samples of stereo take 160 * 2 * 2 = 640.
    // There is no bounds check here, so callers must ask CopyableFrame first.
    std::memcpy(to.data_, from.data_, from.samples_per_channel_ * from.num_channels_ * sizeof(int16_t));
}

bool CopyableFrame(const AudioFrame& f)
{
    // The last test matters for stereo, where a frame can pass the per-channel limit and still
    // hold twice as many values as that limit: 480 samples per channel need room for 960.
    return f.samples_per_channel_ <= AudioFrame::kMaxAudioFrameSizeSamples && ValidChannels(f) &&
           f.samples_per_channel_ * f.num_channels_ <= AudioFrame::kMaxAudioFrameSizeSamples;
}
} // namespace

AudioConferenceMixer* AudioConferenceMixer::Create(int id, const char*, const char*, int)
{
    // Construction and set-up are split so that a failed Init can be turned into null. The caller
    // owns the mixer that is returned; the two strings and the last number are ignored.
    auto* mixer = new AudioConferenceMixerImpl(id);
    if (!mixer->Init()) {
        delete mixer;
        return nullptr;
    }
    return mixer;
}

// Creates no lock, limiter or pool: those steps can fail and are left to Init, which can report
// it. The reserved sizes are only starting capacities, and the vectors still grow if more
// participants join.
AudioConferenceMixerImpl::AudioConferenceMixerImpl(int id)
    : _id(id), _timeScheduler(kProcessPeriodicityInMs)
{
    _mixList.reserve(kMaxMixed + 1);
    _rampOutList.reserve(64);
    _additionalFrames.reserve(16);
    _activeList.reserve(kMaxMixed + 1);
    _passiveWasMixed.reserve(64);
    _passiveWasNotMixed.reserve(kMaxMixed + 1);
    _selection.reserve(kMaxMixed + 1);
}

bool AudioConferenceMixerImpl::Init()
{
    _crit = CriticalSectionWrapper::CreateCriticalSection(kPath, __FILE__, __LINE__);
    _cbCrit = CriticalSectionWrapper::CreateCriticalSection(kPath, __FILE__, __LINE__);
    _limiter = AudioProcessing::Create(_id, kPath, __FILE__, __LINE__);
    MemoryPool<AudioFrame>::CreateMemoryPool(_audioFramePool, 50, kPath, __FILE__, __LINE__);
    // Checked before the first use, as the steps below lock _crit and call the limiter. Whatever
    // was made so far is released by the destructor when Create deletes the mixer.
    if (!_crit || !_cbCrit || !_limiter || !_audioFramePool)
        return false;
    {
        CriticalSectionScoped cs(_crit);
        int err = _limiter->set_sample_rate_hz(kWbInHz);
        if (err != 0) {
            Trace::Add(kTraceError, kTraceAudioMixerServer, _id, "Error from AudioProcessing: %d", err);
            return false;
        }
        // Rate and size are set together and must stay a pair: 10 ms at 16000 Hz are 160 samples
        // per channel.
        _outputFrequency = kWbInHz;
        _sampleSize = 160;
    }
    if (_limiter->num_input_channels() != 1) {
        int err = _limiter->set_num_channels(1, 1);
        if (err != 0) {
            Trace::Add(kTraceError, kTraceAudioMixerServer, _id, "Error from AudioProcessing: %d", err);
            return false;
        }
    }
    // Halved samples peak about 6 dB below full scale, so a target of 7 dB below it leaves the
    // limiter roughly 1 dB of room before the final doubling would saturate.
    GainControl* gc = _limiter->gain_control();
    if (!gc || gc->set_mode(GainControl::kFixedDigital) != 0 || gc->set_target_level_dbfs(7) != 0 ||
        gc->set_compression_gain_db(_speakerGain) != 0 || gc->enable_limiter(true) != 0 || gc->Enable(true) != 0)
        return false;
    return true;
}

AudioConferenceMixerImpl::~AudioConferenceMixerImpl()
{
    MemoryPool<AudioFrame>::DestroyMemoryPool(_audioFramePool);
    // Init can fail before the limiter exists, so it may still be null here. The locks need no
    // such test, since deleting a null pointer does nothing.
    if (_limiter)
        AudioProcessing::Destroy(_limiter, kPath);
    delete _crit;
    delete _cbCrit;
}

int32_t AudioConferenceMixerImpl::ChangeUniqueId(const int32_t id)
{
    _id = id;
    return 0;
}

// Shares the lock with Process, which moves the same scheduler on at the start of each pass. A
// scheduler error is traced and reported as -1.
int32_t AudioConferenceMixerImpl::TimeUntilNextProcess()
{
    int32_t timeUntilNextProcess = 0;
    CriticalSectionScoped cs(_crit);
    if (_timeScheduler.TimeToNextUpdate(timeUntilNextProcess) != 0) {
        Trace::Add(kTraceError, kTraceAudioMixerServer, _id, "failed in TimeToNextUpdate() call");
        return -1;
    }
    return timeUntilNextProcess;
}

// A fixed frequency wins; with kLowestPossible the highest need among normal and anonymous
// participants counts, so nobody is mixed below the rate they asked for. Needs of 16000 and 24000
// give 24000, which SetOutputFrequency then raises to 32000. The caller holds the callback lock,
// which guards both lists.
int32_t AudioConferenceMixerImpl::GetMixingFrequency()
{
    if (_mixingFrequency != kLowestPossible)
        return _mixingFrequency;
    int32_t highest = kNbInHz;
    for (MixerParticipant* p : _participantList)
        highest = std::max(highest, p->NeededFrequency(_id));
    for (MixerParticipant* p : _additionalParticipantList)
        highest = std::max(highest, p->NeededFrequency(_id));
    return highest;
}

// Rounds 12000 up to 16000 and 24000 up to 32000, then retunes the limiter only if the rate
// changed. False means an unsupported frequency and makes Process give up the pass before it has
// borrowed a frame.
bool AudioConferenceMixerImpl::SetOutputFrequency(int frequency)
{
    int rate;
    uint16_t size;
    switch (frequency) {
    case 8000: rate = 8000; size = 80; break;
    case 12000:
    case 16000: rate = 16000; size = 160; break;
    case 24000:
    case 32000: rate = 32000; size = 320; break;
    case 48000: rate = 48000; size = 480; break;
    default: return false;
    }
    CriticalSectionScoped cs(_crit);
    if (rate != _outputFrequency) {
        int err = _limiter->set_sample_rate_hz(rate);
        if (err != 0) {
            Trace::Add(kTraceError, kTraceAudioMixerServer, _id, "Error from AudioProcessing: %d", err);
            return true;  // the previous rate stays
        }
        // Stored only after the limiter accepted the rate, so that frames requested from
        // participants, the sample count and the limiter agree.
        _outputFrequency = rate;
        _sampleSize = size;
    }
    return true;
}

// The one way back to the pool. Each frame popped must end up here exactly once, either directly
// or through ClearAudioFrameList.
void AudioConferenceMixerImpl::ReturnFrame(AudioFrame* frame) { _audioFramePool->ReturnMemory(frame); }

// Must not run on two threads at once: the scratch lists are members and are cleared and walked
// partly outside the locks. A return of -1 does not always mean silence, because limiter errors
// are only noted in retval and the mixed frame is still delivered.
int32_t AudioConferenceMixerImpl::Process()
{
    {
        CriticalSectionScoped cs(_crit);
        _timeScheduler.UpdateScheduler();
    }

    _mixList.clear();
    _rampOutList.clear();
    _additionalFrames.clear();
    _selection.clear();
    {
        // Held while participants are asked for frames, so another thread cannot remove one from
        // the lists in the middle of the pass.
        CriticalSectionScoped cs(_cbCrit);
        if (!SetOutputFrequency(GetMixingFrequency()))
            return -1;
        UpdateToMix(_mixList, _rampOutList, _selection, kMaxMixed);
        GetAdditionalAudio(_additionalFrames);
        // Has to follow UpdateToMix, which still reads the flags of the previous pass to choose
        // between ramping a voice in, ramping it out and leaving it alone.
        UpdateMixedStatus(_selection);
        _scratchMixedParticipantsAmount = static_cast<uint32_t>(_selection.size());
    }
    // Drops the participant pointers now that the callback lock is released; from here on only
    // frames are used, so a participant may be taken off the lists during the mix.
    _selection.clear();

    int32_t retval = 0;
    AudioFrame* mixedAudio = nullptr;
    if (_audioFramePool->PopMemory(mixedAudio) == -1) {
        Trace::Add(kTraceMemory, kTraceAudioMixerServer, _id, "failed PopMemory() call");
        // No mixed frame means no output, but the frames already collected still have to go back,
        // or each such failure would drain the pool further.
        ClearAudioFrameList(_mixList);
        ClearAudioFrameList(_rampOutList);
        ClearAudioFrameList(_additionalFrames);
        return -1;
    }

    bool statusDue = false;
    uint32_t level = 0;
    {
        CriticalSectionScoped cs(_crit);
        // The first frame in the list sets the channel count. UpdateToMix puts the latest accepted
        // active speaker in front, so that speaker decides between mono and stereo; without any
        // selected participant the mix is mono.
        const int numChannels = _mixList.empty() ? 1 : _mixList.front()->num_channels_;
        if (_limiter->num_input_channels() != numChannels) {
            int err = _limiter->set_num_channels(numChannels, numChannels);
            if (err != 0) {
                Trace::Add(kTraceError, kTraceAudioMixerServer, _id, "Error from AudioProcessing: %d", err);
                retval = -1;
            }
        }
        mixedAudio->id_ = -1;
        mixedAudio->timeStamp_ = _timeStamp;
        mixedAudio->sample_rate_hz_ = _outputFrequency;
        mixedAudio->num_channels_ = static_cast<uint8_t>(numChannels);
        mixedAudio->speech_type_ = AudioFrame::kNormalSpeech;
        mixedAudio->vad_activity_ = AudioFrame::kVadPassive;
        mixedAudio->energy_ = 0xFFFFFFFF;
        mixedAudio->volume_ = -1;
        // Zero samples mark a mix that nothing has been added to yet. The test after the three
        // mixing calls relies on it to tell silence from audio.
        mixedAudio->samples_per_channel_ = 0;
        // Advances by samples per channel, for example 160 per pass at 16000 Hz, and also on
        // silent passes. Being unsigned, it wraps to 0 after its largest value.
        _timeStamp += _sampleSize;

        MixFromList(*mixedAudio, _mixList);
        MixAnonomouslyFromList(*mixedAudio, _additionalFrames);
        MixAnonomouslyFromList(*mixedAudio, _rampOutList);

        // Without any input a full 10 ms of zeros is sent, so the receiver gets a frame of the
        // usual length; the limiter is skipped for it.
        if (mixedAudio->samples_per_channel_ == 0) {
            mixedAudio->samples_per_channel_ = _sampleSize;
            std::memset(mixedAudio->data_, 0, _sampleSize * mixedAudio->num_channels_ * sizeof(int16_t));
        } else if (!LimitMixedAudio(*mixedAudio)) {
            retval = -1;
        }

        // Measured after limiting and doubling, so the level belongs to the audio the receiver is
        // given.
        _mixedAudioLevel.ComputeLevel(mixedAudio->data_, _sampleSize);
        level = static_cast<uint32_t>(_mixedAudioLevel.GetLevel());

        if (_mixerStatusCb) {
            _scratchVadPositiveParticipantsAmount = 0;
            UpdateVADPositiveParticipants(_mixList);
            // Registering sets the countdown to 0, so the next pass reports at once. Afterwards
            // that many passes go by without a report: with 2, passes 1, 4 and 7 report.
            if (_amountOf10MsUntilNextCallback == 0) {
                statusDue = true;
                _amountOf10MsUntilNextCallback = _amountOf10MsBetweenCallbacks;
            } else {
                _amountOf10MsUntilNextCallback--;
            }
        }
    }

    {
        // The other lock has been released first, which keeps receivers from running under it. An
        // unregister call on another thread waits here until delivery is over.
        CriticalSectionScoped cs(_cbCrit);
        if (_mixReceiver)
            _mixReceiver->NewMixedAudio(_id, *mixedAudio, nullptr, 0);
        // statusDue was decided under the other lock, and the receiver may have been unregistered
        // in between, so the pointer is tested again.
        if (statusDue && _mixerStatusCallback) {
            _mixerStatusCallback->MixedParticipants(_id, _scratchMixedParticipants,
                                                    _scratchMixedParticipantsAmount);
            _mixerStatusCallback->VADPositiveParticipants(_id, _scratchVadPositiveParticipants,
                                                          _scratchVadPositiveParticipantsAmount);
            _mixerStatusCallback->MixedAudioLevel(_id, level);
        }
    }

    // From here the frame can be reused, so a receiver that needs the audio after its callback has
    // to copy it.
    ReturnFrame(mixedAudio);
    ClearAudioFrameList(_mixList);
    ClearAudioFrameList(_rampOutList);
    ClearAudioFrameList(_additionalFrames);
    return retval;
}

int32_t AudioConferenceMixerImpl::RegisterMixedStreamCallback(AudioMixerOutputReceiver& receiver)
{
    CriticalSectionScoped cs(_cbCrit);
    if (_mixReceiver)
        return -1;
    _mixReceiver = &receiver;
    return 0;
}

int32_t AudioConferenceMixerImpl::UnRegisterMixedStreamCallback()
{
    CriticalSectionScoped cs(_cbCrit);
    if (!_mixReceiver)
        return -1;
    _mixReceiver = nullptr;
    return 0;
}

int32_t AudioConferenceMixerImpl::RegisterMixerStatusCallback(AudioMixerStatusReceiver& receiver,
                                                              const uint32_t amountOf10MsBetweenCallbacks)
{
    // Refused before anything is stored, so a receiver registered earlier keeps its interval.
    if (amountOf10MsBetweenCallbacks == 0) {
        Trace::Add(kTraceWarning, kTraceAudioMixerServer, _id,
                   "amountOf10MsBetweenCallbacks(%d) needs to be larger than 0", amountOf10MsBetweenCallbacks);
        return -1;
    }
    {
        CriticalSectionScoped cs(_cbCrit);
        if (_mixerStatusCallback) {
            Trace::Add(kTraceWarning, kTraceAudioMixerServer, _id, "Mixer status callback already registered");
            return -1;
        }
        _mixerStatusCallback = &receiver;
    }
    // The two locks are taken one after the other, not nested. The flag is set last, when both the
    // receiver and its countdown are in place.
    CriticalSectionScoped cs(_crit);
    _amountOf10MsBetweenCallbacks = amountOf10MsBetweenCallbacks;
    _amountOf10MsUntilNextCallback = 0;
    _mixerStatusCb = true;
    return 0;
}

int32_t AudioConferenceMixerImpl::UnRegisterMixerStatusCallback()
{
    {
        // Clears the flag before the pointer, the reverse of registering, so later passes stop
        // preparing reports first. Process copes with the gap between the two steps by testing the
        // pointer.
        CriticalSectionScoped cs(_crit);
        if (!_mixerStatusCb) {
            Trace::Add(kTraceWarning, kTraceAudioMixerServer, _id, "Mixer status callback not registered");
            return -1;
        }
        _mixerStatusCb = false;
    }
    CriticalSectionScoped cs(_cbCrit);
    _mixerStatusCallback = nullptr;
    return 0;
}

int32_t AudioConferenceMixerImpl::SetMixabilityStatus(MixerParticipant& participant, const bool mixable)
{
    // An anonymous participant is moved back to the normal list first; otherwise the check below
    // would not find it and removal would fail. The call takes the callback lock itself, so it
    // comes before the lock here.
    if (!mixable)
        SetAnonymousMixabilityStatus(participant, false);
    size_t amount;
    {
        CriticalSectionScoped cs(_cbCrit);
        const bool isMixed = IsParticipantInList(participant, _participantList);
        if (isMixed == mixable) {
            Trace::Add(kTraceWarning, kTraceAudioMixerServer, _id, "Mixable is aready %s",
                       isMixed ? "ON" : "off");
            return -1;
        }
        const bool ok = mixable ? AddParticipantToList(participant, _participantList)
                                : RemoveParticipantFromList(participant, _participantList);
        if (!ok) {
            Trace::Add(kTraceError, kTraceAudioMixerServer, _id, "failed to %s participant",
                       mixable ? "add" : "remove");
            return -1;
        }
        // An upper bound on the voices in one pass: normal participants count up to the limit,
        // anonymous ones in full. If the limit were 3, five normal and two anonymous participants
        // would give 5. The value 1 selects the copying path in the mixing methods.
        amount = std::min<size_t>(_participantList.size(), kMaxMixed) + _additionalParticipantList.size();
    }
    // The count is taken under the callback lock that guards the lists but stored under this one,
    // because Process reads it here while mixing.
    CriticalSectionScoped cs(_crit);
    _amountOfMixableParticipants = static_cast<int32_t>(amount);
    return 0;
}

int32_t AudioConferenceMixerImpl::MixabilityStatus(MixerParticipant& participant, bool& mixable)
{
    CriticalSectionScoped cs(_cbCrit);
    mixable = IsParticipantInList(participant, _participantList);
    return 0;
}

// Moves a participant between the two lists. Asking for the state it already has returns 0 and
// changes nothing, while turning an unregistered participant anonymous fails with -1. A move also
// clears the mixed flag through the list helpers.
int32_t AudioConferenceMixerImpl::SetAnonymousMixabilityStatus(MixerParticipant& participant,
                                                               const bool anonymous)
{
    CriticalSectionScoped cs(_cbCrit);
    if (IsParticipantInList(participant, _additionalParticipantList)) {
        if (anonymous)
            return 0;
        if (!RemoveParticipantFromList(participant, _additionalParticipantList)) {
            Trace::Add(kTraceError, kTraceAudioMixerServer, _id,
                       "unable to remove participant from anonymous list");
            return -1;
        }
        return AddParticipantToList(participant, _participantList) ? 0 : -1;
    }
    if (!anonymous)
        return 0;
    if (!RemoveParticipantFromList(participant, _participantList)) {
        Trace::Add(kTraceWarning, kTraceAudioMixerServer, _id,
                   "participant must be registered before turning it into anonymous");
        return -1;
    }
    return AddParticipantToList(participant, _additionalParticipantList) ? 0 : -1;
}

int32_t AudioConferenceMixerImpl::AnonymousMixabilityStatus(MixerParticipant& participant, bool& mixable)
{
    CriticalSectionScoped cs(_cbCrit);
    mixable = IsParticipantInList(participant, _additionalParticipantList);
    return 0;
}

// Takes effect in the next pass, when Process asks GetMixingFrequency. 12000 and 24000 are stored
// as the next higher supported rate, kLowestPossible returns to following the participants, and a
// rejected value leaves the old setting.
int32_t AudioConferenceMixerImpl::SetMixingFrequency(int freq)
{
    CriticalSectionScoped cs(_crit);
    switch (freq) {
    case kNbInHz:
    case kWbInHz:
    case kSwbInHz:
    case kLowestPossible:
        _mixingFrequency = freq;
        return 0;
    case 12000:
        _mixingFrequency = kWbInHz;
        return 0;
    case 24000:
        _mixingFrequency = kSwbInHz;
        return 0;
    default:
        Trace::Add(kTraceError, kTraceAudioMixerServer, _id, "SetMixingFrequency incorrect frequency: %i", freq);
        return -1;
    }
}

int32_t AudioConferenceMixerImpl::SetSpkGain(int32_t gainDb)
{
    CriticalSectionScoped cs(_crit);
    // The limiter is asked first, so _speakerGain keeps its old value on failure. LimitMixedAudio
    // reads that field to decide whether a lone voice can bypass the limiter.
    if (_limiter->gain_control()->set_compression_gain_db(gainDb) != 0)
        return -1;
    _speakerGain = gainDb;
    return 0;
}

int32_t AudioConferenceMixerImpl::Reset()
{
    CriticalSectionScoped cs(_crit);
    _limiter->ResetNearend();
    _limiter->ResetFarend();
    _audioFramePool->FreeMemory();
    // Equals no real rate, so the next pass sets the limiter's rate again even if the mixing
    // frequency is unchanged. Participants, receivers and the time stamp survive a reset.
    _outputFrequency = -1;
    return 0;
}

// Picks at most maxAudioFrameCounter frames for the mix. Active speakers come first, the loudest
// winning when there are too many; then passive participants mixed last time, then new passive
// ones. Each borrowed frame ends in mixList, in rampOutList or back in the pool. The caller holds
// the callback lock.
void AudioConferenceMixerImpl::UpdateToMix(FrameList& mixList, FrameList& rampOutList,
                                           SelectionMap& mixParticipantList, uint32_t maxAudioFrameCounter)
{
    Trace::Add(kTraceStream, kTraceAudioMixerServer, _id, "UpdateToMix(mixList,rampOutList,mixParticipantList,%d)",
               maxAudioFrameCounter);
    _activeList.clear();
    _passiveWasMixed.clear();
    _passiveWasNotMixed.clear();

    // Finds the participant behind a frame by the frame's id, so participants mixed together need
    // distinct ids. Removing the entry also makes UpdateMixedStatus clear the flag of the voice
    // that lost its place.
    auto eraseSelection = [&mixParticipantList](int32_t frameId) -> MixerParticipant* {
        for (auto it = mixParticipantList.begin(); it != mixParticipantList.end(); ++it) {
            if (it->first == frameId) {
                MixerParticipant* p = it->second;
                mixParticipantList.erase(it);
                return p;
            }
        }
        return nullptr;
    };

    for (MixerParticipant* participant : _participantList) {
        const bool wasMixed = participant->IsMixed();
        AudioFrame* audioFrame = nullptr;
        if (_audioFramePool->PopMemory(audioFrame) == -1) {
            Trace::Add(kTraceMemory, kTraceAudioMixerServer, _id, "failed PopMemory() call");
            // Gives back all frames gathered so far; mixList is still empty, as it is filled only
            // after the loop. With the selection emptied, the flags are cleared too, so voices are
            // ramped in when they return.
            ClearAudioFrameList(_activeList);
            for (auto& pr : _passiveWasMixed)
                ReturnFrame(pr.first);
            for (auto& pr : _passiveWasNotMixed)
                ReturnFrame(pr.first);
            _passiveWasMixed.clear();
            _passiveWasNotMixed.clear();
            ClearAudioFrameList(rampOutList);
            mixParticipantList.clear();
            return;
        }
        audioFrame->sample_rate_hz_ = _outputFrequency;
        const int32_t r = participant->GetAudioFrame(_id, *audioFrame);
        // A positive result is a normal pause and stays silent in the trace. Either way the
        // participant is not selected, so its flag is cleared and its next active frame is ramped
        // in.
        if (r != 0) {
            if (r < 0)
                Trace::Add(kTraceWarning, kTraceAudioMixerServer, _id, "failed to GetAudioFrame() from participant");
            ReturnFrame(audioFrame);
            continue;
        }
        // Only traced: an unknown state is not kVadActive, so the frame goes on as a passive one.
        if (audioFrame->vad_activity_ == AudioFrame::kVadUnknown)
            Trace::Add(kTraceWarning, kTraceAudioMixerServer, _id, "invalid VAD state from participant");

        if (audioFrame->vad_activity_ == AudioFrame::kVadActive) {
            if (!wasMixed)
                RampIn(*audioFrame);
            // Needed before the comparison below, which ranks speakers by this value.
            CalculateEnergy(*audioFrame);
            if (_activeList.size() < maxAudioFrameCounter) {
                _activeList.insert(_activeList.begin(), audioFrame);
                mixParticipantList.emplace_back(audioFrame->id_, participant);
                continue;
            }
            // Full: displace the quietest frame below this one, if any.
            auto lowest = _activeList.end();
            for (auto it = _activeList.begin(); it != _activeList.end(); ++it) {
                if ((*it)->energy_ < audioFrame->energy_ &&
                    (lowest == _activeList.end() || (*it)->energy_ < (*lowest)->energy_))
                    lowest = it;
            }
            // With stored energies 900, 400 and 600 and a new frame of 500, only 400 is lower, so
            // that frame is displaced. A new frame of 300 displaces none and loses itself.
            if (lowest != _activeList.end()) {
                AudioFrame* displaced = *lowest;
                MixerParticipant* displacedParticipant = eraseSelection(displaced->id_);
                _activeList.erase(lowest);
                _activeList.insert(_activeList.begin(), audioFrame);
                mixParticipantList.emplace_back(audioFrame->id_, participant);
                // The flag still tells about the previous pass. A voice heard then is faded
                // through rampOutList instead of being cut off; one that was not heard can go
                // straight back.
                if (displacedParticipant && displacedParticipant->IsMixed()) {
                    RampOut(*displaced);
                    rampOutList.push_back(displaced);
                } else {
                    ReturnFrame(displaced);
                }
            } else if (wasMixed) {
                RampOut(*audioFrame);
                rampOutList.push_back(audioFrame);
            } else {
                ReturnFrame(audioFrame);
            }
        } else {
            if (wasMixed) {
                // Kept without a limit check, as it is not yet known how many active speakers
                // follow; the loop at the end returns those that find no room.
                _passiveWasMixed.emplace_back(audioFrame, participant);
            } else if (_activeList.size() + _passiveWasMixed.size() + _passiveWasNotMixed.size() <
                       maxAudioFrameCounter) {
                // A new passive voice is taken only while all three lists together leave room, and
                // is ramped in because it was not heard before.
                RampIn(*audioFrame);
                _passiveWasNotMixed.emplace_back(audioFrame, participant);
            } else {
                ReturnFrame(audioFrame);
            }
        }
    }

    for (AudioFrame* f : _activeList)
        mixList.push_back(f);
    _activeList.clear();
    // The order gives voices already in the mix precedence over new passive ones. Selection
    // entries are added here, not earlier, so only those that got a place are marked as mixed.
    for (FramePairList* passive : {&_passiveWasMixed, &_passiveWasNotMixed}) {
        for (auto& pr : *passive) {
            if (mixList.size() < maxAudioFrameCounter) {
                mixList.push_back(pr.first);
                mixParticipantList.emplace_back(pr.first->id_, pr.second);
            } else {
                ReturnFrame(pr.first);
            }
        }
        passive->clear();
    }
}

// Takes every anonymous participant that delivers samples, without a limit, an energy contest or a
// mixed flag. If the pool runs out, the frames collected so far are kept and mixed; Process
// returns them later.
void AudioConferenceMixerImpl::GetAdditionalAudio(FrameList& additionalFramesList)
{
    Trace::Add(kTraceStream, kTraceAudioMixerServer, _id, "GetAdditionalAudio(additionalFramesList)");
    for (MixerParticipant* participant : _additionalParticipantList) {
        AudioFrame* audioFrame = nullptr;
        if (_audioFramePool->PopMemory(audioFrame) == -1) {
            Trace::Add(kTraceMemory, kTraceAudioMixerServer, _id, "failed PopMemory() call");
            return;
        }
        audioFrame->sample_rate_hz_ = _outputFrequency;
        if (participant->GetAudioFrame(_id, *audioFrame) != 0) {
            Trace::Add(kTraceWarning, kTraceAudioMixerServer, _id, "failed to GetAudioFrame() from participant");
            ReturnFrame(audioFrame);
            continue;
        }
        if (audioFrame->samples_per_channel_ == 0) {
            ReturnFrame(audioFrame);
            continue;
        }
        additionalFramesList.push_back(audioFrame);
    }
}

// Sets the flag both ways for the normal list, so a participant that was skipped, lost its place
// or gave no frame counts as new next time.
void AudioConferenceMixerImpl::UpdateMixedStatus(const SelectionMap& mixedParticipantsMap)
{
    Trace::Add(kTraceStream, kTraceAudioMixerServer, _id, "UpdateMixedStatus(mixedParticipantsMap)");
    for (MixerParticipant* participant : _participantList) {
        bool found = false;
        for (const auto& pr : mixedParticipantsMap)
            found = found || pr.second == participant;
        participant->SetMixed(found);
    }
}

void AudioConferenceMixerImpl::ClearAudioFrameList(FrameList& audioFrameList)
{
    Trace::Add(kTraceStream, kTraceAudioMixerServer, _id, "ClearAudioFrameList(audioFrameList)");
    for (AudioFrame* f : audioFrameList)
        ReturnFrame(f);
    audioFrameList.clear();
}

void AudioConferenceMixerImpl::UpdateVADPositiveParticipants(const FrameList& mixList)
{
    Trace::Add(kTraceStream, kTraceAudioMixerServer, _id, "UpdateVADPositiveParticipants(mixList)");
    for (AudioFrame* f : mixList) {
        // The second test keeps the index inside the scratch array. Process zeroes the count
        // before each call, so entries from earlier passes are overwritten.
        if (f->vad_activity_ == AudioFrame::kVadActive &&
            _scratchVadPositiveParticipantsAmount < kMaxMixed) {
            _scratchVadPositiveParticipants[_scratchVadPositiveParticipantsAmount].participant = f->id_;
            _scratchVadPositiveParticipants[_scratchVadPositiveParticipantsAmount].level =
                static_cast<uint32_t>(f->volume_);
            _scratchVadPositiveParticipantsAmount++;
        }
    }
}

// Participants are compared by address, not by id. The lists hold plain pointers that the mixer
// does not own, so a participant must be removed before it is destroyed.
bool AudioConferenceMixerImpl::IsParticipantInList(MixerParticipant& participant,
                                                   const ParticipantList& participantList) const
{
    Trace::Add(kTraceStream, kTraceAudioMixerServer, _id, "IsParticipantInList(participant,participantList)");
    return std::find(participantList.begin(), participantList.end(), &participant) != participantList.end();
}

bool AudioConferenceMixerImpl::AddParticipantToList(MixerParticipant& participant, ParticipantList& participantList)
{
    Trace::Add(kTraceStream, kTraceAudioMixerServer, _id, "AddParticipantToList(participant, participantList)");
    participantList.push_back(&participant);
    // Starts as not mixed, so that the first frame chosen from this participant is ramped in.
    participant.SetMixed(false);
    return true;
}

bool AudioConferenceMixerImpl::RemoveParticipantFromList(MixerParticipant& participant,
                                                         ParticipantList& participantList)
{
    Trace::Add(kTraceStream, kTraceAudioMixerServer, _id, "RemoveParticipantFromList(participant, participantList)");
    auto it = std::find(participantList.begin(), participantList.end(), &participant);
    if (it == participantList.end())
        return false;
    participantList.erase(it);
    participant.SetMixed(false);
    return true;
}

// Adds the selected frames to the mix and notes their ids for the status report. The frames are
// halved in place, which is fine as they return to the pool after this pass.
int32_t AudioConferenceMixerImpl::MixFromList(AudioFrame& mixedAudio, const FrameList& audioFrameList)
{
    Trace::Add(kTraceStream, kTraceAudioMixerServer, _id, "MixFromList(mixedAudio, audioFrameList)");
    if (audioFrameList.empty())
        return 0;
    // With a single possible voice nothing can overflow, so the frame is copied at full precision.
    // LimitMixedAudio tests the same count and must stay in step with this choice.
    if (_amountOfMixableParticipants == 1) {
        const AudioFrame& f = *audioFrameList.front();
        if (CopyableFrame(f)) {
            CopyFrame(mixedAudio, f);
            _scratchMixedParticipants[0].participant = f.id_;
            _scratchMixedParticipants[0].level = static_cast<uint32_t>(f.volume_);
        }
        return 0;
    }
    uint32_t position = 0;
    for (AudioFrame* f : audioFrameList) {
        // Keeps the index within the scratch array. UpdateToMix already caps the list at the same
        // number, so this is a second guard.
        if (position >= kMaxMixed) {
            Trace::Add(kTraceMemory, kTraceAudioMixerServer, _id,
                       "Trying to mix more than max amount of mixed participants:%d!", kMaxMixed);
            position = 0;
        }
        if (ValidChannels(*f))
            Halve(*f);
        AddFrame(mixedAudio, *f);
        _scratchMixedParticipants[position].participant = f->id_;
        _scratchMixedParticipants[position].level = static_cast<uint32_t>(f->volume_);
        position++;
    }
    return 0;
}

// Works like MixFromList but records no ids, so anonymous voices and voices fading out do not
// appear in the status report.
int32_t AudioConferenceMixerImpl::MixAnonomouslyFromList(AudioFrame& mixedAudio, const FrameList& audioFrameList)
{
    Trace::Add(kTraceStream, kTraceAudioMixerServer, _id, "MixAnonomouslyFromList(mixedAudio, audioFrameList)");
    if (audioFrameList.empty())
        return 0;
    if (_amountOfMixableParticipants == 1) {
        const AudioFrame& f = *audioFrameList.front();
        if (CopyableFrame(f))
            CopyFrame(mixedAudio, f);
        return 0;
    }
    for (AudioFrame* f : audioFrameList) {
        if (ValidChannels(*f))
            Halve(*f);
        AddFrame(mixedAudio, *f);
    }
    return 0;
}

// Runs the limiter on the halved mix and then doubles it back to its normal level. A lone voice
// with a gain of 0 needs neither and passes through unchanged.
bool AudioConferenceMixerImpl::LimitMixedAudio(AudioFrame& mixedAudio)
{
    if (_amountOfMixableParticipants == 1) {
        if (_speakerGain == 0)
            return true;
        // A lone voice was copied, not halved: halve it like a mixed one so the
        // doubling below restores its level.
        if (ValidChannels(mixedAudio))
            Halve(mixedAudio);
    }
    const int err = _limiter->ProcessStream(&mixedAudio);
    if (ValidChannels(mixedAudio)) {
        const int n = mixedAudio.samples_per_channel_ * mixedAudio.num_channels_;
        for (int i = 0; i < n; ++i) {
            const int16_t v = mixedAudio.data_[i];
            // Saturates instead of wrapping: 10000 becomes 20000, 20000 becomes 32767, and -16384
            // becomes exactly -32768.
            mixedAudio.data_[i] = v >= 16384 ? 32767 : (v < -16384 ? -32768 : static_cast<int16_t>(v * 2));
        }
        mixedAudio.energy_ = 0xFFFFFFFF;
        mixedAudio.volume_ = -1;
    }
    // Checked only after the doubling, so that audio still goes out at its normal level when the
    // limiter reports an error.
    if (err != 0) {
        Trace::Add(kTraceError, kTraceAudioMixerServer, _id, "Error from AudioProcessing: %d", err);
        return false;
    }
    return true;
}

} // namespace ruvedor
