// The channel manager of one engine. Channels are not made here yet: the
// scoped lookups find nothing.
//
// Threads: as every manager, its read-write lock before its map lock; users
// of a looked-up channel hold a ViEChannelManagerScoped.
#pragma once

#include "video_engine/vie_manager_base.h"

namespace ruvedor {

class ProcessThread;
class ViEChannel;
class ViEEncoder;
class ViEPerformanceMonitor;
class VoiceEngine;

class ViEChannelManager : public ViEManagerBase {
    friend class ViEChannelManagerScoped;

public:
    ViEChannelManager(int engine_id, int number_of_cores, ViEPerformanceMonitor& vie_performance_monitor);
    ~ViEChannelManager();

    void SetModuleProcessThread(ProcessThread& module_process_thread);
    // The voice engine set with ViEBase::SetVoiceEngine, or null.
    VoiceEngine* GetVoiceEngine() const { return voice_engine_; }

private:
    const int engine_id_;
    const int number_of_cores_;
    ViEPerformanceMonitor& vie_performance_monitor_;
    ProcessThread* module_process_thread_ = nullptr;
    VoiceEngine* voice_engine_ = nullptr;
};

class ViEChannelManagerScoped : public ViEManagerScopedBase {
public:
    explicit ViEChannelManagerScoped(const ViEChannelManager& vie_channel_manager);
    // The channel, or null.
    ViEChannel* Channel(int vie_channel_id) const;
    // The encoder that feeds the channel, or null.
    ViEEncoder* Encoder(int vie_channel_id) const;
};

} // namespace ruvedor
