// What every sub-interface implementation of the engine shares: the engine's
// shared data, its own reference count and its Release with its trace texts.
#pragma once

#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_ref_count.h"
#include "video_engine/vie_shared_data.h"

namespace ruvedor {

template <class Interface>
class ViEInterfaceImpl : public Interface {
public:
    int Release() override { return ref_count_.Release(*shared_data_, texts_); }
    ViERefCount& ref_count() { return ref_count_; }

protected:
    // `impl_name` names the class in its memory traces.
    ViEInterfaceImpl(ViESharedData* shared_data, const char* impl_name, const ViEReleaseTexts& texts)
        : shared_data_(shared_data), texts_(texts), impl_name_(impl_name)
    {
        Trace::Add(kTraceMemory, kTraceVideo, ViEId(shared_data_->instance_id()), "%s::%s() Ctor", impl_name_,
                   impl_name_);
    }
    ~ViEInterfaceImpl() override
    {
        Trace::Add(kTraceMemory, kTraceVideo, ViEId(shared_data_->instance_id()), "%s::~%s() Dtor", impl_name_,
                   impl_name_);
    }

    ViESharedData* shared_data_;
    ViERefCount ref_count_;

private:
    const ViEReleaseTexts texts_;
    const char* impl_name_;
};

} // namespace ruvedor
