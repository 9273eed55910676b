// VoEDtmf of the voice engine object, on the engine's shared data. The two
// feedback flags are read and written under the engine's API lock.
#pragma once

#include "voice_engine/main/interface/voe_dtmf.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoEDtmfImpl : public VoEDtmf, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;

    int SendTelephoneEvent(int channel, int eventCode, bool outOfBand = true, int lengthMs = 160,
                           int attenuationDb = 10) override;
    int SetSendTelephoneEventPayloadType(int channel, unsigned char type) override;
    int GetSendTelephoneEventPayloadType(int channel, unsigned char& type) override;
    int SetDtmfPlayoutStatus(int channel, bool enable) override;
    int GetDtmfPlayoutStatus(int channel, bool& enabled) override;
    int SetDtmfFeedbackStatus(bool enable, bool directFeedback = false) override;
    int GetDtmfFeedbackStatus(bool& enabled, bool& directFeedback) override;
    int PlayDtmfTone(int eventCode, int lengthMs = 200, int attenuationDb = 10) override;
    int StartPlayingDtmfTone(int eventCode, int attenuationDb = 10) override;
    int StopPlayingDtmfTone() override;
    int RegisterTelephoneEventDetection(int channel, TelephoneEventDetectionMethods detectionMethod,
                                        VoETelephoneEventObserver& observer) override;
    int DeRegisterTelephoneEventDetection(int channel) override;
    int GetTelephoneEventDetectionStatus(int channel, bool& enabled,
                                         TelephoneEventDetectionMethods& detectionMethod) override;

protected:
    VoEDtmfImpl();
    ~VoEDtmfImpl() override;

private:
    int32_t TraceIdEngine() const;
    // The initialisation test; false with 23026.
    bool Initialized();
    // The device must be playing out for a local tone (23100 otherwise).
    bool DevicePlaying(const char* notPlaying);

    bool _dtmfFeedback = true;
    bool _dtmfDirectFeedback = false;
};

} // namespace ruvedor
