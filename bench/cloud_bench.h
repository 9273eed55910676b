// Pieces of the cloud benchmarks: a result gatherer of a number of calls, waited for together,
// and the output stream of an "#Echo" call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Common/Rpc.h"

namespace wexo::bench {

class Gather : public Common::AgentAsync {
public:
    explicit Gather(int n, int seconds = 10) : left(n), limit(seconds) {}
    void cmdResult(int r, const Common::Handle<Common::IputStream>& in, const Common::Handle<Common::Shared>&) override
    {
        std::lock_guard<std::mutex> g(mu);
        rslt = r;
        reply = in;
        if (r != 0)
            failed = true;
        if (--left == 0)
            cv.notify_one();
    }
    // True when every call answered with result 0.
    bool wait()
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::seconds(limit), [&] { return left == 0; }) && !failed;
    }
    std::mutex mu;
    std::condition_variable cv;
    int left;
    int limit;
    bool failed = false;
    int rslt = -1;
    Common::Handle<Common::IputStream> reply;
};

// Codec byte, the version list (1, 0), the payload.
inline Common::Handle<Common::OputStream> echoArgs(const Common::Stream& payload)
{
    Common::Handle<Common::OputStream> out = Common::OputStream::create(Common::StreamData);
    out->write(static_cast<short>(1));
    out->write(static_cast<short>(0));
    out->write(payload);
    return out;
}

} // namespace wexo::bench
