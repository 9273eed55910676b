// VoECallReport of the voice engine object, on the engine's shared data.
#pragma once

#include "system_wrappers/interface/file_wrapper.h"
#include "voice_engine/main/interface/voe_call_report.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoECallReportImpl : public VoECallReport, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;
    int ResetCallReportStatistics(int channel) override;
    int GetEchoMetricSummary(EchoStatistics& stats) override;
    int GetRoundTripTimeSummary(int channel, StatVal& delaysMs) override;
    int GetDeadOrAliveSummary(int channel, int& numOfDeadDetections, int& numOfAliveDetections) override;
    int WriteReportToFile(const char* fileNameUTF8) override;

protected:
    VoECallReportImpl();
    ~VoECallReportImpl() override;

private:
    int32_t TraceIdEngine() const;
    FileWrapper& _file;
};

} // namespace ruvedor
