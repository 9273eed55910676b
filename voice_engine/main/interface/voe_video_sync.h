// VoEVideoSync: Playout timing for audio/video synchronisation.
// Obtained from an engine and given back with Release. Results: 0 or -1
// with the engine's last error.
#pragma once

#include <cstdint>

namespace ruvedor {

class VoiceEngine;
class RtpRtcp;

class VoEVideoSync {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoEVideoSync* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;
    virtual int GetPlayoutBufferSize(int& bufferMs) = 0;
    // 0..1000 ms.
    virtual int SetMinimumPlayoutDelay(int channel, int delayMs) = 0;
    // Average arrival-to-playout delay plus the packet interval, in ms.
    virtual int GetDelayEstimate(int channel, int& delayMs) = 0;
    // Not while sending (23038).
    virtual int SetInitTimestamp(int channel, unsigned int timestamp) = 0;
    virtual int SetInitSequenceNumber(int channel, short sequenceNumber) = 0;
    // The RTP timestamp heard now (23233 when not available).
    virtual int GetPlayoutTimestamp(int channel, unsigned int& timestamp) = 0;
    virtual int GetRtpRtcp(int channel, RtpRtcp*& rtpRtcpModule) = 0;

protected:
    VoEVideoSync() {}
    virtual ~VoEVideoSync() {}
};

} // namespace ruvedor
