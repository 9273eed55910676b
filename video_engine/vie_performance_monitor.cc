#include "video_engine/vie_performance_monitor.h"

#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/vie_defines.h"

namespace ruvedor {

ViEPerformanceMonitor::ViEPerformanceMonitor(int engine_id)
    : engine_id_(engine_id),
      pointer_cs_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel)),
      monitor_event_(EventWrapper::Create(kViELockLabel))
{
}

ViEPerformanceMonitor::~ViEPerformanceMonitor() { Terminate(); }

int ViEPerformanceMonitor::Init(ViEBaseObserver* vie_base_observer)
{
    const int trace_id = ViEId(engine_id_);
    Trace::Add(kTraceInfo, kTraceVideo, trace_id, "%s", "Init");
    CriticalSectionScoped lock(*pointer_cs_);
    if (!vie_base_observer || vie_base_observer_) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Bad input argument or observer already set", __func__);
        return -1;
    }
    cpu_.reset(CpuWrapper::CreateCpu());
    if (!cpu_) {
        Trace::Add(kTraceWarning, kTraceVideo, trace_id, "%s: Not supported", __func__);
        return 0;
    }
    vie_base_observer_ = vie_base_observer;
    return 0;
}

void ViEPerformanceMonitor::Terminate()
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s", "Terminate");
    CriticalSectionScoped lock(*pointer_cs_);
    if (!vie_base_observer_)
        return;
    cpu_.reset();
    vie_base_observer_ = nullptr;
    if (monitor_event_)
        monitor_event_->StopTimer();
}

bool ViEPerformanceMonitor::ViEBaseObserverRegistered()
{
    CriticalSectionScoped lock(*pointer_cs_);
    return vie_base_observer_ != nullptr;
}

void ViEPerformanceMonitor::UpdateParameters(int a, int b, int c)
{
    if (ViEBaseObserver* observer = vie_base_observer_)
        observer->CurrentCpuLoad(a + b, c);
}

} // namespace ruvedor
