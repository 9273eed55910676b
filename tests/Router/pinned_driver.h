// A real network driver whose sockets bind to one loopback host unless the caller names one:
// each client of a pair then has an address of its own on the test's block.
#pragma once

#include <string>

#include "Common/Net.h"

namespace routertest {

using namespace Common;

class PinnedDriver : public NetDriver {
public:
    explicit PinnedDriver(const std::string& host) : real(NetDriver::create(256, 1)), host(host.c_str()) {}
    String pin(const String& h) const { return h.empty() || h == "0.0.0.0" ? host : h; }
    void setBackground(bool b) override { real->setBackground(b); }
    void shutdown() override { real->shutdown(); }
    uint64_t watchDogCheck(int ms) override { return real->watchDogCheck(ms); }
    void setDefaultIpv6(bool on) override { real->setDefaultIpv6(on); }
    bool getDefaultIpv6() override { return real->getDefaultIpv6(); }
    void setNetworkChanged(bool c, bool d) override { real->setNetworkChanged(c, d); }
    Handle<NetSender> listen(const String& protocol, const String& h, int port, const Handle<NetReceiver>& r,
                             bool reuse) override
    {
        return real->listen(protocol, pin(h), port, r, reuse);
    }
    Handle<NetSender> connect(const String& protocol, const String& lh, int lp, const String& rh, int rp,
                              const Handle<NetReceiver>& r, bool reuse) override
    {
        return real->connect(protocol, pin(lh), lp, rh, rp, r, reuse);
    }
    Handle<NetStream> stream(const Handle<StreamReceiver>& r, bool ts, long long offset, bool sec) override
    {
        return real->stream(r, ts, offset, sec);
    }
    Handle<NetSsl> createNetSsl(const Handle<SslReceiver>& r, bool client, SslType type) override
    {
        return real->createNetSsl(r, client, type);
    }
    Handle<NetSsl> createNetSsl(const Handle<SslReceiver>& r, bool client, SslType type, const String& peer) override
    {
        return real->createNetSsl(r, client, type, peer);
    }
    void setConfig(const String& k, const String& v) override { real->setConfig(k, v); }
    String getConfig(const String& k) override { return real->getConfig(k); }
    double sendAvgKbps(double* v, int* n) override { return real->sendAvgKbps(v, n); }
    double recvAvgKbps(double* v, int* n) override { return real->recvAvgKbps(v, n); }
    int sendAvgPkts(int* v, int* n) override { return real->sendAvgPkts(v, n); }
    int recvAvgPkts(int* v, int* n) override { return real->recvAvgPkts(v, n); }
    long long totalSendBytes(long long* v, int* n) override { return real->totalSendBytes(v, n); }
    long long totalRecvBytes(long long* v, int* n) override { return real->totalRecvBytes(v, n); }
    long long totalSendPkts(long long* v, int* n) override { return real->totalSendPkts(v, n); }
    long long totalRecvPkts(long long* v, int* n) override { return real->totalRecvPkts(v, n); }
    void totalReset() override { real->totalReset(); }
    bool resolveHosts(const String& h, std::vector<String>& v4, std::vector<String>& v6, bool& first,
                      int ms) override
    {
        return real->resolveHosts(h, v4, v6, first, ms);
    }
    bool resolveHosts(const std::set<String>& hosts, std::map<String, ResolveResult>& out, int ms) override
    {
        return real->resolveHosts(hosts, out, ms);
    }
    Handle<NetDriver> real;
    String host;
};

} // namespace routertest
