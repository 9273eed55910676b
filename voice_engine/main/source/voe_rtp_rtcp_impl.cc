#include "voice_engine/main/source/voe_rtp_rtcp_impl.h"

#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoERTP_RTCP* VoERTP_RTCP::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoERTP_RTCPImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoERTP_RTCPImpl::VoERTP_RTCPImpl() {}

VoERTP_RTCPImpl::~VoERTP_RTCPImpl() {}

int VoERTP_RTCPImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoERTP_RTCP::Release()",
                            "VoERTP_RTCP reference counter = %d");
}

} // namespace ruvedor
