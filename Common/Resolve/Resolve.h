// Host resolution with a cache: one ResolveItem per name, filled by queries that run on
// short-lived query threads ("syncResolve", "resolveIpAddress"), so a slow system resolver never
// blocks a caller longer than its time-out (6000 ms on a cache miss, 100 ms to start a refresh).
// Cached answers are refreshed on lookup every 180 s; unused entries leave after an hour.
// Lock order: the manager's _mutex is released before an item's lock is taken; an item's lock is
// held for a whole lookup and released only around waits.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "Common/Net.h"
#include "Common/NetI/NetLink.h"

namespace Common {

class ResolveManager;

// Time and waiting as the resolver sees them; tests supply a fake one.
class ResolveClock {
public:
    virtual ~ResolveClock();
    virtual unsigned ticks();
    // Waits for a signal of a Common event; true when one came.
    virtual bool wait(void* event, int ms);
    virtual void sleep(int ms);
};

class ResolveItem : virtual public Shared, public RecMutex {
public:
    ResolveItem(const Handle<ResolveManager>& manager, const String& host);
    ~ResolveItem() override;
    // The query itself: runs on a query thread.
    virtual bool resolveQuery(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First) = 0;

    bool resolveHosts(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First, int timeoutMs);
    // The answer when no query runs.
    bool getResult(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First);
    void updateResult(std::vector<String>& ipv4, std::vector<String>& ipv6, bool ipv6First);
    bool isQuerying();

    Handle<ResolveManager> _manager;
    String _host;
    std::vector<String> _ipv4;
    std::vector<String> _ipv6;
    bool _ipv6First = false;
    unsigned _lastUseTicks;
    unsigned _lastQueryTicks;
    unsigned _lastVisitTicks;
    void* _queryEvent = nullptr;
    NetLink<ResolveItem> _link;

private:
    bool syncQuery(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First, int timeoutMs);
    bool waitQuery(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First, int timeoutMs);
    void asyncQuery();
    bool startQuery(bool async);
    void copyOut(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First);
    void logAnswer();
    int _pendingTimeout = 0;
};

// The system resolver's item: getaddrinfo.
class ResolveItemI : public ResolveItem {
public:
    using ResolveItem::ResolveItem;
    bool resolveQuery(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First) override;
};

class ResolveManager : virtual public Shared {
public:
    ResolveManager();
    ~ResolveManager() override;
    virtual Handle<ResolveItem> createItem(const Handle<ResolveManager>& self, const String& host) = 0;
    virtual bool resolveHosts(const String& host, std::vector<String>& ipv4, std::vector<String>& ipv6,
                              bool& ipv6First, int timeoutMs);
    virtual bool resolveHosts(const std::set<String>& hosts, std::map<String, ResolveResult>& results,
                              int timeoutMs);

    // Visits due cache entries (drops those unused for an hour); called by the periodic tick.
    void schd();
    void clear();
    bool isQuerying() const { return _querying.load() > 0; }
    void enterQuerying() { _querying.fetch_add(1); }
    void leaveQuerying() { _querying.fetch_sub(1); }
    bool isLaggyAndResolving() const { return _laggy && _querying.load() > 0; }
    void setResolveLaggy(bool on) { _laggy = on; }
    // Passes a literal address through the system resolver (which may add other forms of it).
    bool resolveIpAddress(const String& literal, bool isIpv6, std::vector<String>& ipv4, std::vector<String>& ipv6,
                          bool& ipv6First, int timeoutMs);
    // The first address of a host text, or the text itself (no cache).
    String firstAddress(const String& host, int timeoutMs, const char* logPrefix);
    int itemCount();

    // Takes ownership; null restores the real clock.
    void setClock(ResolveClock* clock);
    ResolveClock* clock() const { return _clock; }

    // getaddrinfo of a host: every IPv4 and IPv6 result as text, in the order given; the flag says
    // that an IPv6 result came before any IPv4 one.
    static bool systemQuery(const String& host, std::vector<String>& ipv4, std::vector<String>& ipv6,
                            bool& ipv6First, int* error = nullptr);
    // "localhost"-style texts that stand for themselves: numbers and number.number.
    static bool isNumericHost(const String& host);

    RecMutex _mutex;
    std::map<String, Handle<ResolveItem>> _items;
    NetLinkList<ResolveItem, &ResolveItem::_link> _linkResolves;
    std::atomic<int> _querying{0};
    std::atomic<bool> _laggy{false};

private:
    Handle<ResolveItem> findItem(const String& host);
    ResolveClock* _clock;
};

class ResolveManagerI : public ResolveManager {
public:
    Handle<ResolveItem> createItem(const Handle<ResolveManager>& self, const String& host) override;
};

} // namespace Common
