/* The actor layer's C interface: locks, joinable threads, the monotonic
 * millisecond clock, the system-log hook and the actor handle, which connects
 * to an actor server and exchanges messages with named peers (stream, bus and
 * relayed datagrams; utils/fenra/fenra_actor.h holds the actor itself).
 *
 * Every function may be called from any thread. Functions report by their
 * result and never log. Lock and thread handles are used without checks
 * beyond null; actor handles are checked before any other work. */
#ifndef FENRA_H
#define FENRA_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A lock: a 32-bit flags word sits in the 4 bytes before the lock the handle
 * points at. Flags bit 0: reader-writer lock; otherwise a mutex, recursive
 * with bit 1 (flags 2 is the usual kind). */
typedef struct fenra_mutex fenra_mutex_t;
/* A joinable thread. */
typedef struct fenra_thread fenra_thread_t;
/* An actor handle. */
typedef struct fenra_t fenra_t;

#define FENRA_MUTEX_RWLOCK 1
#define FENRA_MUTEX_RECURSIVE 2

/* The liveness mark of an actor handle. */
#define FENRA_ALIVE 0xABADCAFEu
#define FENRA_DEAD 0xDEADBEEFu

/* (user pointer, peer or topic as text, data or null when empty, length).
 * Called on the actor's receive threads, never on the caller's. */
typedef void (*fenra_callback_t)(void *user, const char *peer, const void *data, uint32_t length);

/* The lock starts unlocked; null when it cannot be made. */
fenra_mutex_t *fenra_mutex_new(int flags);
/* Destroys the lock; null is ignored. Returns null. */
fenra_mutex_t *fenra_mutex_term(fenra_mutex_t *mutex);
/* A reader-writer lock is read-locked when shared is non-zero, write-locked
 * otherwise; a mutex ignores shared. 0 for null, else the OS call's result. */
int fenra_mutex_lock(fenra_mutex_t *mutex, int shared);
int fenra_mutex_unlock(fenra_mutex_t *mutex, int unused);

/* A joinable thread running fn(arg); null when it cannot be made. The name
 * is for the caller's logs and is not given to the thread. */
fenra_thread_t *fenra_thread_start(void *(*fn)(void *), void *arg, const char *name);
/* Waits for the thread, frees the handle and returns null; null is ignored. */
fenra_thread_t *fenra_thread_join(fenra_thread_t *thread);

/* Milliseconds of the monotonic clock (an arbitrary start, not wall-clock). */
uint64_t fenra_time(void);
/* The system-log hook: writes nothing and returns the priority. */
int fenra_logv(int priority, const char *format, va_list args);

/* Connects an actor to the actor server at endpoint ("tcp://HOST:PORT" or
 * "ipc://PATH") in the background, saying hello with path (which starts with
 * '/'). name, when given, must be 1 to 255 bytes: it is the actor's identity
 * towards the server. threads (1 to 128) receive threads call the callbacks;
 * without a bus callback the actor opens no bus sockets. Null when an
 * argument is refused or the host does not resolve. A handle does not mean
 * that the server has answered. */
fenra_t *fenra_context(void *user, const char *name, const char *endpoint, const char *path, int threads,
                       fenra_callback_t on_stream, fenra_callback_t on_datagram, fenra_callback_t on_bus);
/* Stops and frees the actor; null is ignored. */
void fenra_delete(fenra_t *actor);
/* Queues one stream message for peer (null: an empty peer frame; a first
 * byte NUL: a 5-byte identity). 0 sent by the running actor, 1 queued before
 * the actor reached its main loop, -1 dead handle, -2 bad argument or a peer
 * name over 255 bytes, -3 not handed over. */
int fenra_sendTCP(fenra_t *actor, const char *peer, const void *data, int length);
/* Sends one datagram to peer through the server's UDP path: 0 sent, -1 dead
 * handle, -2 bad argument, no UDP path yet, the peer is the actor itself or
 * the datagram would exceed 2000 bytes with its header. */
int fenra_sendUDP(fenra_t *actor, const char *peer, const void *data, int length);

#ifdef __cplusplus
}

namespace fenra {

// Owns one lock handle (flags as fenra_mutex_new) and ends it when destroyed.
class Mutex {
public:
    explicit Mutex(int flags = FENRA_MUTEX_RECURSIVE) : handle_(fenra_mutex_new(flags)) {}
    ~Mutex() { fenra_mutex_term(handle_); }
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;
    fenra_mutex_t *handle() const { return handle_; }
    int lock(bool shared = false) { return fenra_mutex_lock(handle_, shared ? 1 : 0); }
    int unlock() { return fenra_mutex_unlock(handle_, 0); }

private:
    fenra_mutex_t *handle_;
};

// Holds a lock handle locked for a scope.
class Lock {
public:
    explicit Lock(fenra_mutex_t *m, bool shared = false) : m_(m) { fenra_mutex_lock(m_, shared ? 1 : 0); }
    ~Lock() { fenra_mutex_unlock(m_, 0); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    fenra_mutex_t *m_;
};

} // namespace fenra
#endif

#endif /* FENRA_H */
