// Media connections: numbered handles (elements of kind 1) on a media session of the ARC
// session's client, with seven byte streams and the reliable channel 7, over which the streams
// can be carried behind a one-byte stream index.
//
// Threads: the Arc_Mc* functions run on the caller's thread under the environment lock; calls
// into the media session that send, connect or close are made once it is released. The
// listeners run on the media session's threads, read the connection under the lock and call
// the caller's callbacks after releasing it, so a callback may call the Arc_Mc* functions.
#pragma once

#include <list>

#include "Common/Common.h"
#include "arc/Client/Client/MediaSession.h"
#include "arc/Client/arc.h"

// Makes the media sessions of new connections (tests give a double); null restores
// Client::MediaSession::create.
using ArcMediaSessionMaker = Common::Handle<Client::MediaSession> (*)(const Common::Handle<Client::Client>& client,
                                                                      const Common::Handle<Client::MediaListener>& l);
void Arc_McSetSessionMaker(ArcMediaSessionMaker maker);

class ArcMediaListener : public Client::MediaListener {
public:
    explicit ArcMediaListener(uint32_t id) : _id(id) {}
    void onConnectResult(bool ok, const Common::StrSet& set, const Common::StrStrMap& props) override;
    void onConnReadyResult(bool ok, const Common::String& host, int port, const Common::StrStrMap& props) override;
    void onConnClose(const Common::String& reason) override;

private:
    uint32_t _id;
};

class ArcStreamListener : public Client::StreamListener, public Client::FileListener, public Client::RealListener {
public:
    ArcStreamListener(uint32_t id, unsigned char index);
    void onRecvData(unsigned char streamId, Common::Stream& data) override;
    void onSendData(long long offset, Common::Stream& data) override;
    void onRecvData(long long offset, Common::Stream& data) override;
    void onConnectionClosed() override;
    void onRecvData(Common::Stream& data) override;
    void onStreamReset(int value) override;
    void onSendWantKbps(int kbps) override;
    // Keeps a copy of file data until onSendData hands it out.
    void sendFileData(const unsigned char* data, int len);

private:
    void deliver(unsigned char index, const unsigned char* data, int len);
    // The slot as it is now, read under the environment lock; false when the connection went.
    bool readSlot(unsigned char index, const char* noEnv, const char* noMc, ST_ARC_MC_SLOT& slot);

    Common::RecMutex _lock;
    uint32_t _id;
    unsigned char _index;
    std::list<Common::Stream> _chunks;
    long long _offset = 0;
};

// The C++ side of a connection element.
struct ArcMcObjs {
    Common::Handle<Client::MediaSession> session;
    Common::Handle<ArcMediaListener> listener;
    Common::Handle<ArcStreamListener> rudp;
};
