// Helpers of the object agent and swap-calls tests: a recorder of call results by a number the
// call carries as userdata, the argument data of "#Echo" calls, and a counting servant.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <chrono>

#include "tests/arc/Client/Client/client_util.h"
#include "tests/support/cloud/service_wire.h"
#include "tests/support/cloud/swap_client.h"

namespace clienttest {

struct Tag : Common::Shared {
    explicit Tag(int n) : n(n) {}
    int n;
};

struct CallResult {
    int rslt = -1;
    std::string reason;  // the error's reason
    std::string code;    // the error's code text
    std::string payload; // an echo's payload
};

// Every result by its call's number; calls without a Tag count as number -1.
class Results : public Common::AgentAsync {
public:
    void cmdResult(int rslt, const Handle<Common::IputStream>& in, const Handle<Common::Shared>& userdata) override
    {
        CallResult r;
        r.rslt = rslt;
        if (rslt >= 0x20000) {
            Common::CallError err;
            Common::ObjectAgent::processException(rslt, in, err);
            r.reason = err.reason().c_str();
            r.code = err.errorCode().c_str();
        } else if (in) {
            try {
                if (cloudtest::wire::flag(in)) {
                    Stream p = cloudtest::wire::stream(in);
                    int n = 0;
                    const unsigned char* d = p.getData(n, 0);
                    r.payload = n > 0 ? std::string(reinterpret_cast<const char*>(d), size_t(n)) : std::string();
                }
            } catch (const Common::Exception&) {
            }
        }
        Handle<Tag> tag = userdata.dynamicCast<Tag>();
        std::lock_guard<std::mutex> g(mu);
        all[tag ? tag->n : -1].push_back(r);
    }
    int count(int n)
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = all.find(n);
        return it == all.end() ? 0 : int(it->second.size());
    }
    CallResult first(int n)
    {
        std::lock_guard<std::mutex> g(mu);
        auto it = all.find(n);
        return it == all.end() || it->second.empty() ? CallResult() : it->second.front();
    }
    int calls()
    {
        std::lock_guard<std::mutex> g(mu);
        return int(all.size());
    }
    std::mutex mu;
    std::map<int, std::vector<CallResult>> all;
};

// The output stream of an "#Echo" call (codec byte, version list 1/0, the payload).
inline Handle<Common::OputStream> echoOut(const std::string& payload)
{
    Handle<Common::OputStream> out = Common::OputStream::create(Common::StreamData);
    out->write(short(1));
    out->write(short(0));
    out->write(Stream(payload.data(), int(payload.size())));
    return out;
}

// Waits for done while the fake clock moves on by stepMs every 2 ms of real time (exchanges on
// a fake clock wait for it: 50 ms between batches, the service's holds).
template <class P>
bool drive(rpctest::FakeTicks& ticks, P done, int stepMs = 50, int realMs = 20000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        ticks.clock.advanceMs(stepMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline const char* echoCmd() { return "echo.Echo.Cloud"; }

// Starts an echo call numbered n on the agent.
inline void echo(const Handle<Common::ObjectAgent>& agent, const Handle<Results>& results, int n,
                 const std::string& payload, const Handle<Common::CallParams>& params = Handle<Common::CallParams>())
{
    agent->ex_async(results.get(), echoCmd(), echoOut(payload), params, new Tag(n), Handle<Common::LogContext>());
}

} // namespace clienttest
