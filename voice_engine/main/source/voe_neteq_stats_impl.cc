#include "voice_engine/main/source/voe_neteq_stats_impl.h"

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_defines.h"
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

int VoENetEqStatsImpl::GetNetworkStatistics(int channel, NetworkStatistics& stats)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "GetNetworkStatistics(channel=%d, stats=?)",
               channel);
    if (!_engineStatistics.Initialized()) {
        _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
        return -1;
    }
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = voe::LocateChannel(sc, _engineStatistics, "GetNetworkStatistics() failed to locate channel");
    if (!ch)
        return -1;
    if (ch->GetNetworkStatistics(stats) != 0)
        return -1;
    Trace::Add(kTraceStateInfo, kTraceVoice, VoEId(_instanceId, -1),
               "current jitter buffer size %d ms, mean waiting time %d ms", stats.currentBufferSize,
               stats.meanWaitingTimeMs);
    return 0;
}

} // namespace ruvedor
