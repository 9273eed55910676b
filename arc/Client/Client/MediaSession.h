// The media and data session of the login client: up to 256 numbered streams (plain payloads,
// files resumed at an offset, real-time data with a rate range) between this device and the
// service's Endpoint and Content servers (multipath mode), over an overlay connection that the
// Endpoint server assigned (arc mode), or straight to a peer's overlay address (direct mode).
// Made by Client::MediaSession::create with the login client and the creator's listener.
//
// Threads: every operation may be called from any thread. The session has no thread of its own:
// the login client ticks it (onSchd, about every 50 ms); received data arrives on network threads
// and reaches the stream listeners there; replies arrive on RPC threads. Listener calls are made
// with the session's mutex fully released, so a listener may call back into the session.
#pragma once

#include "Common/Common.h"
#include "Common/Rpc.h"

namespace Client {

class Client;

// The creator's listener of a session.
class MediaListener : virtual public Common::Shared {
public:
    // Outcome of connect (once per accepted connect) or directConnect (before it returns).
    virtual void onConnectResult(bool ok, const Common::StrSet& replySet, const Common::StrStrMap& replyProps) = 0;
    // The local overlay listen is ready at host and port.
    virtual void onConnReadyResult(bool, const Common::String&, int, const Common::StrStrMap&) {}
    // The local overlay listen closed.
    virtual void onConnClose(const Common::String&) {}
    ~MediaListener() override {}
};

// Receivers of the three stream kinds.
class StreamListener : virtual public Common::Shared {
public:
    virtual void onRecvData(unsigned char streamId, Common::Stream& data) = 0;
    ~StreamListener() override {}
};

class FileListener : virtual public Common::Shared {
public:
    // Fill data with the file's bytes from offset on (empty: nothing to send now).
    virtual void onSendData(long long offset, Common::Stream& data) = 0;
    virtual void onRecvData(long long offset, Common::Stream& data) = 0;
    virtual void onConnectionClosed() = 0;
    ~FileListener() override {}
};

class RealListener : virtual public Common::Shared {
public:
    virtual void onRecvData(Common::Stream& data) = 0;
    virtual void onStreamReset(int kbps) = 0;
    virtual void onSendWantKbps(int kbps) = 0;
    ~RealListener() override {}
};

// What one stream slot holds.
class MediaStream : virtual public Common::Shared {
public:
    virtual void onRecvData(unsigned char streamId, Common::Stream& data) = 0;
    virtual void closeStream() {}
    virtual void setNetworkChanged() {}
    virtual Common::String getStatistics() { return Common::String(); }
    virtual bool getStatistic(const Common::String&, Common::String&) { return false; }
    ~MediaStream() override {}
};

class MediaSession : virtual public Common::Shared {
public:
    // An empty handle when the client or the listener is missing.
    static Common::Handle<MediaSession> create(const Common::Handle<Client>& client,
                                               const Common::Handle<MediaListener>& listener);

    virtual void close() = 0;
    virtual bool listenLocal() = 0;
    virtual bool getLocalAddr(Common::String& host, int& port) = 0;
    // True when the Endpoint connect was sent; the outcome reaches onConnectResult.
    virtual bool connect(const Common::String& endpointId, const Common::String& connectArg,
                         const Common::StrSet& connectSet, const Common::StrStrMap& connectProps) = 0;
    virtual bool directConnect(const Common::String& host, int port) = 0;
    virtual void stopConnect() = 0;
    virtual bool isDirectConnect() = 0;
    virtual bool openStream(unsigned char streamId, const Common::Handle<StreamListener>& listener) = 0;
    virtual bool sendStream(unsigned char streamId, const Common::Stream& data) = 0;
    virtual bool sendStream(unsigned char streamId, const unsigned char* data, int len) = 0;
    virtual void closeStream(unsigned char streamId) = 0;
    virtual bool openFile(unsigned char streamId, long long offset, const Common::Handle<FileListener>& listener,
                          bool security) = 0;
    virtual long long getFileSendOffset(unsigned char streamId) = 0;
    virtual long long getFileRecvOffset(unsigned char streamId) = 0;
    virtual bool isFileDisconnect(unsigned char streamId) = 0;
    virtual bool sendFileData(unsigned char streamId, const Common::Stream& data) = 0;
    virtual bool sendFileData(unsigned char streamId, const unsigned char* data, int len) = 0;
    virtual void closeFile(unsigned char streamId) = 0;
    virtual bool openReal(unsigned char streamId, int baseKbps, int maxKbps,
                          const Common::Handle<RealListener>& listener, bool security) = 0;
    virtual bool sendRealData(unsigned char streamId, const Common::Stream& data) = 0;
    virtual bool sendRealData(unsigned char streamId, const unsigned char* data, int len) = 0;
    virtual void closeReal(unsigned char streamId) = 0;
    // A setting of an open real-time stream: "FragTimeout" (ms a small message may wait to share
    // a packet with the next, 0 for none) or "SendTicksAt" (the byte offset in each message that
    // gets the ticks it left at, little-endian). False when the stream or the key is unknown.
    virtual bool setRealParam(unsigned char, const Common::String&, const Common::String&) { return false; }
    // An RPC connection carried over slot streamId; empty when the slot is taken.
    virtual Common::Handle<Common::Connection> createConnection(unsigned char streamId) = 0;
    virtual void setConfig(const Common::String& key, const Common::String& value) = 0;
    virtual bool getConfig(const Common::String& key, Common::String& value) = 0;
    virtual bool getStatistic(const Common::String& key, Common::String& value) = 0;
    virtual Common::String getStatistics() = 0;
    virtual Common::String getSenderStatistics(const Common::String& key) = 0;
    ~MediaSession() override {}
};

} // namespace Client
