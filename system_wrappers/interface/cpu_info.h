// Processor information.
#pragma once

#include <cstdint>

namespace ruvedor {

class CpuInfo {
public:
    // Number of available processors, read once per process (1 when unknown).
    static uint32_t DetectNumberOfCores();

private:
    CpuInfo() {}
};

} // namespace ruvedor
