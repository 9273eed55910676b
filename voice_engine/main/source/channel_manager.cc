/*
 * Supplies ChannelManagerBase with the making and deleting of Channel objects and wraps the
 * table's holds in a stack object. A ScopedChannel takes its holds in the constructor, on one id
 * or on a snapshot of the whole table, and gives them back in the destructor, which is what a
 * waiting DestroyChannel sleeps for. LocateChannel turns a scope that found nothing into the
 * engine's last error.
 */
#include "voice_engine/main/source/channel_manager.h"

#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

ChannelManager::ChannelManager(uint32_t instanceId)
    : ChannelManagerBase(VoEId(instanceId, -1)), _instanceId(instanceId)
{
}

ChannelManager::~ChannelManager()
{
    // Before the base goes: DeleteItem is ours.
    DestroyAllItems();
}

bool ChannelManager::CreateChannel(int32_t& channelId) { return CreateItem(channelId); }

int32_t ChannelManager::DestroyChannel(int32_t channelId)
{
    void* deleteChannel = RemoveItem(channelId);
    if (!deleteChannel)
        return -1;
    // The id is already free and the items lock released here, so a slow delete blocks no lookup,
    // and a new channel may take the same id meanwhile.
    DeleteItem(deleteChannel);
    return 0;
}

int32_t ChannelManager::MaxNumOfChannels() const { return MaxNumOfItems(); }

int32_t ChannelManager::NumOfChannels() const { return NumOfItems(); }

void ChannelManager::GetChannelIds(int32_t* channelsArray, int32_t& numOfChannels) const
{
    GetItemIds(channelsArray, numOfChannels);
}

// Called by CreateItem with the items lock held; null makes it put the id back.
void* ChannelManager::NewItem(int32_t itemId)
{
    Channel* channel = nullptr;
    if (Channel::CreateChannel(channel, itemId, _instanceId) == -1)
        return nullptr;
    return channel;
}

void ChannelManager::DeleteItem(void* item) { delete static_cast<Channel*>(item); }

ScopedChannel::ScopedChannel(ChannelManager& chManager)
    : _chManager(chManager), _channelPtr(nullptr), _channelId(-1)
{
    _chManager.GetChannels(_channels);
}

ScopedChannel::ScopedChannel(ChannelManager& chManager, int32_t channelId)
    : _chManager(chManager), _channelPtr(nullptr), _channelId(channelId)
{
    _channelPtr = static_cast<Channel*>(_chManager.GetItem(channelId));
}

ScopedChannel::~ScopedChannel()
{
    // Null after a failed lookup and in a snapshot scope; no hold was taken on _channelId then.
    if (_channelPtr)
        _chManager.ReleaseItem(_channelId);
    while (MapItem* it = _channels.First()) {
        // Release comes before Erase because the id is read from the entry.
        _chManager.ReleaseItem(it->GetId());
        _channels.Erase(it);
    }
}

Channel* ScopedChannel::ChannelPtr() { return _channelPtr; }

Channel* ScopedChannel::GetFirstChannel(void*& iterator) const
{
    MapItem* it = _channels.First();
    iterator = it;
    return it ? static_cast<Channel*>(it->GetItem()) : nullptr;
}

Channel* ScopedChannel::GetNextChannel(void*& iterator) const
{
    // A null iterator stays null, so calling again after the end is harmless.
    MapItem* it = iterator ? _channels.Next(static_cast<MapItem*>(iterator)) : nullptr;
    iterator = it;
    return it ? static_cast<Channel*>(it->GetItem()) : nullptr;
}

Channel* LocateChannel(ScopedChannel& sc, const Statistics& statistics, const char* notFound)
{
    Channel* channel = sc.ChannelPtr();
    if (!channel) {
        if (notFound)
            statistics.SetLastError(VE_CHANNEL_NOT_VALID, kTraceError, notFound);
        else
            statistics.SetLastError(VE_CHANNEL_NOT_VALID, kTraceError);
    }
    return channel;
}

} // namespace voe
} // namespace ruvedor
