// Lock handles: one allocation of [4 bytes spare][flags][lock], the handle
// pointing at the lock, so the flags are the 4 bytes before it.
#include "utils/fenra/fenra.h"

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

union LockBody {
    pthread_mutex_t mutex;
    pthread_rwlock_t rwlock;
};

// The lock's offset: the flags word right before it, the lock aligned as the OS wants.
constexpr size_t kLockOffset = alignof(LockBody) > 8 ? alignof(LockBody) : 8;

uint32_t flagsOf(const fenra_mutex_t *m)
{
    uint32_t flags;
    std::memcpy(&flags, reinterpret_cast<const char *>(m) - sizeof flags, sizeof flags);
    return flags;
}

} // namespace

extern "C" {

fenra_mutex_t *fenra_mutex_new(int flags)
{
    void *block = nullptr;
    if (posix_memalign(&block, kLockOffset, kLockOffset + sizeof(LockBody)) != 0)
        return nullptr;
    char *base = static_cast<char *>(block);
    const uint32_t f = static_cast<uint32_t>(flags);
    std::memcpy(base + kLockOffset - sizeof f, &f, sizeof f);
    auto *body = reinterpret_cast<LockBody *>(base + kLockOffset);
    int r;
    if (f & FENRA_MUTEX_RWLOCK) {
        r = pthread_rwlock_init(&body->rwlock, nullptr);
    } else {
        pthread_mutexattr_t attr;
        r = pthread_mutexattr_init(&attr);
        if (r == 0) {
            if (f & FENRA_MUTEX_RECURSIVE)
                r = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
            if (r == 0)
                r = pthread_mutex_init(&body->mutex, &attr);
            pthread_mutexattr_destroy(&attr);
        }
    }
    if (r != 0) {
        std::free(block);
        return nullptr;
    }
    return reinterpret_cast<fenra_mutex_t *>(body);
}

fenra_mutex_t *fenra_mutex_term(fenra_mutex_t *m)
{
    if (!m)
        return nullptr;
    auto *body = reinterpret_cast<LockBody *>(m);
    if (flagsOf(m) & FENRA_MUTEX_RWLOCK)
        pthread_rwlock_destroy(&body->rwlock);
    else
        pthread_mutex_destroy(&body->mutex);
    std::free(reinterpret_cast<char *>(m) - kLockOffset);
    return nullptr;
}

int fenra_mutex_lock(fenra_mutex_t *m, int shared)
{
    if (!m) [[unlikely]]
        return 0;
    auto *body = reinterpret_cast<LockBody *>(m);
    // Mutexes are the usual kind: theirs is the straight path.
    if (flagsOf(m) & FENRA_MUTEX_RWLOCK) [[unlikely]]
        return shared ? pthread_rwlock_rdlock(&body->rwlock) : pthread_rwlock_wrlock(&body->rwlock);
    return pthread_mutex_lock(&body->mutex);
}

int fenra_mutex_unlock(fenra_mutex_t *m, int)
{
    if (!m)
        return 0;
    auto *body = reinterpret_cast<LockBody *>(m);
    if (flagsOf(m) & FENRA_MUTEX_RWLOCK) [[unlikely]]
        return pthread_rwlock_unlock(&body->rwlock);
    return pthread_mutex_unlock(&body->mutex);
}

} // extern "C"
