// Application statistics: the text and numeric maps, the refresh of host, network and debug
// counters, and the statistics file (see ApplicationI.h).
#include <cstdio>
#include "Common/CommonI/Module.h"

#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/EventManagerI.h"
#include "Common/CommonI/TimerManagerI.h"
#include "Common/CommonI/TraceManagerI.h"
#include "Common/Util.h"

namespace Common {

// The live-instance counters published in debug mode. Classes not built yet count 0.
class DatagramConnectionICountable;
class StreamConnectionICountable;
class AgentCallICountable;
class ServerCallICountable;
class NetUdpConnICountable;
class NetUdpListenICountable;
class NetTcpConnICountable;
class NetTcpListenICountable;
class HttpServerConnICountable;
class HttpClientConnICountable;
class NetSslICountable;
class TlsConnICountable;

namespace {


struct DebugCounter {
    const char* name;
    int (*count)();
};
const DebugCounter kDebugCounters[] = {
    {"Debug.DatagramConnectionCount", &Countable<DatagramConnectionICountable>::count},
    {"Debug.StreamConnectionCount", &Countable<StreamConnectionICountable>::count},
    {"Debug.AgentCallCount", &Countable<AgentCallICountable>::count},
    {"Debug.ServerCallCount", &Countable<ServerCallICountable>::count},
    {"Debug.NetUdpConnCount", &Countable<NetUdpConnICountable>::count},
    {"Debug.NetUdpListenCount", &Countable<NetUdpListenICountable>::count},
    {"Debug.NetTcpConnCount", &Countable<NetTcpConnICountable>::count},
    {"Debug.NetTcpListenCount", &Countable<NetTcpListenICountable>::count},
    {"Debug.HttpServerConnCount", &Countable<HttpServerConnICountable>::count},
    {"Debug.HttpClientConnCount", &Countable<HttpClientConnICountable>::count},
    {"Debug.NetSslCount", &Countable<NetSslICountable>::count},
    {"Debug.TlsConnCount", &Countable<TlsConnICountable>::count},
};

const char* const kProtocolLabels[] = {"Ipv4", "Ipv6", "Udp", "Tcp", "Http", "Tls"};


} // namespace

void ApplicationI::setStatistics(const String& name, const String& value)
{
    RecLock lock(this);
    _statisticsLong.erase(name);
    if (value.empty())
        _statistics.erase(name);
    else
        _statistics[name] = value;
}

void ApplicationI::setStatisticsLong(const String& name, long long value)
{
    RecLock lock(this);
    _statistics.erase(name);
    _statisticsLong[name] = value;
}

long long ApplicationI::addStatisticsLong(const String& name, long long delta)
{
    RecLock lock(this);
    auto it = _statisticsLong.find(name);
    if (it != _statisticsLong.end()) return it->second += delta;
    auto text = _statistics.find(name);
    if (text != _statistics.end()) {
        delta += text->second.toLong(0);
        _statistics.erase(text);
    }
    _statisticsLong[name] = delta;
    return delta;
}

bool ApplicationI::getStatistic(const String& name, String& value)
{
    RecLock lock(this);
    auto it = _statistics.find(name);
    if (it != _statistics.end()) {
        value = it->second;
        return true;
    }
    auto n = _statisticsLong.find(name);
    if (n == _statisticsLong.end()) return false;
    value = String(n->second);
    return true;
}

String ApplicationI::getStatistic(const String& name)
{
    String v;
    getStatistic(name, v);
    return v;
}

void ApplicationI::getStatistics(StrStrMap& out) { getStatistics(String(), out); }

void ApplicationI::getStatistics(const String& prefix, StrStrMap& out)
{
    RecLock lock(this);
    for (const auto& e : _statistics)
        if (startsWith(e.first, prefix)) out.insert(e);
    for (const auto& e : _statisticsLong)
        if (startsWith(e.first, prefix)) out.insert(std::make_pair(e.first, String(e.second)));
}

void ApplicationI::getStatistics(const StrVec& names, StrStrMap& out)
{
    RecLock lock(this);
    for (const String& name : names) {
        String v;
        if (getStatistic(name, v)) out.insert(std::make_pair(name, v));
    }
}

void ApplicationI::setDebugCounters()
{
    for (const DebugCounter& c : kDebugCounters) setStatisticsLong(c.name, c.count());
}

void ApplicationI::clearDebugCounters()
{
    RecLock lock(this);
    for (const DebugCounter& c : kDebugCounters) setStatistics(c.name, String());
}

void ApplicationI::setHostUsageStats()
{
    schdUsage(6000);
    int cores = 0;
    double idle = 0, iowait = 0, used = 0;
    if (getCpuUsage(cores, idle, iowait, used)) {
        setStatistics("CPU.Cores", String(cores));
        setStatistics("CPU.Host.IdleRate", String(idle));
        setStatistics("CPU.Host.IoWaitRate", String(iowait));
        setStatistics("CPU.UsedRate", String(used));
    }
    double sendKbps = 0, recvKbps = 0;
    if (getNetUsage(getAppConfig("Network.MainInterface"), sendKbps, recvKbps)) {
        setStatistics("Network.Host.SendKbps", String(sendKbps));
        setStatistics("Network.Host.RecvKbps", String(recvKbps));
    }
    long long rss = 0, virt = 0, freeMem = 0;
    if (getMemUsage(getPid(), rss, virt, freeMem)) {
        setStatistics("Memory.RssSize", String(rss));
        setStatistics("Memory.VirtSize", String(virt));
        setStatistics("Memory.FreeSize", String(freeMem));
    }
}

void ApplicationI::setNetworkStats()
{
    Handle<NetDriver> driver = getDriver();
    if (!driver) return;
    int verbose = getAppConfigAsInt("Network.Stats.Verbose");
    int p = getAppConfigAsInt("Network.Stats.ProtocolVerbose");
    int n = p == 1 ? 2 : (p >= 2 ? 6 : 0);

    // One pair of totals, then per label the send and the receive value.
    auto publish = [&](const char* sendName, const char* recvName, auto get, auto sendFn, auto recvFn) {
        decltype(get) send[6] = {}, recv[6] = {};
        int sn = n, rn = n;
        auto st = (driver.get()->*sendFn)(send, &sn);
        auto rt = (driver.get()->*recvFn)(recv, &rn);
        setStatistics(sendName, String(st));
        setStatistics(recvName, String(rt));
        for (int i = 0; i < n; ++i) {
            setStatistics(String(sendName) + "." + kProtocolLabels[i], String(send[i]));
            setStatistics(String(recvName) + "." + kProtocolLabels[i], String(recv[i]));
        }
    };
    publish("Network.SendAvgKbps", "Network.RecvAvgKbps", 0.0, &NetDriver::sendAvgKbps, &NetDriver::recvAvgKbps);
    if (verbose >= 1)
        publish("Network.SendAvgPps", "Network.RecvAvgPps", 0, &NetDriver::sendAvgPkts, &NetDriver::recvAvgPkts);
    if (verbose >= 2)
        publish("Network.SendBytes", "Network.RecvBytes", 0LL, &NetDriver::totalSendBytes,
                &NetDriver::totalRecvBytes);
    if (verbose >= 3)
        publish("Network.SendPkts", "Network.RecvPkts", 0LL, &NetDriver::totalSendPkts, &NetDriver::totalRecvPkts);
}

String ApplicationI::statisticsText()
{
    RecLock lock(this);
    int longest = 0;
    for (const auto& e : _statistics) longest = std::max(longest, e.first.size());
    for (const auto& e : _statisticsLong) longest = std::max(longest, e.first.size());
    int width = (longest + 1 + 3) / 4 * 4;
    std::string text;
    auto line = [&](const String& name, const String& value) {
        text.append(name.c_str(), (size_t)name.size());
        text.append((size_t)std::max(1, width - name.size()), ' ');
        text.append(value.c_str(), (size_t)value.size());
        text += '\n';
    };
    for (const auto& e : _statistics) line(e.first, e.second);
    for (const auto& e : _statisticsLong) line(e.first, String(e.second));
    return String(text.data(), (int)text.size());
}

void ApplicationI::dumpStatistics()
{
    String path = getAppConfig("Statistics.File");
    if (path.empty()) return;
    String text = statisticsText();
    // Written beside and renamed, so a reader never sees a half-written file.
    String tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb+");
    if (!f) {
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::dumpStatistics open failed:" + path);
        return;
    }
    bool ok = std::fwrite(text.c_str(), 1, (size_t)text.size(), f) == (size_t)text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        removeFile(tmp);
        UTIL_LOG_ERR(kCommonModule, "content:ApplicationI::dumpStatistics write failed:" + path);
    }
}

} // namespace Common
