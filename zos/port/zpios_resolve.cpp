// Asynchronous host look-up (slots 64 and 65): look-ups queue for a small
// pool of resolver threads (started on demand, kept until shutdown, so a
// burst of look-ups does not pay a thread start each) and each ends with
// exactly one callback, or none once it was cancelled.

#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>
#include <deque>

#include "zos/port/zpios_resolve.h"
#include "zos/zos_log.h"

namespace {

enum class Stage { Resolving, Calling, Done };

struct AsyncResolver {
    std::atomic<bool> shouldCancel{false};
    uint64_t cookie = 0;
    PFN_ZOSINETHOSTCB callback = nullptr;
    std::string hostname;
    Stage stage = Stage::Resolving; // under the table's mutex
    std::thread::id thread;
};

// The pending-lookup table, shared by starting, cancelling and lookup threads.
struct QueryMaps {
    std::mutex mu;
    std::condition_variable done;
    std::unordered_map<uint64_t, std::shared_ptr<AsyncResolver>> map;
    // The pool: queued look-ups, its threads and how many of them wait idle.
    std::condition_variable work;
    std::deque<std::shared_ptr<AsyncResolver>> queue;
    std::vector<std::thread> workers;
    size_t idle = 0;
    bool stopping = false;
};

QueryMaps &queryMaps()
{
    // Never destroyed: look-up threads may end while the process exits.
    static QueryMaps *m = new QueryMaps();
    return *m;
}

// Up to 16 distinct addresses in the order the resolver gave them.
uint32_t resolve(const std::string &name, ST_ZOS_INET_IPS *ips)
{
    memset(ips, 0, sizeof *ips);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0)
        return 0;
    for (struct addrinfo *ai = res; ai && ips->iCount < ZOS_INET_IPS_MAX; ai = ai->ai_next) {
        ST_ZOS_INET_ADDR a;
        memset(&a, 0, sizeof a);
        if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            a.wType = ZOS_INET_TYPE_IPV6;
            memcpy(a.u.aucIpv6, &reinterpret_cast<sockaddr_in6 *>(ai->ai_addr)->sin6_addr, 16);
        } else if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            a.wType = ZOS_INET_TYPE_IPV4;
            memcpy(a.u.aucIp, &reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr, 4);
        } else {
            continue;
        }
        bool dup = false;
        for (uint32_t i = 0; i < ips->iCount && !dup; ++i)
            dup = memcmp(&ips->astAddrs[i], &a, sizeof a) == 0;
        if (!dup)
            ips->astAddrs[ips->iCount++] = a;
    }
    freeaddrinfo(res);
    return ips->iCount;
}

void lookupOne(const std::shared_ptr<AsyncResolver> &r)
{
    ST_ZOS_INET_IPS ips;
    uint32_t found = r->shouldCancel ? 0 : resolve(r->hostname, &ips);
    QueryMaps &q = queryMaps();
    auto forget = [&] {
        auto it = q.map.find(r->cookie);
        if (it != q.map.end() && it->second == r)
            q.map.erase(it);
        r->stage = Stage::Done;
    };
    {
        std::lock_guard<std::mutex> l(q.mu);
        if (r->shouldCancel) {
            forget();
            return;
        }
        // Stays in the table while the callback runs, so that a cancel can
        // wait for it.
        r->stage = Stage::Calling;
    }
    if (found)
        r->callback(r->cookie, 0, &ips);
    else
        r->callback(r->cookie, 1, nullptr);
    {
        std::lock_guard<std::mutex> l(q.mu);
        forget();
    }
    q.done.notify_all();
}

void workerLoop()
{
    QueryMaps &q = queryMaps();
    std::unique_lock<std::mutex> l(q.mu);
    for (;;) {
        ++q.idle;
        q.work.wait(l, [&] { return q.stopping || !q.queue.empty(); });
        --q.idle;
        if (q.stopping)
            return;
        std::shared_ptr<AsyncResolver> r = std::move(q.queue.front());
        q.queue.pop_front();
        r->thread = std::this_thread::get_id();
        l.unlock();
        lookupOne(r);
        r.reset();
        l.lock();
    }
}

} // namespace

extern "C" {

uint32_t Zpios_InetGetHostByNameAsync(uint64_t ullCookie, PFN_ZOSINETHOSTCB pfnCb, const char *pcName)
{
    if (!pfnCb || !pcName)
        return 1;
    auto r = std::make_shared<AsyncResolver>();
    r->cookie = ullCookie;
    r->callback = pfnCb;
    r->hostname = pcName;
    QueryMaps &q = queryMaps();
    std::unique_lock<std::mutex> l(q.mu);
    if (q.stopping)
        return 1;
    // A new thread only when every one is busy and the pool is not full.
    if (q.idle <= q.queue.size() && q.workers.size() < ZPIOS_RESOLVE_THREADS_MAX) {
        try {
            q.workers.emplace_back(workerLoop);
        } catch (...) {
            if (q.workers.empty()) {
                Zos_LogError(Zos_LogGetZosId(), 0, "InetGetHostByNameAsync start thread.");
                return 1;
            }
        }
    }
    q.queue.push_back(r);
    q.map[ullCookie] = r;
    l.unlock();
    q.work.notify_one();
    return 0;
}

void Zpios_InetCancelGetHostByName(uint64_t ullCookie)
{
    QueryMaps &q = queryMaps();
    std::unique_lock<std::mutex> l(q.mu);
    auto it = q.map.find(ullCookie);
    if (it == q.map.end())
        return;
    std::shared_ptr<AsyncResolver> r = it->second;
    r->shouldCancel = true;
    // A callback already running finishes before the cancel returns (unless
    // it is the callback itself that cancels).
    if (r->thread != std::this_thread::get_id())
        q.done.wait(l, [&] { return r->stage != Stage::Calling; });
}

size_t Zpios_InetResolveThreads(void)
{
    QueryMaps &q = queryMaps();
    std::lock_guard<std::mutex> l(q.mu);
    return q.workers.size();
}

void Zpios_InetResolveShutdown(void)
{
    QueryMaps &q = queryMaps();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> l(q.mu);
        // Queued look-ups never started: they end without a callback.
        for (auto &r : q.queue) {
            r->shouldCancel = true;
            auto it = q.map.find(r->cookie);
            if (it != q.map.end() && it->second == r)
                q.map.erase(it);
            r->stage = Stage::Done;
        }
        q.queue.clear();
        q.stopping = true;
        workers.swap(q.workers);
    }
    q.work.notify_all();
    // Look-ups already running finish, with their callbacks, before this returns.
    for (auto &t : workers) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    std::lock_guard<std::mutex> l(q.mu);
    q.stopping = false;
}

} // extern "C"
