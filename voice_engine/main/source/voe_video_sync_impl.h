// VoEVideoSync of the voice engine object. Unlike the other parts it is not
// built on the shared data but given a pointer to it.
#pragma once

#include "voice_engine/main/interface/voe_video_sync.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoEVideoSyncImpl : public VoEVideoSync, public voe::RefCount {
public:
    int Release() override;
    int GetPlayoutBufferSize(int& bufferMs) override;
    int SetMinimumPlayoutDelay(int channel, int delayMs) override;
    int GetDelayEstimate(int channel, int& delayMs) override;
    int SetInitTimestamp(int channel, unsigned int timestamp) override;
    int SetInitSequenceNumber(int channel, short sequenceNumber) override;
    int GetPlayoutTimestamp(int channel, unsigned int& timestamp) override;
    int GetRtpRtcp(int channel, RtpRtcp*& rtpRtcpModule) override;

protected:
    explicit VoEVideoSyncImpl(voe::SharedData* shared);
    ~VoEVideoSyncImpl() override;

private:
    // Initialised and found, else null with 23026 or 23002.
    voe::Channel* Find(voe::ScopedChannel& sc, const char* notFound);
    int32_t TraceIdEngine() const;

    voe::SharedData* _shared;
};

} // namespace ruvedor
