// VoENetwork: Network settings: external transport, sockets, packet timeouts.
// Obtained from an engine and given back with Release; its further
// operations arrive with the parts of the engine that serve them.
#pragma once

#include <cstdint>

namespace ruvedor {

class VoiceEngine;

// Told every sample period whether a channel's peer is still heard.
class VoEConnectionObserver {
public:
    virtual void OnPeriodicDeadOrAlive(int channel, bool alive) = 0;

protected:
    virtual ~VoEConnectionObserver() {}
};

class VoENetwork {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoENetwork* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

protected:
    VoENetwork() {}
    virtual ~VoENetwork() {}
};

} // namespace ruvedor
