// A socket that sends nowhere, for tests, fuzzers and benchmarks that drive a receiver by hand:
// every send "succeeds" with its length until close; a user overrides the byte form of send (and
// getLocal, getRemote) to keep or script what goes out.
#pragma once

#include <atomic>

#include "Common/Net.h"

namespace wexo::test {

class StubSender : public Common::NetSender {
public:
    using Common::NetSender::send;
    int send(const Common::Stream& data) override
    {
        int n = 0;
        const unsigned char* p = data.getData(n, 0);
        return send(p, n);
    }
    int send(const unsigned char*, int len) override { return closed.load() ? 0 : len; }
    void close() override { closed = true; }
    bool isSendReady() override { return true; }
    bool isClosed() override { return closed.load(); }
    Common::String protocol() override { return "udp"; }
    int getSocket() override { return -1; }
    bool getLocal(Common::String& host, int& port) override
    {
        host = "0.0.0.0";
        port = 1;
        return true;
    }
    std::atomic<bool> closed{false};
};

} // namespace wexo::test
