// The realtime statistics service of an actor list: a thread with a ZeroMQ
// reply socket that answers every request (up to 16 bytes read) with the
// room id, the millisecond clock and the quality data, until its running
// flag is cleared or a request "over" with its zero byte arrives. It binds
// only local endpoints: the reply carries participant ids and quality data.
#include <arpa/inet.h>
#include <zmq.h>

#include <cerrno>
#include <cstring>

#include "client/media/actor_list.h"
#include "utils/plon/json_text.h"
#include "utils/plon/plon_log.h"

namespace tvmc {

// Stores the settings and starts the service thread when statistics are enabled, an endpoint is
// given and no thread is running. A new endpoint does not move a running service, and disabling
// does not stop it here: the next statsPass does that through stopService.
int ActorList::setStatsParam(bool enable, int interval, int level, const std::string &endpoint)
{
    statsInterval_ = interval;
    statsLevel_ = level;
    fenra::Lock hold(serviceLock_.handle());
    endpoint_ = endpoint;
    statsEnabled_ = enable;
    // A service that ended by itself ("over", a failed bind) makes way for a new one.
    if (service_ && serviceEnded_.load()) {
        fenra_thread_join(service_);
        service_ = nullptr;
    }
    if (enable && !endpoint.empty() && !service_) {
        // The thread reads serviceEndpoint_ by reference without a lock, so it changes only while
        // no thread exists.
        serviceEndpoint_ = endpoint;
        {
            fenra::Lock b(boundLock_.handle());
            bound_.clear();
        }
        // Both flags are set before the start: a thread that fails its bind at once would
        // otherwise have its end overwritten here.
        serviceEnded_ = false;
        serviceRunning_ = true;
        service_ = fenra_thread_start(rpc_acquire_realtime, this, "RPC");
        if (!service_)
            serviceRunning_ = false;
    }
    return 0;
}

void ActorList::stopService()
{
    fenra::Lock hold(serviceLock_.handle());
    if (!service_)
        return;
    serviceRunning_ = false;
    {
        // A waiting receive returns at once instead of after its time-out.
        fenra::Lock b(boundLock_.handle());
        // boundLock_ keeps the context alive during this call, since the thread clears
        // serviceContext_ under the same lock before it terminates the context.
        if (serviceContext_)
            zmq_ctx_shutdown(serviceContext_);
    }
    fenra_thread_join(service_);
    service_ = nullptr;
}

void ActorList::statsPass()
{
    if (statsEnabled_.load()) {
        const int interval = statsInterval_.load();
        const uint64_t every = interval > 0 ? static_cast<uint64_t>(interval) * kPassesPerSecond : 0;
        // Without a positive interval, every is 0: the first test avoids a division by zero and
        // collects only on pass 0. An interval of 5 collects on each multiple of 5 *
        // kPassesPerSecond.
        if (every == 0 ? passes_ == 0 : passes_ % every == 0)
            handleMediaData();
        return;
    }
    if (passes_ % kQuietPasses == 0)
        handleMediaData();
    stopService();
}

std::string ActorList::BoundEndpoint()
{
    fenra::Lock hold(boundLock_.handle());
    return bound_;
}

bool ActorList::LocalEndpoint(const std::string &e)
{
    if (e.rfind("ipc://", 0) == 0)
        return e.size() > 6;
    if (e.rfind("inproc://", 0) == 0)
        return e.size() > 9;
    if (e.rfind("tcp://", 0) != 0)
        return false;
    const size_t colon = e.rfind(':');
    if (colon <= 6)
        return false;
    std::string host = e.substr(6, colon - 6);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr a4;
    // Any IPv4 address whose first byte is 127 passes. A host name such as localhost is not
    // numeric, fails both parses and is refused.
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6;
    return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

std::string ActorList::ServiceReply()
{
    ActorPtr first;
    {
        fenra::Lock hold(lock_.handle(), true);
        if (!actors_.empty())
            first = actors_.begin()->second;
    }
    std::string kelvra;
    GetKelvraData(kelvra, 2, 3, 0);
    std::string out = "{\"roomId\":\"";
    if (first)
        plon::appendJsonText(first->RoomId(), out);
    out += "\",\"time\":\"" + std::to_string(fenra_time()) + "\",\"kelvrajson\":";
    out += kelvra;
    out += '}';
    return out;
}

void *ActorList::rpc_acquire_realtime(void *arg)
{
    auto *list = static_cast<ActorList *>(arg);
    const std::string &endpoint = list->serviceEndpoint_;
    void *context = zmq_ctx_new();
    {
        fenra::Lock hold(list->boundLock_.handle());
        list->serviceContext_ = context;
    }
    void *socket = context ? zmq_socket(context, ZMQ_REP) : nullptr;
    // The receive time-out lets the loop look at serviceRunning_ again; linger 0 keeps
    // zmq_ctx_term from waiting for unsent replies.
    const int wait = kServiceWaitMs, linger = 0;
    if (!socket || zmq_setsockopt(socket, ZMQ_RCVTIMEO, &wait, sizeof wait) != 0 ||
        zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger) != 0) {
        TVM_LOG(plon::kLogWarn, "rpc_acquire_realtime zmq_setsockopt ZMQ_RCVTIMEO failed %d", zmq_errno());
    } else if (!LocalEndpoint(endpoint) || zmq_bind(socket, endpoint.c_str()) != 0) {
        TVM_LOG(plon::kLogWarn, "rpc_acquire_realtime zmq_bind failed %d",
                LocalEndpoint(endpoint) ? zmq_errno() : EACCES);
    } else {
        char bound[256] = {};
        size_t size = sizeof bound - 1;
        // Asks for the endpoint really bound, as a TCP port given as * is chosen during the bind.
        if (zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, bound, &size) == 0) {
            fenra::Lock hold(list->boundLock_.handle());
            list->bound_ = bound;
        }
        TVM_LOG(plon::kLogInfo, "rpc_acquire_realtime start interval %d", list->statsInterval_.load());
        char request[kRequestMax];
        while (list->serviceRunning_.load()) {
            const int n = zmq_recv(socket, request, sizeof request, 0);
            if (n < 0) {
                if (zmq_errno() == EAGAIN || zmq_errno() == EINTR)
                    continue;
                break;
            }
            // zmq_recv returns the full message length even when it cut the message to the buffer,
            // so n serves only as a minimum. Five bytes include the zero: a plain four-byte "over"
            // is answered like other requests.
            if (n >= 5 && std::memcmp(request, "over", 5) == 0)
                break;
            const std::string reply = list->ServiceReply();
            // A reply socket has to send before it may receive again.
            zmq_send(socket, reply.data(), reply.size(), 0);
        }
    }
    TVM_LOG(plon::kLogInfo, "rpc_acquire_realtime stop");
    // zmq_ctx_term blocks until the sockets of the context are closed, so the socket goes first.
    if (socket)
        zmq_close(socket);
    {
        fenra::Lock hold(list->boundLock_.handle());
        list->serviceContext_ = nullptr;
    }
    if (context) {
        zmq_ctx_shutdown(context);
        zmq_ctx_term(context);
    }
    list->serviceRunning_ = false;
    list->serviceEnded_ = true;
    return nullptr;
}

} // namespace tvmc
