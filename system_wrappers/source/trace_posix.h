#pragma once

#include "system_wrappers/source/trace_impl.h"

#include <atomic>

namespace ruvedor {

class TracePosix : public TraceImpl {
public:
    static TracePosix* Create();
    ~TracePosix() override;

    int32_t AddTime(char* traceMessage, TraceLevel level) const override;
    int32_t AddBuildInfo(char* traceMessage) const override;
    int32_t AddDateTimeInfo(char* traceMessage) const override;

private:
    TracePosix();
    // Millisecond within the second of the previous line of each class.
    mutable std::atomic<uint32_t> prevAPITickCount_;
    mutable std::atomic<uint32_t> prevTickCount_;
};

} // namespace ruvedor
