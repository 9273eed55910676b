// The engine's initialised flag and last error. Reading the last error
// clears it.
//
// Threads: the last error is guarded by the statistics lock; the
// initialised flag is written only under the engine's API lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {
namespace voe {

class Statistics {
public:
    enum { KTraceMaxMessageSize = 256 };

    explicit Statistics(uint32_t instanceId);
    ~Statistics();

    int32_t SetInitialized();
    int32_t SetUnInitialized();
    bool Initialized() const;
    // Stores the code without a trace.
    int32_t SetLastError(int32_t error) const;
    // Traces "error code is set to %d" at `level`.
    int32_t SetLastError(int32_t error, TraceLevel level) const;
    // Traces "<msg> (error=<code>)" at `level`, cut to 256 bytes.
    int32_t SetLastError(int32_t error, TraceLevel level, const char* msg) const;
    // Returns the stored code and resets it to 0.
    int32_t LastError() const;

private:
    CriticalSectionWrapper* _critPtr;
    const uint32_t _instanceId;
    mutable int32_t _lastError;
    std::atomic<bool> _isInitialized;
};

} // namespace voe
} // namespace ruvedor
