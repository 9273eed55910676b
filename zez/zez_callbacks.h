// A callback registry: (user data, function) entries in order, delivered under
// a shared lock and changed under an exclusive one, so a change returns only
// after the deliveries in flight have ended and a removed callback is never
// called afterwards. Writers are preferred, so steady deliveries on several
// threads cannot keep a registration waiting for ever. A callback must not
// change the list that is calling it.
#pragma once

#include <pthread.h>

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace zez {

class RwLock {
public:
    RwLock()
    {
        pthread_rwlockattr_t a;
        pthread_rwlockattr_init(&a);
        pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&l_, &a);
        pthread_rwlockattr_destroy(&a);
    }
    ~RwLock() { pthread_rwlock_destroy(&l_); }
    RwLock(const RwLock &) = delete;
    RwLock &operator=(const RwLock &) = delete;
    void lock() { pthread_rwlock_wrlock(&l_); }
    void unlock() { pthread_rwlock_unlock(&l_); }
    void lock_shared() { pthread_rwlock_rdlock(&l_); }
    void unlock_shared() { pthread_rwlock_unlock(&l_); }

private:
    pthread_rwlock_t l_;
};

template <typename Fn>
class CallbackList {
public:
    struct Entry {
        void *user;
        Fn fn;
    };
    // Replaces the function of an existing entry (it keeps its place) or appends.
    void add(void *user, Fn fn)
    {
        std::lock_guard<RwLock> l(lock_);
        for (auto &e : entries_) {
            if (e.user == user) {
                e.fn = fn;
                return;
            }
        }
        entries_.push_back(Entry{user, fn});
    }
    void addAtTop(void *user, Fn fn)
    {
        std::lock_guard<RwLock> l(lock_);
        entries_.insert(entries_.begin(), Entry{user, fn});
    }
    void remove(void *user)
    {
        std::lock_guard<RwLock> l(lock_);
        std::erase_if(entries_, [&](const Entry &e) { return e.user == user; });
    }
    void clear()
    {
        std::lock_guard<RwLock> l(lock_);
        entries_.clear();
    }
    // Returns once every delivery that was running has ended.
    void barrier()
    {
        std::lock_guard<RwLock> l(lock_);
    }
    // Calls f(entry) for each entry in order while it returns true.
    template <typename F>
    void each(F f)
    {
        std::shared_lock<RwLock> l(lock_);
        for (auto &e : entries_)
            if (!f(e))
                break;
    }

private:
    RwLock lock_;
    std::vector<Entry> entries_;
};

} // namespace zez
