/*
 * Reports the number of online processors and keeps it in an atomic cache, where 0 means not yet
 * known. No CpuWrapper is made here: CreateCpu returns null.
 */
#include "system_wrappers/interface/cpu_info.h"

#include "system_wrappers/interface/cpu_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <atomic>
#include <unistd.h>

namespace ruvedor {

namespace {
std::atomic<uint32_t> numberOfCores{0};
}

uint32_t CpuInfo::DetectNumberOfCores()
{
    uint32_t cached = numberOfCores.load();
    if (cached != 0)
        return cached;
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0) {
        Trace::Add(kTraceError, kTraceUtility, -1, "Failed to get number of cores");
        // A failed query is cached as one core, so later calls neither ask nor log again.
        numberOfCores.store(1);
        return 1;
    }
    uint32_t expected = 0;
    // When first calls race, only the one that stores its value logs it.
    if (numberOfCores.compare_exchange_strong(expected, static_cast<uint32_t>(n)))
        Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Available number of cores:%d",
                   static_cast<int>(n));
    return numberOfCores.load();
}

CpuWrapper* CpuWrapper::CreateCpu(const char*, const char*, int) { return nullptr; }

} // namespace ruvedor
