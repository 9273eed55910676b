// Channels that share one bandwidth estimate, with their REMB collector.
//
// Threads: used under the channel manager's id lock only.
#pragma once

#include <memory>
#include <set>

namespace ruvedor {

class ProcessThread;
class ViEChannel;
class ViEEncoder;
class VieRemb;

class ChannelGroup {
public:
    explicit ChannelGroup(ProcessThread* module_process_thread);
    ~ChannelGroup();
    ChannelGroup(const ChannelGroup&) = delete;
    ChannelGroup& operator=(const ChannelGroup&) = delete;

    void AddChannel(int channel_id);
    void RemoveChannel(int channel_id);
    bool HasChannel(int channel_id) const;
    bool Empty() const;

    // REMB sending and receiving of one channel; false for a null channel or
    // when the channel cannot switch REMB on.
    bool SetChannelRembStatus(int channel_id, bool sender, bool receiver, ViEChannel* channel, ViEEncoder* encoder);

private:
    std::unique_ptr<VieRemb> remb_;
    std::set<int> channels_;
};

} // namespace ruvedor
