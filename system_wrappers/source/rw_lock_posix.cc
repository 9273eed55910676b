/*
 * Implements the reader-writer lock on a pthread rwlock. The factory creates the object, then runs
 * Init, and hands out only a lock whose initialization succeeded; otherwise it returns null.
 */
#include "system_wrappers/interface/rw_lock_wrapper.h"

#include <pthread.h>

namespace ruvedor {

class RWLockPosix : public RWLockWrapper {
public:
    ~RWLockPosix() override
    {
        // The factory also deletes an object whose Init failed, and destroying a pthread lock that
        // was not initialized is undefined.
        if (initialized_)
            pthread_rwlock_destroy(&lock_);
    }
    void AcquireLockExclusive() override { pthread_rwlock_wrlock(&lock_); }
    void ReleaseLockExclusive() override { pthread_rwlock_unlock(&lock_); }
    void AcquireLockShared() override { pthread_rwlock_rdlock(&lock_); }
    void ReleaseLockShared() override { pthread_rwlock_unlock(&lock_); }

    int Init() override
    {
        int r = pthread_rwlock_init(&lock_, nullptr);
        initialized_ = r == 0;
        return r;
    }

private:
    pthread_rwlock_t lock_;
    bool initialized_ = false;
};

RWLockWrapper* RWLockWrapper::CreateRWLock(const char*, const char*, int)
{
    RWLockPosix* lock = new RWLockPosix();
    if (lock->Init() != 0) {
        delete lock;
        return nullptr;
    }
    return lock;
}

} // namespace ruvedor
