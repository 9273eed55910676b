// VoEAudioProcessing: speech enhancement of the microphone path (noise
// suppression, gain control, echo cancellation AEC or AECM, typing
// detection, debug recordings), each channel's receive-side processing and
// the channel's local conference flag.
//
// Operations return 0 on success and -1 on failure with the engine's last
// error set; they need VoEBase::Init unless stated.
#pragma once

#include <cstdint>

namespace ruvedor {

class VoiceEngine;
class OutStream;

// Mode enumerations have a fixed underlying type: values from callers
// outside the range stay defined and are refused or mapped.

// Noise suppression: 0 keeps the current level.
enum NsModes : int {
    kNsUnchanged = 0,
    kNsDefault = 1,
    kNsConference = 2,
    kNsLowSuppression = 3,
    kNsModerateSuppression = 4,
    kNsHighSuppression = 5,
    kNsVeryHighSuppression = 6
};

// Gain control: 0 keeps the current mode; adaptive analog is refused here.
enum AgcModes : int {
    kAgcUnchanged = 0,
    kAgcDefault = 1,
    kAgcAdaptiveAnalog = 2,
    kAgcAdaptiveDigital = 3,
    kAgcFixedDigital = 4
};

// Echo control: 0 the family last chosen; 4 the mobile canceller; the
// others the full canceller with a variant.
enum EcModes : int {
    kEcUnchanged = 0,
    kEcDefault = 1,
    kEcConference = 2,
    kEcAec = 3,
    kEcAecm = 4,
    kEcSndcardIndependent = 5,
    kEcDelayLogging = 6,
    kEcAes = 7,
    kEcOutside = 8
};

// Routing modes of the mobile canceller.
enum AecmModes : int {
    kAecmQuietEarpieceOrHeadset = 0,
    kAecmEarpiece = 1,
    kAecmLoudEarpiece = 2,
    kAecmSpeakerphone = 3,
    kAecmLoudSpeakerphone = 4
};

struct AgcConfig {
    uint16_t targetLeveldBOv;
    uint16_t digitalCompressionGaindB;
    bool limiterEnable;
};

// Told with the channel and the new decision (1 voice, 0 none) whenever a
// channel's received voice activity changes.
class VoERxVadCallback {
public:
    virtual void OnRxVad(int channel, int vadDecision) = 0;

protected:
    virtual ~VoERxVadCallback() {}
};

class VoEAudioProcessing {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoEAudioProcessing* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

    virtual int SetNsStatus(bool enable, NsModes mode = kNsUnchanged) = 0;
    virtual int GetNsStatus(bool& enabled, NsModes& mode) = 0;
    virtual int GetNoiseLevel(float& noiseLevel, float& snr) = 0;
    virtual int SetAgcStatus(bool enable, AgcModes mode = kAgcUnchanged) = 0;
    virtual int GetAgcStatus(bool& enabled, AgcModes& mode) = 0;
    virtual int SetAgcConfig(AgcConfig config) = 0;
    virtual int GetAgcConfig(AgcConfig& config) = 0;
    virtual int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) = 0;
    virtual int GetEcStatus(bool& enabled, EcModes& mode) = 0;
    virtual int SetEcInitSuppMode(int mode) = 0;
    virtual int SetEcSelfCancellationMode(int mode) = 0;
    virtual int SetEcSingletalkSuppMode(int mode) = 0;
    virtual int SetEcNlpSuppLevel(int level) = 0;
    virtual void SetDelayOffsetMs(int offset) = 0;
    virtual int DelayOffsetMs() = 0;
    virtual int SetAecmMode(AecmModes mode = kAecmSpeakerphone, bool enableCNG = true) = 0;
    virtual int GetAecmMode(AecmModes& mode, bool& enabledCNG) = 0;
    virtual int SetRxNsStatus(int channel, bool enable, NsModes mode = kNsUnchanged) = 0;
    virtual int GetRxNsStatus(int channel, bool& enabled, NsModes& mode) = 0;
    virtual int SetRxAgcStatus(int channel, bool enable, AgcModes mode = kAgcUnchanged) = 0;
    virtual int GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) = 0;
    virtual int SetRxAgcConfig(int channel, AgcConfig config) = 0;
    virtual int GetRxAgcConfig(int channel, AgcConfig& config) = 0;
    virtual int RegisterRxVadObserver(int channel, VoERxVadCallback& observer) = 0;
    virtual int DeRegisterRxVadObserver(int channel) = 0;
    // 1 voice, 0 none, -1 on failure.
    virtual int VoiceActivityIndicator(int channel) = 0;
    virtual int SetEcMetricsStatus(bool enable) = 0;
    virtual int GetEcMetricsStatus(bool& enabled) = 0;
    virtual int GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) = 0;
    virtual int GetEcDelayMetrics(int& delayMedian, int& delayStd) = 0;
    virtual int StartDebugRecording(const char* fileNameUTF8) = 0;
    virtual int StopDebugRecording() = 0;
    virtual int SetTypingDetectionStatus(bool enable) = 0;
    virtual int GetTypingDetectionStatus(bool& enabled) = 0;
    // No Init needed.
    virtual int SetConfStatus(int channel, bool enable) = 0;
    virtual int GetConfStatus(int channel, bool& enabled) = 0;
    virtual int StartAecRecording(OutStream& stream) = 0;
    virtual int StopAecRecording() = 0;
    // No Init needed.
    virtual int SetExtApmStatus(bool enable) = 0;
    virtual int GetExtApmStatus(bool& enabled) = 0;

protected:
    VoEAudioProcessing() {}
    virtual ~VoEAudioProcessing() {}
};

} // namespace ruvedor
