// Channel bridging of VoEBase: two channels of the engine connected so that
// what one receives is sent on the other, moved by the play threads.
#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voe_base_impl.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {

namespace {

// Receive-side processing off, RTCP on, then receiving, sending and playout.
void PrepareForBridge(voe::Channel& ch)
{
    ch.SetRxAgcStatus(false, static_cast<AgcModes>(0));
    ch.SetRxNsStatus(false, static_cast<NsModes>(0));
    ch.SetRTCPStatus(true);
    ch.StartReceiving();
    ch.StartSend();
    ch.StartPlayout();
}

void BridgeTelephoneEvents(voe::Channel& ch, int payloadType)
{
    CodecInst codec;
    std::memset(&codec, 0, sizeof codec);
    codec.pltype = payloadType;
    std::strcpy(codec.plname, "telephone-event");
    codec.plfreq = 8000;
    codec.pacsize = 240;
    codec.channels = 1;
    ch.SetRecPayloadType(codec);
    ch.SetSendTelephoneEventPayloadType(static_cast<unsigned char>(payloadType));
}

} // namespace

int VoEBaseImpl::SetMaxChannelsPerThread(int channels)
{
    CriticalSectionScoped cs(_apiCritPtr);
    if (channels < 1)
        return -1;
    if (!_connectedChannels.empty()) {
        Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "%s: could not set when active",
                   "SetMaxChannelsPerThread");
        return -2;
    }
    _channelsPerThread = channels;
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetMaxChannelsPerThread:%d", channels);
    return 0;
}

int VoEBaseImpl::ConnectChannel(int channel1, int channel2, int dtmf1, int dtmf2)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "ConnectChannel(channel1=%d,channel2=%d,dtmf1=%d,dtmf2=%d)",
               channel1, channel2, dtmf1, dtmf2);
    CriticalSectionScoped cs(_apiCritPtr);
    if (_connectedChannels.count(channel1) || _connectedChannels.count(channel2)) {
        _engineStatistics.SetLastError(VE_CHANNEL_ALREADY_CONNECTED, kTraceError, "ConnectChannel() already connected");
        return -1;
    }
    voe::ScopedChannel sc1(_channelManager, channel1);
    voe::Channel* ch1 = Locate(sc1, "ConnectChannel() failed to locate 1st channel");
    if (!ch1)
        return -1;
    // The play-thread table has 32 slots: refuse a pair beyond it before
    // anything changes.
    const int slot = channel1 / _channelsPerThread;
    if (slot < 0 || slot >= PlayThreadImpl::kMaxChannels) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                       "ConnectChannel() no play thread for the 1st channel");
        return -1;
    }
    const bool events = dtmf1 > 0 && dtmf2 > 0;
    if (events)
        BridgeTelephoneEvents(*ch1, dtmf1);
    PrepareForBridge(*ch1);

    voe::ScopedChannel sc2(_channelManager, channel2);
    voe::Channel* ch2 = Locate(sc2, "ConnectChannel() failed to locate 2ndchannel");
    if (!ch2)
        return -1;
    if (events) {
        BridgeTelephoneEvents(*ch2, dtmf2);
        // An event received on one leg is sent on the other.
        ch2->RegisterTelephoneEventDetection(kOutOfBand, *ch1);
        ch1->RegisterTelephoneEventDetection(kOutOfBand, *ch2);
    }
    PrepareForBridge(*ch2);

    _connectedChannels.insert(channel1);
    _connectedChannels.insert(channel2);
    _bridgedPairs[channel1] = {channel2, events};
    if (!_playThreads[slot])
        _playThreads[slot] = std::make_unique<PlayThreadImpl>(slot, _instanceId, &_channelManager);
    _playThreads[slot]->ConnectChannel(ch1, ch2);
    return 0;
}

int VoEBaseImpl::DisconnectChannel(int channel1, int channel2)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "DisconnectChannel(channel1=%d,channel2=%d)", channel1,
               channel2);
    CriticalSectionScoped cs(_apiCritPtr);
    // Both looked up before anything changes.
    voe::ScopedChannel sc1(_channelManager, channel1);
    voe::Channel* ch1 = Locate(sc1, "DisconnectChannel() failed to locate 1st channel");
    if (!ch1)
        return -1;
    voe::ScopedChannel sc2(_channelManager, channel2);
    voe::Channel* ch2 = Locate(sc2, "DisconnectChannel() failed to locate 2st channel");
    if (!ch2)
        return -1;
    _connectedChannels.erase(channel1);
    _connectedChannels.erase(channel2);
    const int slot = channel1 / _channelsPerThread;
    if (slot >= 0 && slot < PlayThreadImpl::kMaxChannels && _playThreads[slot])
        _playThreads[slot]->DisconnectChannel(ch1, ch2);
    auto pair = _bridgedPairs.find(channel1);
    if (pair != _bridgedPairs.end()) {
        // Each channel knows the other as its event observer: forget it, so
        // neither calls into a deleted peer.
        if (pair->second.events) {
            ch1->DeRegisterTelephoneEventDetection();
            ch2->DeRegisterTelephoneEventDetection();
        }
        _bridgedPairs.erase(pair);
    }
    for (voe::Channel* ch : {ch1, ch2}) {
        ch->StopReceiving(false);
        ch->StopSend();
        ch->StopPlayout();
    }
    return 0;
}

void VoEBaseImpl::DisconnectBridgeOf(int channel)
{
    for (const auto& [first, pair] : _bridgedPairs) {
        if (first == channel || pair.second == channel) {
            const int32_t channel1 = first, channel2 = pair.second;
            DisconnectChannel(channel1, channel2);  // erases the entry
            return;
        }
    }
}

} // namespace ruvedor
