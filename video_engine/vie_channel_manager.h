// The channel manager of one engine: channel ids 1 to 320 (lowest free
// first), the channels and their encoders (a receive-only channel shares
// the encoder of the channel it was made from), the channel groups that
// share REMB, and the link to a voice engine for lip sync.
//
// Threads: creation takes only the id lock; deletion and SetVoiceEngine also
// take the manager's write lock, so a channel never goes while a
// ViEChannelManagerScoped (which holds the read lock) is alive. The id lock
// is never held while channels or encoders are deleted.
#pragma once

#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "video_engine/vie_manager_base.h"

namespace ruvedor {

class ChannelGroup;
class ProcessThread;
class ViEChannel;
class ViEEncoder;
class ViEPerformanceMonitor;
class VoEVideoSync;
class VoiceEngine;

inline constexpr int kViEMaxNumberOfChannels = 320;

class ViEChannelManager : public ViEManagerBase {
    friend class ViEChannelManagerScoped;

public:
    ViEChannelManager(int engine_id, int number_of_cores, ViEPerformanceMonitor& vie_performance_monitor);
    ~ViEChannelManager();

    void SetModuleProcessThread(ProcessThread& module_process_thread);

    // A channel with a new encoder in a new group.
    int CreateChannel(int& channel_id);
    // A channel in the existing channel's group; a send channel gets its own
    // encoder, a receive channel shares the existing channel's.
    int CreateChannel(int& channel_id, int original_channel, bool send_channel);
    int DeleteChannel(int channel_id);

    int SetVoiceEngine(VoiceEngine* voice_engine);
    // The voice engine set with SetVoiceEngine, or null.
    VoiceEngine* GetVoiceEngine();
    int ConnectVoiceChannel(int channel_id, int audio_channel_id);
    int DisconnectVoiceChannel(int channel_id);
    bool SetRembStatus(int channel_id, bool sender, bool receiver);
    int DeRegisterGeneralProcessObserver(int) { return -1; }

private:
    int TraceId() const;
    // Lowest free id, or -1 (traced).
    int GetFreeChannelId();
    void ReturnChannelId(int channel_id);
    bool CreateChannelObject(int channel_id, ViEEncoder* encoder);
    ChannelGroup* FindGroup(int channel_id);
    ViEChannel* ViEChannelPtr(int channel_id);
    ViEEncoder* ViEEncoderPtr(int channel_id);
    bool ChannelUsingViEEncoder(int channel_id);
    void ChannelsUsingViEEncoder(int channel_id, std::list<ViEChannel*>* channels);

    mutable std::recursive_mutex id_lock_;
    const int engine_id_;
    const int number_of_cores_;
    ViEPerformanceMonitor& vie_performance_monitor_;
    std::map<int, ViEChannel*> channel_map_;
    std::vector<bool> free_channel_ids_;
    std::list<ChannelGroup*> channel_groups_;
    std::map<int, ViEEncoder*> vie_encoder_map_;
    VoEVideoSync* voice_sync_interface_ = nullptr;
    VoiceEngine* voice_engine_ = nullptr;
    ProcessThread* module_process_thread_ = nullptr;
};

class ViEChannelManagerScoped : public ViEManagerScopedBase {
public:
    explicit ViEChannelManagerScoped(const ViEChannelManager& vie_channel_manager);
    // The channel, or null (traced).
    ViEChannel* Channel(int vie_channel_id) const;
    // The encoder that feeds the channel, or null.
    ViEEncoder* Encoder(int vie_channel_id) const;
    // Whether another channel shares this channel's encoder.
    bool ChannelUsingViEEncoder(int channel_id) const;
    // Every channel (this one included) fed by this channel's encoder, by id.
    void ChannelsUsingViEEncoder(int channel_id, std::list<ViEChannel*>* channels) const;

private:
    ViEChannelManager& manager() const;
};

} // namespace ruvedor
