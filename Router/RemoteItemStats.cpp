// A remote item's report of its paths at one level: readable text and JSON.
#include "Router/RemoteItemI.h"
#include "Router/RouterJson.h"

namespace Common {

namespace {

constexpr size_t kListedFirst = 4;

String addrText(const ArcAddr& a) { return String(a._router) + "." + String(a._client) + ":" + String(a._port); }

} // namespace

void RemoteItemI::__statEntries(int L, std::vector<StatEntry>& out)
{
    const RemotePath* current = _pathSelectAlgo == PathSelect_IntervalBest ? _intervalPath[L] : _bestPath[L];
    bool p2pListed = false;
    size_t i = 0;
    for (auto e = _costs[L].begin(); e != _costs[L].end(); ++e, ++i) {
        const RemotePath* p = e->path;
        const bool isCurrent = p == current;
        if (i >= kListedFirst && !isCurrent) continue;
        Handle<RouterPathI> link;
        StatEntry s;
        if (p->_routerItem) {
            link = p->_routerItem->mainPath();
            if (link) {
                const String arc = p->_routerItem->getArcAddr();
                const String proto = link->protocol();
                if (_remoteClientId == 0) {
                    s.text = arc + " [" + proto + "]";
                    s.json = arc + "[" + proto + "]";
                } else {
                    s.text = arc + "(" + String(p->_routerId) + "." + String(p->_clientId) + ") [" + proto + "]";
                    s.json = s.text;
                }
            }
        } else if (!_remoteP2p) {
            assertPrint("_remoteP2p", __FILE__, __LINE__);
        } else if ((link = _remoteP2p->path())) {
            p2pListed = true;
            s.text = "p2p [udp]";
            s.json = "p2p[udp]";
        }
        if (link) {
            link->getPathQuality(s.quality);
            s.cost = e->cost;
            s.current = isCurrent;
            int port = 0;
            if (isCurrent) link->getRemote(s.ip, port);
            out.push_back(s);
        }
        if (i >= kListedFirst) break;
    }
    if (_costs[L].empty() || !_remoteP2p || p2pListed) return;
    Handle<RouterPathI> link = _remoteP2p->path();
    if (!link) return;
    StatEntry s;
    s.text = "p2p [udp]";
    s.json = "p2p[udp]";
    link->getPathQuality(s.quality);
    s.cost = link->getPathCost();
    s.current = current && !current->_routerItem;
    int port = 0;
    if (s.current) link->getRemote(s.ip, port);
    out.push_back(s);
}

String RemoteItemI::getStatistics(int level)
{
    const int L = level & 3;
    String out;
    Handle<P2pClient> p2pClient;
    {
        RecLock lock(this);
        if (_local.load()) return "Path: local";
        if (_costs[L].empty()) return out;
        if (_lastChannel[L] != 0) out += "Chan: " + String(_lastChannel[L]) + "\r\n";
        std::vector<StatEntry> entries;
        __statEntries(L, entries);
        for (const StatEntry& s : entries) {
            out += "Path: " + s.text + "\r\n";
            out += "  Step1:Delay/Loss(S/R): " + String(s.quality._delay) + "/" +
                   String(static_cast<int>(s.quality._sendLoss)) + "/" + String(static_cast<int>(s.quality._recvLoss)) +
                   "\r\n";
            out += "  Cost: " + String(s.cost);
            if (s.current) out += "** (best: " + String(_bestCost[L]) + ")";
            out += "\r\n";
        }
        if (_remoteP2p) p2pClient = _remoteP2p->p2pClient();
    }
    if (p2pClient) out += p2pClient->statistics();
    return out;
}

String RemoteItemI::getJsonStats(const ArcAddr& local, const ArcAddr& remote, int level)
{
    const int L = level & 3;
    String out = "{\"Local\":" + jsonQuote(addrText(local)) + ",\"Remote\":" + jsonQuote(addrText(remote));
    Handle<P2pClient> p2pClient;
    {
        RecLock lock(this);
        if (_local.load()) return out + ",\"Path\":\"local\"}";
        if (_costs[L].empty()) return out + "}";
        if (_lastChannel[L] != 0) out += ",\"Chan\":" + String(_lastChannel[L]);
        std::vector<StatEntry> entries;
        __statEntries(L, entries);
        out += ",\"Paths\":[";
        for (size_t i = 0; i < entries.size(); ++i) {
            const StatEntry& s = entries[i];
            if (i) out += ",";
            out += "{\"Path\":" + jsonQuote(s.json) + ",\"Delay\":" + String(s.quality._delay) +
                   ",\"SLoss\":" + String(static_cast<int>(s.quality._sendLoss)) +
                   ",\"RLoss\":" + String(static_cast<int>(s.quality._recvLoss)) + ",\"Cost\":" + String(s.cost);
            if (s.current) out += ",\"Best\":" + String(_bestCost[L]) + ",\"IP\":" + jsonQuote(s.ip);
            out += "}";
        }
        out += "]";
        if (_remoteP2p) p2pClient = _remoteP2p->p2pClient();
    }
    if (p2pClient) {
        const String members = p2pClient->jsonStats();
        if (!members.empty()) out += "," + members;
    }
    return out + "}";
}

} // namespace Common
