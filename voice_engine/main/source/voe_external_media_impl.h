// VoEExternalMedia of the voice engine object, on the engine's shared data.
// It keeps no state of its own: the hooks live in the channels and mixers
// that call them.
#pragma once

#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoEExternalMediaImpl : public VoEExternalMedia, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;

    int RegisterExternalMediaProcessing(int channel, ProcessingTypes type, VoEMediaProcess& processObject) override;
    int DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type) override;
    int RegisterAPMDataOutput(void* cookie, APMDataOutputCallback callback) override;
    int DeRegisterAPMDataOutput() override;
    int SetExternalRecordingStatus(bool enable) override;
    int SetExternalPlayoutStatus(bool enable) override;
    int ExternalRecordingInsertData(const int16_t speechData10ms[], int lengthSamples, int samplingFreqHz,
                                    int currentDelayMs) override;
    int ExternalPlayoutGetData(int16_t speechData10ms[], int samplingFreqHz, int& currentDelayMs) override;

protected:
    VoEExternalMediaImpl();
    ~VoEExternalMediaImpl() override;

private:
    // Not initialised: 23026 and false.
    bool CheckInitialized();
    // The scope's channel, or null with 23002 and the message.
    voe::Channel* Locate(voe::ScopedChannel& sc, const char* notFound);
};

} // namespace ruvedor
