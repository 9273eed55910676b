// The lock pattern of the engine's managers (channel, input, render): users
// of an object looked up in a manager hold a scoped object that takes the
// manager's read-write lock shared; destroying an object takes it exclusively,
// so nothing is deleted while a scoped user can still hold a pointer to it.
// A manager's read-write lock is always taken before its map lock.
#pragma once

#include <memory>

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
    void ReadLockManager() const { instance_rwlock_->AcquireLockShared(); }
    void ReleaseLockManager() const { instance_rwlock_->ReleaseLockShared(); }
    void WriteLockManager() { instance_rwlock_->AcquireLockExclusive(); }
    void ReleaseWriteLockManager() { instance_rwlock_->ReleaseLockExclusive(); }

    std::unique_ptr<RWLockWrapper> instance_rwlock_;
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
