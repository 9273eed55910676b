#include "video_engine/vie_manager_base.h"

#include "video_engine/vie_defines.h"

namespace ruvedor {

ViEManagerBase::ViEManagerBase() : instance_rwlock_(RWLockWrapper::CreateRWLock(kViELockLabel)) {}

ViEManagerBase::~ViEManagerBase() = default;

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
