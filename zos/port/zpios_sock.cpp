// Port sockets. Each open UDP socket and each listening TCP socket has a
// thread that polls it ("socket" loop); each connected or accepted TCP socket
// has a thread that runs its byte streams ("streams" loop), optionally over
// TLS. Events are reported on that thread only. A write-ready event is
// reported once and re-armed by the next send (TCP) or receive (UDP); a
// read-ready event of a UDP socket in read mode and of a stream is re-armed
// by the next receive.
//
// Lifetime: the owner's handle and a running loop each hold a reference; the
// native socket of a socket whose loop still runs is closed by the loop when
// it ends, so a descriptor is never closed under a poll that still uses it.
#include "zos/port/zpios_sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zos/port/zpios.h"
#include "zos/zos_cfg.h"
#include "zos/zos_log.h"

namespace {

// Implements the port's sockets as reference-counted objects, each served by a detached thread
// that turns poll results into callbacks. Opening UDP, listening, connecting and accepting all go
// through startLoop, which ties a Loop record to the socket. Calls from the owner change that
// record's arm flags and write its eventfd, so the thread polls again with the new interest. The
// socket's mutex guards the descriptor, the stream pair and the loop pointer; callbacks run
// without it, because they may call back into the port and the mutex is not recursive.
constexpr uint32_t kSockMagic = 0x50C4E7A1;

// Guards the two TLS settings below. makeTls copies them out under it, so no OpenSSL call runs
// while it is held.
std::mutex g_tlsMu;
uint32_t g_tlsVerify = 1;
std::string g_tlsCaFile;

// A socket copies this set when it is created. Changing the table later reaches only sockets
// created afterwards, and a socket opened again through its handle keeps its old set.
struct Callbacks {
    PFN_ZPIOSSOCKONCONNOK connOk;
    PFN_ZPIOSSOCKONDISCED disced;
    PFN_ZPIOSSOCKONACCEPTED accepted;
    PFN_ZPIOSSOCKONREADABLE readable;
    PFN_ZPIOSSOCKONWRITABLE writable;
    PFN_ZPIOSSOCKONRECVDATA recvData;
};

// One run of a socket's thread.
struct Loop {
    // kUdp and kListen run the socket loop, kConnect and kAccept the streams loop. Only kConnect
    // has a connect step; an accepted descriptor is connected already.
    enum Mode { kUdp, kListen, kConnect, kAccept } mode;
    // An eventfd polled beside the socket, so that another thread can end the wait. loopEnds
    // closes it.
    int wakeFd = -1;
    // Never goes back to false: opening the socket again makes a new Loop, so an old thread cannot
    // be revived by accident.
    std::atomic<bool> stop{false};
    // While this is false the loop leaves POLLIN out of its poll. Otherwise bytes the owner has
    // not read yet would make poll return at once, over and over.
    std::atomic<bool> armRead{true};
    std::atomic<bool> armWrite{true};
    // Set by the thread as it starts; startLoop waits for it.
    std::atomic<bool> init{false};
    // Set after the handed-over descriptor is closed, which is what Close waits for.
    std::atomic<bool> exited{false};
    std::thread::id tid;  // the loop's thread, set before it runs
    // Tells closeNative whether the thread may still be polling the descriptor, and so who has to
    // close it.
    bool running = true;  // under the socket's mutex
    int closeFd = -1;     // descriptor handed over by Close, under the mutex
    void wake() const
    {
        // An eventfd adds up what is written to it, so several wakes before the loop looks merge
        // into one.
        uint64_t one = 1;
        if (wakeFd >= 0 && write(wakeFd, &one, sizeof one) < 0) {
            // a full counter already wakes the loop
        }
    }
};

struct ZIosSocket {
    uint32_t magic = kSockMagic;
    // Starts at 1 for the owner's handle. A loop makes it 2; closing the handle and the end of the
    // loop each take one away, in either order, and the last one deletes the socket.
    std::atomic<int> refs{1};
    std::mutex mu; // descriptor, streams and loop pointer

    int32_t m_iInetType = AF_INET;
    int32_t m_iProtoType = 0; // 0 UDP, 1 TCP
    uint32_t m_bBindedFlag = 0;
    uint32_t m_bBlock = 1;
    uint32_t m_bReuseAddr = 0;
    ST_ZOS_INET_ADDR m_stLclAddr{};
    // -1 when there is no descriptor, and also once closeNative has handed it to the loop for
    // closing.
    int m_Sock = -1;
    // m_bWritable is 1 from a write-ready report until the next stream send consumes it.
    std::atomic<uint32_t> m_bInputOpen{0}, m_bOutputOpen{0}, m_bWritable{0};
    Callbacks m_stCfg{};
    // TCP
    uint32_t m_bCanRunInBg = 0;
    uint32_t m_bConnTls = 0;
    ST_ZOS_INET_ADDR m_stRmtAddr{};
    bool streams = false; // the stream pair exists
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    std::shared_ptr<Loop> loop;
};

void addRef(ZIosSocket *s)
{
    s->refs.fetch_add(1);
}

void release(ZIosSocket *s)
{
    // fetch_sub gives the value before the subtraction, so 1 means this was the last reference.
    if (s->refs.fetch_sub(1) == 1) {
        s->magic = 0;
        delete s;
    }
}

// Entry check of the handle-taking operations: null, or an object whose magic is not set, gives
// null. It takes no reference, so the handle must stay open during the call.
ZIosSocket *sockOf(ZPIOS_SOCK p)
{
    auto *s = static_cast<ZIosSocket *>(p);
    return s && s->magic == kSockMagic ? s : nullptr;
}

Callbacks managerCallbacks()
{
    // Without a callback table the entries are null, so each use of a callback has to test for
    // null first.
    return {Zpios_CfgGetSocketOnConnOk(), Zpios_CfgGetSocketOnDisced(),
            Zpios_CfgGetSocketOnAccepted(), Zpios_CfgGetSocketOnReadable(),
            Zpios_CfgGetSocketOnWritable(), Zpios_CfgGetSocketOnRecvData()};
}

ZOS_LOG_ID zlog()
{
    return Zos_LogGetZosId();
}

// SIGPIPE of a write on a closed TLS connection is caught on the writing thread.
class NoSigPipe {
public:
    // Blocks SIGPIPE for the calling thread while OpenSSL writes, since its writes to the
    // descriptor do not carry MSG_NOSIGNAL as the plain sends here do. Build it right before the
    // OpenSSL call and keep it in scope until the call is over.
    NoSigPipe()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was pending before does not stem from the guarded write, so the
        // destructor must leave it alone.
        wasPending_ = sigismember(&pending, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~NoSigPipe()
    {
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE)) {
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                struct timespec zero = {0, 0};
                // The zero timeout takes the pending signal without waiting. This has to come
                // before the old mask is restored, or the signal would be delivered at that
                // moment.
                sigtimedwait(&pipe, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t old_;
    bool wasPending_ = false;
};

// Only IPv4 converts; a null or other address gives false and the caller refuses the operation.
// The port is held in host order and swapped here, while the address is already in network order
// and copied as it is. Port 8080 (0x1F90) goes out as the bytes 1F 90.
bool toSockaddr(const ST_ZOS_INET_ADDR *a, sockaddr_in &sa)
{
    if (!a || a->wType != ZOS_INET_TYPE_IPV4)
        return false;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a->wPort);
    sa.sin_addr.s_addr = a->u.iIp;
    return true;
}

// The reverse of toSockaddr. For a family other than AF_INET the result is still marked IPv4, with
// address and port zero.
void fromSockaddr(const sockaddr_storage &ss, ST_ZOS_INET_ADDR *a)
{
    memset(a, 0, sizeof *a);
    a->wType = ZOS_INET_TYPE_IPV4;
    if (ss.ss_family == AF_INET) {
        const auto &sa = reinterpret_cast<const sockaddr_in &>(ss);
        a->wPort = ntohs(sa.sin_port);
        a->u.iIp = sa.sin_addr.s_addr;
    }
}

// Frees the stream pair (TLS state included); the caller holds the mutex.
void dropStreams(ZIosSocket *s)
{
    if (s->ssl) {
        // SSL_shutdown writes a closing alert, and the peer may have closed the connection
        // already.
        NoSigPipe guard;
        SSL_shutdown(s->ssl);
        SSL_free(s->ssl);
        s->ssl = nullptr;
    }
    if (s->ctx) {
        SSL_CTX_free(s->ctx);
        s->ctx = nullptr;
    }
    // Clearing the flag and waking the loop go together: the streams loop looks at the flag on
    // each round and ends when it is false.
    s->streams = false;
    if (s->loop)
        s->loop->wake();
}

// Stops the running loop (if any) and closes the descriptor now or when the
// loop ends; the caller holds the mutex.
void closeNative(ZIosSocket *s)
{
    dropStreams(s);
    if (s->loop) {
        // Set before the wake, so that the thread finds it as soon as poll returns.
        s->loop->stop = true;
        // A running thread may be inside poll with this descriptor. Closing it here would let the
        // system give the same number to another file while that poll still uses it, so the loop
        // gets it to close.
        if (s->loop->running && s->m_Sock >= 0) {
            s->loop->closeFd = s->m_Sock;
            s->m_Sock = -1;
        }
        s->loop->wake();
        s->loop.reset();
    }
    // Reached with a valid descriptor only when no thread runs, as with a TCP socket that was
    // opened but neither connected nor listening.
    if (s->m_Sock >= 0)
        close(s->m_Sock);
    s->m_Sock = -1;
}

// Last step of both thread functions. It ends the loop's claim on the socket and drops the loop's
// reference, so the socket must not be touched after it.
void loopEnds(ZIosSocket *s, const std::shared_ptr<Loop> &lp)
{
    {
        std::lock_guard<std::mutex> l(s->mu);
        // Changed under the mutex, so closeNative either sees true, and its closeFd is picked up
        // right here, or sees false and closes the descriptor itself. It is closed exactly once
        // either way.
        lp->running = false;
        if (lp->closeFd >= 0)
            close(lp->closeFd);
        lp->closeFd = -1;
        // The socket may have been closed and opened again meanwhile; a newer loop must stay in
        // place.
        if (s->loop == lp)
            s->loop.reset();
    }
    // Wakes go through the socket's loop pointer under its mutex, and that pointer no longer leads
    // here, so nobody can write to this number once it is closed.
    close(lp->wakeFd);
    lp->exited = true;
    release(s);
}

void drainWake(int fd)
{
    uint64_t v;
    // The first read empties the counter and the next one fails because the eventfd is
    // non-blocking, which ends the loop.
    while (read(fd, &v, sizeof v) > 0) {
    }
}

void reportWritable(ZIosSocket *s, bool streamText)
{
    // The flag is set before the callback, so a send made from inside the callback finds the
    // stream writable. If it was set already, the event has been reported and is not repeated.
    if (s->m_bWritable.exchange(1))
        return;
    if (streamText)
        Zos_LogDbg(zlog(), 0, "NSStreamEventHasSpaceAvailable");
    if (s->m_stCfg.writable)
        s->m_stCfg.writable(s);
}

void acceptOne(ZIosSocket *listener, int fd);

// Socket loop: UDP sockets and listening TCP sockets.
void ThreadEntryWithSocket(ZIosSocket *s, std::shared_ptr<Loop> lp, int fd)
{
    Zos_LogDbg(zlog(), 0, "ThreadEntryWithSocket sock<%p>.", static_cast<void *>(s));
    lp->init = true;
    // A UDP socket with a data callback gets its datagrams pushed to it. Without one it runs in
    // read mode, where the owner is told once and fetches the datagram with
    // Zpios_NsSocketRecvFrom.
    const bool dataMode = lp->mode == Loop::kUdp && s->m_stCfg.recvData;
    // An IPv4 UDP payload is at most 65507 bytes, so a datagram always fits whole.
    std::unique_ptr<uint8_t[]> buf(dataMode ? new uint8_t[65536] : nullptr);
    while (!lp->stop) {
        pollfd p[2] = {{lp->wakeFd, POLLIN, 0}, {fd, 0, 0}};
        // Listening ignores armRead, because acceptOne takes a connection on each event and nobody
        // has to re-arm it.
        if (lp->mode == Loop::kListen || lp->armRead)
            p[1].events |= POLLIN;
        if (lp->mode == Loop::kUdp && lp->armWrite)
            p[1].events |= POLLOUT;
        // A wake or a socket event ends the wait early; after 10 seconds without either, the loop
        // merely goes round again.
        int n = poll(p, 2, 10000);
        // Looked at before the results are used, so that no callback starts for an event that
        // arrived together with a close.
        if (lp->stop)
            break;
        if (n <= 0)
            continue;
        if (p[0].revents)
            drainWake(lp->wakeFd);
        short ev = p[1].revents;
        if (lp->mode == Loop::kListen) {
            if (ev & POLLIN)
                acceptOne(s, fd);
            continue;
        }
        // poll reports POLLERR even when it was not asked for. In data mode recvfrom then collects
        // the pending error, and its negative result is dropped.
        if (ev & (POLLIN | POLLERR)) {
            if (dataMode) {
                sockaddr_storage ss{};
                socklen_t sl = sizeof ss;
                ssize_t r = recvfrom(fd, buf.get(), 65536, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&ss), &sl);
                // Zero is a valid length: an empty datagram is delivered too.
                if (r >= 0) {
                    ST_ZOS_INET_ADDR from;
                    fromSockaddr(ss, &from);
                    s->m_stCfg.recvData(s, buf.get(), static_cast<uint32_t>(r), &from);
                }
            } else if (lp->armRead.exchange(false) && s->m_stCfg.readable) {
                s->m_stCfg.readable(s);
            }
        }
        if ((ev & POLLOUT) && lp->armWrite.exchange(false))
            reportWritable(s, false);
    }
    Zos_LogDbg(zlog(), 0, "ThreadEntryWithSocket sock<%p> exit.", static_cast<void *>(s));
    loopEnds(s, lp);
}

// Takes the oldest error of this thread's OpenSSL queue and clears the rest, so that they are not
// blamed on a later call. An empty queue is taken to mean that the peer closed the connection.
std::string sslErrorText()
{
    unsigned long e = ERR_get_error();
    char buf[256];
    if (!e)
        return "connection closed";
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

// Makes the TLS state of a client stream; false when it cannot be made.
bool makeTls(ZIosSocket *s, int fd)
{
    std::string caFile;
    uint32_t verify;
    {
        std::lock_guard<std::mutex> l(g_tlsMu);
        verify = g_tlsVerify;
        caFile = g_tlsCaFile;
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return false;
    // The caller's buffer goes straight to SSL_write, and after a blocked send the retry may come
    // from another address, which OpenSSL rejects without the moving-buffer mode. Partial writes
    // let a large send report how much was taken.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (verify) {
        SSL_CTX_set_default_verify_paths(ctx);
        // The extra CA file is added to the system's default locations. A file that was named but
        // cannot be loaded fails the connection instead of being ignored.
        if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
            SSL_CTX_free(ctx);
            return false;
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    SSL *ssl = SSL_new(ctx);
    // SSL_free accepts null, so one path covers both a failed SSL_new and a failed SSL_set_fd.
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        return false;
    }
    if (verify) // the certificate must name the address connected to
        X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl),
                                  reinterpret_cast<const unsigned char *>(&s->m_stRmtAddr.u.iIp), 4);
    SSL_set_connect_state(ssl);
    s->ctx = ctx;
    s->ssl = ssl;
    return true;
}

// Reports the connection as usable: at once for a plain stream, after the handshake for TLS. Both
// flags are set before the callback runs.
void openCompleted(ZIosSocket *s)
{
    Zos_LogDbg(zlog(), 0, "NSStreamEventOpenCompleted output stream.");
    s->m_bOutputOpen = 1;
    Zos_LogDbg(zlog(), 0, "NSStreamEventOpenCompleted input stream.");
    s->m_bInputOpen = 1;
    if (s->m_bInputOpen && s->m_bOutputOpen && s->m_stCfg.connOk)
        s->m_stCfg.connOk(s);
}

void disconnected(ZIosSocket *s)
{
    if (s->m_stCfg.disced)
        s->m_stCfg.disced(s);
}

// What the input stream holds: 1 bytes, 0 nothing yet, -1 end, -2 error.
int peekInput(ZIosSocket *s, int fd, std::string &err)
{
    std::lock_guard<std::mutex> l(s->mu);
    if (!s->streams)
        return 0;
    char c;
    if (s->ssl) {
        // Bytes already decrypted sit inside OpenSSL, where poll on the descriptor cannot see
        // them.
        if (SSL_pending(s->ssl) > 0)
            return 1;
        ERR_clear_error();
        int r = SSL_peek(s->ssl, &c, 1);
        if (r > 0)
            return 1;
        int e = SSL_get_error(s->ssl, r);
        // The descriptor was readable but no application bytes came out, for example when only
        // part of a TLS record has arrived.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            return 0;
        if (e == SSL_ERROR_ZERO_RETURN)
            return -1;
        // The peer closed the TCP connection without a TLS closing alert; this counts as an end,
        // not as an error.
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && (r == 0 || errno == 0))
            return -1;
        err = sslErrorText();
        return -2;
    }
    ssize_t r = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0)
        return 1;
    if (r == 0)
        return -1;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    err = strerror(errno);
    return -2;
}

// Connects the (non-blocking) descriptor, waiting until it is done or the
// loop is told to stop (looked at every 100 ms).
bool connectWatching(int fd, const sockaddr_in &sa, const Loop &lp)
{
    if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0)
        return true;
    // After EINPROGRESS or EINTR the kernel keeps connecting in the background, so the outcome is
    // waited for below.
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    while (!lp.stop) {
        pollfd p = {fd, POLLOUT, 0};
        int n = poll(&p, 1, 100);
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            // The descriptor becomes writable after a failed connect too; only SO_ERROR tells
            // which it was, with 0 for success.
            return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    return false;
}

// Streams loop: TCP client (connect mode) and accepted sockets.
void ThreadEntryWithStreams(ZIosSocket *s, std::shared_ptr<Loop> lp, int fd)
{
    Zos_LogDbg(zlog(), 0, "ThreadEntryWithStreams sock<%p>.", static_cast<void *>(s));
    lp->init = true;
    bool ok = true;
    if (lp->mode == Loop::kConnect) {
        sockaddr_in sa;
        ok = toSockaddr(&s->m_stRmtAddr, sa);
        ok = ok && connectWatching(fd, sa, *lp);
        if (!ok) {
            Zos_LogError(zlog(), 0, "Connect failed.");
            disconnected(s);
        }
    }
    bool handshaking = false;
    if (ok && !lp->stop) {
        bool made;
        {
            std::lock_guard<std::mutex> l(s->mu);
            // Fresh streams start as not writable, so a send before the first write-ready event
            // reports blocked.
            s->m_bWritable = 0;
            s->m_bInputOpen = s->m_bOutputOpen = 0;
            s->streams = true;
            // A plain connection needs nothing more. An accepted socket never has m_bConnTls set,
            // so TLS is only used on the connecting side.
            made = !s->m_bConnTls || makeTls(s, fd);
            s->streams = made;
            handshaking = s->ssl != nullptr;
        }
        if (!made) {
            Zos_LogError(zlog(), 0, "CreateStreams sock<%p> create stream failed.",
                         static_cast<void *>(s));
            disconnected(s);
            ok = false;
        }
    }
    if (ok && !handshaking)
        openCompleted(s);

    bool wantWrite = false;
    while (ok && !lp->stop) {
        if (handshaking) {
            std::string err;
            int done;
            {
                std::lock_guard<std::mutex> l(s->mu);
                // A shutdown from another thread has freed the TLS state between two rounds.
                if (!s->ssl)
                    break;
                ERR_clear_error();
                NoSigPipe guard;
                int r = SSL_do_handshake(s->ssl);
                // Has to follow the handshake call directly on the same thread, because it reads
                // that thread's error queue; this is also why the queue is cleared first.
                int e = SSL_get_error(s->ssl, r);
                // 1 is finished, 0 means wait and try again, -1 is a failure. A call that returns
                // -1 with SSL_ERROR_WANT_READ gives 0, and the loop then polls for input.
                done = r == 1 ? 1 : (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) ? 0 : -1;
                wantWrite = e == SSL_ERROR_WANT_WRITE;
                if (done < 0) {
                    // When the certificate was refused, the verify result names the reason more
                    // precisely than the error queue does.
                    long v = SSL_get_verify_result(s->ssl);
                    err = v != X509_V_OK ? X509_verify_cert_error_string(v) : sslErrorText();
                }
            }
            if (done < 0) {
                Zos_LogDbg(zlog(), 0, "NSStreamEventErrorOccurred %s", err.c_str());
                disconnected(s);
                break;
            }
            if (done > 0) {
                handshaking = false;
                openCompleted(s);
                continue;
            }
        } else {
            bool streams;
            {
                std::lock_guard<std::mutex> l(s->mu);
                streams = s->streams;
            }
            if (!streams)
                break; // shut down: nothing left to wait for
            if (lp->armRead) {
                std::lock_guard<std::mutex> l(s->mu);
                if (s->ssl && SSL_pending(s->ssl) > 0) {
                    lp->armRead = false;
                }
            }
        }

        pollfd p[2] = {{lp->wakeFd, POLLIN, 0}, {fd, 0, 0}};
        if (handshaking) {
            // Polling for the wrong direction would either spin or stall the handshake, so
            // OpenSSL's last answer decides.
            p[1].events = wantWrite ? POLLOUT : POLLIN;
        } else {
            if (lp->armRead)
                p[1].events |= POLLIN;
            if (lp->armWrite)
                p[1].events |= POLLOUT;
        }
        int n = poll(p, 2, 10000);
        if (lp->stop)
            break;
        if (n < 0)
            continue;
        if (p[0].revents)
            drainWake(lp->wakeFd);
        // Any wake-up, even a timeout, simply tries the handshake again; its events are not
        // reported to the owner.
        if (handshaking)
            continue;
        short ev = p[1].revents;
        if ((ev & (POLLIN | POLLHUP | POLLERR)) && lp->armRead) {
            std::string err;
            int st = peekInput(s, fd, err);
            if (st == 1) {
                // Disarmed before the callback, because a receive made inside the callback arms it
                // again. Clearing it afterwards would undo that, and the next bytes would go
                // unreported.
                lp->armRead = false;
                Zos_LogDbg(zlog(), 0, "NSStreamEventHasBytesAvailable");
                if (s->m_stCfg.readable)
                    s->m_stCfg.readable(s);
            } else if (st == -1) {
                Zos_LogDbg(zlog(), 0, "NSStreamEventEndEncountered");
                disconnected(s);
                // Leaving the loop does not close the descriptor; it stays with the socket until
                // the owner closes the handle.
                break;
            } else if (st == -2) {
                Zos_LogDbg(zlog(), 0, "NSStreamEventErrorOccurred %s", err.c_str());
                disconnected(s);
                break;
            }
        }
        // The exchange clears the flag before the report, so that a send made in the callback can
        // arm it again.
        if ((ev & POLLOUT) && lp->armWrite.exchange(false))
            reportWritable(s, true);
    }
    Zos_LogDbg(zlog(), 0, "ThreadEntryWithStreams sock<%p> exit.", static_cast<void *>(s));
    loopEnds(s, lp);
}

// Starts a loop thread for the socket and waits until it runs; 0 or 1.
uint32_t startLoop(ZIosSocket *s, Loop::Mode mode)
{
    auto lp = std::make_shared<Loop>();
    lp->mode = mode;
    lp->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (lp->wakeFd < 0)
        return 1;
    int fd;
    {
        std::lock_guard<std::mutex> l(s->mu);
        // Published before the thread starts, so that the first callback already finds the loop
        // when it calls into the port.
        s->loop = lp;
        fd = s->m_Sock;
    }
    // The loop's own reference, taken before the thread exists. Taken later, a quick end of the
    // loop could drop the owner's reference instead.
    addRef(s);
    try {
        std::lock_guard<std::mutex> l(s->mu); // the thread reads tid only after this
        std::thread t = mode == Loop::kUdp || mode == Loop::kListen
                            ? std::thread(ThreadEntryWithSocket, s, lp, fd)
                            : std::thread(ThreadEntryWithStreams, s, lp, fd);
        lp->tid = t.get_id();
        t.detach();
    } catch (...) {
        // The lock of the try block was released as the exception left it, so taking the mutex
        // again cannot deadlock.
        std::lock_guard<std::mutex> l(s->mu);
        s->loop.reset();
        close(lp->wakeFd);
        // The caller still holds its own reference, so the count cannot reach zero here.
        s->refs.fetch_sub(1);
        return 1;
    }
    while (!lp->init)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A socket loop that ended at once failed; a stream loop reports its
    // outcome through the callbacks.
    return (mode == Loop::kUdp || mode == Loop::kListen) && lp->exited ? 1 : 0;
}

uint32_t familyOf(uint32_t inetType, int32_t &family)
{
    if (inetType == ZOS_INET_TYPE_IPV4)
        family = AF_INET;
    else if (inetType == ZOS_INET_TYPE_IPV6)
        family = AF_INET6;
    else
        return 1;
    return 0;
}

// The flag is recorded only: every descriptor of the port stays
// non-blocking, so that no call into the port can hang its caller.
uint32_t SetOptBlk(ZIosSocket *s, uint32_t block)
{
    s->m_bBlock = block ? 1 : 0;
    return 0;
}

uint32_t SetOptReuseAddr(ZIosSocket *s, uint32_t reuse)
{
    int v = reuse ? 1 : 0;
    s->m_bReuseAddr = reuse ? 1 : 0;
    return setsockopt(s->m_Sock, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) == 0
               ? 0
               : static_cast<uint32_t>(errno);
}

// Native socket with the common options; 0 or 1.
uint32_t openNative(ZIosSocket *s, uint32_t inetType, int type, uint32_t block, uint32_t reuse)
{
    int32_t family;
    if (familyOf(inetType, family) != 0)
        return 1;
    int fd = socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 1;
    std::lock_guard<std::mutex> l(s->mu);
    s->m_iInetType = family;
    s->m_Sock = fd;
    SetOptBlk(s, block);
    if (Zos_CfgGetOsSocketRO())
        SetOptReuseAddr(s, reuse);
    else
        s->m_bReuseAddr = reuse ? 1 : 0;
    return 0;
}

uint32_t Bind(ZIosSocket *s, const ST_ZOS_INET_ADDR *a)
{
    sockaddr_in sa;
    if (!toSockaddr(a, sa))
        return 1;
    std::lock_guard<std::mutex> l(s->mu);
    if (bind(s->m_Sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return static_cast<uint32_t>(errno);
    // Recorded only after a successful bind, because Reopen uses the flag and the address to bind
    // the new descriptor the same way.
    s->m_bBindedFlag = 1;
    s->m_stLclAddr = *a;
    return 0;
}

uint32_t UdpOpen(ZIosSocket *s, uint32_t inetType, uint32_t block, uint32_t reuse)
{
    if (openNative(s, inetType, SOCK_DGRAM, block, reuse) != 0)
        return 1;
    if (startLoop(s, Loop::kUdp) != 0) {
        std::lock_guard<std::mutex> l(s->mu);
        closeNative(s);
        return 1;
    }
    return 0;
}

// Starts no thread: an open TCP socket stays idle until it listens or connects.
uint32_t TcpOpen(ZIosSocket *s, uint32_t inetType, uint32_t block, uint32_t reuse, uint32_t bg)
{
    if (openNative(s, inetType, SOCK_STREAM, block, reuse) != 0)
        return 1;
    s->m_bCanRunInBg = bg;
    return 0;
}

// Closes the socket; from any thread but the socket's own, also waits until
// its loop has ended, so that its descriptor and address are free again.
void Close(ZIosSocket *s)
{
    std::shared_ptr<Loop> lp;
    {
        std::lock_guard<std::mutex> l(s->mu);
        // Kept here because closeNative clears the socket's pointer, and the wait below still
        // needs the record.
        lp = s->loop;
        closeNative(s);
    }
    // In a callback on the socket's own thread the wait could never succeed, as the loop ends only
    // after the callback returns.
    if (!lp || lp->tid == std::this_thread::get_id())
        return;
    // Waits for 5000 steps of at least 1 ms, so a callback that takes longer than about 5 seconds
    // no longer holds up the close.
    for (int i = 0; i < 5000 && !lp->exited; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Replaces the descriptor of a UDP socket after a broken send, with the same family, options and
// bound address. Without a loop the socket is not open, and there is nothing to replace.
uint32_t Reopen(ZIosSocket *s)
{
    bool hasLoop;
    {
        std::lock_guard<std::mutex> l(s->mu);
        hasLoop = s->loop != nullptr;
    }
    if (!hasLoop)
        return 0;
    uint32_t inetType = s->m_iInetType == AF_INET6 ? ZOS_INET_TYPE_IPV6 : ZOS_INET_TYPE_IPV4;
    Close(s);
    if (UdpOpen(s, inetType, s->m_bBlock, s->m_bReuseAddr) != 0)
        return 1;
    if (s->m_bBindedFlag) {
        ST_ZOS_INET_ADDR a = s->m_stLclAddr;
        if (Bind(s, &a) != 0)
            return 1;
    }
    return 0;
}

// Takes one connection from the listener and gives it a socket and a thread of its own. Further
// waiting connections keep the descriptor readable, so the next poll returns for them.
void acceptOne(ZIosSocket *listener, int listenFd)
{
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&ss), &sl, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    auto *s = new (std::nothrow) ZIosSocket;
    if (!s) {
        close(fd);
        return;
    }
    s->m_iProtoType = 1;
    s->m_stCfg = managerCallbacks();
    s->m_Sock = fd;
    s->m_iInetType = ss.ss_family;
    s->m_bBlock = 0;
    // AcceptX: no background flag; the stream thread in accept mode.
    if (startLoop(s, Loop::kAccept) != 0) {
        Close(s);
        release(s);
        return;
    }
    ST_ZOS_INET_ADDR peer;
    fromSockaddr(ss, &peer);
    PFN_ZPIOSSOCKONACCEPTED cb = listener->m_stCfg.accepted;
    // A return of 0 passes the new socket and its first reference to the callback's owner, who
    // must close it. Any other value, or no callback, closes the connection here.
    if (!cb || cb(listener, s, &peer) != 0) {
        Close(s);
        release(s);
    }
}

// Call it directly after the failed system call, as later calls may overwrite errno.
uint32_t lastError()
{
    return static_cast<uint32_t>(errno);
}

PFN_ZPIOSSOCKEVNT *table()
{
    return Zpios_OsenvSockCallbacks();
}

// Entries are kept under one generic function type and must be cast back to the very type they
// were stored with. The paired getters and setters below therefore use the same index and type.
template <typename F>
F getCb(int i)
{
    PFN_ZPIOSSOCKEVNT *t = table();
    return t ? reinterpret_cast<F>(t[i]) : nullptr;
}

// Stores into the shared table; without a table it returns 1 and the callback is lost. A null
// function clears the entry.
template <typename F>
uint32_t setCb(int i, F f)
{
    PFN_ZPIOSSOCKEVNT *t = table();
    if (!t)
        return 1;
    t[i] = reinterpret_cast<PFN_ZPIOSSOCKEVNT>(f);
    return 0;
}

using zosdep::op;

} // namespace

extern "C" {

PFN_ZPIOSSOCKONCONNOK Zpios_CfgGetSocketOnConnOk(void)
{
    return getCb<PFN_ZPIOSSOCKONCONNOK>(ZPIOS_SOCK_CB_CONNECTED);
}
PFN_ZPIOSSOCKONDISCED Zpios_CfgGetSocketOnDisced(void)
{
    return getCb<PFN_ZPIOSSOCKONDISCED>(ZPIOS_SOCK_CB_DISCONNECTED);
}
PFN_ZPIOSSOCKONACCEPTED Zpios_CfgGetSocketOnAccepted(void)
{
    return getCb<PFN_ZPIOSSOCKONACCEPTED>(ZPIOS_SOCK_CB_ACCEPTED);
}
PFN_ZPIOSSOCKONREADABLE Zpios_CfgGetSocketOnReadable(void)
{
    return getCb<PFN_ZPIOSSOCKONREADABLE>(ZPIOS_SOCK_CB_READABLE);
}
PFN_ZPIOSSOCKONWRITABLE Zpios_CfgGetSocketOnWritable(void)
{
    return getCb<PFN_ZPIOSSOCKONWRITABLE>(ZPIOS_SOCK_CB_WRITABLE);
}
PFN_ZPIOSSOCKONRECVDATA Zpios_CfgGetSocketOnRecvData(void)
{
    return getCb<PFN_ZPIOSSOCKONRECVDATA>(ZPIOS_SOCK_CB_DATA_RECV);
}
uint32_t Zpios_CfgSetSocketOnConnOk(PFN_ZPIOSSOCKONCONNOK pfn)
{
    return setCb(ZPIOS_SOCK_CB_CONNECTED, pfn);
}
uint32_t Zpios_CfgSetSocketOnDisced(PFN_ZPIOSSOCKONDISCED pfn)
{
    return setCb(ZPIOS_SOCK_CB_DISCONNECTED, pfn);
}
uint32_t Zpios_CfgSetSocketOnAccepted(PFN_ZPIOSSOCKONACCEPTED pfn)
{
    return setCb(ZPIOS_SOCK_CB_ACCEPTED, pfn);
}
uint32_t Zpios_CfgSetSocketOnReadable(PFN_ZPIOSSOCKONREADABLE pfn)
{
    return setCb(ZPIOS_SOCK_CB_READABLE, pfn);
}
uint32_t Zpios_CfgSetSocketOnWritable(PFN_ZPIOSSOCKONWRITABLE pfn)
{
    return setCb(ZPIOS_SOCK_CB_WRITABLE, pfn);
}
uint32_t Zpios_CfgSetSocketOnRecvData(PFN_ZPIOSSOCKONRECVDATA pfn)
{
    return setCb(ZPIOS_SOCK_CB_DATA_RECV, pfn);
}

// Applies to TLS connections whose streams are made later; a running one keeps what it began with.
uint32_t Zpios_CfgSetTlsVerify(uint32_t bVerify)
{
    std::lock_guard<std::mutex> l(g_tlsMu);
    g_tlsVerify = bVerify ? 1 : 0;
    return 0;
}

uint32_t Zpios_CfgGetTlsVerify(void)
{
    std::lock_guard<std::mutex> l(g_tlsMu);
    return g_tlsVerify;
}

uint32_t Zpios_CfgSetTlsCaFile(const char *pcPath)
{
    std::lock_guard<std::mutex> l(g_tlsMu);
    // A null path clears the setting. The file is not opened here, so a bad path shows up only at
    // the next verified TLS connection.
    g_tlsCaFile = pcPath ? pcPath : "";
    return 0;
}

uint32_t Zpios_CfgGetTlsCaFile(char *pcOut, uint32_t iSize)
{
    std::lock_guard<std::mutex> l(g_tlsMu);
    // The buffer must also hold the closing NUL: a path of 10 characters needs iSize 11. A shorter
    // buffer gives 1 and is left untouched.
    if (!pcOut || g_tlsCaFile.size() + 1 > iSize)
        return 1;
    memcpy(pcOut, g_tlsCaFile.c_str(), g_tlsCaFile.size() + 1);
    return 0;
}

// The descriptor-set slots and select are empty answers of 0, as each socket is polled by its own
// thread and reports through callbacks.
uint32_t Zpios_NsInetFdCreate(void) { return 0; }
uint32_t Zpios_NsInetFdDelete(void) { return 0; }
uint32_t Zpios_NsInetFdCopy(void) { return 0; }
uint32_t Zpios_NsInetFdZero(void) { return 0; }
uint32_t Zpios_NsInetFdSet(void) { return 0; }
uint32_t Zpios_NsInetFdIsset(void) { return 0; }
uint32_t Zpios_NsInetFdClr(void) { return 0; }
uint32_t Zpios_NsSocketSelect(void) { return 0; }
// Always refuses: incoming connections are handed over through the accepted callback instead.
uint32_t Zpios_NsSocketAccept(void) { return 1; }
uint32_t Zpios_NsSocketGetRemoteAddr(void) { return 1; }
uint32_t Zpios_NsSocketSetOptTos(void) { return 0; }
uint32_t Zpios_NsSocketGetOptErr(void) { return 0; }
uint32_t Zpios_NsSocketGetLastErr(void) { return lastError(); }

// The handle is both input and output: it must hold null for a new socket or a valid handle to
// open again. A new handle carries one reference, which Zpios_NsSocketClose gives back.
uint32_t Zpios_NsSocketOpen(uint32_t iInetType, uint32_t iProto, uint32_t bBg, uint32_t bBlock,
                            uint32_t bReuse, ZPIOS_SOCK *ppSock)
{
    if (iProto > 1) {
        Zos_LogError(zlog(), 0, "NsSocketOpen invalid type %d.", iProto);
        return 1;
    }
    if (!ppSock)
        return 1;
    ZIosSocket *s = nullptr;
    if (*ppSock) {
        s = sockOf(*ppSock);
        // A socket cannot change between UDP and TCP; the handle stays as it was after this
        // refusal.
        if (!s || s->m_iProtoType != static_cast<int32_t>(iProto))
            return 1;
        Close(s); // opened again as it is
    } else {
        s = new (std::nothrow) ZIosSocket;
        if (!s) {
            Zos_LogError(zlog(), 0, iProto == 0 ? "NsSocketOpen init udp." : "NsSocketOpen init tcp.");
            return 1;
        }
        s->m_iProtoType = static_cast<int32_t>(iProto);
        s->m_stCfg = managerCallbacks();
    }
    uint32_t rc = iProto == 0 ? UdpOpen(s, iInetType, bBlock, bReuse)
                              : TcpOpen(s, iInetType, bBlock, bReuse, bBg == 1 ? 1 : 0);
    if (rc != 0) {
        Zos_LogError(zlog(), 0, iProto == 0 ? "NsSocketOpen open udp." : "NsSocketOpen open tcp.");
        Close(s);
        // This also ends a handle that was passed in to be opened again, and so the caller's
        // pointer is cleared as well.
        release(s);
        *ppSock = nullptr;
        return 1;
    }
    *ppSock = s;
    Zos_LogInfo(zlog(), 0, iProto == 0 ? "NsSocketOpen open udp sock<%p>." : "NsSocketOpen open tcp sock<%p>.",
                static_cast<void *>(s));
    return 0;
}

// The loop may still hold a reference after this, for instance when a callback closes its own
// socket; the memory then lives until that loop ends.
uint32_t Zpios_NsSocketClose(ZPIOS_SOCK pSock)
{
    ZIosSocket *s = sockOf(pSock);
    if (!s)
        return 1;
    Close(s);
    s->magic = 0; // the handle is no longer valid
    release(s);
    return 0;
}

// UDP has nothing to shut down and returns 0. For a connection the streams are dropped, whatever
// the direction, and the descriptor waits for the close. Only a listening socket goes on to the
// system call.
uint32_t Zpios_NsSocketShutdown(ZPIOS_SOCK pSock, uint32_t iDirection)
{
    ZIosSocket *s = sockOf(pSock);
    if (!s)
        return 1;
    if (s->m_iProtoType != 1)
        return 0;
    std::lock_guard<std::mutex> l(s->mu);
    bool listening = s->loop && s->loop->mode == Loop::kListen;
    // Determine whether it listens before this call, while the loop pointer is still there to ask.
    dropStreams(s);
    if (!listening)
        return 0;
    int how = iDirection == 0 ? SHUT_RD : iDirection == 1 ? SHUT_WR : SHUT_RDWR;
    if (shutdown(s->m_Sock, how) != 0 && errno != ENOTCONN)
        return lastError();
    return 0;
}

uint32_t Zpios_NsSocketBind(ZPIOS_SOCK pSock, const ST_ZOS_INET_ADDR *pstAddr)
{
    ZIosSocket *s = sockOf(pSock);
    return s ? Bind(s, pstAddr) : 1;
}

uint32_t Zpios_NsSocketListen(ZPIOS_SOCK pSock)
{
    ZIosSocket *s = sockOf(pSock);
    if (!s || s->m_iProtoType != 1)
        return 1;
    {
        std::lock_guard<std::mutex> l(s->mu);
        if (listen(s->m_Sock, 5) != 0)
            return lastError();
    }
    // The mutex must be free by now, because startLoop takes it itself.
    return startLoop(s, Loop::kListen);
}

// Returns as soon as the thread runs. Success or failure of the connection comes later through the
// connected or disconnected callback, so 0 here does not mean connected.
uint32_t Zpios_NsSocketConnect(ZPIOS_SOCK pSock, const ST_ZOS_INET_ADDR *pstAddr, uint32_t bTls,
                               uint32_t *pbError, uint32_t *pbConnected)
{
    if (pbError)
        *pbError = 0;
    if (pbConnected)
        *pbConnected = 0;
    ZIosSocket *s = sockOf(pSock);
    if (!s || s->m_iProtoType != 1 || !pstAddr)
        return 1;
    Zos_LogInfo(zlog(), 0, Zpios_TaskIsMainThread() ? "ZIosSockConnect: main thread."
                                                    : "ZIosSockConnect: not main thread.");
    {
        std::lock_guard<std::mutex> l(s->mu);
        s->m_bConnTls = bTls ? 1 : 0;
        s->m_stRmtAddr = *pstAddr;
        if (s->loop)
            return 0; // its streams already run on its thread
    }
    return startLoop(s, Loop::kConnect);
}

uint32_t Zpios_NsSocketSendTo(ZPIOS_SOCK pSock, const ST_ZOS_INET_ADDR *pstAddr, const void *pData,
                              uint32_t *piLen, uint32_t *pbClosed, uint32_t *pbBlocked)
{
    ZIosSocket *s = sockOf(pSock);
    if (!s || s->m_iProtoType != 0 || !piLen)
        return 1;
    sockaddr_in sa;
    if (!toSockaddr(pstAddr, sa))
        return 1;
    ssize_t n;
    {
        std::lock_guard<std::mutex> l(s->mu);
        // Sending under the mutex keeps the descriptor from being closed or replaced midway. It
        // does not block, as the descriptor is non-blocking.
        n = sendto(s->m_Sock, pData, *piLen, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa),
                   sizeof sa);
    }
    if (n >= 0) {
        *piLen = static_cast<uint32_t>(n);
        return 0;
    }
    // Saved first, because the logging and the reopening below may change errno.
    int err = errno;
    *piLen = 0;
    if (err == EPIPE) {
        // The socket is made usable again, but the datagram is not sent a second time: the call
        // still returns the error with length 0.
        if (Reopen(s) != 0)
            Zos_LogError(zlog(), 0, "sendto reopen on error<%d>.", err);
        else
            Zos_LogInfo(zlog(), 0, "sendto reopen on error<%d>.", err);
    } else if (err == ECONNABORTED || err == ECONNRESET) {
        if (pbClosed)
            *pbClosed = 1;
        Zos_LogError(zlog(), 0, "sendto error<%d>.", err);
    } else if (err == EAGAIN || err == EWOULDBLOCK) {
        if (pbBlocked)
            *pbBlocked = 1;
        Zos_LogDbg(zlog(), 0, "sendto blocked.");
    } else {
        Zos_LogError(zlog(), 0, "sendto error<%d>.", err);
    }
    return static_cast<uint32_t>(err);
}

uint32_t Zpios_NsSocketRecvFrom(ZPIOS_SOCK pSock, ST_ZOS_INET_ADDR *pstAddr, void *pBuf,
                                uint32_t *piLen)
{
    ZIosSocket *s = sockOf(pSock);
    if (!s || s->m_iProtoType != 0 || !piLen || !pBuf)
        return 1;
    // The address is an input as well: a caller that passes one must have set its type to IPv4.
    if (pstAddr && pstAddr->wType != ZOS_INET_TYPE_IPV4)
        return 1;
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    int fd;
    {
        std::lock_guard<std::mutex> l(s->mu);
        fd = s->m_Sock;
    }
    ssize_t n = recvfrom(fd, pBuf, *piLen, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&ss), &sl);
    // Nothing to read is a success with length 0, which looks the same as an empty datagram.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        *piLen = 0; // nothing to read yet
        return 0;
    }
    if (n < 0) {
        int err = errno;
        *piLen = 0;
        Zos_LogError(zlog(), 0, "recvfrom error<%d>.", err);
        return static_cast<uint32_t>(err);
    }
    {
        std::lock_guard<std::mutex> l(s->mu);
        if (s->loop) {
            // Asks for the next read-ready event, and the wake makes the thread poll with it now
            // instead of after its timeout.
            s->loop->armRead = true;
            if (!s->m_bWritable)
                s->loop->armWrite = true;
            s->loop->wake();
        }
    }
    *piLen = static_cast<uint32_t>(n);
    if (pstAddr && ss.ss_family == AF_INET)
        fromSockaddr(ss, pstAddr);
    return 0;
}

uint32_t Zpios_NsSocketSend(ZPIOS_SOCK pSock, const void *pData, uint32_t *piLen, uint32_t *pbClosed,
                            uint32_t *pbBlocked)
{
    (void)pbClosed;
    ZIosSocket *s = sockOf(pSock);
    if (!s || s->m_iProtoType != 1 || !piLen)
        return 1;
    std::lock_guard<std::mutex> l(s->mu);
    if (!s->streams) {
        ssize_t n = s->m_Sock >= 0 ? send(s->m_Sock, pData, *piLen, MSG_NOSIGNAL | MSG_DONTWAIT) : -1;
        if (n < 0) {
            *piLen = 0;
            return 1;
        }
        *piLen = static_cast<uint32_t>(n);
        return 0;
    }
    // The last write-ready event has been used up. The caller gets 0 with length 0 and the blocked
    // flag, and should wait for the next event.
    if (!s->m_bWritable) {
        if (pbBlocked)
            *pbBlocked = 1;
        *piLen = 0;
        return 0;
    }
    s->m_bWritable = 0; // one send per write-ready event
    uint32_t rc = 0;
    // A send of length 0 writes nothing but still uses up the event and asks for the next one.
    if (*piLen > 0) {
        if (s->ssl) {
            NoSigPipe guard;
            ERR_clear_error();
            // SSL_write takes an int, so the length is capped; 0x80000000 would otherwise turn
            // negative. The caller learns from piLen how much was taken.
            int n = SSL_write(s->ssl, pData, static_cast<int>(*piLen > 0x7FFFFFFF ? 0x7FFFFFFF : *piLen));
            if (n > 0) {
                *piLen = static_cast<uint32_t>(n);
            } else {
                int e = SSL_get_error(s->ssl, n);
                if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ)
                    *piLen = 0;
                else
                    rc = 1;
            }
        } else {
            ssize_t n = send(s->m_Sock, pData, *piLen, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0)
                *piLen = static_cast<uint32_t>(n);
            else if (errno == EAGAIN || errno == EWOULDBLOCK)
                *piLen = 0;
            else
                rc = 1;
        }
    }
    // Armed also when nothing was written, since the next event is how a blocked caller learns
    // that it can go on.
    if (s->loop) {
        s->loop->armWrite = true;
        s->loop->wake();
    }
    return rc;
}

uint32_t Zpios_NsSocketRecv(ZPIOS_SOCK pSock, void *pBuf, uint32_t *piLen, uint32_t *pbClosed)
{
    ZIosSocket *s = sockOf(pSock);
    if (!s || s->m_iProtoType != 1 || !piLen || !pBuf)
        return 1;
    std::unique_lock<std::mutex> l(s->mu);
    if (!s->streams) {
        int fd = s->m_Sock;
        // Released before the receive, which uses the copied descriptor number.
        l.unlock();
        ssize_t n = fd >= 0 ? recv(fd, pBuf, *piLen, MSG_DONTWAIT) : -1;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            *piLen = 0; // nothing to read yet
            return 0;
        }
        if (n < 0) {
            *piLen = 0;
            if (pbClosed)
                *pbClosed = 1;
            return 1;
        }
        if (n == 0 && pbClosed)
            *pbClosed = 1;
        *piLen = static_cast<uint32_t>(n);
        return 0;
    }
    uint32_t rc = 0;
    if (s->ssl) {
        ERR_clear_error();
        int n = SSL_read(s->ssl, pBuf, static_cast<int>(*piLen > 0x7FFFFFFF ? 0x7FFFFFFF : *piLen));
        if (n > 0) {
            *piLen = static_cast<uint32_t>(n);
        } else {
            int e = SSL_get_error(s->ssl, n);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                *piLen = 0; // no bytes yet
            } else {
                // An end and an error look alike to the caller: closed is set, the length is 0 and
                // the result is 1.
                if (pbClosed)
                    *pbClosed = 1;
                *piLen = 0;
                rc = 1;
            }
        }
    } else {
        ssize_t n = recv(s->m_Sock, pBuf, *piLen, MSG_DONTWAIT);
        if (n > 0) {
            *piLen = static_cast<uint32_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            *piLen = 0;
        } else {
            if (pbClosed)
                *pbClosed = 1;
            *piLen = 0;
            rc = 1;
        }
    }
    // Arms the loop after each receive, even one that brought nothing, so a single receive per
    // event is enough to be told about more.
    if (s->loop) {
        s->loop->armRead = true;
        s->loop->wake();
    }
    return rc;
}

// As in RecvFrom, the caller must set the address type to IPv4 beforehand. After binding to port
// 0, this gives the port the system chose.
uint32_t Zpios_NsSocketGetLocalAddr(ZPIOS_SOCK pSock, ST_ZOS_INET_ADDR *pstAddr)
{
    ZIosSocket *s = sockOf(pSock);
    if (!s || !pstAddr || pstAddr->wType != ZOS_INET_TYPE_IPV4)
        return 1;
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    std::lock_guard<std::mutex> l(s->mu);
    if (getsockname(s->m_Sock, reinterpret_cast<sockaddr *>(&ss), &sl) != 0)
        return lastError();
    if (ss.ss_family != AF_INET)
        return 1;
    fromSockaddr(ss, pstAddr);
    return 0;
}

uint32_t Zpios_NsSocketSetOptBlk(ZPIOS_SOCK pSock, uint32_t bBlock)
{
    ZIosSocket *s = sockOf(pSock);
    if (!s)
        return 1;
    std::lock_guard<std::mutex> l(s->mu);
    return SetOptBlk(s, bBlock);
}

uint32_t Zpios_NsSocketSetOptReuseAddr(ZPIOS_SOCK pSock, uint32_t bReuse)
{
    ZIosSocket *s = sockOf(pSock);
    if (!s)
        return 1;
    std::lock_guard<std::mutex> l(s->mu);
    return SetOptReuseAddr(s, bReuse);
}

uint32_t Zpios_NsSocketSetOptMAddr(ZPIOS_SOCK pSock, const ST_ZOS_INET_IP *pstGroup)
{
    ZIosSocket *s = sockOf(pSock);
    if (!s || s->m_iProtoType != 0 || !pstGroup || pstGroup->wType != ZOS_INET_TYPE_IPV4)
        return 1;
    ip_mreq m{};
    m.imr_multiaddr.s_addr = pstGroup->u.iIp;
    // INADDR_ANY leaves the choice of the interface that joins the group to the system.
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    std::lock_guard<std::mutex> l(s->mu);
    return setsockopt(s->m_Sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 ? 0 : lastError();
}

// Sets the socket slots for Zpios_OsdepAttach. The descriptor-set range is 56-62: offsets 0 to 5
// give 56 to 61 and the last name gives 62, while the other slots are set by their own names.
void Zpios_SockOsdepFill(PFN_ZOSOSDEP *t)
{
    t[ZOS_OSDEP_FDSET_FIRST + 0] = op(Zpios_NsInetFdCreate);
    t[ZOS_OSDEP_FDSET_FIRST + 1] = op(Zpios_NsInetFdDelete);
    t[ZOS_OSDEP_FDSET_FIRST + 2] = op(Zpios_NsInetFdCopy);
    t[ZOS_OSDEP_FDSET_FIRST + 3] = op(Zpios_NsInetFdZero);
    t[ZOS_OSDEP_FDSET_FIRST + 4] = op(Zpios_NsInetFdSet);
    t[ZOS_OSDEP_FDSET_FIRST + 5] = op(Zpios_NsInetFdIsset);
    t[ZOS_OSDEP_FDSET_LAST] = op(Zpios_NsInetFdClr);
    t[ZOS_OSDEP_SOCKET_OPEN] = op(Zpios_NsSocketOpen);
    t[ZOS_OSDEP_SOCKET_CLOSE] = op(Zpios_NsSocketClose);
    t[ZOS_OSDEP_SOCKET_SHUTDOWN] = op(Zpios_NsSocketShutdown);
    t[ZOS_OSDEP_SOCKET_SELECT] = op(Zpios_NsSocketSelect);
    t[ZOS_OSDEP_SOCKET_BIND] = op(Zpios_NsSocketBind);
    t[ZOS_OSDEP_SOCKET_LISTEN] = op(Zpios_NsSocketListen);
    t[ZOS_OSDEP_SOCKET_ACCEPT] = op(Zpios_NsSocketAccept);
    t[ZOS_OSDEP_SOCKET_CONNECT] = op(Zpios_NsSocketConnect);
    t[ZOS_OSDEP_SOCKET_SENDTO] = op(Zpios_NsSocketSendTo);
    t[ZOS_OSDEP_SOCKET_RECVFROM] = op(Zpios_NsSocketRecvFrom);
    t[ZOS_OSDEP_SOCKET_SEND] = op(Zpios_NsSocketSend);
    t[ZOS_OSDEP_SOCKET_RECV] = op(Zpios_NsSocketRecv);
    t[ZOS_OSDEP_SOCKET_GET_LOCAL_ADDR] = op(Zpios_NsSocketGetLocalAddr);
    t[ZOS_OSDEP_SOCKET_GET_REMOTE_ADDR] = op(Zpios_NsSocketGetRemoteAddr);
    t[ZOS_OSDEP_SOCKET_SET_OPT_BLK] = op(Zpios_NsSocketSetOptBlk);
    t[ZOS_OSDEP_SOCKET_SET_OPT_REUSE_ADDR] = op(Zpios_NsSocketSetOptReuseAddr);
    t[ZOS_OSDEP_SOCKET_SET_OPT_TOS] = op(Zpios_NsSocketSetOptTos);
    t[ZOS_OSDEP_SOCKET_SET_OPT_MADDR] = op(Zpios_NsSocketSetOptMAddr);
    t[ZOS_OSDEP_SOCKET_GET_OPT_ERR] = op(Zpios_NsSocketGetOptErr);
    t[ZOS_OSDEP_SOCKET_GET_LAST_ERR] = op(Zpios_NsSocketGetLastErr);
}

} // extern "C"
