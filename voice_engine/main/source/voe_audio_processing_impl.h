// VoEAudioProcessing of the voice engine object, on the engine's shared data:
// capture-side settings go to the engine's audio processing module (which
// guards itself), receive-side ones to the named channel.
#pragma once

#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoEAudioProcessingImpl : public VoEAudioProcessing, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;

    int SetNsStatus(bool enable, NsModes mode = kNsUnchanged) override;
    int GetNsStatus(bool& enabled, NsModes& mode) override;
    int GetNoiseLevel(float& noiseLevel, float& snr) override;
    int SetAgcStatus(bool enable, AgcModes mode = kAgcUnchanged) override;
    int GetAgcStatus(bool& enabled, AgcModes& mode) override;
    int SetAgcConfig(AgcConfig config) override;
    int GetAgcConfig(AgcConfig& config) override;
    int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) override;
    int GetEcStatus(bool& enabled, EcModes& mode) override;
    int SetEcInitSuppMode(int mode) override;
    int SetEcSelfCancellationMode(int mode) override;
    int SetEcSingletalkSuppMode(int mode) override;
    int SetEcNlpSuppLevel(int level) override;
    void SetDelayOffsetMs(int offset) override;
    int DelayOffsetMs() override;
    int SetAecmMode(AecmModes mode = kAecmSpeakerphone, bool enableCNG = true) override;
    int GetAecmMode(AecmModes& mode, bool& enabledCNG) override;
    int SetRxNsStatus(int channel, bool enable, NsModes mode = kNsUnchanged) override;
    int GetRxNsStatus(int channel, bool& enabled, NsModes& mode) override;
    int SetRxAgcStatus(int channel, bool enable, AgcModes mode = kAgcUnchanged) override;
    int GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) override;
    int SetRxAgcConfig(int channel, AgcConfig config) override;
    int GetRxAgcConfig(int channel, AgcConfig& config) override;
    int RegisterRxVadObserver(int channel, VoERxVadCallback& observer) override;
    int DeRegisterRxVadObserver(int channel) override;
    int VoiceActivityIndicator(int channel) override;
    int SetEcMetricsStatus(bool enable) override;
    int GetEcMetricsStatus(bool& enabled) override;
    int GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) override;
    int GetEcDelayMetrics(int& delayMedian, int& delayStd) override;
    int StartDebugRecording(const char* fileNameUTF8) override;
    int StopDebugRecording() override;
    int SetTypingDetectionStatus(bool enable) override;
    int GetTypingDetectionStatus(bool& enabled) override;
    int SetConfStatus(int channel, bool enable) override;
    int GetConfStatus(int channel, bool& enabled) override;
    int StartAecRecording(OutStream& stream) override;
    int StopAecRecording() override;
    int SetExtApmStatus(bool enable) override;
    int GetExtApmStatus(bool& enabled) override;

protected:
    VoEAudioProcessingImpl();
    ~VoEAudioProcessingImpl() override;

private:
    // Initialised with a module: true; else 23026.
    bool Ready();
    // An APM refusal: 23097 at `level` with the text, -1.
    int ApmError(const char* text, TraceLevel level = kTraceError);
    voe::Channel* Locate(voe::ScopedChannel& sc, const char* notFound);
    int32_t TraceId() const;

    // The full canceller was chosen last (false: the mobile one).
    bool _isAecMode;
};

} // namespace ruvedor
