#include "tests/support/cloud/media/media_client.h"

#include <chrono>

#include "Common/CommonI/ApplicationI.h"
#include "tests/support/cloud/mirror_support.h"

namespace cloudtest {

using namespace Common;

namespace {

std::string protocolOf(const Handle<Connection>& c)
{
    Handle<NetSender> s = c ? c->getActiveSender() : Handle<NetSender>();
    return s ? std::string(s->protocol().c_str()) : std::string();
}

std::string bytesOf(const Stream& s)
{
    int n = 0;
    const unsigned char* p = s.getData(n, 0);
    return n > 0 ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

} // namespace

MediaClient::MediaClient(const std::string& name)
{
    app = Application::create(name.c_str(), "", Handle<NetDriver>(), StrStrMap());
    if (app)
        app->activate();
    _driver = Mpath::MpathDriver::create();
    _ticker = std::thread([this] {
        while (!_quit.load()) {
            _driver->schd();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

MediaClient::~MediaClient()
{
    _quit = true;
    if (_ticker.joinable())
        _ticker.join();
}

bool MediaClient::connect(const std::string& endpointId, const std::string& arg, std::string* why,
                          const StrSet& names, const StrStrMap& params)
{
    auto failWith = [&](const std::string& w) {
        if (why)
            *why = w;
        return false;
    };
    if (!app)
        return failWith("no application");
    _endpointId = endpointId;
    endpointAgent = app->createAgent(endpointId.c_str(), false);
    if (!endpointAgent)
        return failWith("no agent for " + endpointId);
    endpointAgent->setConnCache(false);
    endpointAgent->setRqstTimeout(10);
    Handle<Waiter> w = new Waiter;
    ::Endpoint::EndpointAgent(endpointAgent).connect_begin(w.get(), arg.c_str(), names, params);
    if (!w->wait(1, 20000))
        return failWith("no connect answer");
    ok = ::Endpoint::EndpointAgent::connect_end(w->rslt(), w->reply(), results, values);
    reason = lastReason();
    if (!ok)
        return failWith("connect: " + reason);
    {
        std::lock_guard<std::mutex> g(_mu);
        _sel = _driver->createSelector(this, true, true);
    }
    if (!attach(false))
        return failWith("no Endpoint connection");
    auto content = values.find("out.directContent");
    if (content == values.end())
        return true;
    contentAgent = app->createAgent(content->second, false);
    if (!contentAgent)
        return failWith("no agent for " + std::string(content->second.c_str()));
    contentAgent->setConnCache(false);
    contentAgent->setRqstTimeout(10);
    Handle<Waiter> wc = new Waiter;
    Content::ContentDirectAgent(contentAgent).connect_begin(wc.get(), endpointId.c_str(), results);
    if (!wc->wait(1, 20000))
        return failWith("no Content connect answer");
    if (!Content::ContentDirectAgent::connect_end(wc->rslt(), wc->reply()))
        return failWith("Content connect: " + lastReason());
    if (!attach(true))
        return failWith("no Content connection");
    contentConnected = true;
    return true;
}

bool MediaClient::attach(bool content)
{
    Handle<ObjectAgent> agent = content ? contentAgent : endpointAgent;
    Handle<Connection> c = agent ? agent->getConnection() : Handle<Connection>();
    Handle<Mpath::MpathSelector> s;
    {
        std::lock_guard<std::mutex> g(_mu);
        s = _sel;
        (content ? _cconn : _econn) = c;
    }
    if (!c || !s)
        return false;
    if (!content)
        c->addServer("Client", this);
    c->setDataReceiver(this, false);
    const String proto = protocolOf(c).c_str();
    if (content) {
        s->openPath(Mpath::PathContent, proto);
    } else {
        s->openPath(Mpath::PathEndpoint, proto);
        auto p2p = values.find("out.p2p");
        if (p2p != values.end() && p2p->second == "1")
            s->openPath(Mpath::PathEndpoint2, proto);
    }
    return true;
}

void MediaClient::dropConnection(bool content)
{
    Handle<Connection> c;
    {
        std::lock_guard<std::mutex> g(_mu);
        c = content ? _cconn : _econn;
        (content ? _cconn : _econn) = Handle<Connection>();
    }
    if (c)
        c->release("dropped by the test");
}

bool MediaClient::reconnect(bool content, std::string* why)
{
    auto failWith = [&](const std::string& w) {
        if (why)
            *why = w;
        return false;
    };
    Handle<Waiter> w = new Waiter;
    if (content) {
        if (!contentAgent)
            return failWith("no Content agent");
        Content::ContentDirectAgent(contentAgent).reconnect_begin(w.get(), _endpointId.c_str());
    } else {
        if (!endpointAgent)
            return failWith("no Endpoint agent");
        ::Endpoint::EndpointAgent(endpointAgent).reconnect_begin(w.get());
    }
    if (!w->wait(1, 20000))
        return failWith("no reconnect answer");
    const bool ok = content ? Content::ContentDirectAgent::reconnect_end(w->rslt(), w->reply())
                            : ::Endpoint::EndpointAgent::reconnect_end(w->rslt(), w->reply());
    if (!ok)
        return failWith("reconnect: " + lastReason());
    return attach(content) || failWith("no connection after the reconnect");
}

int MediaClient::send(unsigned char streamId, const Stream& data)
{
    Handle<Mpath::MpathSelector> s;
    {
        std::lock_guard<std::mutex> g(_mu);
        s = _sel;
    }
    Stream copy = data;
    return s ? s->sendData(streamId, copy) : -1;
}

std::map<std::string, int> MediaClient::payloads()
{
    std::lock_guard<std::mutex> g(_mu);
    return _payloads;
}

int MediaClient::received()
{
    std::lock_guard<std::mutex> g(_mu);
    return _received;
}

void MediaClient::selectorConfig(const std::string& key, const std::string& value)
{
    Handle<Mpath::MpathSelector> s;
    {
        std::lock_guard<std::mutex> g(_mu);
        s = _sel;
    }
    if (s)
        s->setConfig(key.c_str(), value.c_str());
}

bool MediaClient::p2pSync(const ::Endpoint::P2pHost& host, bool& result, ::Endpoint::P2pHost& peer, std::string* why)
{
    if (!endpointAgent)
        return false;
    Handle<Waiter> w = new Waiter;
    ::Endpoint::P2pEndpointAgent(endpointAgent).p2pSync_begin(w.get(), host);
    if (!w->wait(1, 20000))
        return false;
    result = ::Endpoint::P2pEndpointAgent::p2pSync_end(w->rslt(), w->reply(), peer);
    if (why)
        *why = lastReason();
    return (w->rslt() >> 16) == 0;
}

void MediaClient::setP2pAnswer(bool result, const ::Endpoint::P2pHost& host)
{
    std::lock_guard<std::mutex> g(_mu);
    _answerOk = result;
    _answerHost = host;
}

std::vector<::Endpoint::P2pHost> MediaClient::synced()
{
    std::lock_guard<std::mutex> g(_mu);
    return _synced;
}

void MediaClient::close()
{
    Handle<Mpath::MpathSelector> s;
    Handle<Connection> e, c;
    {
        std::lock_guard<std::mutex> g(_mu);
        if (_closed)
            return;
        _closed = true;
        s = _sel;
        e = _econn;
        c = _cconn;
        _sel = Handle<Mpath::MpathSelector>();
        _econn = _cconn = Handle<Connection>();
    }
    if (endpointAgent && e) {
        ::Endpoint::EndpointAgent(endpointAgent).release_begin(Handle<AgentAsync>(), ::Endpoint::EndpointStatistics());
    }
    if (s)
        s->close();
    for (const Handle<Connection>& x : {e, c}) {
        if (!x)
            continue;
        x->setDataReceiver(Handle<DataReceiver>(), false);
        x->removeServer("Client");
    }
    _quit = true;
    if (_ticker.joinable())
        _ticker.join();
    endpointAgent = contentAgent = Handle<ObjectAgent>();
    if (Handle<ApplicationI> a = app.dynamicCast<ApplicationI>())
        a->shutdown();
    app = Handle<Application>();
}

void MediaClient::onSendPacket(Mpath::MpathPacket& head, Stream& data)
{
    head.encodeHead(data);
    Handle<Connection> c;
    {
        std::lock_guard<std::mutex> g(_mu);
        c = head._path == Mpath::PathContent ? _cconn : head._path == Mpath::PathP2p ? Handle<Connection>() : _econn;
    }
    if (c)
        c->sendData(data);
}

void MediaClient::onRecvData(int, unsigned char streamId, Stream& data)
{
    std::string key(1, static_cast<char>(streamId));
    key += bytesOf(data);
    std::lock_guard<std::mutex> g(_mu);
    ++_payloads[key];
    ++_received;
}

void MediaClient::onRecvData(const Handle<Connection>&, Stream& data)
{
    Handle<Mpath::MpathSelector> s;
    {
        std::lock_guard<std::mutex> g(_mu);
        s = _sel;
    }
    Mpath::MpathPacket head(data);
    if (s && head.valid())
        s->recvPacket(head, data);
}

void MediaClient::p2pSync_begin(const Handle<ServerCall>& call, const ::Endpoint::P2pHost& host)
{
    bool ok;
    ::Endpoint::P2pHost answer;
    {
        std::lock_guard<std::mutex> g(_mu);
        _synced.push_back(host);
        ok = _answerOk;
        answer = _answerHost;
    }
    p2pSync_end(call, ok, answer);
}

} // namespace cloudtest
