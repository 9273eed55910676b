// Relays CPU-load readings of a CPU-usage reader to the observer registered
// with ViEBase::RegisterObserver. Where the platform has no reader (here),
// registering succeeds but the observer is neither stored nor called.
//
// Threads: Init, Terminate and ViEBaseObserverRegistered take the monitor's
// lock; UpdateParameters runs on the reader's thread.
#pragma once

#include <atomic>
#include <memory>

#include "system_wrappers/interface/cpu_wrapper.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"

namespace ruvedor {

class ViEBaseObserver;

class ViEPerformanceMonitor {
public:
    explicit ViEPerformanceMonitor(int engine_id);
    ~ViEPerformanceMonitor();
    ViEPerformanceMonitor(const ViEPerformanceMonitor&) = delete;
    ViEPerformanceMonitor& operator=(const ViEPerformanceMonitor&) = delete;

    // -1 for null or while an observer is set; else 0, also when no reader exists.
    int Init(ViEBaseObserver* vie_base_observer);
    void Terminate();
    bool ViEBaseObserverRegistered();

    // The reader's callbacks.
    void UpdateParameters(int a, int b, int c);
    void CpuOverLoadCallback(int) {}

private:
    const int engine_id_;
    std::unique_ptr<CriticalSectionWrapper> pointer_cs_;
    std::unique_ptr<EventWrapper> monitor_event_;
    std::unique_ptr<CpuWrapper> cpu_;
    std::atomic<ViEBaseObserver*> vie_base_observer_{nullptr};
};

} // namespace ruvedor
