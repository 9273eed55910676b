// The engine's voice channels by id, and scoped access to them.
//
// A ScopedChannel lives on the stack of the operation that uses a channel:
// while it exists the channel it found (or every channel of its snapshot)
// cannot be deleted; DestroyChannel waits for it. A thread must not delete
// a channel it holds through a ScopedChannel: DestroyChannel refuses that
// with -1.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/map_wrapper.h"
#include "voice_engine/main/source/channel_manager_base.h"

namespace ruvedor {
namespace voe {

class Channel;
class ScopedChannel;
class Statistics;

class ChannelManager : private ChannelManagerBase {
    friend class ScopedChannel;

public:
    explicit ChannelManager(uint32_t instanceId);
    ~ChannelManager() override;

    bool CreateChannel(int32_t& channelId);
    // 0, or -1 when no channel has the id or the calling thread holds it.
    int32_t DestroyChannel(int32_t channelId);

    int32_t MaxNumOfChannels() const;
    int32_t NumOfChannels() const;
    void GetChannelIds(int32_t* channelsArray, int32_t& numOfChannels) const;

protected:
    void* NewItem(int32_t itemId) override;
    void DeleteItem(void* item) override;

private:
    uint32_t _instanceId;
};

class ScopedChannel {
public:
    // A snapshot of every channel, walked with GetFirstChannel/GetNextChannel.
    explicit ScopedChannel(ChannelManager& chManager);
    // The channel with that id, or null.
    ScopedChannel(ChannelManager& chManager, int32_t channelId);
    ~ScopedChannel();
    ScopedChannel(const ScopedChannel&) = delete;
    ScopedChannel& operator=(const ScopedChannel&) = delete;

    Channel* ChannelPtr();
    // Ascending ids; null at the end.
    Channel* GetFirstChannel(void*& iterator) const;
    Channel* GetNextChannel(void*& iterator) const;

private:
    ChannelManager& _chManager;
    Channel* _channelPtr;
    int32_t _channelId;
    MapWrapper _channels;
};

// The channel a scope found, or null with 23002 in the engine's last error,
// traced with `notFound` when given: every sub-interface's channel lookup.
Channel* LocateChannel(ScopedChannel& sc, const Statistics& statistics, const char* notFound);

} // namespace voe
} // namespace ruvedor
