// Host resolution and cache (see Resolve.h).
#include "Common/Resolve/Resolve.h"

#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

#include "Common/Util.h"

#define RES_LOG(level, text) COMMON_LOG_AT(level, "Network", text)

namespace Common {

namespace {

String addrText(const sockaddr* sa)
{
    char buf[64] = "";
    if (sa->sa_family == AF_INET) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
        std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    } else {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
        unsigned g[8];
        for (int i = 0; i < 8; ++i) g[i] = (static_cast<unsigned>(b[2 * i]) << 8) | b[2 * i + 1];
        std::snprintf(buf, sizeof(buf), "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
    }
    return String(buf);
}

String joined(const std::vector<String>& v) { return String::join(v, ","); }

// Query thread of a cache entry.
class getAddrInfo_Async : public Thread {
public:
    getAddrInfo_Async(const Handle<ResolveItem>& item, bool async) : _item(item), _async(async)
    {
        _event = createEvent();
    }
    ~getAddrInfo_Async() override
    {
        if (_event) destroyEvent(_event);
    }
    void onRun() override
    {
        const char* kind = _async ? "asyncQuery" : "syncQuery";
        RES_LOG(3, String("content:") + kind + " start:" + _item->_host);
        std::vector<String> v4, v6;
        bool first = false;
        Handle<ResolveManager> m = _item->_manager;
        m->enterQuerying();
        bool ok = _item->resolveQuery(v4, v6, first);
        m->leaveQuerying();
        if (!ok) RES_LOG(0, String("content:") + kind + " failed:" + _item->_host);
        _item->updateResult(v4, v6, first);
    }
    Handle<ResolveItem> _item;
    bool _async;
    void* _event;
};

// Query thread of a literal or first-address lookup: holds itself alive until its run ends.
class ResolveIpAddress_Async : public Thread {
public:
    ResolveIpAddress_Async(const Handle<ResolveManager>& m, const String& host) : _manager(m), _host(host)
    {
        _event = createEvent();
        if (!_event) throw Exception("init event");
    }
    ~ResolveIpAddress_Async() override { destroyEvent(_event); }
    void onRun() override
    {
        _manager->enterQuerying();
        _ok = ResolveManager::systemQuery(_host, _ipv4, _ipv6, _first);
        _anyIpv6 = !_ipv6.empty();
        _manager->leaveQuerying();
        setEvent(_event);
    }
    Handle<ResolveManager> _manager;
    String _host;
    void* _event;
    bool _ok = false;
    bool _first = false;
    bool _anyIpv6 = false;
    std::vector<String> _ipv4, _ipv6;
};

} // namespace

// --- clock ---------------------------------------------------------------------------------------

ResolveClock::~ResolveClock() {}
unsigned ResolveClock::ticks() { return getCurTicks(); }
bool ResolveClock::wait(void* event, int ms) { return waitEvent(event, ms); }
void ResolveClock::sleep(int ms) { Common::sleep(ms); }

// --- items ---------------------------------------------------------------------------------------

ResolveItem::ResolveItem(const Handle<ResolveManager>& manager, const String& host) : _manager(manager), _host(host)
{
    unsigned now = _manager->clock()->ticks();
    _lastUseTicks = now;
    _lastQueryTicks = now - 3600000u;
    _lastVisitTicks = now;
}

ResolveItem::~ResolveItem() {}

bool ResolveItem::isQuerying()
{
    RecLock g(this);
    return _queryEvent != nullptr;
}

void ResolveItem::copyOut(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First)
{
    ipv4 = _ipv4;
    ipv6 = _ipv6;
    ipv6First = _ipv6First;
}

void ResolveItem::logAnswer()
{
    RES_LOG(2, String("content:resolveHosts ") + _host + " ipv4:" + joined(_ipv4) + " ipv6:" + joined(_ipv6));
}

bool ResolveItem::startQuery(bool async)
{
    Handle<getAddrInfo_Async> t = new getAddrInfo_Async(this, async);
    if (!t->_event) {
        RES_LOG(0, String(async ? "content:asyncQuery" : "content:syncQuery") + " create event failed, domain:" + _host);
        return false;
    }
    _queryEvent = t->_event;
    ResolveClock* clk = _manager->clock();
    int n = tmpUnlock();
    unsigned start = clk->ticks();
    bool started = t->startRun(1, "syncResolve");
    int wait = async ? 100 : _pendingTimeout;
    if (started && wait > 0) clk->wait(t->_event, wait);
    if (!async) _manager->setResolveLaggy(clk->ticks() - start >= 3000);
    tmpLock(n);
    if (!started) {
        if (_queryEvent == t->_event) _queryEvent = nullptr;
        return false;
    }
    return true;
}

bool ResolveItem::syncQuery(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First, int timeoutMs)
{
    _pendingTimeout = timeoutMs > 0 ? timeoutMs : 0;
    if (!startQuery(false)) return false;
    if (_ipv4.empty() && _ipv6.empty()) return false;
    copyOut(ipv4, ipv6, ipv6First);
    return true;
}

bool ResolveItem::waitQuery(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First, int timeoutMs)
{
    ResolveClock* clk = _manager->clock();
    unsigned start = clk->ticks();
    while (_ipv4.empty() && _ipv6.empty()) {
        if (timeoutMs <= 0) return false;
        int n = tmpUnlock();
        clk->sleep(10);
        tmpLock(n);
        if (clk->ticks() - start >= static_cast<unsigned>(timeoutMs)) {
            if (!_ipv4.empty() || !_ipv6.empty()) break;
            return false;
        }
    }
    copyOut(ipv4, ipv6, ipv6First);
    return true;
}

void ResolveItem::asyncQuery() { startQuery(true); }

bool ResolveItem::resolveHosts(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First, int timeoutMs)
{
    RecLock g(this);
    unsigned now = _manager->clock()->ticks();
    if (_ipv4.empty() && _ipv6.empty()) {
        if (timeoutMs > 6000) timeoutMs = 6000;
        if (now - _lastQueryTicks < 3000 || _queryEvent) {
            if (!waitQuery(ipv4, ipv6, ipv6First, timeoutMs)) {
                RES_LOG(1, String("content:resolveHosts ") + _host + " wait failed.");
                return false;
            }
        } else if (!syncQuery(ipv4, ipv6, ipv6First, timeoutMs)) {
            RES_LOG(1, String("content:resolveHosts ") + _host + " failed.");
            return false;
        }
        logAnswer();
        return true;
    }
    if (now - _lastQueryTicks >= 180000 && !_queryEvent) {
        RES_LOG(3, String("content:resolveHosts ") + _host + " update query.");
        asyncQuery();
    }
    copyOut(ipv4, ipv6, ipv6First);
    logAnswer();
    return true;
}

bool ResolveItem::getResult(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First)
{
    RecLock g(this);
    if (_queryEvent) return false;
    copyOut(ipv4, ipv6, ipv6First);
    return true;
}

void ResolveItem::updateResult(std::vector<String>& ipv4, std::vector<String>& ipv6, bool ipv6First)
{
    RecLock g(this);
    unsigned now = _manager->clock()->ticks();
    if (!ipv4.empty() || !ipv6.empty()) {
        _lastQueryTicks = now;
        _ipv4.swap(ipv4);
        _ipv6.swap(ipv6);
        _ipv6First = ipv6First;
    } else if (_ipv4.empty() && _ipv6.empty()) {
        _lastQueryTicks = now - 177000u; // failure mark: the next lookup asks again at once
    }
    if (_queryEvent) {
        setEvent(_queryEvent);
        _queryEvent = nullptr;
    }
}

bool ResolveItemI::resolveQuery(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First)
{
    RES_LOG(3, String("content:getaddrinfo start:") + _host);
    int err = 0;
    if (!ResolveManager::systemQuery(_host, ipv4, ipv6, ipv6First, &err)) {
        RES_LOG(1, String("content:getaddrinfo failed:") + _host + ",err:" + String(err));
        return false;
    }
    return true;
}

// --- manager -------------------------------------------------------------------------------------

ResolveManager::ResolveManager() : _clock(new ResolveClock) {}

ResolveManager::~ResolveManager() { delete _clock; }

void ResolveManager::setClock(ResolveClock* clock)
{
    delete _clock;
    _clock = clock ? clock : new ResolveClock;
}

bool ResolveManager::systemQuery(const String& host, std::vector<String>& ipv4, std::vector<String>& ipv6,
                                 bool& ipv6First, int* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        if (error) *error = rc;
        return false;
    }
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family == AF_INET6) {
            if (ipv4.empty()) ipv6First = true;
            ipv6.push_back(addrText(a->ai_addr));
        } else if (a->ai_family == AF_INET) {
            ipv4.push_back(addrText(a->ai_addr));
        }
    }
    freeaddrinfo(res);
    return true;
}

bool ResolveManager::isNumericHost(const String& host)
{
    int dot = host.find('.', 0);
    if (dot < 0) {
        int v = host.toInt(-1);
        return v >= 0 && v <= 65535;
    }
    int a = host.substr(0, dot).toInt(-1);
    if (a < 0 || a > 65535) return false;
    return host.substr(dot + 1, -1).toInt(-1) != -1;
}

Handle<ResolveItem> ResolveManager::findItem(const String& host)
{
    RecLock g(_mutex);
    auto it = _items.find(host);
    if (it != _items.end()) {
        it->second->_lastUseTicks = _clock->ticks();
        return it->second;
    }
    Handle<ResolveItem> item = createItem(this, host);
    if (!item) {
        RES_LOG(0, String("content:resolveHosts create item failed for domain:") + host);
        return item;
    }
    _items[host] = item;
    _linkResolves.append(item.get());
    return item;
}

int ResolveManager::itemCount()
{
    RecLock g(_mutex);
    return static_cast<int>(_items.size());
}

bool ResolveManager::resolveHosts(const String& host, std::vector<String>& ipv4, std::vector<String>& ipv6,
                                  bool& ipv6First, int timeoutMs)
{
    if (host.empty()) return false;
    unsigned char b[16];
    if (ipv4_decode(host.c_str(), b) == 0) return resolveIpAddress(host, false, ipv4, ipv6, ipv6First, timeoutMs);
    if (ipv6_decode(host.c_str(), b) == 0) return resolveIpAddress(host, true, ipv4, ipv6, ipv6First, timeoutMs);
    if (isNumericHost(host)) {
        ipv4.assign(1, host);
        ipv6.clear();
        ipv6First = false;
        return true;
    }
    Handle<ResolveItem> item = findItem(host);
    if (!item) return false;
    return item->resolveHosts(ipv4, ipv6, ipv6First, timeoutMs);
}

namespace {
void addResolveResult(std::map<String, ResolveResult>& results, const String& host, std::vector<String>& ipv4,
                      std::vector<String>& ipv6, bool first)
{
    ResolveResult& r = results[host];
    r.ipv6First = first;
    r.ipv4.swap(ipv4);
    r.ipv6.swap(ipv6);
    ipv4.clear();
    ipv6.clear();
}
} // namespace

bool ResolveManager::resolveHosts(const std::set<String>& hosts, std::map<String, ResolveResult>& results,
                                  int timeoutMs)
{
    unsigned start = _clock->ticks();
    if (hosts.empty()) return false;
    std::vector<Handle<ResolveItem>> items;
    std::vector<String> v4, v6;
    bool first = false;
    unsigned char b[16];
    for (const String& h : hosts) {
        bool lit4 = ipv4_decode(h.c_str(), b) == 0;
        if (lit4 || ipv6_decode(h.c_str(), b) == 0) {
            resolveIpAddress(h, !lit4, v4, v6, first, timeoutMs);
            addResolveResult(results, h, v4, v6, first);
        } else if (isNumericHost(h)) {
            v4.assign(1, h);
            v6.clear();
            addResolveResult(results, h, v4, v6, false);
        } else {
            Handle<ResolveItem> item = findItem(h);
            if (!item) return false;
            items.push_back(item);
        }
    }
    if (items.size() == 1) {
        if (items[0]->resolveHosts(v4, v6, first, timeoutMs)) addResolveResult(results, items[0]->_host, v4, v6, first);
    } else {
        for (size_t i = 0; i < items.size();) {
            if (items[i]->resolveHosts(v4, v6, first, 0)) {
                addResolveResult(results, items[i]->_host, v4, v6, first);
                items.erase(items.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        while (!items.empty() && _clock->ticks() - start < static_cast<unsigned>(timeoutMs)) {
            for (size_t i = 0; i < items.size();) {
                if (items[i]->getResult(v4, v6, first)) {
                    if (!v4.empty() || !v6.empty()) addResolveResult(results, items[i]->_host, v4, v6, first);
                    items.erase(items.begin() + static_cast<long>(i));
                } else {
                    ++i;
                }
            }
            if (!items.empty()) _clock->sleep(10);
        }
    }
    return results.size() == hosts.size();
}

void ResolveManager::schd()
{
    RecLock g(_mutex);
    unsigned now = _clock->ticks();
    while (ResolveItem* h = _linkResolves.head()) {
        if (now - h->_lastVisitTicks < 60000) break;
        _linkResolves.remove(h);
        if (now - h->_lastUseTicks > 3599999) {
            _items.erase(h->_host); // may drop the last reference
            continue;
        }
        h->_lastVisitTicks = now;
        _linkResolves.append(h);
    }
}

void ResolveManager::clear()
{
    RecLock g(_mutex);
    while (ResolveItem* h = _linkResolves.head()) _linkResolves.remove(h);
    _items.clear();
}

bool ResolveManager::resolveIpAddress(const String& literal, bool isIpv6, std::vector<String>& ipv4,
                                      std::vector<String>& ipv6, bool& ipv6First, int timeoutMs)
{
    const char* fam = isIpv6 ? "ipv6:" : "ipv4:";
    ipv4.clear();
    ipv6.clear();
    auto ownFamily = [&]() {
        (isIpv6 ? ipv6 : ipv4).push_back(literal);
        ipv6First = isIpv6;
    };
    if (isLaggyAndResolving()) {
        RES_LOG(2, String("content:resolveIpAddress ") + fam + literal + " return directly");
        ownFamily();
        return true;
    }
    Handle<ResolveIpAddress_Async> t = new ResolveIpAddress_Async(this, literal);
    int wait = timeoutMs < 3000 ? timeoutMs : 3000;
    if (t->startRun(1, "resolveIpAddress") && _clock->wait(t->_event, wait)) {
        _laggy = false;
        if (t->_ipv4.empty() && t->_ipv6.empty()) {
            RES_LOG(2, String("content:resolveIpAddress ") + fam + literal + " empty");
            ownFamily();
        } else {
            ipv4.swap(t->_ipv4);
            ipv6.swap(t->_ipv6);
            ipv6First = t->_anyIpv6;
            RES_LOG(2, String("content:resolveIpAddress ") + literal + " ipv4:" + joined(ipv4) + " ipv6:" + joined(ipv6));
        }
        return true;
    }
    if (timeoutMs >= 3000) _laggy = true;
    RES_LOG(2, String("content:resolveIpAddress ") + fam + literal + " timeout");
    ownFamily();
    return true;
}

String ResolveManager::firstAddress(const String& host, int timeoutMs, const char* logPrefix)
{
    if (isLaggyAndResolving()) {
        RES_LOG(2, String(logPrefix) + host + " return directly");
        return host;
    }
    Handle<ResolveIpAddress_Async> t = new ResolveIpAddress_Async(this, host);
    int wait = timeoutMs < 3000 ? timeoutMs : 3000;
    if (t->startRun(1, "resolveIpAddress") && _clock->wait(t->_event, wait)) {
        String result = host;
        // The first result in the order the system gave: the flag tells which family came first.
        if (t->_first && !t->_ipv6.empty()) result = t->_ipv6[0];
        else if (!t->_ipv4.empty()) result = t->_ipv4[0];
        else if (!t->_ipv6.empty()) result = t->_ipv6[0];
        RES_LOG(2, String(logPrefix) + host + " return " + result);
        _laggy = false;
        return result;
    }
    RES_LOG(2, String(logPrefix) + host + " query timeout");
    if (timeoutMs >= 3000) _laggy = true;
    return host;
}

Handle<ResolveItem> ResolveManagerI::createItem(const Handle<ResolveManager>& self, const String& host)
{
    return new ResolveItemI(self, host);
}

} // namespace Common
