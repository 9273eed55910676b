#include "tests/support/cloud/swap_client.h"

#include <openssl/rand.h>

#include <chrono>
#include <vector>

#include "arc/Client/Account/AccountPub1Agent.h"
#include "tests/support/cloud/swap_window.h"

namespace cloudtest {

using namespace Common;

struct SwapClient::State {
    struct Packet {
        std::map<int, wire::Request> requests;
        std::map<int, wire::Reply> replies;
        unsigned start = 0;
    };
    void send();
    void onReply(int rslt, const Handle<IputStream>& in);

    Handle<ObjectAgent> entry;
    std::string uid, sid;
    Handler handler;
    std::mutex mu;
    uint32_t epoch = 0;
    uint32_t next = 0, oldest = 0;
    std::map<uint32_t, Packet> packets;
    Packet current;
    uint32_t serverEpoch = 0, serverNext = 0, serverMask = 0;
    RequestWindow window;
    uint32_t nextCall = 0;
    std::map<int, Done> calls;
    int inFlight = 0;
    unsigned lastSend = 0;
    unsigned retryAt = 0;
    std::string failure;
    std::atomic<int> exchanges{0}, failures{0}, served{0}, repeats{0};
    std::atomic<bool> stop{false};
    std::weak_ptr<State> self;
};

// The reply of one exchange; it keeps the state alive for a reply that comes after stop().
class SwapClient::Async : public AgentAsync {
public:
    explicit Async(std::shared_ptr<State> s) : _s(std::move(s)) {}
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override { _s->onReply(rslt, in); }

private:
    std::shared_ptr<State> _s;
};

SwapClient::SwapClient(const Handle<ObjectAgent>& entry, const std::string& uid, const std::string& sid)
    : _s(std::make_shared<State>())
{
    _s->entry = entry;
    _s->uid = uid;
    _s->sid = sid;
    _s->self = _s;
    do
        RAND_bytes(reinterpret_cast<unsigned char*>(&_s->epoch), sizeof _s->epoch);
    while (_s->epoch == 0);
}

SwapClient::~SwapClient() { stop(); }

void SwapClient::serve(Handler handler)
{
    std::lock_guard<std::mutex> g(_s->mu);
    _s->handler = std::move(handler);
}

void SwapClient::start()
{
    if (_thread.joinable())
        return;
    _s->stop = false;
    _thread = std::thread([this] { loop(); });
}

void SwapClient::stop()
{
    _s->stop = true;
    if (_thread.joinable())
        _thread.join();
    std::vector<Done> ended;
    {
        std::lock_guard<std::mutex> g(_s->mu);
        for (auto& [id, d] : _s->calls)
            ended.push_back(d);
        _s->calls.clear();
        _s->handler = nullptr;
    }
    for (auto& d : ended)
        if (d)
            d(0x60000, Stream());
}

void SwapClient::call(const std::string& oid, const std::string& cmd, const Stream& args, Done done)
{
    std::lock_guard<std::mutex> g(_s->mu);
    const int id = static_cast<int>(++_s->nextCall);
    wire::Request r;
    r.command = cmd.c_str();
    r.data = args;
    r.params["id"] = oid.c_str();
    if (_s->current.requests.empty() && _s->current.replies.empty())
        _s->current.start = getCurTicks();
    _s->current.requests[id] = r;
    _s->calls[id] = std::move(done);
}

int SwapClient::pending()
{
    std::lock_guard<std::mutex> g(_s->mu);
    return static_cast<int>(_s->calls.size());
}

std::string SwapClient::lastFailure()
{
    std::lock_guard<std::mutex> g(_s->mu);
    return _s->failure;
}

int SwapClient::exchanges() const { return _s->exchanges.load(); }
int SwapClient::failures() const { return _s->failures.load(); }
int SwapClient::served() const { return _s->served.load(); }
int SwapClient::repeats() const { return _s->repeats.load(); }

void SwapClient::loop()
{
    while (!_s->stop.load()) {
        bool go = false;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            const unsigned now = getCurTicks();
            const bool fresh = !_s->current.requests.empty() || !_s->current.replies.empty();
            if (static_cast<int>(now - _s->retryAt) >= 0 &&
                (_s->inFlight == 0 || (fresh && _s->inFlight < 2 && now - _s->lastSend >= 20)))
                go = true;
        }
        if (go)
            _s->send();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SwapClient::State::send()
{
    Account::SwapCalls b;
    {
        std::lock_guard<std::mutex> g(mu);
        const unsigned now = getCurTicks();
        if (!current.requests.empty() || !current.replies.empty()) {
            packets[next++] = std::move(current);
            current = Packet();
        }
        while (next - oldest > 32)
            packets.erase(oldest++);
        while (oldest != next) {
            auto it = packets.find(oldest);
            if (it != packets.end() && now - it->second.start < 45000)
                break;
            if (it != packets.end())
                packets.erase(it);
            ++oldest;
        }
        b.senderEpoch = static_cast<int>(epoch);
        b.senderNextId = static_cast<int>(next);
        b.ackEpoch = static_cast<int>(serverEpoch);
        b.ackNextId = static_cast<int>(serverNext);
        b.ackMask = static_cast<int>(serverMask);
        uint32_t mask = 0;
        for (uint32_t id = oldest; id != next; ++id) {
            auto it = packets.find(id);
            if (it == packets.end())
                continue;
            mask |= 1u << (next - 1 - id);
            for (const auto& [k, r] : it->second.requests) {
                Account::Request q;
                q.command = r.command;
                q.data = r.data;
                q.params = r.params;
                b.requests.emplace(k, q);
            }
            for (const auto& [k, r] : it->second.replies)
                b.replies.emplace(k, Account::Reply(r.result, r.data));
        }
        b.senderMask = static_cast<int>(mask);
        ++inFlight;
        lastSend = now;
    }
    ++exchanges;
    Account::AccountEntryAgent(entry).swapCalls_begin(new Async(self.lock()), uid.c_str(), sid.c_str(), b);
}

void SwapClient::State::onReply(int rslt, const Handle<IputStream>& in)
{
    Account::SwapCalls b;
    StrStrMap out;
    const bool ok = Account::AccountEntryAgent::swapCalls_end(rslt, in, b, out);
    const std::string reason = ok ? std::string() : std::string(ObjectAgent::getLastReason(false).c_str());
    std::vector<std::pair<Done, std::pair<int, Stream>>> results;
    std::vector<std::pair<int, wire::Request>> work;
    Handler run;
    {
        std::lock_guard<std::mutex> g(mu);
        --inFlight;
        if (!ok) {
            ++failures;
            failure = reason;
            retryAt = getCurTicks() + 100;
            return;
        }
        for (int k = 0; k < 32; ++k)
            if (static_cast<uint32_t>(b.ackMask) & (1u << k))
                packets.erase(static_cast<uint32_t>(b.ackNextId) - 1 - k);
        const uint32_t epoch = b.senderEpoch, next = b.senderNextId, mask = b.senderMask;
        if (epoch == serverEpoch) {
            int32_t d = static_cast<int32_t>(next - serverNext);
            if (d >= 0) {
                serverNext = next;
                serverMask = d >= 32 ? mask : (serverMask << d) | mask;
            } else if (d >= -31) {
                serverMask |= mask << -d;
            }
        } else {
            serverEpoch = epoch;
            serverNext = next;
            serverMask = mask;
            window.clear();
        }
        for (const auto& [id, r] : b.requests) {
            if (!window.admit(static_cast<uint32_t>(id))) {
                ++repeats;
                continue;
            }
            wire::Request q;
            q.command = r.command;
            q.data = r.data;
            q.params = r.params;
            work.emplace_back(id, q);
        }
        for (const auto& [id, r] : b.replies) {
            auto it = calls.find(id);
            if (it == calls.end())
                continue;
            results.push_back({it->second, {r.result, r.data}});
            calls.erase(it);
        }
        run = handler;
    }
    for (auto& [id, q] : work) {
        ++served;
        std::pair<int, Stream> answer = run ? run(q.command, q.data) : std::make_pair(0x60000, Stream());
        std::lock_guard<std::mutex> g(mu);
        if (current.requests.empty() && current.replies.empty())
            current.start = getCurTicks();
        wire::Reply r;
        r.result = answer.first;
        r.data = answer.second;
        current.replies[id] = r;
    }
    for (auto& [done, res] : results)
        if (done)
            done(res.first, res.second);
}

namespace {

Handle<OputStream> args0()
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(static_cast<short>(1));
    out->write(static_cast<short>(0));
    return out;
}

} // namespace

Stream echoArgs(const std::string& payload)
{
    Handle<OputStream> out = args0();
    out->write(Stream(payload.data(), static_cast<int>(payload.size())));
    return out->save();
}

Stream delayArgs(int ms, const std::string& payload)
{
    Handle<OputStream> out = args0();
    out->write(ms);
    out->write(Stream(payload.data(), static_cast<int>(payload.size())));
    return out->save();
}

Stream failArgs(const std::string& reason)
{
    Handle<OputStream> out = args0();
    out->write(String(reason.c_str()));
    return out->save();
}

bool echoReply(int rslt, const Stream& reply, std::string& payload)
{
    if (rslt != 0)
        return false;
    try {
        Handle<IputStream> in = IputStream::create(reply);
        if (!wire::flag(in))
            return false;
        Stream p = wire::stream(in);
        int n = 0;
        const unsigned char* d = p.getData(n, 0);
        payload = n > 0 ? std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n)) : std::string();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

} // namespace cloudtest
