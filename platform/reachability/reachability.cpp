/*
 * Works out whether the IPv4 default route leads to a usable interface, and announces changes
 * through the notification centre. A source reads the current state and reports that something may
 * have changed: the netlink one asks the kernel and watches it on a thread of its own, the fake
 * one is set by hand. On each report, Reachability reads the state again, compares it with the
 * last known one and posts to the main queue if it differs. Sources are called without the
 * Reachability mutex held, because their callback takes it.
 */
#include "platform/reachability/reachability.h"

#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace wexo::platform {

const char *const kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

namespace {

struct Route {
    bool found = false;
    int ifindex = 0;
    uint32_t metric = 0;
};

// The default route of one RTM_NEWROUTE message, if it is one the kernel would use.
void considerRoute(const nlmsghdr *nh, Route &best)
{
    // This just forms a pointer; the length test that follows comes before any field is read. A
    // destination length of 0 marks a default route.
    const auto *rt = static_cast<const rtmsg *>(NLMSG_DATA(nh));
    if (nh->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)) || rt->rtm_family != AF_INET || rt->rtm_dst_len != 0 ||
        rt->rtm_type != RTN_UNICAST || (rt->rtm_flags & (RTNH_F_LINKDOWN | RTNH_F_DEAD)))
        return;
    // The header field has 8 bits, so a table id above 255 comes in the RTA_TABLE attribute, which
    // replaces this value.
    uint32_t table = rt->rtm_table;
    int oif = 0;
    uint32_t metric = 0;
    int len = static_cast<int>(RTM_PAYLOAD(nh));
    for (const rtattr *a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        const size_t n = RTA_PAYLOAD(a);
        if (a->rta_type == RTA_TABLE && n >= 4)
            memcpy(&table, RTA_DATA(a), 4);
        else if (a->rta_type == RTA_OIF && n >= 4)
            memcpy(&oif, RTA_DATA(a), 4);
        else if (a->rta_type == RTA_PRIORITY && n >= 4)
            memcpy(&metric, RTA_DATA(a), 4);
        else if (a->rta_type == RTA_MULTIPATH && n >= sizeof(rtnexthop) && oif == 0) {
            // The first next hop that is alive.
            const auto *hop = static_cast<const rtnexthop *>(RTA_DATA(a));
            size_t left = n;
            // Each hop's length must cover its header and fit in what is left. With two 16-byte
            // hops, left goes from 32 to 16, and the second step, being no smaller than left, ends
            // the walk.
            while (left >= sizeof(rtnexthop) && hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= left) {
                if (!(hop->rtnh_flags & (RTNH_F_LINKDOWN | RTNH_F_DEAD))) {
                    oif = hop->rtnh_ifindex;
                    break;
                }
                const size_t step = RTNH_ALIGN(hop->rtnh_len);
                if (step >= left)
                    break;
                left -= step;
                hop = RTNH_NEXT(hop);
            }
        }
    }
    // Checked after the attributes, as they may have changed the table and set the interface.
    if (table != RT_TABLE_MAIN || oif <= 0)
        return;
    // The lowest metric wins and the first of equals stays: of 600, 100 and 100 the second is
    // kept. A route without a metric attribute counts as 0.
    if (!best.found || metric < best.metric) {
        best.found = true;
        best.ifindex = oif;
        best.metric = metric;
    }
}

// Dumps the IPv4 routes; false when the kernel cannot be asked.
bool defaultRoute(Route &best)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr nh;
        rtmsg rt;
    } req{};
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.nh.nlmsg_type = RTM_GETROUTE;
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.nh.nlmsg_seq = 1;
    req.rt.rtm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ok = sendto(fd, &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) >= 0;
    std::vector<char> buf(32768);
    bool done = false;
    // The dump may span several datagrams, so reading goes on until NLMSG_DONE. Any failure makes
    // the result false, whatever best holds by then.
    while (ok && !done) {
        ssize_t got = recv(fd, buf.data(), buf.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = false;
            break;
        }
        size_t left = static_cast<size_t>(got);
        for (const char *p = buf.data(); left >= sizeof(nlmsghdr);) {
            const auto *nh = reinterpret_cast<const nlmsghdr *>(p);
            if (nh->nlmsg_len < sizeof(nlmsghdr) || nh->nlmsg_len > left) {
                ok = false;
                break;
            }
            const size_t step = NLMSG_ALIGN(nh->nlmsg_len);
            p += step;
            // The last message may come without its padding: with 61 bytes left and a step of 64,
            // plain subtraction would wrap round.
            left = step < left ? left - step : 0;
            if (nh->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (nh->nlmsg_type == NLMSG_ERROR) {
                ok = false;
                break;
            }
            if (nh->nlmsg_type == RTM_NEWROUTE)
                considerRoute(nh, best);
        }
    }
    close(fd);
    return ok;
}

// Both descriptors are set before the thread starts and closed after it is joined, so watch()
// reads them without a lock. There is no lock around start() and stop() either, so calls to them
// must not overlap, and the callback must not call stop(), which would join its own thread.
class NetlinkSource : public ReachabilitySource {
public:
    ~NetlinkSource() override { stop(); }

    int read(std::string &route) override
    {
        // Every failure below leaves the route empty and reports not reachable.
        route.clear();
        Route best;
        if (!defaultRoute(best) || !best.found)
            return kReachabilityNotReachable;
        char name[IF_NAMESIZE] = {};
        if (!if_indextoname(static_cast<unsigned>(best.ifindex), name))
            return kReachabilityNotReachable;
        // The socket carries no traffic; the interface flags request just needs one to be made on.
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return kReachabilityNotReachable;
        ifreq ifr{};
        memcpy(ifr.ifr_name, name, sizeof ifr.ifr_name);
        const bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_UP);
        close(s);
        if (!up)
            return kReachabilityNotReachable;
        route = name;
        // Goes by the interface name: wwan0 counts as WWAN, while wlan0 and also eth0 count as
        // WiFi.
        return strncmp(name, "wwan", 4) == 0 ? kReachabilityViaWWAN : kReachabilityViaWiFi;
    }

    bool start(std::function<void()> changed) override
    {
        // Assigning to a std::thread that is still joinable would terminate the process.
        stop();
        // Non-blocking, so that the inner loop of watch() ends when the socket is empty instead of
        // hanging there.
        int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd < 0)
            return false;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // Link, IPv4 address and IPv4 route changes can each alter what read() returns.
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
        int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0 || bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            close(fd);
            if (wake >= 0)
                close(wake);
            return false;
        }
        fd_ = fd;
        wake_ = wake;
        thread_ = std::thread([this, changed = std::move(changed)] { watch(changed); });
        return true;
    }

    void stop() override
    {
        if (!thread_.joinable())
            return;
        uint64_t one = 1;
        // Makes wake_ readable, which ends the endless poll in watch().
        ssize_t w = write(wake_, &one, sizeof one);
        (void)w;
        // Joining comes before closing; otherwise the thread could poll a descriptor number
        // already reused for something else.
        thread_.join();
        close(fd_);
        close(wake_);
        fd_ = wake_ = -1;
    }

private:
    void watch(const std::function<void()> &changed)
    {
        pthread_setname_np(pthread_self(), "Reachability");
        std::vector<char> buf(32768);
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Looked at before the netlink socket, so a stop wins over changes that are still
            // waiting.
            if (p[1].revents)
                return;
            // Every message of a burst is read before the routes are looked at once.
            bool any = false;
            for (;;) {
                ssize_t got = recv(fd_, buf.data(), buf.size(), 0);
                // ENOBUFS means that messages were lost because the receive buffer was full. That
                // counts as a change too, since the state is read afresh anyway.
                if (got > 0 || (got < 0 && errno == ENOBUFS)) {
                    any = true;
                    continue;
                }
                if (got < 0 && errno == EINTR)
                    continue;
                break;
            }
            if (any)
                changed();
        }
    }

    int fd_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

} // namespace

std::shared_ptr<ReachabilitySource> makeNetlinkReachabilitySource()
{
    return std::make_shared<NetlinkSource>();
}

void FakeReachability::set(int status, const std::string &route)
{
    std::function<void()> changed;
    {
        std::lock_guard<std::mutex> l(mu_);
        status_ = status;
        route_ = route;
        // Copied so that it can be called after unlocking: the callback may come back to read(),
        // which takes mu_.
        changed = changed_;
    }
    if (changed)
        changed();
}

int FakeReachability::read(std::string &route)
{
    std::lock_guard<std::mutex> l(mu_);
    route = status_ ? route_ : "";
    return status_;
}

bool FakeReachability::start(std::function<void()> changed)
{
    std::lock_guard<std::mutex> l(mu_);
    changed_ = std::move(changed);
    return true;
}

void FakeReachability::stop()
{
    std::lock_guard<std::mutex> l(mu_);
    changed_ = nullptr;
}

Reachability &Reachability::forInternetConnection()
{
    // Never destroyed: its watcher may still run while the process exits.
    static Reachability *r = new Reachability();
    return *r;
}

Reachability::Reachability() : source_(makeNetlinkReachabilitySource()) {}

int Reachability::currentStatus()
{
    std::shared_ptr<ReachabilitySource> source;
    {
        std::lock_guard<std::mutex> l(mu_);
        // The shared pointer keeps the source alive during the read even if another one is set
        // meanwhile.
        source = source_;
    }
    std::string route;
    return source->read(route);
}

bool Reachability::startNotifier()
{
    std::shared_ptr<ReachabilitySource> source;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (started_)
            return true;
        source = source_;
    }
    std::string route;
    const int status = source->read(route);
    {
        std::lock_guard<std::mutex> l(mu_);
        // Stored before watching begins, so that the first report is compared with the state at
        // the start and an unchanged one stays silent.
        lastStatus_ = status;
        lastRoute_ = route;
        known_ = true;
    }
    if (!source->start([this] { onChanged(); }))
        return false;
    std::lock_guard<std::mutex> l(mu_);
    started_ = true;
    return true;
}

void Reachability::stopNotifier()
{
    std::shared_ptr<ReachabilitySource> source;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!started_)
            return;
        started_ = false;
        source = source_;
    }
    // Must run without mu_: it may join a watcher thread that is waiting for mu_ in onChanged().
    source->stop();
}

void Reachability::setSourceForTesting(std::shared_ptr<ReachabilitySource> source)
{
    // Ends the old source's watching first. The notifier is not restarted on the new source, so
    // the caller has to start it again.
    stopNotifier();
    std::lock_guard<std::mutex> l(mu_);
    source_ = source ? std::move(source) : makeNetlinkReachabilitySource();
    known_ = false;
}

void Reachability::onChanged()
{
    std::shared_ptr<ReachabilitySource> source;
    {
        std::lock_guard<std::mutex> l(mu_);
        source = source_;
    }
    std::string route;
    const int status = source->read(route);
    {
        std::lock_guard<std::mutex> l(mu_);
        // Netlink reports much that alters nothing here, so equal states are dropped. The route is
        // compared as well: going from wlan0 to eth0 keeps the status but still notifies.
        if (known_ && status == lastStatus_ && route == lastRoute_)
            return;
        known_ = true;
        lastStatus_ = status;
        lastRoute_ = route;
    }
    // This runs on the thread that reported the change, so the notification is handed to the main
    // queue. It carries no state; observers can ask currentStatus().
    MainQueue::instance().post(
        [] { NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, ""); });
}

} // namespace wexo::platform
