// VoERTP_RTCP of the voice engine object, on the engine's shared data.
#pragma once

#include "voice_engine/main/interface/voe_rtp_rtcp.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoERTP_RTCPImpl : public VoERTP_RTCP, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;

protected:
    VoERTP_RTCPImpl();
    ~VoERTP_RTCPImpl() override;
};

} // namespace ruvedor
