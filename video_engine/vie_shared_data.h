// The data one engine's sub-interfaces share: instance id, managers, the
// performance monitor, the module process thread "VideoProcessModule" and
// the last error.
//
// Threads: built and destroyed with the engine; the last error may be set
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "video_engine/vie_performance_monitor.h"

namespace ruvedor {

class ProcessThread;
class ViEChannelManager;
class ViEInputManager;
class ViERenderManager;

class ViESharedData {
public:
    ViESharedData();
    ~ViESharedData();
    ViESharedData(const ViESharedData&) = delete;
    ViESharedData& operator=(const ViESharedData&) = delete;

    bool Initialized() const { return initialized_; }
    int SetInitialized();
    // False before Init, with 21000 and the trace "<op> - ViE instance <id>
    // not initialized" under `trace_id`.
    bool CheckInitialized(const char* op, int trace_id) const;
    void SetLastError(int error) const { last_error_ = error; }
    // The last error, reset to 0.
    int LastErrorInternal() const { return last_error_.exchange(0); }
    int NumberOfCores() const { return number_cores_; }
    int instance_id() const { return instance_id_; }

    ViEPerformanceMonitor* vie_performance_monitor() { return &vie_performance_monitor_; }
    ViEChannelManager* channel_manager() { return channel_manager_.get(); }
    ViEInputManager* input_manager() { return input_manager_.get(); }
    ViERenderManager* render_manager() { return render_manager_.get(); }

private:
    static std::atomic<int> instance_counter_;

    const int instance_id_;
    std::atomic<bool> initialized_{false};
    const int number_cores_;
    ViEPerformanceMonitor vie_performance_monitor_;
    std::unique_ptr<ViEChannelManager> channel_manager_;
    std::unique_ptr<ViEInputManager> input_manager_;
    std::unique_ptr<ViERenderManager> render_manager_;
    ProcessThread* module_process_thread_;
    mutable std::atomic<int> last_error_{0};
};

} // namespace ruvedor
