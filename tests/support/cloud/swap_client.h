// A client side of the swap-calls exchange for the service's tests and benchmarks, over the
// generated AccountEntry proxy: numbered packets that stay open until the service acknowledges
// them (at most 32, 45 s), acknowledgements of the service's packets, a 2048-id repeat filter of
// its requests (run by a handler the test gives), one exchange always in flight and a second one
// when new calls wait. Not the login client's exchange: just enough of one to drive the service.
//
// Threads: a thread of its own sends; replies arrive on the RPC processor threads. One mutex
// guards the state; `done` callbacks and the handler run without it. Any thread may call. A reply
// that comes after stop() (a held poll) finds the state and is dropped.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Common/Rpc.h"
#include "tests/support/cloud/service_wire.h"

namespace cloudtest {

class SwapClient {
public:
    using Done = std::function<void(int rslt, const Common::Stream& reply)>;
    // The service's requests: command and argument data in, result word and reply data out.
    using Handler = std::function<std::pair<int, Common::Stream>(const Common::String& cmd, const Common::Stream& args)>;

    // `entry` is an agent of the AccountEntry object whose parameters carry the session's token.
    SwapClient(const Common::Handle<Common::ObjectAgent>& entry, const std::string& uid, const std::string& sid);
    ~SwapClient();
    SwapClient(const SwapClient&) = delete;
    SwapClient& operator=(const SwapClient&) = delete;

    void serve(Handler handler);
    void start();
    void stop();
    // A call to the service's object `oid` ("#Echo"): `args` is the argument data (codec byte,
    // version list, arguments); `done` gets the result once.
    void call(const std::string& oid, const std::string& cmd, const Common::Stream& args, Done done);

    int pending();
    int exchanges() const;
    int failures() const;
    // Server requests run, and those the filter skipped as repeats.
    int served() const;
    int repeats() const;
    std::string lastFailure();

    class Async;
    struct State;

private:
    void loop();

    std::shared_ptr<State> _s;
    std::thread _thread;
};

// Argument data of a "#Echo" call: echo (payload), delay (ms, payload) or fail (reason).
Common::Stream echoArgs(const std::string& payload);
Common::Stream delayArgs(int ms, const std::string& payload);
Common::Stream failArgs(const std::string& reason);
// The payload an echo or delay answer carries; false when the reply does not read as one.
bool echoReply(int rslt, const Common::Stream& reply, std::string& payload);

} // namespace cloudtest
