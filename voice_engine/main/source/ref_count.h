// The reference count of one sub-interface: how many references were handed
// out and not yet released. Changed under its own lock from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {
namespace voe {

class Statistics;

class RefCount {
public:
    RefCount();
    ~RefCount();
    RefCount& operator++(int);
    RefCount& operator--(int);
    void Reset();
    int GetCount() const;

    // One Release of a sub-interface: -1 (count back at 0, last error 23216)
    // below zero; otherwise the count, traced with countLine unless it is 0
    // (also at 0 with traceZero).
    int ReleaseReference(const Statistics& statistics, int traceId, const char* apiLine, const char* countLine,
                         bool traceZero = false);

private:
    std::atomic<int32_t> _count;
    CriticalSectionWrapper& _crit;
};

} // namespace voe
} // namespace ruvedor
