#include "video_engine/vie_shared_data.h"

#include <mutex>

#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "system_wrappers/interface/cpu_info.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_input_manager.h"
#include "video_engine/vie_render_manager.h"

namespace ruvedor {

std::atomic<int> ViESharedData::instance_counter_{0};

ViESharedData::ViESharedData()
    : instance_id_(++instance_counter_),
      number_cores_(static_cast<int>(CpuInfo::DetectNumberOfCores())),
      vie_performance_monitor_(instance_id_),
      channel_manager_(std::make_unique<ViEChannelManager>(instance_id_, number_cores_, vie_performance_monitor_)),
      input_manager_(std::make_unique<ViEInputManager>(instance_id_)),
      render_manager_(std::make_unique<ViERenderManager>(instance_id_)),
      module_process_thread_(ProcessThread::CreateProcessThread())
{
    channel_manager_->SetModuleProcessThread(*module_process_thread_);
    input_manager_->SetModuleProcessThread(*module_process_thread_);
    module_process_thread_->Start("VideoProcessModule");
}

ViESharedData::~ViESharedData()
{
    input_manager_.reset();
    channel_manager_.reset();
    render_manager_.reset();
    module_process_thread_->Stop();
    ProcessThread::DestroyProcessThread(module_process_thread_);
}

int ViESharedData::SetInitialized()
{
    // The coding modules find their codec implementations from here on;
    // once per process, as other engines may be encoding already.
    static std::once_flag factories_installed;
    std::call_once(factories_installed, [] { VCMInstallCodecFactories(); });
    initialized_ = true;
    return 0;
}

bool ViESharedData::CheckInitialized(const char* op, int trace_id) const
{
    if (initialized_)
        return true;
    SetLastError(kViENotInitialized);
    Trace::Add(kTraceError, kTraceVideo, trace_id, "%s - ViE instance %d not initialized", op, instance_id_);
    return false;
}

} // namespace ruvedor
