// A client of the media servers for their tests and benchmarks: its own application, the
// generated Endpoint, P2pEndpoint and Content proxies, and a multipath selector (true, true) of
// its own driver over the two connections, as a media session sets them up; it serves the
// "Client" object (the generated P2pEndpoint skeleton) on its Endpoint connection and keeps
// every payload it receives. Not the media session: only what the servers' checks need.
//
// Threads: a ticker thread runs the driver every 10 ms; data arrive on network threads; the
// operations may be called from any thread (one mutex guards the records).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/Application.h"
#include "arc/Client/Content/ContentPubAgent.h"
#include "arc/Client/Endpoint/EndpointPubAgent.h"
#include "arc/Client/Mpath/Mpath.h"

namespace cloudtest {

class MediaClient : public Mpath::MpathListener, public Common::DataReceiver, public Endpoint::P2pEndpointServer {
public:
    explicit MediaClient(const std::string& name);
    ~MediaClient() override;

    // The Endpoint connect with `arg` (waits for the answer); then, when the answer names
    // "out.directContent", the Content connect with the answer's set. False, with why, when a call
    // failed or answered false (`ok`, `results`, `values` and `reason` keep the Endpoint answer).
    bool connect(const std::string& endpointId, const std::string& arg, std::string* why = nullptr,
                 const Common::StrSet& names = {}, const Common::StrStrMap& params = {});
    // The Endpoint answer.
    bool ok = false;
    Common::StrSet results;
    Common::StrStrMap values;
    std::string reason;
    bool contentConnected = false;

    // Sends a payload on the selector: 0, or -1 as the selector's sendData.
    int send(unsigned char streamId, const Common::Stream& data);
    // Payloads received (their bytes, each with its count) and their number.
    std::map<std::string, int> payloads();
    int received();
    // A switch of the selector ("Mpath.Path2.Mute", "1").
    void selectorConfig(const std::string& key, const std::string& value);

    // p2pSync through the Endpoint agent; waits. False on a failed call.
    bool p2pSync(const Endpoint::P2pHost& host, bool& result, Endpoint::P2pHost& peer, std::string* reason = nullptr);
    // What the "Client" object answers, and the hosts the service relayed to it.
    void setP2pAnswer(bool result, const Endpoint::P2pHost& host);
    std::vector<Endpoint::P2pHost> synced();

    // Releases the Endpoint (or Content) connection, as a lost network would.
    void dropConnection(bool content);
    // "reconnect.Endpoint.Endpoint" (or "reconnect.ContentDirect.Content") on a new connection of
    // the agent; the connection is then attached and its paths opened again. False, with why.
    bool reconnect(bool content, std::string* why = nullptr);

    // Releases the session ("release.Endpoint.Endpoint") and closes everything.
    void close();

    using Common::DataReceiver::onRecvData;
    // Mpath::MpathListener
    void onSendPacket(Mpath::MpathPacket& head, Common::Stream& data) override;
    void onRecvData(int path, unsigned char streamId, Common::Stream& data) override;
    // Common::DataReceiver
    void onRecvData(const Common::Handle<Common::Connection>&, Common::Stream& data) override;
    // Endpoint::P2pEndpointServer
    void p2pSync_begin(const Common::Handle<Common::ServerCall>& call, const Endpoint::P2pHost& host) override;

    Common::Handle<Common::Application> app;
    Common::Handle<Common::ObjectAgent> endpointAgent, contentAgent;

private:
    // Takes the agent's connection: data receiver, "Client" object, paths.
    bool attach(bool content);
    std::string _endpointId;
    std::mutex _mu;
    Common::Handle<Common::Connection> _econn, _cconn;
    Common::Handle<Mpath::MpathDriver> _driver;
    Common::Handle<Mpath::MpathSelector> _sel;
    std::map<std::string, int> _payloads;
    int _received = 0;
    bool _answerOk = true;
    Endpoint::P2pHost _answerHost;
    std::vector<Endpoint::P2pHost> _synced;
    std::thread _ticker;
    std::atomic<bool> _quit{false};
    bool _closed = false;
};

} // namespace cloudtest
