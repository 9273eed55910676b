// The voice engine handle and VoEBase, through which an engine is brought
// up and down and its channels are created, addressed and started.
//
// Results: 0 on success, -1 on failure with the code kept as the engine's
// last error (LastError reads and clears it). Sub-interfaces are obtained
// with their GetInterface and given back with Release; an engine is deleted
// with VoiceEngine::Delete once every reference is back.
#pragma once

#include <cstdint>

#include "modules/interface/media_engine_kind.h"

namespace ruvedor {

class AudioDeviceModule;

// The longest receive description: a media line listing every codec of the
// database (19, payload types up to 3 digits), two address lines with an
// address of up to 63 characters, two RTCP attribute lines, an rtpmap and an
// fmtp line per codec and ten extmap lines; rounded up.
enum { kVoEMaxReceiveDescriptionLength = 4096 };
class TraceCallback;

// Jitter-buffer playout mode: given to the coding module with 1 and 2 swapped.
enum NetEqModes { kNetEqDefault = 0, kNetEqStreaming = 1, kNetEqFax = 2 };
enum NetEqBgnModes { kBgnOn = 0, kBgnFade = 1, kBgnOff = 2 };
enum OnHoldModes { kHoldSendAndPlay = 0, kHoldSendOnly = 1, kHoldPlayOnly = 2 };

// Told about runtime errors and warnings (codes of the engine's error table)
// and about receive discontinuities; channel -1 for engine-wide events.
class VoiceEngineObserver {
public:
    virtual void CallbackOnError(int channel, int errCode) = 0;
    virtual void AudioRecvDiscontinuity(int channel, int rate) { (void)channel, (void)rate; }

protected:
    virtual ~VoiceEngineObserver() {}
};

class VoiceEngine : public MediaEngineHandle {
public:
    // A new engine; creation does not fail.
    static VoiceEngine* Create();
    // False for a null engine and while a sub-interface reference is held
    // (unless ignoreRefCounters); on success the engine is gone and the
    // pointer null.
    static bool Delete(VoiceEngine*& voiceEngine, bool ignoreRefCounters = false);
    // The static build tag.
    static const char* GetVersion();

protected:
    VoiceEngine() : MediaEngineHandle(MediaEngineKind::kVoice) {}
    ~VoiceEngine() override {}
};

class VoEBase {
public:
    static VoEBase* GetInterface(VoiceEngine* voiceEngine);

    virtual int Release() = 0;

    virtual int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) = 0;
    // 0 also when none is registered (last error 23088 then).
    virtual int DeRegisterVoiceEngineObserver() = 0;

    // Attaches the given device module, or creates one when null.
    virtual int Init(AudioDeviceModule* external_adm = nullptr) = 0;
    virtual int Terminate() = 0;
    virtual int MaxNumOfChannels() = 0;
    // The new channel's id (1..32, lowest free first) or -1.
    virtual int CreateChannel() = 0;
    virtual int DeleteChannel(int channel) = 0;

    virtual int ConnectChannel(int channel1, int channel2, int dtmf1, int dtmf2) = 0;
    virtual int DisconnectChannel(int channel1, int channel2) = 0;
    virtual int SetMaxChannelsPerThread(int channels) = 0;
    // Not available: -1 without an error code.
    virtual int RegisterGeneralProcessObserver(int channel, int param1, int param2, int param3, bool flag1,
                                               bool flag2, bool flag3) = 0;
    virtual int DeRegisterGeneralProcessObserver(int channel, bool transmitSide, bool outputSide) = 0;

    // RTCPport -1 (or 0) means RTP port + 1.
    virtual int SetLocalReceiver(int channel, int port, int RTCPport = -1, const char ipAddr[64] = nullptr,
                                 const char multiCastAddr[64] = nullptr) = 0;
    virtual int GetLocalReceiver(int channel, int& port, int& RTCPport, char ipAddr[64]) = 0;
    virtual int SetSendDestination(int channel, int port, const char ipaddr[64], int sourcePort = -1,
                                   int RTCPport = -1) = 0;
    virtual int GetSendDestination(int channel, int& port, char ipAddr[64], int& sourcePort, int& RTCPport) = 0;
    virtual int StartReceive(int channel) = 0;
    // rtpOnly: refuse RTP but keep RTCP and the sockets.
    virtual int StopReceive(int channel, bool rtpOnly = false) = 0;
    virtual int StartPlayout(int channel) = 0;
    virtual int StopPlayout(int channel) = 0;
    virtual int StartSend(int channel) = 0;
    virtual int StopSend(int channel) = 0;

    // Writes "VoiceEngine 4.1.0\nBuild: <build>\n" with its NUL, 49 bytes in
    // all: the buffer must hold them.
    virtual int GetVersion(char version[1024]) = 0;
    virtual int LastError() = 0;

    virtual int SetOnHoldStatus(int channel, bool enable, OnHoldModes mode = kHoldSendAndPlay) = 0;
    virtual int GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode) = 0;
    virtual int SetPlayoutMixedChannelStatus(int channel, bool mixedEncode) = 0;
    virtual int SetNetEQPlayoutMode(int channel, NetEqModes mode) = 0;
    virtual int GetNetEQPlayoutMode(int channel, NetEqModes& mode) = 0;
    virtual int SetNetEQBGNMode(int channel, NetEqBgnModes mode) = 0;
    virtual int GetNetEQBGNMode(int channel, NetEqBgnModes& mode) = 0;
    virtual int SetJitterBuffer(int channel, int delayMs, int packets) = 0;
    virtual int GetJitterBuffer(int channel, int& delayMs, int& packets) = 0;
    virtual int SetSpkAgcGain(int gain) = 0;

    // Process-wide trace settings.
    virtual int SetTraceFilter(unsigned int filter) = 0;
    virtual int SetTraceFile(const char* fileNameUTF8, int addFileCounter = -1, int maxFileCounter = 5,
                             int maxFileSizeKiB = 4000) = 0;
    virtual int SetTraceCallback(TraceCallback* callback) = 0;

    // The channel's receive description (an SDP media section, LF lines)
    // into buffer, which must hold kVoEMaxReceiveDescriptionLength + 1
    // bytes; its length, or -1. Codecs named in reference ("PCMA PCMU/8000")
    // come first, in its order.
    virtual int GetReceiveDescription(int channel, char* buffer, const char* reference) = 0;
    // Sets up sending from the first audio section of the peer's session
    // description: destination, RTCP multiplexing, NACK, header extensions,
    // SSRC and CNAME, codec parameters and the send codec. -1 on failure,
    // with the settings applied before the failing line kept.
    virtual int SetSendDescription(int channel, const char* description) = 0;
    // The absolute directory of libraries loaded at run time; null empties
    // it. -1 (and empty) for a relative path or one too long for the
    // library's name within 1024 bytes.
    virtual int SetLibDir(const char* dir) = 0;

protected:
    VoEBase() {}
    virtual ~VoEBase() {}
};

} // namespace ruvedor
