#include "video_engine/vie_manager_base.h"

#include "video_engine/vie_defines.h"

namespace ruvedor {

ViEManagerBase::ViEManagerBase() : instance_rwlock_(RWLockWrapper::CreateRWLock(kViELockLabel)) {}

ViEManagerBase::~ViEManagerBase() = default;

namespace {
// Managers this thread holds shared, all managers together.
thread_local int t_shared_holds = 0;
} // namespace

void ViEManagerBase::ReadLockManager() const
{
    if (t_shared_holds == 0 && writers_waiting_.load(std::memory_order_acquire) != 0) {
        std::unique_lock<std::mutex> lock(gate_mutex_);
        gate_.wait(lock, [this] { return writers_waiting_.load(std::memory_order_acquire) == 0; });
    }
    instance_rwlock_->AcquireLockShared();
    ++t_shared_holds;
}

void ViEManagerBase::ReleaseLockManager() const
{
    --t_shared_holds;
    instance_rwlock_->ReleaseLockShared();
}

void ViEManagerBase::WriteLockManager()
{
    writers_waiting_.fetch_add(1, std::memory_order_acq_rel);
    instance_rwlock_->AcquireLockExclusive();
    {
        std::lock_guard<std::mutex> lock(gate_mutex_);
        writers_waiting_.fetch_sub(1, std::memory_order_acq_rel);
    }
    gate_.notify_all();
}

ViEManagerScopedBase::ViEManagerScopedBase(const ViEManagerBase& manager) : vie_manager_(&manager)
{
    vie_manager_->ReadLockManager();
}

ViEManagerScopedBase::~ViEManagerScopedBase() { vie_manager_->ReleaseLockManager(); }

ViEManagerWriteScoped::ViEManagerWriteScoped(ViEManagerBase& manager) : vie_manager_(&manager)
{
    vie_manager_->WriteLockManager();
}

ViEManagerWriteScoped::~ViEManagerWriteScoped() { vie_manager_->ReleaseWriteLockManager(); }

} // namespace ruvedor
