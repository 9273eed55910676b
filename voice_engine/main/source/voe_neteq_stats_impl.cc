#include "voice_engine/main/source/voe_neteq_stats_impl.h"

#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoENetEqStats* VoENetEqStats::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoENetEqStatsImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoENetEqStatsImpl::VoENetEqStatsImpl() {}

VoENetEqStatsImpl::~VoENetEqStatsImpl() {}

int VoENetEqStatsImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoENetEqStats::Release()",
                            "VoENetEqStats reference counter = %d");
}

} // namespace ruvedor
