#include "voice_engine/main/source/voe_call_report_impl.h"

#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoECallReportImpl::VoECallReportImpl() {}

VoECallReportImpl::~VoECallReportImpl() {}

int VoECallReportImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoECallReportImpl::Release()",
                            "VoECallReportImpl reference counter = %d", true);
}

} // namespace ruvedor
