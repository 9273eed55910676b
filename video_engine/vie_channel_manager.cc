/*
 * Builds channels, wires them to encoders and groups, and takes them apart again. Both ways of
 * creating a channel reserve an id and then go through one common routine, which enters channel
 * and encoder in the maps only after every step has worked. Deletion runs in two phases: the
 * channel is unlinked from maps, group and encoder under the locks, and the objects are freed once
 * the locks are gone. The scoped class at the end passes lookups on to the manager.
 */
#include "video_engine/vie_channel_manager.h"

#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_group.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_encoder.h"
#include "voice_engine/main/interface/voe_video_sync.h"

namespace ruvedor {

using IdLock = std::lock_guard<std::recursive_mutex>;

ViEChannelManager::ViEChannelManager(int engine_id, int number_of_cores,
                                     ViEPerformanceMonitor& vie_performance_monitor)
    : engine_id_(engine_id),
      number_of_cores_(number_of_cores),
      vie_performance_monitor_(vie_performance_monitor),
      free_channel_ids_(kViEMaxNumberOfChannels, true)
{
    Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "ViEChannelManager::ViEChannelManager(engine_id: %d)",
               engine_id);
    (void)vie_performance_monitor_;
}

ViEChannelManager::~ViEChannelManager()
{
    Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "ViEChannelManager Destructor, engine_id: %d", engine_id_);
    // Each round takes the lowest id and lets go of the id lock before DeleteChannel, which takes
    // the write lock first and the id lock second. Keeping the id lock here would turn that order
    // round. The map is asked afresh each time because DeleteChannel erases from it.
    while (true) {
        int id;
        {
            IdLock lock(id_lock_);
            if (channel_map_.empty())
                break;
            id = channel_map_.begin()->first;
        }
        DeleteChannel(id);
    }
    // Released last, since the channels deleted above may have been given this interface.
    if (voice_sync_interface_)
        voice_sync_interface_->Release();
}

int ViEChannelManager::TraceId() const { return ViEId(engine_id_); }

// Must come before the first CreateChannel, which dereferences this pointer for the encoder and
// the channel.
void ViEChannelManager::SetModuleProcessThread(ProcessThread& module_process_thread)
{
    module_process_thread_ = &module_process_thread;
}

int ViEChannelManager::GetFreeChannelId()
{
    // Slot i stands for id i + 1, so slot 0 is id 1 and slot 319 is id 320. With ids 1 and 3 in
    // use the result is 2. The caller holds the id lock, and the slot is taken at once, so a later
    // failure has to give it back with ReturnChannelId.
    for (int i = 0; i < kViEMaxNumberOfChannels; ++i) {
        if (free_channel_ids_[i]) {
            free_channel_ids_[i] = false;
            return i + 1;
        }
    }
    Trace::Add(kTraceError, kTraceVideo, TraceId(), "Max number of channels reached: %d",
               static_cast<int>(channel_map_.size()));
    return -1;
}

void ViEChannelManager::ReturnChannelId(int channel_id)
{
    if (channel_id >= 1 && channel_id <= kViEMaxNumberOfChannels)
        free_channel_ids_[channel_id - 1] = true;
}

// The caller's channel_id is written only on success. The group joins the list last, so a failed
// creation has no list entry to undo.
int ViEChannelManager::CreateChannel(int& channel_id)
{
    IdLock lock(id_lock_);
    const int new_id = GetFreeChannelId();
    if (new_id == -1)
        return -1;
    auto* group = new ChannelGroup(module_process_thread_);
    auto* encoder = new ViEEncoder(engine_id_, new_id, number_of_cores_, *module_process_thread_);
    // On failure the routine has deleted its own channel but not the encoder, which is still owned
    // here.
    if (!CreateChannelObject(new_id, encoder)) {
        delete encoder;
        ReturnChannelId(new_id);
        delete group;
        return -1;
    }
    channel_id = new_id;
    group->AddChannel(new_id);
    channel_groups_.push_back(group);
    return 0;
}

int ViEChannelManager::CreateChannel(int& channel_id, int original_channel, bool send_channel)
{
    IdLock lock(id_lock_);
    ChannelGroup* group = FindGroup(original_channel);
    if (!group)
        return -1;
    const int new_id = GetFreeChannelId();
    if (new_id == -1)
        return -1;
    // A receive channel borrows the encoder pointer of the original channel; only a send channel
    // creates one.
    ViEEncoder* encoder = send_channel
                              ? new ViEEncoder(engine_id_, new_id, number_of_cores_, *module_process_thread_)
                              : ViEEncoderPtr(original_channel);
    if (!encoder || !CreateChannelObject(new_id, encoder)) {
        // A borrowed encoder still feeds the original channel and must survive this failure.
        if (send_channel)
            delete encoder;
        ReturnChannelId(new_id);
        return -1;
    }
    channel_id = new_id;
    group->AddChannel(new_id);
    return 0;
}

int ViEChannelManager::DeleteChannel(int channel_id)
{
    ViEChannel* channel = nullptr;
    ViEEncoder* encoder_to_delete = nullptr;
    {
        // The write lock waits until no scoped object holds the read lock, and is taken before the
        // id lock, in the same order as in SetVoiceEngine.
        ViEManagerWriteScoped write(*this);
        IdLock lock(id_lock_);
        auto it = channel_map_.find(channel_id);
        if (it == channel_map_.end()) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s Channel doesn't exist: %d", __FUNCTION__, channel_id);
            return -1;
        }
        channel = it->second;
        channel_map_.erase(it);
        // The channel lets go of the encoder's RTP module while that encoder still exists; the
        // encoder may be deleted below.
        channel->DeregisterSendRtpRtcpModule();
        channel->DeRegisterDecoderStateObserver();
        // The id can't be handed out again before the id lock is released, and by then its group
        // and encoder entries are gone too.
        ReturnChannelId(channel_id);

        ViEEncoder* encoder = vie_encoder_map_[channel_id];
        ChannelGroup* group = FindGroup(channel_id);
        if (group) {
            // Both roles go off while channel and encoder are alive, so that the collector drops
            // their modules before either is freed.
            group->SetChannelRembStatus(channel_id, false, false, channel, encoder);
            group->RemoveChannel(channel_id);
            if (group->Empty()) {
                channel_groups_.remove(group);
                delete group;
            }
        }
        // The channel's own entry must still be in the encoder map, as the test compares the
        // others with it. If channel 2 borrows the encoder of channel 1, deleting 1 keeps the
        // encoder for 2, and deleting 2 afterwards frees it.
        if (ChannelUsingViEEncoder(channel_id)) {
            Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s ViEEncoder removed from map for channel %d, not deleted",
                       __FUNCTION__, channel_id);
        } else {
            Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s ViEEncoder deleted for channel %d", __FUNCTION__,
                       channel_id);
            encoder_to_delete = encoder;
            if (encoder)
                encoder->StopEncodeThread();
        }
        vie_encoder_map_.erase(channel_id);
    }
    // Freed with both locks released. For a shared encoder the pointer is null and the delete does
    // nothing.
    delete encoder_to_delete;
    delete channel;
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s Channel %d deleted", __FUNCTION__, channel_id);
    return 0;
}

// Links a new channel to the encoder's send module and current codec. Each failure undoes what was
// done so far and frees the channel, but never the encoder: the caller knows whether it is new or
// borrowed.
bool ViEChannelManager::CreateChannelObject(int channel_id, ViEEncoder* encoder)
{
    auto* channel = new ViEChannel(channel_id, engine_id_, static_cast<uint32_t>(number_of_cores_),
                                   *module_process_thread_);
    if (channel->Init() != 0) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_, channel_id), "%s could not init channel",
                   __FUNCTION__);
        delete channel;
        return false;
    }
    if (channel->RegisterSendRtpRtcpModule(*encoder->SendRtpRtcpModule()) != 0) {
        delete channel;
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_, channel_id), "%s: Could not register RTP module",
                   __FUNCTION__);
        return false;
    }
    VideoCodec codec{};
    if (encoder->GetEncoder(codec) != 0 || channel->SetSendCodec(codec, true) != 0) {
        // From here on the module is registered, so it must be taken out before the channel goes.
        channel->DeregisterSendRtpRtcpModule();
        delete channel;
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_, channel_id), "%s: Could not SetSendCodec",
                   __FUNCTION__);
        return false;
    }
    // A receive channel runs on an encoder owned by another channel, so its own sending is
    // stopped.
    if (channel_id != encoder->Owner())
        channel->StopSend();
    channel_map_[channel_id] = channel;
    vie_encoder_map_[channel_id] = encoder;
    return true;
}

// Callers already hold the id lock, which is recursive. The group stays valid only while they keep
// it, because DeleteChannel frees a group that has become empty.
ChannelGroup* ViEChannelManager::FindGroup(int channel_id)
{
    IdLock lock(id_lock_);
    for (ChannelGroup* group : channel_groups_)
        if (group->HasChannel(channel_id))
            return group;
    return nullptr;
}

// The lock covers the lookup only. The pointer stays valid as long as the caller holds either the
// id lock or the manager's read lock, since DeleteChannel needs both before it can unlink a
// channel.
ViEChannel* ViEChannelManager::ViEChannelPtr(int channel_id)
{
    IdLock lock(id_lock_);
    auto it = channel_map_.find(channel_id);
    if (it == channel_map_.end()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s Channel doesn't exist: %d", "ViEChannelPtr", channel_id);
        return nullptr;
    }
    return it->second;
}

ViEEncoder* ViEChannelManager::ViEEncoderPtr(int channel_id)
{
    IdLock lock(id_lock_);
    auto it = vie_encoder_map_.find(channel_id);
    return it == vie_encoder_map_.end() ? nullptr : it->second;
}

// Sharing is found by comparing encoder pointers over the whole map. An unknown id counts as not
// shared.
bool ViEChannelManager::ChannelUsingViEEncoder(int channel_id)
{
    IdLock lock(id_lock_);
    auto it = vie_encoder_map_.find(channel_id);
    if (it == vie_encoder_map_.end())
        return false;
    for (auto& [id, encoder] : vie_encoder_map_)
        if (id != channel_id && encoder == it->second)
            return true;
    return false;
}

// Appends to the caller's list without clearing it; an unknown id adds nothing.
void ViEChannelManager::ChannelsUsingViEEncoder(int channel_id, std::list<ViEChannel*>* channels)
{
    IdLock lock(id_lock_);
    auto it = vie_encoder_map_.find(channel_id);
    if (it == vie_encoder_map_.end())
        return;
    for (auto& [id, encoder] : vie_encoder_map_) {
        if (encoder != it->second)
            continue;
        auto channel = channel_map_.find(id);
        if (channel != channel_map_.end())
            channels->push_back(channel->second);
    }
}

int ViEChannelManager::SetVoiceEngine(VoiceEngine* voice_engine)
{
    ViEManagerWriteScoped write(*this);
    IdLock lock(id_lock_);
    VoEVideoSync* sync = nullptr;
    if (voice_engine) {
        // The new interface is fetched before anything changes, so a failure leaves the old engine
        // in use.
        sync = VoEVideoSync::GetInterface(voice_engine);
        if (!sync) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s Can't get audio sync interface from VoiceEngine.",
                       __FUNCTION__);
            return -1;
        }
    }
    // Every channel moves to the new interface, or to null, before the old one is released, so
    // none keeps the released pointer. Audio channel -1 drops existing pairings; they need
    // ConnectVoiceChannel again.
    for (auto& [id, channel] : channel_map_)
        channel->SetVoiceChannel(-1, sync);
    if (voice_sync_interface_)
        voice_sync_interface_->Release();
    voice_sync_interface_ = sync;
    voice_engine_ = voice_engine;
    return 0;
}

VoiceEngine* ViEChannelManager::GetVoiceEngine()
{
    IdLock lock(id_lock_);
    return voice_engine_;
}

int ViEChannelManager::ConnectVoiceChannel(int channel_id, int audio_channel_id)
{
    IdLock lock(id_lock_);
    if (!voice_sync_interface_) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_, channel_id), "No VoE set");
        return -1;
    }
    ViEChannel* channel = ViEChannelPtr(channel_id);
    if (!channel)
        return -1;
    return channel->SetVoiceChannel(audio_channel_id, voice_sync_interface_);
}

int ViEChannelManager::DisconnectVoiceChannel(int channel_id)
{
    IdLock lock(id_lock_);
    ViEChannel* channel = ViEChannelPtr(channel_id);
    if (!channel)
        return -1;
    channel->SetVoiceChannel(-1, nullptr);
    return 0;
}

bool ViEChannelManager::SetRembStatus(int channel_id, bool sender, bool receiver)
{
    IdLock lock(id_lock_);
    ChannelGroup* group = FindGroup(channel_id);
    if (!group)
        return false;
    ViEChannel* channel = ViEChannelPtr(channel_id);
    // A null channel makes this call return false; a null encoder only skips the send module.
    return group->SetChannelRembStatus(channel_id, sender, receiver, channel, ViEEncoderPtr(channel_id));
}

ViEChannelManagerScoped::ViEChannelManagerScoped(const ViEChannelManager& vie_channel_manager)
    : ViEManagerScopedBase(vie_channel_manager)
{
}

// The base class keeps a const reference, while the lookups are not const. The downcast holds
// because the constructor accepts nothing but a ViEChannelManager.
ViEChannelManager& ViEChannelManagerScoped::manager() const
{
    return const_cast<ViEChannelManager&>(static_cast<const ViEChannelManager&>(*vie_manager_));
}

// Use the pointer only while this scoped object lives: its read lock is what holds off deletion.
ViEChannel* ViEChannelManagerScoped::Channel(int vie_channel_id) const
{
    return manager().ViEChannelPtr(vie_channel_id);
}

ViEEncoder* ViEChannelManagerScoped::Encoder(int vie_channel_id) const
{
    return manager().ViEEncoderPtr(vie_channel_id);
}

bool ViEChannelManagerScoped::ChannelUsingViEEncoder(int channel_id) const
{
    return manager().ChannelUsingViEEncoder(channel_id);
}

void ViEChannelManagerScoped::ChannelsUsingViEEncoder(int channel_id, std::list<ViEChannel*>* channels) const
{
    manager().ChannelsUsingViEEncoder(channel_id, channels);
}

} // namespace ruvedor
