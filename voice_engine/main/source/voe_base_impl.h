// VoEBase of the voice engine object: Init and Terminate of the engine, the
// channel table, per-channel sockets and the start and stop of receiving,
// playout and sending, which drive the audio device: it records while a
// channel sends and plays while a channel plays.
//
// Threads: the API lock serialises Init, Terminate, channel creation and
// deletion and the start and stop operations; queries rely on
// voe::ScopedChannel. Observer registration takes the callback lock.
#pragma once

#include <map>
#include <memory>
#include <set>

#include "modules/audio_device/main/interface/audio_device_defines.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/source/play_thread.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoEBaseImpl : public VoEBase,
                    public voe::RefCount,
                    public AudioTransport,
                    public AudioDeviceObserver,
                    public virtual voe::SharedData {
public:
    int Release() override;

    int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) override;
    int DeRegisterVoiceEngineObserver() override;
    int Init(AudioDeviceModule* external_adm = nullptr) override;
    int Terminate() override;
    int MaxNumOfChannels() override;
    int CreateChannel() override;
    int DeleteChannel(int channel) override;
    int ConnectChannel(int channel1, int channel2, int dtmf1, int dtmf2) override;
    int DisconnectChannel(int channel1, int channel2) override;
    int SetMaxChannelsPerThread(int channels) override;
    int RegisterGeneralProcessObserver(int channel, int param1, int param2, int param3, bool flag1, bool flag2,
                                       bool flag3) override;
    int DeRegisterGeneralProcessObserver(int channel, bool transmitSide, bool outputSide) override;
    int SetLocalReceiver(int channel, int port, int RTCPport = -1, const char ipAddr[64] = nullptr,
                         const char multiCastAddr[64] = nullptr) override;
    int GetLocalReceiver(int channel, int& port, int& RTCPport, char ipAddr[64]) override;
    int SetSendDestination(int channel, int port, const char ipaddr[64], int sourcePort = -1,
                           int RTCPport = -1) override;
    int GetSendDestination(int channel, int& port, char ipAddr[64], int& sourcePort, int& RTCPport) override;
    int StartReceive(int channel) override;
    int StopReceive(int channel, bool rtpOnly = false) override;
    int StartPlayout(int channel) override;
    int StopPlayout(int channel) override;
    int StartSend(int channel) override;
    int StopSend(int channel) override;
    int GetVersion(char version[1024]) override;
    int LastError() override;
    int SetOnHoldStatus(int channel, bool enable, OnHoldModes mode = kHoldSendAndPlay) override;
    int GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode) override;
    int SetPlayoutMixedChannelStatus(int channel, bool mixedEncode) override;
    int SetNetEQPlayoutMode(int channel, NetEqModes mode) override;
    int GetNetEQPlayoutMode(int channel, NetEqModes& mode) override;
    int SetNetEQBGNMode(int channel, NetEqBgnModes mode) override;
    int GetNetEQBGNMode(int channel, NetEqBgnModes& mode) override;
    int SetJitterBuffer(int channel, int delayMs, int packets) override;
    int GetJitterBuffer(int channel, int& delayMs, int& packets) override;
    int SetSpkAgcGain(int gain) override;
    int SetTraceFilter(unsigned int filter) override;
    int SetTraceFile(const char* fileNameUTF8, int addFileCounter = -1, int maxFileCounter = 5,
                     int maxFileSizeKiB = 4000) override;
    int SetTraceCallback(TraceCallback* callback) override;
    int GetReceiveDescription(int channel, char* buffer, const char* reference) override;
    int SetSendDescription(int channel, const char* description) override;
    int SetLibDir(const char* dir) override;

    // AudioTransport
    int32_t RecordedDataIsAvailable(const void* audioSamples, const uint32_t nSamples, const uint8_t nBytesPerSample,
                                    const uint8_t nChannels, const uint32_t samplesPerSec,
                                    const uint32_t totalDelayMS, const int32_t clockDrift,
                                    const uint32_t currentMicLevel, uint32_t& newMicLevel) override;
    int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample, const uint8_t nChannels,
                             const uint32_t samplesPerSec, void* audioSamples, uint32_t& nSamplesOut) override;
    // AudioDeviceObserver
    void OnErrorIsReported(const ErrorCode error) override;
    void OnWarningIsReported(const WarningCode warning) override;

protected:
    VoEBaseImpl();
    ~VoEBaseImpl() override;

private:
    int32_t StartPlayout();
    int32_t StopPlayout();
    int32_t StartSend();
    int32_t StopSend();
    int32_t TerminateInternal();
    // Not initialised: 23026 and false.
    bool CheckInitialized();
    // The scope's channel, or null with 23002 (and the message, when given).
    voe::Channel* Locate(voe::ScopedChannel& sc, const char* notFound);
    // Later parts of the engine serve the operation: 23003 and -1.
    int NotSupported(const char* operation);
    int32_t TraceIdEngine() const;

    VoiceEngineObserver* _voiceEngineObserverPtr;
    CriticalSectionWrapper& _callbackCritSect;
    bool _voiceEngineObserver;
    // Microphone levels of the capture callback: the engine's (0..255) and
    // the device's, as last seen.
    uint32_t _oldVoEMicLevel;
    uint32_t _oldMicLevel;
    AudioFrame _audioFrame;
    // Guards the playout-mixed fields and the queue, which keeps the newest
    // playout frames for the playout-mixed channel: a ring made on an API
    // thread, so the audio threads never allocate.
    enum { kMixedFrameQueueSize = 20 };
    CriticalSectionWrapper& _mixedFrameCritSect;
    std::unique_ptr<AudioFrame[]> _mixedFrameQueue;
    int _mixedFrameHead = 0;
    int _mixedFrameCount = 0;
    int32_t _playoutMixedChannel;
    int32_t _playoutMixedEncode;
    std::set<int32_t> _connectedChannels;
    int32_t _channelsPerThread;
    // Channel bridging (voe_base_bridge.cc), under the API lock: each
    // pair's second channel and whether it relays telephone events, by its
    // first channel; the play threads by slot.
    struct BridgedPair {
        int32_t second;
        bool events;
    };
    std::map<int32_t, BridgedPair> _bridgedPairs;
    std::unique_ptr<PlayThreadImpl> _playThreads[PlayThreadImpl::kMaxChannels];
    // Disconnects the pair `channel` belongs to, if any, before the channel
    // goes.
    void DisconnectBridgeOf(int channel);
};

} // namespace ruvedor
