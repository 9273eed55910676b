#include "tests/support/cloud/swap_client.h"

#include <openssl/rand.h>

#include <chrono>
#include <vector>

#include "arc/Client/Account/AccountPub1Agent.h"

namespace cloudtest {

using namespace Common;

class SwapClient::Async : public AgentAsync {
public:
    explicit Async(SwapClient* c) : _c(c) {}
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override { _c->onReply(rslt, in); }

private:
    SwapClient* _c;
};

SwapClient::SwapClient(const Handle<ObjectAgent>& entry, const std::string& uid, const std::string& sid)
    : _entry(entry), _uid(uid), _sid(sid)
{
    do
        RAND_bytes(reinterpret_cast<unsigned char*>(&_epoch), sizeof _epoch);
    while (_epoch == 0);
}

SwapClient::~SwapClient() { stop(); }

void SwapClient::serve(Handler handler)
{
    std::lock_guard<std::mutex> g(_mu);
    _handler = std::move(handler);
}

void SwapClient::start()
{
    if (_thread.joinable())
        return;
    _stop = false;
    _thread = std::thread([this] { loop(); });
}

void SwapClient::stop()
{
    _stop = true;
    if (_thread.joinable())
        _thread.join();
    // Replies still on their way find the calls gone.
    std::vector<Done> ended;
    {
        std::lock_guard<std::mutex> g(_mu);
        for (auto& [id, d] : _calls)
            ended.push_back(d);
        _calls.clear();
    }
    for (auto& d : ended)
        if (d)
            d(0x60000, Stream());
    // An exchange in flight still refers to this object.
    for (int i = 0; i < 20000; ++i) {
        {
            std::lock_guard<std::mutex> g(_mu);
            if (_inFlight == 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SwapClient::call(const std::string& oid, const std::string& cmd, const Stream& args, Done done)
{
    std::lock_guard<std::mutex> g(_mu);
    const int id = static_cast<int>(++_nextCall);
    wire::Request r;
    r.command = cmd.c_str();
    r.data = args;
    r.params["id"] = oid.c_str();
    if (_current.requests.empty() && _current.replies.empty())
        _current.start = getCurTicks();
    _current.requests[id] = r;
    _calls[id] = std::move(done);
}

int SwapClient::pending()
{
    std::lock_guard<std::mutex> g(_mu);
    return static_cast<int>(_calls.size());
}

std::string SwapClient::lastFailure()
{
    std::lock_guard<std::mutex> g(_mu);
    return _failure;
}

void SwapClient::loop()
{
    while (!_stop.load()) {
        bool go = false;
        {
            std::lock_guard<std::mutex> g(_mu);
            const unsigned now = getCurTicks();
            const bool fresh = !_current.requests.empty() || !_current.replies.empty();
            if (static_cast<int>(now - _retryAt) >= 0 && (_inFlight == 0 || (fresh && _inFlight < 2 && now - _lastSend >= 20)))
                go = true;
        }
        if (go)
            send();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SwapClient::send()
{
    Account::SwapCalls b;
    {
        std::lock_guard<std::mutex> g(_mu);
        const unsigned now = getCurTicks();
        if (!_current.requests.empty() || !_current.replies.empty()) {
            _packets[_next++] = std::move(_current);
            _current = Packet();
        }
        while (_next - _oldest > 32)
            _packets.erase(_oldest++);
        while (_oldest != _next) {
            auto it = _packets.find(_oldest);
            if (it != _packets.end() && now - it->second.start < 45000)
                break;
            if (it != _packets.end())
                _packets.erase(it);
            ++_oldest;
        }
        b.senderEpoch = static_cast<int>(_epoch);
        b.senderNextId = static_cast<int>(_next);
        b.ackEpoch = static_cast<int>(_serverEpoch);
        b.ackNextId = static_cast<int>(_serverNext);
        b.ackMask = static_cast<int>(_serverMask);
        uint32_t mask = 0;
        for (uint32_t id = _oldest; id != _next; ++id) {
            auto it = _packets.find(id);
            if (it == _packets.end())
                continue;
            mask |= 1u << (_next - 1 - id);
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
        ++_inFlight;
        _lastSend = now;
    }
    ++_exchanges;
    Account::AccountEntryAgent(_entry).swapCalls_begin(new Async(this), _uid.c_str(), _sid.c_str(), b);
}

void SwapClient::onReply(int rslt, const Handle<IputStream>& in)
{
    Account::SwapCalls b;
    StrStrMap out;
    const bool ok = Account::AccountEntryAgent::swapCalls_end(rslt, in, b, out);
    const std::string reason = ok ? std::string() : std::string(ObjectAgent::getLastReason(false).c_str());
    std::vector<std::pair<Done, std::pair<int, Stream>>> results;
    std::vector<std::pair<int, wire::Request>> work;
    Handler handler;
    {
        std::lock_guard<std::mutex> g(_mu);
        --_inFlight;
        if (!ok) {
            ++_failures;
            _failure = reason;
            _retryAt = getCurTicks() + 100;
            return;
        }
        for (int k = 0; k < 32; ++k)
            if (static_cast<uint32_t>(b.ackMask) & (1u << k))
                _packets.erase(static_cast<uint32_t>(b.ackNextId) - 1 - k);
        const uint32_t epoch = b.senderEpoch, next = b.senderNextId, mask = b.senderMask;
        if (epoch == _serverEpoch) {
            int32_t d = static_cast<int32_t>(next - _serverNext);
            if (d >= 0) {
                _serverNext = next;
                _serverMask = d >= 32 ? mask : (_serverMask << d) | mask;
            } else if (d >= -31) {
                _serverMask |= mask << -d;
            }
        } else {
            _serverEpoch = epoch;
            _serverNext = next;
            _serverMask = mask;
            for (uint32_t& w : _window)
                w = 0;
            _base = 0;
            _first = 0;
        }
        for (const auto& [id, r] : b.requests) {
            uint32_t n = static_cast<uint32_t>(id) - _base;
            bool fresh = true;
            if (n >= 4096) {
                if (static_cast<int32_t>(n) < 0) {
                    fresh = false;
                } else {
                    for (uint32_t& w : _window)
                        w = 0;
                    _base = static_cast<uint32_t>(id) - 2016;
                    _first = 0;
                    n = 2016;
                }
            } else {
                while (n > 2047) {
                    _window[_first] = 0;
                    _base += 32;
                    _first = (_first + 1) % 64;
                    n -= 32;
                }
            }
            if (fresh) {
                uint32_t& w = _window[(_first + n / 32) % 64];
                const uint32_t bit = 1u << (n % 32);
                fresh = !(w & bit);
                w |= bit;
            }
            if (!fresh) {
                ++_repeats;
                continue;
            }
            wire::Request q;
            q.command = r.command;
            q.data = r.data;
            q.params = r.params;
            work.emplace_back(id, q);
        }
        for (const auto& [id, r] : b.replies) {
            auto it = _calls.find(id);
            if (it == _calls.end())
                continue;
            results.push_back({it->second, {r.result, r.data}});
            _calls.erase(it);
        }
        handler = _handler;
    }
    for (auto& [id, q] : work) {
        ++_served;
        std::pair<int, Stream> answer = handler ? handler(q.command, q.data) : std::make_pair(0x60000, Stream());
        std::lock_guard<std::mutex> g(_mu);
        if (_current.requests.empty() && _current.replies.empty())
            _current.start = getCurTicks();
        wire::Reply r;
        r.result = answer.first;
        r.data = answer.second;
        _current.replies[id] = r;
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
