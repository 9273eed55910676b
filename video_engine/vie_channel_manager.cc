#include "video_engine/vie_channel_manager.h"

#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"

namespace ruvedor {

ViEChannelManager::ViEChannelManager(int engine_id, int number_of_cores,
                                     ViEPerformanceMonitor& vie_performance_monitor)
    : engine_id_(engine_id), number_of_cores_(number_of_cores), vie_performance_monitor_(vie_performance_monitor)
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(engine_id_), "%s", "ViEChannelManager::ViEChannelManager");
}

ViEChannelManager::~ViEChannelManager()
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(engine_id_), "%s", "ViEChannelManager Destructor");
    (void)number_of_cores_;
    (void)vie_performance_monitor_;
}

void ViEChannelManager::SetModuleProcessThread(ProcessThread& module_process_thread)
{
    module_process_thread_ = &module_process_thread;
}

ViEChannelManagerScoped::ViEChannelManagerScoped(const ViEChannelManager& vie_channel_manager)
    : ViEManagerScopedBase(vie_channel_manager)
{
}

ViEChannel* ViEChannelManagerScoped::Channel(int) const { return nullptr; }

ViEEncoder* ViEChannelManagerScoped::Encoder(int) const { return nullptr; }

} // namespace ruvedor
