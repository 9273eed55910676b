// Helpers of the media session's tests: listeners that record what a session reports, and a
// pair of sessions through the local cloud service's media servers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arc/Client/Client/MediaSessionI.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/media/media_servers.h"
#include "tests/support/cloud/media/session_client.h"
#include "tests/support/test_support.h"

namespace mediatest {

using Common::Handle;
using Common::Stream;
using Common::String;
using Common::StrSet;
using Common::StrStrMap;
using wexo::test::waitFor;

inline std::string bytesOf(const Stream& s)
{
    int n = 0;
    const unsigned char* p = s.getData(n, 0);
    return n > 0 ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

inline Stream streamOf(const std::string& s)
{
    Stream out;
    out.putTail(s.data(), static_cast<int>(s.size()));
    return out;
}

class SessionListener : public Client::MediaListener {
public:
    void onConnectResult(bool ok, const StrSet& set, const StrStrMap& props) override
    {
        std::function<void(bool)> hook;
        {
            std::lock_guard<std::mutex> g(mu);
            results.push_back(ok);
            replySet = set;
            replyProps = props;
            hook = onResult;
        }
        if (hook)
            hook(ok);
    }
    void onConnReadyResult(bool ok, const String& h, int p, const StrStrMap&) override
    {
        std::lock_guard<std::mutex> g(mu);
        ready.push_back(ok);
        host = h.c_str();
        port = p;
    }
    void onConnClose(const String& reason) override
    {
        std::lock_guard<std::mutex> g(mu);
        closes.push_back(reason.c_str());
    }
    // The address of the first ready report, when there is one.
    bool readyAt(std::string& h, int& p)
    {
        std::lock_guard<std::mutex> g(mu);
        h = host;
        p = port;
        return !ready.empty() && port > 0;
    }
    std::vector<bool> all()
    {
        std::lock_guard<std::mutex> g(mu);
        return results;
    }
    std::mutex mu;
    std::vector<bool> results, ready;
    std::vector<std::string> closes;
    StrSet replySet;
    StrStrMap replyProps;
    std::string host;
    int port = 0;
    std::function<void(bool)> onResult;
};

// Keeps every payload of every stream id with its count.
class PayloadRecorder : public Client::StreamListener {
public:
    void onRecvData(unsigned char id, Stream& data) override
    {
        std::lock_guard<std::mutex> g(mu);
        ++got[std::string(1, static_cast<char>(id)) + bytesOf(data)];
        ++count;
    }
    int received()
    {
        std::lock_guard<std::mutex> g(mu);
        return count;
    }
    std::mutex mu;
    std::map<std::string, int> got;
    int count = 0;
};

// A session with its client and listener.
struct SessionSide {
    explicit SessionSide(const std::string& name, const Handle<Common::RouterClient>& router = Handle<Common::RouterClient>(),
                         const StrStrMap& configs = StrStrMap())
    {
        client = new cloudtest::SessionClient(name, router, Handle<Common::Application>(), configs);
        listener = new SessionListener;
        session = Client::MediaSession::create(client, listener);
        impl = session.dynamicCast<Client::MediaSessionI>();
    }
    ~SessionSide() { stop(); }
    // Puts a session of the test's own (made over this side's client and listener) in place.
    void replace(const Handle<Client::MediaSessionI>& other)
    {
        session->close();
        other->start();
        session = other.get();
        impl = other;
    }
    void stop()
    {
        if (session)
            session->close();
        if (client)
            client->shutdown();
        session = Handle<Client::MediaSession>();
        impl = Handle<Client::MediaSessionI>();
    }
    Handle<cloudtest::SessionClient> client;
    Handle<SessionListener> listener;
    Handle<Client::MediaSession> session;
    Handle<Client::MediaSessionI> impl;
};

// Common's clock on a fake one that moves by stepMs every periodMs of real time until held.
struct PumpedClock {
    explicit PumpedClock(int periodMs = 2, int stepMs = 2)
    {
        clock.makeCurrent();
        Common::setTickSource(&wexo::test::FakeClock::currentNowMs);
        pump = std::thread([this, periodMs, stepMs] {
            while (!quit.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
                if (!held.load())
                    clock.advanceMs(stepMs);
            }
        });
    }
    ~PumpedClock()
    {
        quit = true;
        pump.join();
        Common::setTickSource(nullptr);
    }
    wexo::test::FakeClock clock;
    std::atomic<bool> quit{false}, held{false};
    std::thread pump;
};

// Sends of one direction of a real-time stream spread at the rate its stream wants: each frame is due its own bytes'
// time at that rate after the one before.
struct Pacer {
    std::chrono::steady_clock::time_point due = std::chrono::steady_clock::now();
    void wait(size_t bytes, int kbps)
    {
        std::this_thread::sleep_until(due);
        due = std::max(due, std::chrono::steady_clock::now()) +
              std::chrono::microseconds(static_cast<long long>(bytes) * 8000 / std::max(kbps, 1));
    }
};

// The service with its media servers on a block of the test's own.
struct MediaBlock {
    MediaBlock()
    {
        block = wexo::test::freeLoopbackBlock(3478);
        cloudtest::CloudConfig c;
        c.mediaBlock = block;
        svc.reset(new cloudtest::CloudService(c));
        started = !block.empty() && svc->start(&why);
    }
    ~MediaBlock() { svc->stop(); }
    cloudtest::MediaServers& m() { return *svc->media(); }
    std::string block, why;
    std::unique_ptr<cloudtest::CloudService> svc;
    bool started = false;
};

// Two sessions of one pairing argument, connected and with their far-end paths open.
struct SessionPair {
    // values: the connect answer's scripted values.
    // prepare: called with each side before it connects.
    explicit SessionPair(const std::string& protocol, bool content = true, const StrStrMap& values = {},
                         bool ticker = true, const std::function<void(SessionSide&)>& prepare = nullptr)
        : a("MediaA"), b("MediaB")
    {
        if (!servers.started)
            return;
        if (prepare) {
            prepare(a);
            prepare(b);
        }
        if (!content || !values.empty())
            servers.m().setConnectReply(values, {}, content);
        const String id = servers.m().endpointId(protocol).c_str();
        if (ticker) {
            a.client->startTicker();
            b.client->startTicker();
        }
        if (!a.session->connect(id, "pair", {}, {}) || !b.session->connect(id, "pair", {}, {})) {
            why = "connect refused";
            return;
        }
        if (!waitFor([&] { return a.listener->all().size() == 1 && b.listener->all().size() == 1; }, 20000)) {
            why = "no connect result";
            return;
        }
        if (!a.listener->all()[0] || !b.listener->all()[0]) {
            why = "connect result false";
            return;
        }
        ok = waitFor([&] {
            auto s = servers.m().sessions();
            int attached = 0;
            for (auto& i : s)
                attached += i.endpoint && i.peer >= 0 && (!content || i.content);
            return attached == 2;
        }, 20000);
        // The far end may send on a path as soon as it took the connect, before the session has
        // its reply: both sessions have to have attached their connections too.
        ok = ok && waitFor([&] {
            return a.impl->serverConnection(false) && b.impl->serverConnection(false) &&
                   (!content || (a.impl->serverConnection(true) && b.impl->serverConnection(true)));
        }, 20000);
        if (!ok)
            why = "far end or sessions not attached";
    }
    ~SessionPair()
    {
        a.stop();
        b.stop();
    }
    MediaBlock servers;
    SessionSide a, b;
    bool ok = false;
    std::string why;
};

} // namespace mediatest
