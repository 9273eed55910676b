#include "voice_engine/main/source/play_thread.h"

#include "modules/interface/module_common_types.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/audio_frame_operations.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {

PlayThreadImpl::PlayThreadImpl(int32_t threadIndex, uint32_t instanceId, voe::ChannelManager* /*channelManager: the pairs hold their channels*/,
                               bool startThread)
    : _instanceId(instanceId),
      _threadIndex(threadIndex),
      _pairsCritSect(CriticalSectionWrapper::CreateCriticalSection()),
      _statisticsPeriod((kMaxChannels + 499) / kMaxChannels * kMaxChannels)
{
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "PlayThreadImpl created:%d", _threadIndex);
    if (!startThread)
        return;
    ThreadWrapper* thread = ThreadWrapper::CreateThread(PlayThreadFunc, this, kHighestPriority, "PlayThread");
    if (!thread) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: could not create play thread", "PlayThreadImpl");
        return;
    }
    _timerEvent = EventWrapper::Create();
    if (!_timerEvent) {
        delete thread;
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s failed to allocate event", "PlayThreadImpl");
        return;
    }
    unsigned int threadId = 0;
    if (!thread->Start(threadId)) {
        delete _timerEvent;
        _timerEvent = nullptr;
        delete thread;
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: could not start play thread", "PlayThreadImpl");
        return;
    }
    _thread = thread;
    _timerEvent->StartTimer(true, 10);
}

PlayThreadImpl::~PlayThreadImpl()
{
    if (_thread) {
        _thread->SetNotAlive();
        _timerEvent->StopTimer();
        _timerEvent->Set();
        if (_thread->Stop()) {
            delete _thread;
            delete _timerEvent;
        } else {
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "PlayThreadImpl() can't stop play thread");
        }
    }
    CriticalSectionScoped cs(_pairsCritSect.get());
    _pairs.clear();
}

int32_t PlayThreadImpl::TraceId() const { return VoEId(_instanceId, _threadIndex); }

int32_t PlayThreadImpl::ConnectChannel(voe::Channel* first, voe::Channel* second)
{
    CriticalSectionScoped cs(_pairsCritSect.get());
    _pairs[first] = second;
    return 0;
}

int32_t PlayThreadImpl::DisconnectChannel(voe::Channel* first, voe::Channel*)
{
    CriticalSectionScoped cs(_pairsCritSect.get());
    _pairs.erase(first);
    return 0;
}

bool PlayThreadImpl::PlayThreadFunc(void* object) { return static_cast<PlayThreadImpl*>(object)->PlayThreadProcess(); }

bool PlayThreadImpl::PlayThreadProcess()
{
    switch (_timerEvent->Wait(500)) {
    case kEventError:
        return false;
    case kEventTimeout:
        return true;
    default:
        break;
    }
    ServePairs();
    return true;
}

namespace {

// The decoded playout audio of `from`, 10 ms at 8 kHz mono, sent on `to`.
void Bridge(voe::Channel* from, voe::Channel* to, uint32_t instanceId)
{
    AudioFrame frame;
    frame.sample_rate_hz_ = 8000;
    frame.num_channels_ = 1;
    frame.id_ = -1;
    if (from->GetAudioFrame(static_cast<int32_t>(instanceId), frame) != 0)
        return;
    if (frame.samples_per_channel_ > 5760 || frame.num_channels_ < 1 || frame.num_channels_ > 2)
        return;
    to->Demultiplex(frame);
    to->EncodeAndSend(true, true);
}

} // namespace

void PlayThreadImpl::ServePairs()
{
    CriticalSectionScoped cs(_pairsCritSect.get());
    ++_tickCount;
    for (const auto& [first, second] : _pairs) {
        Bridge(first, second, _instanceId);
        Bridge(second, first, _instanceId);
        if (_tickCount % _statisticsPeriod == first->ChannelId()) {
            TraceStatistics(first, "channel1");
            TraceStatistics(second, "channel2");
        }
    }
}

void PlayThreadImpl::TraceStatistics(voe::Channel* channel, const char* which)
{
    const int32_t id = VoEId(_instanceId, channel->ChannelId());
    uint32_t bytesSent = 0, packetsSent = 0, bytesReceived = 0, packetsReceived = 0;
    if (channel->GetTotalDataCounters(bytesSent, packetsSent, bytesReceived, packetsReceived) == 0)
        Trace::Add(kTraceStateInfo, kTraceVoice, id, "%s:sentBytes:%d,sentPkts:%d,recvBytes:%d,recvPkts:%d", which,
                   bytesSent, packetsSent, bytesReceived, packetsReceived);
    uint16_t fractionLost = 0;
    uint32_t cumulativeLost = 0, averageLost = 0, extendedMax = 0, jitter = 0;
    int32_t rttMs = 0;
    if (channel->GetReceivedRtcpStatistics(fractionLost, cumulativeLost, averageLost, extendedMax, jitter, rttMs) == 0)
        Trace::Add(kTraceStateInfo, kTraceVoice, id, "%s:fracLoss:%d,totalLost:%d,avgLoss:%d,jitter:%d,rtt:%d",
                   which, fractionLost, cumulativeLost, averageLost, jitter, rttMs);
}

} // namespace ruvedor
