// An RPC connection over a datagram sender ("udp", "arc", "varc" and their secure forms): RPC
// frames travel inside a reliable packet stream whose packets go behind 0xFF 0xFF (0xFF 0xFF
// 0xFE when the packet itself begins 0xFE or 0xFF); every other datagram is out-of-band data.
// The stream is made when first needed and dropped on close or when it reports a disconnect
// (4 s without acknowledgement or 12 s without data progress; 30/60 s under loose time-outs).
// Threads: recv and onConnClose run on the driver's threads; recv only copies a stream packet
// into an urgent event, or hands unqueued out-of-band data to the data receiver on that thread.
// onOputData, onStreamReset and onConnClose take the connection lock; the stream calls onSendPkt
// without it. The rest runs in the connection's event processing.
#pragma once

#include "Common/CommonI/ConnectionI.h"

namespace Common {

class DatagramConnectionI : public ConnectionI, public StreamReceiver {
public:
    DatagramConnectionI(const Handle<ConnectionManagerI>& manager, const String& protocol, bool secure,
                        int compressThreshold, const String& key);
    ~DatagramConnectionI() override;

    // The core's hooks.
    void __onRecvData(const Handle<EventRecvDataI>& event) override;
    bool __onSendFragData(Stream& message) override;
    void __doConnect() override;
    void __doClose() override;
    void __doSchd() override;
    bool setSecurityParam(unsigned sendSeed, unsigned recvSeed, int clearType) override;

    // NetReceiver
    void recv(const unsigned char* data, int len) override;
    void recv(int a, int b, const unsigned char* data, int len) override;
    void onConnClose() override;

    // StreamReceiver (message mode: onIputData is never asked for data)
    using ConnectionI::onOputData;
    using ConnectionI::onSendPkt;
    void onIputData(long long offset, Stream& data) override;
    void onOputData(long long offset, Stream& data) override;
    void onSendPkt(Stream& packet) override;
    void onStreamReset(int kbps) override;

    // Makes the reliable stream; false when the driver gives none.
    bool __makeStream();

    // The reliable stream; empty until first needed. Guarded by the connection lock.
    Handle<NetStream> _stream;
};

class DatagramConnectionICountable : public Countable<DatagramConnectionICountable>, public DatagramConnectionI {
public:
    using DatagramConnectionI::DatagramConnectionI;
};

} // namespace Common
