// The call data layer of an RPC connection: bzip2 compression of large bodies, the message type
// byte, fragmentation of long messages, the pending store (messages held while the key exchange
// or the GM-TLS handshake is not done), the GM-TLS carriage of level 3 and reassembly of
// received fragments. A connection derives from ConnectionData and supplies the hooks; every
// member runs with the connection's lock held.
#pragma once

#include "Common/Common.h"
#include "Common/Net.h"
#include "Common/NetI/NetPacket.h"

namespace Common {

// Message types (low bits of the type byte) and flags.
enum DataType {
    DataRequest = 0,
    DataReply = 1,
    DataPing = 2,
    DataFrag = 3,
    DataRelease = 4,
    DataKeyExchange = 5,
    DataKeyTls = 6,
    DataPong = 14,
};
constexpr int DataZipped = 0x10;
constexpr int DataFirstFrag = 0x20;

// Largest request or reply body, and largest message the layer carries.
constexpr int kMaxCallBody = 67107840;
constexpr int kMaxCallMessage = 67108864;

// Replaces the payload by "length(4, big-endian) + bzip2 stream" when that saves more than a
// quarter; false (payload unchanged) otherwise.
bool zipCallData(Stream& payload);
// Restores a compressed payload. 0 on success, -1 for a bad length field, -2 for a bad stream
// (the payload is unchanged on failure). The output grows as it is produced, never beyond the
// announced length.
int unzipCallData(Stream& payload);

class ConnectionData {
public:
    ConnectionData();
    virtual ~ConnectionData() {}

    bool __sendCallData(int type, Stream& payload);
    bool __sendFullData(int type, Stream& payload);
    bool __sendOrStoreData(Stream& message);
    bool __zipData(Stream& payload) { return zipCallData(payload); }
    bool __unzipData(Stream& payload);
    void __recvNetData(Stream& message);
    void __recvFragData(Stream& message);
    bool __checkFragAlive();
    // Sends every held message through the transport, oldest first (end of the key exchange).
    bool __flushPendingData();

    // Hooks of the concrete connection.
    virtual bool __onSendFragData(Stream& message) = 0;
    virtual void __recvCallData(int type, Stream& payload) = 0;
    virtual void __close(const String& reason) = 0;
    virtual String getConnectInfo() = 0;
    // Whether the GM-TLS carriage (level 3) is up: messages then go through _netSsl.
    virtual bool __carrierReady() { return false; }

    // A site tag for close reasons: "/name:number".
    static String siteReason(const char* name, int number);

    int _security = 0;
    int _zipThreshold = 0;
    int _maxDataSize = 65536;
    int _kxState = 0;
    // The GM-TLS engine of level 3.
    Handle<NetSsl> _netSsl;
    NetPacketArray _pendingData;
    unsigned char _fragType = 0;
    int _fragTotal = 0;
    Stream _fragBuffer;
    unsigned int _fragCheckTicks = 0;
    int _fragCheckSize = 0;
};

} // namespace Common
