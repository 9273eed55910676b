// VoECallReport of the voice engine object, on the engine's shared data.
#pragma once

#include "voice_engine/main/interface/voe_call_report.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoECallReportImpl : public VoECallReport, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;

protected:
    VoECallReportImpl();
    ~VoECallReportImpl() override;
};

} // namespace ruvedor
