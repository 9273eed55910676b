// CPU-usage reader. There is none on this platform: CreateCpu returns null
// and callers must accept that.
#pragma once

#include <cstdint>

namespace ruvedor {

class CpuWrapper {
public:
    static CpuWrapper* CreateCpu(const char* label = nullptr, const char* file = nullptr,
                                 int line = 0);
    virtual ~CpuWrapper() {}
    // Average usage in percent over all cores, or -1.
    virtual int32_t CpuUsage() = 0;
};

} // namespace ruvedor
