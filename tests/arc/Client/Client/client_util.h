// Helpers of the login client's tests: a listener that records what the client reports, a
// scheduler that counts ticks, a router client that records the calls the client makes on it,
// the log lines of the client, and a login client over the local cloud service on a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arc/Client/Client/ClientI.h"
#include "tests/Common/CommonI/rpc_test_app.h"
#include "tests/arc/Client/cloud_client_util.h"

namespace clienttest {

using Common::Handle;
using Common::String;
using Common::Stream;
using Common::StrStrMap;
using wexo::test::waitFor;

class RecordingListener : public Client::ClientListener {
public:
    void onConfigsChanged(Client::ConfigStatus s, Client::ErrorReason r) override
    {
        std::lock_guard<std::mutex> g(mu);
        configs.push_back({int(s), int(r)});
    }
    void onStatusChanged(Client::ClientStatus s, Client::ErrorReason r) override
    {
        {
            std::lock_guard<std::mutex> g(mu);
            statuses.push_back({int(s), int(r)});
        }
        if (onStatus)
            onStatus(s, r);
    }
    void onLocalStorageChanged(const Stream& data) override
    {
        std::lock_guard<std::mutex> g(mu);
        storage = data;
        ++storages;
    }
    void onVoipSocketOpen(int) override {}
    void onVoipSocketClose(int) override {}
    void onOfflineMessagePosChanged(long long) override {}
    bool onNotification_begin(long long, const StrStrMap&) override { return true; }

    std::pair<int, int> lastStatus()
    {
        std::lock_guard<std::mutex> g(mu);
        return statuses.empty() ? std::pair<int, int>(-1, -1) : statuses.back();
    }
    std::pair<int, int> lastConfig()
    {
        std::lock_guard<std::mutex> g(mu);
        return configs.empty() ? std::pair<int, int>(-1, -1) : configs.back();
    }
    std::vector<std::pair<int, int>> statusList()
    {
        std::lock_guard<std::mutex> g(mu);
        return statuses;
    }
    Stream lastStorage()
    {
        std::lock_guard<std::mutex> g(mu);
        return storage;
    }

    std::mutex mu;
    std::vector<std::pair<int, int>> configs, statuses;
    Stream storage;
    int storages = 0;
    std::function<void(Client::ClientStatus, Client::ErrorReason)> onStatus;
};

class TickCounter : public Client::ClientScheduler {
public:
    void onSchd() override { ++ticks; }
    std::atomic<int> ticks{0};
};

// The log lines while alive: Common's log callback, and the client's forwarder (which a new
// client installs in its place) through the ARC layer's log function.
struct ClientLog {
    ClientLog()
    {
        std::lock_guard<std::mutex> g(mu());
        lines().clear();
        level = Common::getLogLevel();
        Common::setLogLevel(3);
        Common::setLogCallback(&ClientLog::take);
        Client::Client::_pfn_log = &ClientLog::forwarded;
    }
    ~ClientLog()
    {
        Client::Client::_pfn_log = nullptr;
        Common::setLogCallback(&Client::Client_LogCallback);
        Common::setLogLevel(level);
    }
    int level = 0;
    static void take(int, const char*, const String& text)
    {
        std::lock_guard<std::mutex> g(mu());
        lines().push_back(text.c_str());
    }
    static void forwarded(int, const char* fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        const char* text = va_arg(ap, const char*); // the forwarder's format is "%s"
        va_end(ap);
        std::lock_guard<std::mutex> g(mu());
        lines().push_back(text ? text : "");
    }
    int count(const std::string& part)
    {
        std::lock_guard<std::mutex> g(mu());
        int n = 0;
        for (const auto& l : lines())
            n += l.find(part) != std::string::npos;
        return n;
    }
    bool any(const std::function<bool(const std::string&)>& f)
    {
        std::lock_guard<std::mutex> g(mu());
        for (const auto& l : lines())
            if (f(l))
                return true;
        return false;
    }
    static std::mutex& mu()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> v;
        return v;
    }
};

// A router client that records the calls the login client makes on it.
class RecordingRouter : public Common::RouterClientI {
public:
    RecordingRouter() : Common::RouterClientI(Handle<Common::NetDriver>()) {}
    void setConfig(const String& key, const String& value) override
    {
        record("set " + std::string(key.c_str()) + "=" + value.c_str());
        Common::RouterClientI::setConfig(key, value);
    }
    bool start(const Handle<Common::Application>& app, const String& oid, const Stream& learned) override
    {
        record("start " + std::string(oid.c_str()));
        return Common::RouterClientI::start(app, oid, learned);
    }
    static void record(const std::string& line)
    {
        std::lock_guard<std::mutex> g(mu());
        calls().push_back(line);
    }
    static std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mu());
        auto v = calls();
        calls().clear();
        return v;
    }
    static Handle<Common::RouterClient> make() { return new RecordingRouter; }
    static std::mutex& mu()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& calls()
    {
        static std::vector<std::string> v;
        return v;
    }
};

inline Handle<Client::ClientI> impl(const Handle<Client::Client>& c) { return c.dynamicCast<Client::ClientI>(); }

// Closes the client when the test leaves.
struct Closer {
    Handle<Client::Client> c;
    ~Closer()
    {
        if (c)
            c->close();
    }
};

// A login client over a started local service on a fake clock past the router client's 60 s
// start wait (its router id names a port where no router answers; the entries are direct). The
// keep-alive is off unless `alive`: a session then stays in StatusLogined.
struct ClientFixture {
    explicit ClientFixture(cloudtest::CloudConfig cfg = svctest::config(), StrStrMap configs = StrStrMap(),
                           Stream storage = Stream(), bool keepAlive = false)
        : svc(cfg, false), alive(keepAlive)
    {
        routerId = "Router:udp -h 127.0.0.1 -p " + std::to_string(wexo::test::freeLoopbackPort(true));
        std::string why;
        started = svc.start(&why);
        EXPECT_TRUE(started) << why;
        listener = new RecordingListener;
        create(configs, storage);
    }
    ~ClientFixture()
    {
        if (client)
            client->close();
    }
    void create(const StrStrMap& configs = StrStrMap(), const Stream& storage = Stream(),
                const std::string& entry = std::string(), const std::string& trace = std::string())
    {
        client = Client::create(routerId.c_str(), (entry.empty() ? svc.entryId() : entry).c_str(),
                                svc.config().appKey.c_str(), configs, StrStrMap(), storage, listener.get(),
                                trace.c_str());
        ASSERT_TRUE(client);
        ci = impl(client);
        if (!alive)
            client->setAliveEnable(false, 0);
        ticker = new TickCounter;
        client->addScheduler(ticker.get());
        ticks.clock.advanceMs(61000);
    }
    // Moves the clock on in steps of 2 s, each given a few real milliseconds: the service answers
    // a poll it held 30 s before the client's agent times it out at 90 s, as in real time.
    void stepMs(int ms)
    {
        for (; ms > 0; ms -= 2000) {
            ticks.clock.advanceMs(ms < 2000 ? ms : 2000);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    // Waits for n more ticks of the client.
    bool tick(int n = 3)
    {
        int to = ticker->ticks.load() + n;
        return waitFor([&] { return ticker->ticks.load() >= to; }, 20000);
    }
    bool waitStatus(int status, int ms = 20000)
    {
        return waitFor([&] { return listener->lastStatus().first == status; }, ms);
    }
    int status()
    {
        Client::ErrorReason r;
        return int(client->getClientStatus(r));
    }
    int reason()
    {
        Client::ErrorReason r;
        client->getClientStatus(r);
        return int(r);
    }
    void loginAs(const std::string& name, const std::string& sid = "s1")
    {
        client->startConnect(("username:" + name).c_str(), sid.c_str(), svctest::passwordOf(name).c_str());
    }

    rpctest::FakeTicks ticks;
    cloudtest::CloudService svc;
    std::string routerId;
    bool alive = false;
    bool started = false;
    Handle<RecordingListener> listener;
    Handle<Client::Client> client;
    Handle<Client::ClientI> ci;
    Handle<TickCounter> ticker;
};

} // namespace clienttest
