// A device-module double for the voice engine's tests: records every call
// by name (the process thread's ticks aside), fails the calls it is told to
// fail, and otherwise forwards to the real module over a fake media
// framework, so the engine meets real device behaviour.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "modules/audio_device/main/interface/audio_device.h"
#include "tests/modules/audio_device/main/source/fake_zez_audio_api.h"

namespace wexo::test::voe {

using namespace ruvedor;

// Stands between the voice engine and a device module it creates itself. A device call first goes
// to record(), which notes its name under mutex_ and looks it up in the set of names to fail. A
// hit ends the call with the failure value before the real module sees it; otherwise the arguments
// go on unchanged and the real answer comes back. Two availability queries and the playout delay
// can also be answered here without failing. A test sets the public fields first, runs the engine,
// then reads calls() and refs().
class RecordingAdm : public AudioDeviceModule {
public:
    // The module must come back non-null, since a reference is taken on it at once. That one
    // reference belongs to this object and is given back in the destructor. It is separate from
    // refs_, which counts only what users of the double take.
    RecordingAdm() : real_(CreateAudioDeviceModule(0, kZezAudio)) { real_->AddRef(); }

    // The device's playout delay when set (0 or more).
    int playoutDelayMs = -1;
    ~RecordingAdm() override { real_->Release(); }

    // Calls of these names answer failure (false, -1).
    std::set<std::string> fail;
    // These availability queries answer "not available".
    std::set<std::string> unavailable;

    // Returns a copy made under the lock, so the caller can go through the names while engine
    // threads go on adding to the list. The copy does not grow afterwards; call again to see later
    // calls.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Forgets the names noted so far and nothing else: the names to fail, the unavailable set,
    // playoutDelayMs and the reference count stay as they are. Calling it after setup leaves
    // calls() with just the names from the step under test.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    // References now held by users of the double. It starts at 0, so two AddRef calls and one
    // Release give 1, and a return to 0 shows that they were balanced.
    int refs() const { return refs_; }

    // Counts without touching the real module, and is not noted in calls(). The new count is
    // returned.
    int32_t AddRef() override { return ++refs_; }
    // Reaching 0 deletes nothing here: the double lives as long as whoever created it keeps it, so
    // a test can still read calls() and refs() after the engine has let go. Deleting on 0 would
    // break a double held on the stack or as a member.
    int32_t Release() override { return --refs_; }
    // Forwarded without record(), like the two process-thread methods below, so it neither shows
    // up in calls() nor can be made to fail by name.
    int32_t ChangeUniqueId(const int32_t id) override { return real_->ChangeUniqueId(id); }
    int32_t TimeUntilNextProcess() override { return real_->TimeUntilNextProcess(); }
    int32_t Process() override { return real_->Process(); }

    // On a forced failure the output pointer is not written, here and in the other queries that
    // answer through a pointer. A caller that ignores the -1 reads whatever its variable held
    // before.
    int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override
    {
        if (record("ActiveAudioLayer")) return -1;
        return real_->ActiveAudioLayer(audioLayer);
    }
    ErrorCode LastError() const override
    {
        // The return type is an error code, so a forced failure is kAdmErrArgument and not -1. A
        // failure forced on some other call never reaches the real module, so it leaves no trace
        // in the real LastError() either.
        if (record("LastError")) return kAdmErrArgument;
        return real_->LastError();
    }
    // The observer itself is given to the real module, which then calls it directly. Events
    // therefore don't pass through this class and don't appear in calls().
    int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) override
    {
        if (record("RegisterEventObserver")) return -1;
        return real_->RegisterEventObserver(eventCallback);
    }
    // As with the event observer, audio flows straight between the real module and the callback;
    // only the registration is noted. If it is made to fail, the real module keeps the callback it
    // had, if any.
    int32_t RegisterAudioCallback(AudioTransport* audioCallback) override
    {
        if (record("RegisterAudioCallback")) return -1;
        return real_->RegisterAudioCallback(audioCallback);
    }
    int32_t Init() override
    {
        // A forced failure leaves the real module untouched, so a later Initialized() still
        // reports the state from before this call.
        if (record("Init")) return -1;
        return real_->Init();
    }
    int32_t Terminate() override
    {
        // When this is made to fail, the real module is not terminated and stays in the state it
        // was in.
        if (record("Terminate")) return -1;
        return real_->Terminate();
    }
    bool Initialized() const override
    {
        // State queries returning bool have no separate error value: a forced failure reads as
        // plain false, even if the real module is initialized. The same holds for the other bool
        // queries below.
        if (record("Initialized")) return false;
        return real_->Initialized();
    }
    int16_t PlayoutDevices() override
    {
        // A forced failure gives -1, which a caller can tell from 0, a machine without playout
        // devices.
        if (record("PlayoutDevices")) return -1;
        return real_->PlayoutDevices();
    }
    int16_t RecordingDevices() override
    {
        if (record("RecordingDevices")) return -1;
        return real_->RecordingDevices();
    }
    // Both text buffers belong to the caller and go straight to the real module. A forced failure
    // writes neither, not even a terminating zero.
    int32_t PlayoutDeviceName(uint16_t index, char name[512], char guid[512]) override
    {
        if (record("PlayoutDeviceName")) return -1;
        return real_->PlayoutDeviceName(index, name, guid);
    }
    int32_t RecordingDeviceName(uint16_t index, char name[512], char guid[512]) override
    {
        if (record("RecordingDeviceName")) return -1;
        return real_->RecordingDeviceName(index, name, guid);
    }
    // The three overloads note the same name, so calls() does not tell selection by index, type or
    // id apart, and putting "SetPlayoutDevice" in fail makes all three fail.
    int32_t SetPlayoutDevice(uint16_t index) override
    {
        if (record("SetPlayoutDevice")) return -1;
        return real_->SetPlayoutDevice(index);
    }
    int32_t SetPlayoutDevice(AudioDeviceType device) override
    {
        if (record("SetPlayoutDevice")) return -1;
        return real_->SetPlayoutDevice(device);
    }
    int32_t SetPlayoutDevice(const char* deviceId) override
    {
        if (record("SetPlayoutDevice")) return -1;
        return real_->SetPlayoutDevice(deviceId);
    }
    // Shares one name among its three overloads, as SetPlayoutDevice does.
    int32_t SetRecordingDevice(uint16_t index) override
    {
        if (record("SetRecordingDevice")) return -1;
        return real_->SetRecordingDevice(index);
    }
    int32_t SetRecordingDevice(AudioDeviceType device) override
    {
        if (record("SetRecordingDevice")) return -1;
        return real_->SetRecordingDevice(device);
    }
    int32_t SetRecordingDevice(const char* deviceId) override
    {
        if (record("SetRecordingDevice")) return -1;
        return real_->SetRecordingDevice(deviceId);
    }
    int32_t GetCurrentPlayoutDevice(char* deviceId) override
    {
        if (record("GetCurrentPlayoutDevice")) return -1;
        return real_->GetCurrentPlayoutDevice(deviceId);
    }
    int32_t GetCurrentRecordingDevice(char* deviceId) override
    {
        if (record("GetCurrentRecordingDevice")) return -1;
        return real_->GetCurrentRecordingDevice(deviceId);
    }
    int32_t PlayoutIsAvailable(bool* available) override
    {
        if (record("PlayoutIsAvailable")) return -1;
        return real_->PlayoutIsAvailable(available);
    }
    int32_t InitPlayout() override
    {
        // Failing this step alone lets a test see how the engine copes when device selection
        // worked but playout could not be set up. With "InitPlayout" in fail, this call is noted
        // and returns -1, while a following StartPlayout() is noted and still reaches the real
        // module.
        if (record("InitPlayout")) return -1;
        return real_->InitPlayout();
    }
    bool PlayoutIsInitialized() const override
    {
        if (record("PlayoutIsInitialized")) return false;
        return real_->PlayoutIsInitialized();
    }
    int32_t RecordingIsAvailable(bool* available) override
    {
        if (record("RecordingIsAvailable")) return -1;
        return real_->RecordingIsAvailable(available);
    }
    int32_t InitRecording() override
    {
        if (record("InitRecording")) return -1;
        return real_->InitRecording();
    }
    bool RecordingIsInitialized() const override
    {
        if (record("RecordingIsInitialized")) return false;
        return real_->RecordingIsInitialized();
    }
    int32_t StartPlayout() override
    {
        if (record("StartPlayout")) return -1;
        return real_->StartPlayout();
    }
    int32_t StopPlayout() override
    {
        // A forced failure does not stop the real module: if it was playing, it plays on, and
        // Playing() goes on saying so.
        if (record("StopPlayout")) return -1;
        return real_->StopPlayout();
    }
    bool Playing() const override
    {
        // Failing this name hides real playout from the caller without stopping it.
        if (record("Playing")) return false;
        return real_->Playing();
    }
    int32_t StartRecording() override
    {
        if (record("StartRecording")) return -1;
        return real_->StartRecording();
    }
    int32_t StopRecording() override
    {
        // As with StopPlayout, a forced failure leaves a running capture running.
        if (record("StopRecording")) return -1;
        return real_->StopRecording();
    }
    bool Recording() const override
    {
        if (record("Recording")) return false;
        return real_->Recording();
    }
    int32_t SetAGC(bool enable) override
    {
        if (record("SetAGC")) return -1;
        return real_->SetAGC(enable);
    }
    bool AGC() const override
    {
        if (record("AGC")) return false;
        return real_->AGC();
    }
    int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override
    {
        if (record("SetWaveOutVolume")) return -1;
        return real_->SetWaveOutVolume(volumeLeft, volumeRight);
    }
    int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const override
    {
        if (record("WaveOutVolume")) return -1;
        return real_->WaveOutVolume(volumeLeft, volumeRight);
    }
    int32_t SpeakerIsAvailable(bool* available) override
    {
        if (record("SpeakerIsAvailable")) return -1;
        // The forced failure above is checked first, so a name in both sets gives -1 and leaves
        // *available unwritten. A name only in unavailable gives success with *available false,
        // the answer of a working module that has no such device.
        if (unavailable.count("SpeakerIsAvailable")) { *available = false; return 0; }
        return real_->SpeakerIsAvailable(available);
    }
    int32_t InitSpeaker() override
    {
        if (record("InitSpeaker")) return -1;
        return real_->InitSpeaker();
    }
    bool SpeakerIsInitialized() const override
    {
        if (record("SpeakerIsInitialized")) return false;
        return real_->SpeakerIsInitialized();
    }
    int32_t MicrophoneIsAvailable(bool* available) override
    {
        if (record("MicrophoneIsAvailable")) return -1;
        // Same order as for the speaker. These two queries are the ones that look in unavailable;
        // the name of another query, such as "StereoPlayoutIsAvailable", has no effect there.
        if (unavailable.count("MicrophoneIsAvailable")) { *available = false; return 0; }
        return real_->MicrophoneIsAvailable(available);
    }
    int32_t InitMicrophone() override
    {
        if (record("InitMicrophone")) return -1;
        return real_->InitMicrophone();
    }
    bool MicrophoneIsInitialized() const override
    {
        if (record("MicrophoneIsInitialized")) return false;
        return real_->MicrophoneIsInitialized();
    }
    int32_t SpeakerVolumeIsAvailable(bool* available) override
    {
        if (record("SpeakerVolumeIsAvailable")) return -1;
        return real_->SpeakerVolumeIsAvailable(available);
    }
    int32_t SetSpeakerVolume(uint32_t volume) override
    {
        if (record("SetSpeakerVolume")) return -1;
        return real_->SetSpeakerVolume(volume);
    }
    int32_t SpeakerVolume(uint32_t* volume) const override
    {
        if (record("SpeakerVolume")) return -1;
        return real_->SpeakerVolume(volume);
    }
    int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override
    {
        if (record("MaxSpeakerVolume")) return -1;
        return real_->MaxSpeakerVolume(maxVolume);
    }
    int32_t MinSpeakerVolume(uint32_t* minVolume) const override
    {
        if (record("MinSpeakerVolume")) return -1;
        return real_->MinSpeakerVolume(minVolume);
    }
    int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const override
    {
        if (record("SpeakerVolumeStepSize")) return -1;
        return real_->SpeakerVolumeStepSize(stepSize);
    }
    int32_t MicrophoneVolumeIsAvailable(bool* available) override
    {
        if (record("MicrophoneVolumeIsAvailable")) return -1;
        return real_->MicrophoneVolumeIsAvailable(available);
    }
    int32_t SetMicrophoneVolume(uint32_t volume) override
    {
        if (record("SetMicrophoneVolume")) return -1;
        return real_->SetMicrophoneVolume(volume);
    }
    int32_t MicrophoneVolume(uint32_t* volume) const override
    {
        if (record("MicrophoneVolume")) return -1;
        return real_->MicrophoneVolume(volume);
    }
    int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override
    {
        if (record("MaxMicrophoneVolume")) return -1;
        return real_->MaxMicrophoneVolume(maxVolume);
    }
    int32_t MinMicrophoneVolume(uint32_t* minVolume) const override
    {
        if (record("MinMicrophoneVolume")) return -1;
        return real_->MinMicrophoneVolume(minVolume);
    }
    int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const override
    {
        if (record("MicrophoneVolumeStepSize")) return -1;
        return real_->MicrophoneVolumeStepSize(stepSize);
    }
    int32_t SpeakerMuteIsAvailable(bool* available) override
    {
        if (record("SpeakerMuteIsAvailable")) return -1;
        return real_->SpeakerMuteIsAvailable(available);
    }
    int32_t SetSpeakerMute(bool enable) override
    {
        if (record("SetSpeakerMute")) return -1;
        return real_->SetSpeakerMute(enable);
    }
    int32_t SpeakerMute(bool* enabled) const override
    {
        if (record("SpeakerMute")) return -1;
        return real_->SpeakerMute(enabled);
    }
    int32_t MicrophoneMuteIsAvailable(bool* available) override
    {
        if (record("MicrophoneMuteIsAvailable")) return -1;
        return real_->MicrophoneMuteIsAvailable(available);
    }
    int32_t SetMicrophoneMute(bool enable) override
    {
        if (record("SetMicrophoneMute")) return -1;
        return real_->SetMicrophoneMute(enable);
    }
    int32_t MicrophoneMute(bool* enabled) const override
    {
        if (record("MicrophoneMute")) return -1;
        return real_->MicrophoneMute(enabled);
    }
    int32_t MicrophoneBoostIsAvailable(bool* available) override
    {
        if (record("MicrophoneBoostIsAvailable")) return -1;
        return real_->MicrophoneBoostIsAvailable(available);
    }
    int32_t SetMicrophoneBoost(bool enable) override
    {
        if (record("SetMicrophoneBoost")) return -1;
        return real_->SetMicrophoneBoost(enable);
    }
    int32_t MicrophoneBoost(bool* enabled) const override
    {
        if (record("MicrophoneBoost")) return -1;
        return real_->MicrophoneBoost(enabled);
    }
    int32_t StereoPlayoutIsAvailable(bool* available) const override
    {
        if (record("StereoPlayoutIsAvailable")) return -1;
        return real_->StereoPlayoutIsAvailable(available);
    }
    int32_t SetStereoPlayout(bool enable) override
    {
        if (record("SetStereoPlayout")) return -1;
        return real_->SetStereoPlayout(enable);
    }
    int32_t StereoPlayout(bool* enabled) const override
    {
        if (record("StereoPlayout")) return -1;
        return real_->StereoPlayout(enabled);
    }
    int32_t StereoRecordingIsAvailable(bool* available) const override
    {
        if (record("StereoRecordingIsAvailable")) return -1;
        return real_->StereoRecordingIsAvailable(available);
    }
    int32_t SetStereoRecording(bool enable) override
    {
        if (record("SetStereoRecording")) return -1;
        return real_->SetStereoRecording(enable);
    }
    int32_t StereoRecording(bool* enabled) const override
    {
        if (record("StereoRecording")) return -1;
        return real_->StereoRecording(enabled);
    }
    int32_t SetRecordingChannel(const ChannelType channel) override
    {
        if (record("SetRecordingChannel")) return -1;
        return real_->SetRecordingChannel(channel);
    }
    int32_t RecordingChannel(ChannelType* channel) const override
    {
        if (record("RecordingChannel")) return -1;
        return real_->RecordingChannel(channel);
    }
    // Default arguments follow the static type of the object, so a call through an
    // AudioDeviceModule pointer takes the default declared there. The one here counts only for
    // calls made on a RecordingAdm directly.
    int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS = 0) override
    {
        if (record("SetPlayoutBuffer")) return -1;
        return real_->SetPlayoutBuffer(type, sizeMS);
    }
    int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const override
    {
        if (record("PlayoutBuffer")) return -1;
        return real_->PlayoutBuffer(type, sizeMS);
    }
    int32_t PlayoutDelay(uint16_t* delayMS) const override
    {
        if (record("PlayoutDelay")) return -1;
        // Any value from 0 up replaces the real delay, so 0 is a usable setting and the initial -1
        // means ask the real module. With 150 the caller gets 150 and success, and the call is
        // still noted. The value must fit in 16 bits: 70000 would arrive as 4464. A forced failure
        // comes before this and wins.
        if (playoutDelayMs >= 0) {
            *delayMS = static_cast<uint16_t>(playoutDelayMs);
            return 0;
        }
        return real_->PlayoutDelay(delayMS);
    }
    int32_t RecordingDelay(uint16_t* delayMS) const override
    {
        if (record("RecordingDelay")) return -1;
        return real_->RecordingDelay(delayMS);
    }
    int32_t CPULoad(uint16_t* load) const override
    {
        if (record("CPULoad")) return -1;
        return real_->CPULoad(load);
    }
    int32_t StartRawOutputFileRecording(const char* pcmFileNameUTF8) override
    {
        if (record("StartRawOutputFileRecording")) return -1;
        return real_->StartRawOutputFileRecording(pcmFileNameUTF8);
    }
    int32_t StopRawOutputFileRecording() override
    {
        if (record("StopRawOutputFileRecording")) return -1;
        return real_->StopRawOutputFileRecording();
    }
    int32_t StartRawInputFileRecording(const char* pcmFileNameUTF8) override
    {
        if (record("StartRawInputFileRecording")) return -1;
        return real_->StartRawInputFileRecording(pcmFileNameUTF8);
    }
    int32_t StopRawInputFileRecording() override
    {
        if (record("StopRawInputFileRecording")) return -1;
        return real_->StopRawInputFileRecording();
    }
    int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) override
    {
        if (record("SetRecordingSampleRate")) return -1;
        return real_->SetRecordingSampleRate(samplesPerSec);
    }
    int32_t RecordingSampleRate(uint32_t* samplesPerSec) const override
    {
        if (record("RecordingSampleRate")) return -1;
        return real_->RecordingSampleRate(samplesPerSec);
    }
    int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) override
    {
        if (record("SetPlayoutSampleRate")) return -1;
        return real_->SetPlayoutSampleRate(samplesPerSec);
    }
    int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const override
    {
        if (record("PlayoutSampleRate")) return -1;
        return real_->PlayoutSampleRate(samplesPerSec);
    }
    // Passed on like the rest: it resets neither the list of calls nor the settings of this
    // double.
    int32_t ResetAudioDevice() override
    {
        if (record("ResetAudioDevice")) return -1;
        return real_->ResetAudioDevice();
    }
    int32_t SetLoudspeakerStatus(bool enable) override
    {
        if (record("SetLoudspeakerStatus")) return -1;
        return real_->SetLoudspeakerStatus(enable);
    }
    int32_t GetLoudspeakerStatus(bool* enabled) const override
    {
        if (record("GetLoudspeakerStatus")) return -1;
        return real_->GetLoudspeakerStatus(enabled);
    }
    int32_t EnableBuiltInAEC(bool enable) override
    {
        if (record("EnableBuiltInAEC")) return -1;
        return real_->EnableBuiltInAEC(enable);
    }
    bool BuiltInAECIsEnabled() const override
    {
        if (record("BuiltInAECIsEnabled")) return false;
        return real_->BuiltInAECIsEnabled();
    }
    // A different registration from RegisterEventObserver, with its own name in calls() and fail.
    int32_t RegisterObserver(VoEHardwareObserver* observer) override
    {
        if (record("RegisterObserver")) return -1;
        return real_->RegisterObserver(observer);
    }
    int32_t DeregisterObserver() override
    {
        if (record("DeregisterObserver")) return -1;
        return real_->DeregisterObserver();
    }


private:
    // Notes the call and says whether it must fail. The name is added before the lookup, so failed
    // calls are listed too. The match is exact, including case. It is const because the const
    // queries use it. The lock ends on return, before the real module is called, so a slow or
    // re-entrant real call does not hold up other threads here. Names therefore stand in the order
    // calls arrived, not the order they finished.
    bool record(const char* name) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(name);
        return fail.count(name) != 0;
    }

    // Declared before real_ so that the fake framework is in place when the module is created, and
    // still there when the destructor releases it: members are built in this order and destroyed
    // in reverse, after the destructor's body.
    adm::FakeZezAudio zez_;
    // Held through the single reference taken in the constructor.
    AudioDeviceModule* real_;
    // Guards calls_, which engine threads and the test thread both use. Mutable, as is the list,
    // so that const queries can be noted.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
    // Atomic because it is changed and read without mutex_.
    std::atomic<int> refs_{0};
};

} // namespace wexo::test::voe
