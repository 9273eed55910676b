// VoENetEqStats of the voice engine object, on the engine's shared data.
#pragma once

#include "voice_engine/main/interface/voe_neteq_stats.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoENetEqStatsImpl : public VoENetEqStats, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;
    int GetNetworkStatistics(int channel, NetworkStatistics& stats) override;

protected:
    VoENetEqStatsImpl();
    ~VoENetEqStatsImpl() override;
};

} // namespace ruvedor
