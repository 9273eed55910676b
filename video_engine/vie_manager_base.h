// The lock pattern of the engine's managers (channel, input, render): users
// of an object looked up in a manager hold a scoped object that takes the
// manager's read-write lock shared; destroying an object takes it exclusively,
// so nothing is deleted while a scoped user can still hold a pointer to it.
// A manager's read-write lock is always taken before its map lock.
//
// A waiting destroyer goes first: a thread that holds no manager shared
// waits at a gate while a destroyer waits, so a steady stream of scoped
// users cannot starve it. A thread that already holds a manager shared
// passes the gate, so taking managers shared inside each other never
// deadlocks against a waiting destroyer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace ruvedor {

class ViEManagerBase {
    friend class ViEManagerScopedBase;
    friend class ViEManagerWriteScoped;

public:
    ViEManagerBase();
    ~ViEManagerBase();
    ViEManagerBase(const ViEManagerBase&) = delete;
    ViEManagerBase& operator=(const ViEManagerBase&) = delete;

private:
    void ReadLockManager() const;
    void ReleaseLockManager() const;
    void WriteLockManager();
    void ReleaseWriteLockManager() { instance_rwlock_->ReleaseLockExclusive(); }

    std::unique_ptr<RWLockWrapper> instance_rwlock_;
    std::atomic<int> writers_waiting_{0};
    mutable std::mutex gate_mutex_;
    mutable std::condition_variable gate_;
};

// Shared hold of a manager for the scoped object's lifetime.
class ViEManagerScopedBase {
public:
    explicit ViEManagerScopedBase(const ViEManagerBase& manager);
    ~ViEManagerScopedBase();
    ViEManagerScopedBase(const ViEManagerScopedBase&) = delete;
    ViEManagerScopedBase& operator=(const ViEManagerScopedBase&) = delete;

protected:
    const ViEManagerBase* vie_manager_;
};

// Exclusive hold of a manager for the scoped object's lifetime.
class ViEManagerWriteScoped {
public:
    explicit ViEManagerWriteScoped(ViEManagerBase& manager);
    ~ViEManagerWriteScoped();
    ViEManagerWriteScoped(const ViEManagerWriteScoped&) = delete;
    ViEManagerWriteScoped& operator=(const ViEManagerWriteScoped&) = delete;

private:
    ViEManagerBase* vie_manager_;
};

} // namespace ruvedor
