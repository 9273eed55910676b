// An RPC connection over a message-keeping byte stream ("tcpp", "tlsp", "gmtlsp", "httpp"): RPC
// frames go behind 0xFF 0xFF (scrambled at levels 1 and 2), anything else is out-of-band data.
// Threads: recv only copies the bytes into an urgent event; onConnReady and onConnClose take the
// connection lock; the rest runs in the connection's event processing.
#pragma once

#include "Common/CommonI/ConnectionI.h"
#include "Common/CommonI/StreamFrame.h"

namespace Common {

class StreamConnectionI : public ConnectionI {
public:
    StreamConnectionI(const Handle<ConnectionManagerI>& manager, const String& protocol, bool secure,
                      int compressThreshold, const String& key);
    ~StreamConnectionI() override;

    void recv(const unsigned char* data, int len) override;
    void recv(int a, int b, const unsigned char* data, int len) override;
    void onConnReady() override;
    void onConnClose() override;

    void __onRecvData(const Handle<EventRecvDataI>& event) override;
    bool __onSendFragData(Stream& message) override;
    void __doSchd() override;
    bool setSecurityParam(unsigned sendSeed, unsigned recvSeed, int clearType) override;

    // Tick at construction; 0 once the transport is ready or has delivered data.
    std::atomic<unsigned int> _connectStartTicks;
    StreamFrameCodec _codec;
};

class StreamConnectionICountable : public Countable<StreamConnectionICountable>, public StreamConnectionI {
public:
    using StreamConnectionI::StreamConnectionI;
};

} // namespace Common
