// The reference count of one sub-interface of the video engine.
//
// Threads: the count changes under its own lock from any thread; GetCount
// reads it without.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

class ViESharedData;

// The three Release trace texts of a sub-interface and whether going below
// zero records 21004.
struct ViEReleaseTexts {
    const char* api;
    const char* too_many;
    const char* count;   // "%d" takes the remaining count
    bool records_error;
};

class ViERefCount {
public:
    ViERefCount();
    ~ViERefCount();
    ViERefCount(const ViERefCount&) = delete;
    ViERefCount& operator=(const ViERefCount&) = delete;

    ViERefCount& operator++(int);
    ViERefCount& operator--(int);
    int GetCount() const { return count_.load(std::memory_order_relaxed); }

    // One Release of the sub-interface: the remaining count, or -1 below zero
    // (the count stays negative; a later GetInterface brings it back up by one).
    int Release(const ViESharedData& shared, const ViEReleaseTexts& texts);

private:
    std::atomic<int32_t> count_{0};
    std::unique_ptr<CriticalSectionWrapper> crit_;
};

} // namespace ruvedor
