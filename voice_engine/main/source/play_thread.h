// A play thread of bridged voice channels: every 10 ms it moves the decoded
// playout audio of each connected pair's first channel into the second
// channel's send path at 8 kHz mono, and the other way round, and traces
// the pair's traffic every statistics period.
//
// Threads: its own worker ("PlayThread", priority 4) paced by a 10 ms
// periodic event; ConnectChannel and DisconnectChannel from API threads
// under the engine's API lock. The pairs lock serialises the map against a
// tick, so a pair removed is never served afterwards: the caller may delete
// its channels once DisconnectChannel has returned.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace ruvedor {
namespace voe {
class Channel;
class ChannelManager;
} // namespace voe

class PlayThreadImpl {
public:
    // Without `startThread` no worker runs: the owner calls ServePairs.
    PlayThreadImpl(int32_t threadIndex, uint32_t instanceId, voe::ChannelManager* channelManager,
                   bool startThread = true);
    ~PlayThreadImpl();

    // Maps `first` to `second` (an existing entry of `first` is replaced); 0.
    int32_t ConnectChannel(voe::Channel* first, voe::Channel* second);
    // Removes the entry of `first`, when present; 0.
    int32_t DisconnectChannel(voe::Channel* first, voe::Channel* second);
    // Whether the worker runs (false when it could not be made or started).
    bool Running() const { return _thread != nullptr; }
    // One tick's work on the pairs, as the worker does it after each timer
    // event; for benchmarks and tests that drive the bridge themselves.
    void ServePairs();

    enum { kMaxChannels = 32 };

private:
    static bool PlayThreadFunc(void* object);
    bool PlayThreadProcess();
    void TraceStatistics(voe::Channel* channel, const char* which);
    int32_t TraceId() const;

    const uint32_t _instanceId;
    const int32_t _threadIndex;
    ThreadWrapper* _thread = nullptr;
    EventWrapper* _timerEvent = nullptr;
    std::unique_ptr<CriticalSectionWrapper> _pairsCritSect;
    std::map<voe::Channel*, voe::Channel*> _pairs;
    int32_t _tickCount = 0;
    const int32_t _statisticsPeriod;
};

} // namespace ruvedor
