// The pool's implementation: a free list under one lock, grown in batches of
// the initial size. Frames created here start in the AudioFrame default state.
#pragma once

#include <cstdint>
#include <deque>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

template <class MemoryType>
class MemoryPoolImpl {
public:
    MemoryPoolImpl(uint32_t initialPoolSize, const char* path, const char* file, int line)
        : crit_(CriticalSectionWrapper::CreateCriticalSection(path ? path : "/ruvedor/audio/mixer",
                                                              file, line)),
          initialPoolSize_(initialPoolSize)
    {
        CriticalSectionScoped cs(crit_);
        CreateMemory(initialPoolSize_);
    }

    ~MemoryPoolImpl()
    {
        // Only reached once Terminate found no object outstanding.
        for (MemoryType* m : memoryPool_)
            delete m;
        delete crit_;
    }

    int32_t PopMemory(MemoryType*& memory)
    {
        CriticalSectionScoped cs(crit_);
        if (terminate_) {
            memory = nullptr;
            return -1;
        }
        if (memoryPool_.empty())
            CreateMemory(initialPoolSize_);
        if (memoryPool_.empty()) {
            memory = nullptr;
            return -1;
        }
        memory = memoryPool_.front();
        memoryPool_.pop_front();
        outstandingMemory_++;
        return 0;
    }

    int32_t ReturnMemory(MemoryType* memory)
    {
        if (!memory)
            return -1;
        CriticalSectionScoped cs(crit_);
        outstandingMemory_--;
        if (memoryPool_.size() > 2 * static_cast<size_t>(initialPoolSize_)) {
            delete memory;
            createdMemory_--;
            return 0;
        }
        memoryPool_.push_back(memory);
        return 0;
    }

    // Deletes every free object; objects handed out stay valid.
    int32_t FreeMemory()
    {
        CriticalSectionScoped cs(crit_);
        while (!memoryPool_.empty()) {
            delete memoryPool_.front();
            memoryPool_.pop_front();
            createdMemory_--;
        }
        return 0;
    }

    // Marks the pool as ending and deletes free objects until none it created
    // is left; false when objects are still out (the pool must then stay).
    bool Terminate()
    {
        CriticalSectionScoped cs(crit_);
        terminate_ = true;
        while (createdMemory_ > 0) {
            if (memoryPool_.empty())
                return false;
            delete memoryPool_.front();
            memoryPool_.pop_front();
            createdMemory_--;
        }
        return true;
    }

    int32_t created() const { return createdMemory_; }
    int32_t outstanding() const { return outstandingMemory_; }
    size_t freeCount() const { return memoryPool_.size(); }

private:
    void CreateMemory(uint32_t amount)
    {
        for (uint32_t i = 0; i < amount; ++i) {
            memoryPool_.push_back(new MemoryType());
            createdMemory_++;
        }
    }

    CriticalSectionWrapper* crit_;
    bool terminate_ = false;
    std::deque<MemoryType*> memoryPool_;
    uint32_t initialPoolSize_;
    int32_t createdMemory_ = 0;
    int32_t outstandingMemory_ = 0;
};

} // namespace ruvedor
