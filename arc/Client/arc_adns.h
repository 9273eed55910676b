// The server DNS path of the ARC session: before the session opens, every host of the router
// network text is resolved with the OS layer's asynchronous look-up, each endpoint is written
// out once per address found (IPv4 before IPv6), a host failing twice falls back to the first
// "hb" backup, and the session opens with the rewritten text.
//
// Threads: the Arc_Adns* entry points run on their caller's thread, the look-up callbacks on the
// resolver's threads and the retry timers' on the OS timer task; all take the environment lock.
// A cancel of the resolver returns only once no callback of that look-up runs or will run, so
// cancels are made with the environment lock released (a callback waits for that lock) and the
// cancelled item is dropped once its cancel returns. Each item guards its endpoints and result
// text with its own lock, taken after the environment lock.
#pragma once

#include <stdint.h>

#include <list>
#include <set>
#include <vector>

#include "Common/Common.h"
#include "arc/Client/arc.h"
#include "zos/zos_inet.h"

class AsyncDnsItem {
public:
    enum State { Created = 0, Querying = 1, Cancelled = 2, Finished = 3 };

    // gen: the context's generation, the look-ups' and timers' cookie's upper half.
    AsyncDnsItem(uint32_t key, uint32_t gen, const Common::String& host, const std::vector<Common::Endpoint>& eps);
    ~AsyncDnsItem();
    AsyncDnsItem(const AsyncDnsItem&) = delete;
    AsyncDnsItem& operator=(const AsyncDnsItem&) = delete;

    // Starts the look-up when created (0), else does nothing.
    uint32_t startQuery();
    // Marks the item cancelled; the caller cancels the look-up once it let the lock go.
    void cancelQuery();
    void resetRetryCount();
    bool checkState(int state) const { return _state == state; }
    uint32_t notifySucceed(const ST_ZOS_INET_IPS* ips);
    void notifyFailed();
    void checkUserBackUp();
    uint32_t useBackup(const Common::Endpoint& ep, const Common::String& backup);
    uint32_t formatServer(const std::set<std::string>& v4, const std::set<std::string>& v6);
    uint32_t formatServer(const Common::Endpoint& ep, const std::set<std::string>& v4,
                          const std::set<std::string>& v6);
    void reAssignRi(Common::Endpoint& ep);
    const Common::String& getHost() const { return _host; }
    std::vector<Common::Endpoint> getEndpoints() const;
    Common::String getResult() const;
    uint32_t getKey() const { return _key; }
    uint64_t cookie() const { return (static_cast<uint64_t>(_gen) << 32) | _key; }
    int retryCount() const { return _retry; }
    uint32_t retryTimer() const { return _timer; }

private:
    Common::RecMutex _lock;
    Common::String _host;
    Common::String _result;
    std::vector<Common::Endpoint> _eps;
    int _state = Created;
    uint32_t _key;
    uint32_t _gen;
    int _retry = 0;
    uint32_t _timer = ARC_TASK_NONE;
};

using AsyncDnsItemList = std::list<AsyncDnsItem*>;

// The DNS context, owned by the environment between Arc_AdnsOpen and Arc_AdnsClose.
struct tagARC_ADNS {
    uint32_t iNextKey = 0;
    int32_t iRiCounter = 0;
    uint32_t iGen = 0;
    AsyncDnsItemList items;
};
typedef struct tagARC_ADNS ST_ARC_ADNS;

// Appends the endpoints of a router id whose category path has at most one level.
void Arc_AdnsGetServerEndpoint(const char* pcText, std::vector<Common::Endpoint>& eps);
AsyncDnsItem* Arc_AdnsGetAsyncDnsItemByHost(AsyncDnsItemList& items, const Common::String& host);
uint32_t Arc_AdnsFormAsyncDnsItemListServer(AsyncDnsItemList& items, Common::String& out);
// The context with the environment lock taken (release with Arc_EnvRelease), or null.
ST_ARC_ADNS* Arc_AdnsRetainEx(ST_ARC_ENV** ppstEnv);

extern "C" {
void Arc_AdnsOnQueryResult(uint64_t ullKey, uint32_t bFailed, ST_ZOS_INET_IPS* pstIps);
void Arc_AdnsOnTimeout(uint32_t iTimerId, uint32_t iType, size_t zKey);
uint32_t Arc_AdnsInit(void);
void Arc_AdnsWaitTerm(void);
void Arc_AdnsDestroy(void);
void Arc_AcOnAsyncDnsResult(uintptr_t bFailed, uintptr_t pcText);
void Arc_AcOnClientInitedResult(const char* pcName, uintptr_t cookie, uintptr_t bOk);
}

// Tests: the items of the context, each as "host state key retries", in list order.
std::vector<std::string> Arc_AdnsDescribe();
